#include "savefile/morv_fd_disk.h"

#include <cstddef>
#include <cstring>

#include "capture/morv_codes.h"
#include "proc/morv_scan_error.h"
#include "savefile/morv_savefile_format.h"
#include "savefile/morv_span_input.h"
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

// The reader itself as an entry's input: each field through the
// read-ahead, counting what it gave.
struct stream_input
{
	morv_reader *reader;
	uint64_t consumed;

	bool get(void *buf, size_t len)
	{
		size_t n = morv_reader_read(reader, buf, len);
		consumed += n;
		return n == len;
	}
};

// The fields put_tuple writes, read back.
template <typename In, typename T> bool get_tuple(In *in, T &t)
{
	return in->get(&t.sip, sizeof(t.sip)) && in->get(&t.dip, sizeof(t.dip)) &&
	       in->get(&t.sport, sizeof(t.sport)) && in->get(&t.dport, sizeof(t.dport)) &&
	       in->get(&t.l4proto, sizeof(t.l4proto));
}

// The fields put_server writes, read back.
template <typename In, typename T> bool get_server(In *in, T &s)
{
	return in->get(&s.ip, sizeof(s.ip)) && in->get(&s.port, sizeof(s.port)) &&
	       in->get(&s.l4proto, sizeof(s.l4proto));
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
template <typename In> int get_name(morv_savefile_state *handle, In *in, char *name)
{
	uint16_t len = 0;
	uint64_t before = in->consumed;
	if(!in->get(&len, sizeof(len)))
	{
		MORV_TRUNCATED(handle->m_scan, MORV_FDS_SOURCE, sizeof(len), in->consumed - before);
		return MORV_FAILURE;
	}
	if(len >= MORV_FD_NAME_LEN)
	{
		morv_lasterrf(handle->m_scan, "invalid filename len %d", len);
		return MORV_FAILURE;
	}
	before = in->consumed;
	if(!in->get(name, len))
	{
		MORV_TRUNCATED(handle->m_scan, MORV_FDS_SOURCE, len, in->consumed - before);
		return MORV_FAILURE;
	}
	name[len] = '\0';
	return MORV_SUCCESS;
}

template <typename In>
int read_body(morv_savefile_state *handle, morv_fdinfo *fdi, uint32_t entry_len, In *in)
{
	morv_scan_state *scan = handle->m_scan;
	switch(fdi->type)
	{
	case MORV_FD_IPV4:
		return address_read(scan, get_tuple(in, fdi->info.ipv4info), 1);
	case MORV_FD_IPV6:
		return address_read(scan, get_tuple(in, fdi->info.ipv6info), 3);
	case MORV_FD_IPV4_SERVER:
		return address_read(scan, get_server(in, fdi->info.ipv4serverinfo), 2);
	case MORV_FD_IPV6_SERVER:
		return address_read(scan, get_server(in, fdi->info.ipv6serverinfo), 4);
	case MORV_FD_UNIX:
	{
		morv_unix_socket &u = fdi->info.unix_socket_info;
		if(!(in->get(&u.source, 8) && in->get(&u.destination, 8)))
		{
			morv_lasterrf(scan, "error reading the fd info from file (fi5)");
			return MORV_FAILURE;
		}
		break;
	}
	case MORV_FD_FILE_V2:
	{
		morv_regular_file &f = fdi->info.regularinfo;
		if(!in->get(&f.open_flags, 4))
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

	if(get_name(handle, in, morv_fd_name(fdi)) != MORV_SUCCESS)
	{
		return MORV_FAILURE;
	}
	if(fdi->type == MORV_FD_FILE_V2 && entry_len != 0 && entry_len >= in->consumed + 4)
	{
		if(!in->get(&fdi->info.regularinfo.dev, 4))
		{
			morv_lasterrf(scan, "error reading the fd info from file (dev)");
			return MORV_FAILURE;
		}
	}
	return MORV_SUCCESS;
}

// The entry's fields up to the end of its type's part; the entry length
// field first when has_len.
template <typename In>
int read_fields(morv_savefile_state *handle, morv_fdinfo *fdi, bool has_len, uint32_t *entry_len,
                In *in)
{
	morv_scan_state *scan = handle->m_scan;
	// What the record's size counts before a name, every name's first byte
	// included; the name array's rest stays as it was.
	memset(fdi, 0, offsetof(morv_fdinfo, info) + sizeof(morv_ipv6_tuple));
	*entry_len = 0;
	uint8_t type = 0;
	if((has_len && !in->get(entry_len, 4)) || !in->get(&fdi->fd, 8) || !in->get(&fdi->ino, 8) ||
	   !in->get(&type, 1))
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
	return read_body(handle, fdi, *entry_len, in);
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
	const bool has_len = block_type == MORV_FDL_BLOCK_TYPE_V2;
	uint32_t entry_len = 0;
	// An entry that lies whole in the read-ahead is read where it lies; one
	// that does not read so (cut, or not as its length says) is read again
	// field by field, which tells why.
	morv_span_input span{};
	uint32_t span_len = 0;
	if(has_len && morv_span_of_entry(reader, &span, &span_len) &&
	   read_fields(handle, fdi, true, &entry_len, &span) == MORV_SUCCESS)
	{
		morv_reader_skip_peeked(reader, span_len);
		*nbytes = span_len;
		return MORV_SUCCESS;
	}
	stream_input in{reader, 0};
	const int res = read_fields(handle, fdi, has_len, &entry_len, &in);
	*nbytes = in.consumed;
	if(res != MORV_SUCCESS)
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
