#include "savefile/morv_fd_disk.h"

#include <cstddef>
#include <cstring>

#include "capture/morv_codes.h"
#include "proc/morv_scan_error.h"
#include "savefile/morv_savefile_format.h"
#include "savefile/morv_truncated.h"

namespace
{
template <typename T> bool put(morv_dumper *dumper, const T &value)
{
	return morv_dump_put(dumper, &value, sizeof(value));
}

bool put_name(morv_dumper *dumper, const char *name)
{
	auto len = static_cast<uint16_t>(strnlen(name, MORV_FD_NAME_LEN));
	return put(dumper, len) && morv_dump_put(dumper, name, len);
}

// An address pair, IPv4 or IPv6: both ends, both ports, the protocol.
template <typename T> bool put_tuple(morv_dumper *dumper, const T &t)
{
	return put(dumper, t.sip) && put(dumper, t.dip) && put(dumper, t.sport) &&
	       put(dumper, t.dport) && put(dumper, t.l4proto);
}

// A listening address, IPv4 or IPv6: address, port, protocol.
template <typename T> bool put_server(morv_dumper *dumper, const T &s)
{
	return put(dumper, s.ip) && put(dumper, s.port) && put(dumper, s.l4proto);
}

bool write_body(const morv_fdinfo *fdi, morv_dumper *dumper, const char **what)
{
	switch(fdi->type)
	{
	case MORV_FD_IPV4:
		*what = "fi2";
		return put_tuple(dumper, fdi->info.ipv4info);
	case MORV_FD_IPV6:
		*what = "fi7";
		return put_tuple(dumper, fdi->info.ipv6info);
	case MORV_FD_IPV4_SERVER:
		*what = "fi3";
		return put_server(dumper, fdi->info.ipv4serverinfo);
	case MORV_FD_IPV6_SERVER:
		*what = "fi8";
		return put_server(dumper, fdi->info.ipv6serverinfo);
	case MORV_FD_UNIX:
	{
		const morv_unix_socket &u = fdi->info.unix_socket_info;
		*what = "fi4";
		if(!(put(dumper, u.source) && put(dumper, u.destination)))
		{
			return false;
		}
		*what = "fi5";
		return put_name(dumper, u.fname);
	}
	case MORV_FD_FILE_V2:
	{
		const morv_regular_file &f = fdi->info.regularinfo;
		*what = "fi1";
		if(!(put(dumper, f.open_flags) && put_name(dumper, f.fname)))
		{
			return false;
		}
		*what = "dev";
		return put(dumper, f.dev);
	}
	case MORV_FD_UNKNOWN:
	case MORV_FD_UNSET:
		return true;
	default:
		*what = "fi6";
		return put_name(dumper, fdi->info.fname);
	}
}

// Reads exactly len bytes, counting them into *nbytes.
bool get(morv_reader *reader, void *buf, size_t len, uint64_t *nbytes)
{
	size_t n = morv_reader_read(reader, buf, len);
	*nbytes += n;
	return n == len;
}

// The fields put_tuple writes, read back.
template <typename T> bool get_tuple(morv_reader *reader, T &t, uint64_t *nbytes)
{
	return get(reader, &t.sip, sizeof(t.sip), nbytes) &&
	       get(reader, &t.dip, sizeof(t.dip), nbytes) &&
	       get(reader, &t.sport, sizeof(t.sport), nbytes) &&
	       get(reader, &t.dport, sizeof(t.dport), nbytes) &&
	       get(reader, &t.l4proto, sizeof(t.l4proto), nbytes);
}

// The fields put_server writes, read back.
template <typename T> bool get_server(morv_reader *reader, T &s, uint64_t *nbytes)
{
	return get(reader, &s.ip, sizeof(s.ip), nbytes) &&
	       get(reader, &s.port, sizeof(s.port), nbytes) &&
	       get(reader, &s.l4proto, sizeof(s.l4proto), nbytes);
}

// MORV_SUCCESS when ok, else the read error numbered code.
int address_read(morv_scan_state *scan, bool ok, int code)
{
	if(!ok)
	{
		morv_lasterrf(scan, "error reading the fd info from file (%d)", code);
		return MORV_FAILURE;
	}
	return MORV_SUCCESS;
}

// A 16-bit length, the name and its terminator.
int get_name(morv_savefile_state *handle, morv_reader *reader, char *name, uint64_t *nbytes)
{
	uint16_t len = 0;
	size_t n = morv_reader_read(reader, &len, sizeof(len));
	*nbytes += n;
	if(n != sizeof(len))
	{
		MORV_TRUNCATED(handle->m_scan, MORV_FDS_SOURCE, sizeof(len), n);
		return MORV_FAILURE;
	}
	if(len >= MORV_FD_NAME_LEN)
	{
		morv_lasterrf(handle->m_scan, "invalid filename len %d", len);
		return MORV_FAILURE;
	}
	n = morv_reader_read(reader, name, len);
	*nbytes += n;
	if(n != len)
	{
		MORV_TRUNCATED(handle->m_scan, MORV_FDS_SOURCE, len, n);
		return MORV_FAILURE;
	}
	name[len] = '\0';
	return MORV_SUCCESS;
}

int read_body(morv_savefile_state *handle, morv_fdinfo *fdi, uint64_t *nbytes, uint32_t entry_len,
              morv_reader *reader)
{
	morv_scan_state *scan = handle->m_scan;
	switch(fdi->type)
	{
	case MORV_FD_IPV4:
		return address_read(scan, get_tuple(reader, fdi->info.ipv4info, nbytes), 1);
	case MORV_FD_IPV6:
		return address_read(scan, get_tuple(reader, fdi->info.ipv6info, nbytes), 3);
	case MORV_FD_IPV4_SERVER:
		return address_read(scan, get_server(reader, fdi->info.ipv4serverinfo, nbytes), 2);
	case MORV_FD_IPV6_SERVER:
		return address_read(scan, get_server(reader, fdi->info.ipv6serverinfo, nbytes), 4);
	case MORV_FD_UNIX:
	{
		morv_unix_socket &u = fdi->info.unix_socket_info;
		if(!(get(reader, &u.source, 8, nbytes) && get(reader, &u.destination, 8, nbytes)))
		{
			morv_lasterrf(scan, "error reading the fd info from file (fi5)");
			return MORV_FAILURE;
		}
		break;
	}
	case MORV_FD_FILE_V2:
	{
		morv_regular_file &f = fdi->info.regularinfo;
		if(!get(reader, &f.open_flags, 4, nbytes))
		{
			morv_lasterrf(scan, "error reading the fd info from file (fi1)");
			return MORV_FAILURE;
		}
		break;
	}
	case MORV_FD_UNKNOWN:
	case MORV_FD_UNSET:
		return MORV_SUCCESS;
	default:
		break;
	}

	if(get_name(handle, reader, morv_fd_name(fdi), nbytes) != MORV_SUCCESS)
	{
		return MORV_FAILURE;
	}
	if(fdi->type == MORV_FD_FILE_V2 && entry_len != 0 && entry_len >= *nbytes + 4)
	{
		if(!get(reader, &fdi->info.regularinfo.dev, 4, nbytes))
		{
			morv_lasterrf(scan, "error reading the fd info from file (dev)");
			return MORV_FAILURE;
		}
	}
	return MORV_SUCCESS;
}
} // namespace

int morv_fd_write_to_disk(morv_savefile_state *handle, const morv_fdinfo *fdi, morv_dumper *dumper,
                          uint32_t entry_length)
{
	if(fdi->type > MORV_FD_TYPE_MAX)
	{
		morv_lasterrf(handle->m_scan, "Unknown fdi type %d", static_cast<int>(fdi->type));
		return MORV_FAILURE;
	}
	const uint8_t type = static_cast<uint8_t>(fdi->type);
	const char *what = "fi1";
	bool ok = put(dumper, entry_length) && put(dumper, fdi->fd) && put(dumper, fdi->ino) &&
	          put(dumper, type);
	if(!ok || !write_body(fdi, dumper, &what))
	{
		morv_lasterrf(handle->m_scan, "error writing to file (%s)", what);
		return MORV_FAILURE;
	}
	return MORV_SUCCESS;
}

int morv_fd_read_from_disk(morv_savefile_state *handle, morv_fdinfo *fdi, uint64_t *nbytes,
                           uint32_t block_type, morv_reader *reader)
{
	morv_scan_state *scan = handle->m_scan;
	// What the record's size counts before a name, every name's first byte
	// included; the name array's rest stays as it was.
	memset(fdi, 0, offsetof(morv_fdinfo, info) + sizeof(morv_ipv6_tuple));
	*nbytes = 0;
	uint32_t entry_len = 0;
	uint8_t type = 0;
	if((block_type == MORV_FDL_BLOCK_TYPE_V2 && !get(reader, &entry_len, 4, nbytes)) ||
	   !get(reader, &fdi->fd, 8, nbytes) || !get(reader, &fdi->ino, 8, nbytes) ||
	   !get(reader, &type, 1, nbytes))
	{
		morv_lasterrf(scan, "Could not read prop block for fd");
		return MORV_FAILURE;
	}
	if(type > MORV_FD_TYPE_MAX)
	{
		morv_lasterrf(scan, "error reading the fd info from file, wrong fd type %u", type);
		return MORV_FAILURE;
	}
	fdi->type = static_cast<morv_fd_type>(type);
	if(read_body(handle, fdi, nbytes, entry_len, reader) != MORV_SUCCESS)
	{
		return MORV_FAILURE;
	}
	if(entry_len != 0)
	{
		if(*nbytes < entry_len)
		{
			uint64_t rest = entry_len - *nbytes;
			if(morv_reader_seek_cur(reader, static_cast<int64_t>(rest)) < 0)
			{
				morv_lasterrf(scan, "corrupted input file. Can't skip %u bytes.",
				              static_cast<unsigned>(rest));
				return MORV_FAILURE;
			}
			*nbytes = entry_len;
		}
		else if(*nbytes > entry_len)
		{
			morv_lasterrf(scan,
			              "corrupted input file. Had read %zu bytes, but fdlist entry "
			              "have length %u.",
			              static_cast<size_t>(*nbytes), entry_len);
			return MORV_FAILURE;
		}
	}
	return MORV_SUCCESS;
}
