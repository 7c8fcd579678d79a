#include "fds/morv_socket_tables.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "capture/morv_codes.h"
#include "fds/morv_fds.h"
#include "morv_host_root.h"
#include "proc/morv_scan_error.h"

namespace
{
constexpr size_t k_line_len = 1024;

// Offsets from the slot colon of a table line ("  12: 0100007F:0016 ...").
constexpr size_t k_v4_local = 2;
constexpr size_t k_v4_local_port = 11;
constexpr size_t k_v4_remote = 16;
constexpr size_t k_v4_remote_port = 25;
constexpr size_t k_v4_after_ports = 29;
constexpr size_t k_v6_local = 2;
constexpr size_t k_v6_local_port = 35;
constexpr size_t k_v6_remote = 40;
constexpr size_t k_v6_remote_port = 73;
constexpr size_t k_v6_after_ports = 77;
// Fields between the ports and the inode: state, queues, timer, retransmits, uid, timeout.
constexpr int k_fields_before_inode = 6;

int hex_digit(char c)
{
	if(c >= '0' && c <= '9')
	{
		return c - '0';
	}
	if(c >= 'a' && c <= 'f')
	{
		return c - 'a' + 10;
	}
	if(c >= 'A' && c <= 'F')
	{
		return c - 'A' + 10;
	}
	return -1;
}

bool parse_hex(const char *p, int digits, uint32_t *out)
{
	uint32_t value = 0;
	for(int i = 0; i < digits; i++)
	{
		int d = hex_digit(p[i]);
		if(d < 0)
		{
			return false;
		}
		value = (value << 4) | static_cast<uint32_t>(d);
	}
	*out = value;
	return true;
}

// The colon after the slot number of a table line, when the line holds at
// least after_ports bytes from it; else null.
const char *slot_colon(const char *line, size_t len, size_t after_ports)
{
	const char *colon = len > 0 ? static_cast<const char *>(memchr(line, ':', len)) : nullptr;
	if(colon == nullptr || static_cast<size_t>(colon - line) + after_ports > len)
	{
		return nullptr;
	}
	return colon;
}

// Skips the given number of blank-separated fields and parses the next one
// as a decimal inode; false when the line ends first.
bool parse_inode_after(const char *p, const char *end, int skip, uint64_t *ino)
{
	for(int field = 0; field <= skip; field++)
	{
		while(p < end && (*p == ' ' || *p == '\t'))
		{
			p++;
		}
		if(p == end)
		{
			return false;
		}
		if(field == skip)
		{
			break;
		}
		while(p < end && *p != ' ' && *p != '\t')
		{
			p++;
		}
	}
	uint64_t value = 0;
	const char *start = p;
	while(p < end && *p >= '0' && *p <= '9')
	{
		value = value * 10 + static_cast<uint64_t>(*p - '0');
		p++;
	}
	if(p == start)
	{
		return false;
	}
	*ino = value;
	return true;
}

// Adds rec keyed by inode; an inode met again replaces the older record.
// False, with rec freed, when the table cannot grow.
bool add_socket(morv_fdinfo **table, morv_fdinfo *rec)
{
	morv_fdinfo *old = nullptr;
	g_morv_hash_oom = false;
	HASH_REPLACE(hh, *table, ino, sizeof(rec->ino), rec, old);
	free(old);
	if(g_morv_hash_oom)
	{
		free(rec);
		return false;
	}
	return true;
}

// Adds a new record holding the inode, type and info of parsed; false when
// it cannot be stored.
bool add_parsed_socket(morv_fdinfo **table, const morv_fdinfo *parsed)
{
	morv_fdinfo *rec = static_cast<morv_fdinfo *>(calloc(1, sizeof(morv_fdinfo)));
	if(rec == nullptr)
	{
		return false;
	}
	rec->ino = parsed->ino;
	rec->type = parsed->type;
	rec->info = parsed->info;
	return add_socket(table, rec);
}

// Blank- and tab-separated tokens of a line, in place.
int split_tokens(char *line, char **tokens, int max_tokens)
{
	int n = 0;
	char *save = nullptr;
	for(char *tok = strtok_r(line, " \t", &save); tok != nullptr && n < max_tokens;
	    tok = strtok_r(nullptr, " \t", &save))
	{
		tokens[n++] = tok;
	}
	return n;
}

// Fills rec (zeroed) from one line of a text socket table; false skips the line.
typedef bool (*text_line_parser)(char *line, morv_fdinfo *rec);

// Reads a text socket table line by line; the first (header) line is skipped.
int read_text_table(morv_scan_state *handle, const char *path, morv_fdinfo **table,
                    text_line_parser parse, const char *open_text, const char *alloc_text)
{
	FILE *f = fopen(path, "re");
	if(f == nullptr)
	{
		morv_lasterrf(handle, open_text, path, morv_strerror(handle, errno));
		return MORV_FAILURE;
	}
	char line[k_line_len];
	bool header = true;
	while(fgets(line, sizeof(line), f) != nullptr)
	{
		if(header)
		{
			header = false;
			continue;
		}
		morv_fdinfo parsed;
		memset(&parsed, 0, sizeof(parsed));
		if(!parse(line, &parsed))
		{
			continue;
		}
		if(!add_parsed_socket(table, &parsed))
		{
			fclose(f);
			morv_lasterrf(handle, "%s", alloc_text);
			return MORV_FAILURE;
		}
	}
	fclose(f);
	return MORV_SUCCESS;
}

bool parse_unix_socket_line(char *line, morv_fdinfo *rec)
{
	// The path is the rest of the line after the inode, so a path
	// holding blanks stays whole; the line end is not part of it.
	line[strcspn(line, "\n")] = '\0';
	char *tokens[7];
	char *save = nullptr;
	int n = 0;
	char *tok = strtok_r(line, " \t", &save);
	while(tok != nullptr && n < 7)
	{
		tokens[n++] = tok;
		if(n < 7)
		{
			tok = strtok_r(nullptr, " \t", &save);
		}
	}
	if(n < 7)
	{
		return false;
	}
	rec->type = MORV_FD_UNIX;
	rec->info.unix_socket_info.source = strtoull(tokens[0], nullptr, 16);
	rec->info.unix_socket_info.destination = 0;
	rec->ino = strtoull(tokens[6], nullptr, 10);
	const char *path_text = save != nullptr ? save : "";
	path_text += strspn(path_text, " \t");
	snprintf(rec->info.unix_socket_info.fname, sizeof(rec->info.unix_socket_info.fname), "%s",
	         path_text);
	return true;
}

bool parse_netlink_socket_line(char *line, morv_fdinfo *rec)
{
	char *tokens[10];
	if(split_tokens(line, tokens, 10) < 10)
	{
		return false;
	}
	// Recorded as unix sockets: consumers know netlink only from events.
	rec->type = MORV_FD_UNIX;
	rec->ino = strtoull(tokens[9], nullptr, 10);
	return true;
}

typedef bool (*line_parser)(const char *line, size_t len, uint8_t l4proto, morv_fdinfo *rec);

// Reads an IP table in chunks of the scan buffer, parsing whole lines in
// place; a line cut by the end of a chunk is moved to the buffer's start and
// completed by the next read. The first (header) line is skipped.
int read_ip_table(morv_scan_state *handle, const char *path, uint8_t l4proto, morv_fdinfo **table,
                  line_parser parse, const char *open_text, const char *alloc_text)
{
	char *buf = static_cast<char *>(malloc(MORV_SOCKET_SCAN_BUF_LEN));
	if(buf == nullptr)
	{
		morv_lasterrf(handle, "scan_buf allocation error");
		return MORV_FAILURE;
	}
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if(fd < 0)
	{
		morv_lasterrf(handle, open_text, path, morv_strerror(handle, errno));
		free(buf);
		return MORV_FAILURE;
	}

	int res = MORV_SUCCESS;
	size_t used = 0;
	bool header = true;
	bool eof = false;
	while(!eof)
	{
		ssize_t n = read(fd, buf + used, MORV_SOCKET_SCAN_BUF_LEN - used);
		if(n < 0 && errno == EINTR)
		{
			continue;
		}
		if(n <= 0)
		{
			eof = true;
		}
		else
		{
			used += static_cast<size_t>(n);
		}

		char *line = buf;
		char *end = buf + used;
		while(line < end)
		{
			char *nl = static_cast<char *>(
			    memchr(line, '\n', static_cast<size_t>(end - line)));
			if(nl == nullptr && !eof)
			{
				break;
			}
			char *line_end = nl != nullptr ? nl : end;
			if(!header)
			{
				morv_fdinfo parsed;
				if(parse(line, static_cast<size_t>(line_end - line), l4proto,
				         &parsed))
				{
					if(!add_parsed_socket(table, &parsed))
					{
						morv_lasterrf(handle, "%s", alloc_text);
						res = MORV_FAILURE;
						eof = true;
						break;
					}
				}
			}
			header = false;
			line = nl != nullptr ? nl + 1 : end;
		}
		// Keep the unfinished line for the next read. A line as long as the
		// whole buffer cannot be a socket line: drop it.
		size_t rest = static_cast<size_t>(end - line);
		if(rest == MORV_SOCKET_SCAN_BUF_LEN)
		{
			rest = 0;
		}
		memmove(buf, line, rest);
		used = rest;
	}
	close(fd);
	free(buf);
	return res;
}

int read_ip_table_checked(morv_scan_state *handle, const char *dir, const char *name,
                          uint8_t l4proto, bool v6, morv_fdinfo **table, char *error,
                          const char *what)
{
	char path[4096 + 64];
	snprintf(path, sizeof(path), "%s%s", dir, name);
	int res = v6 ? morv_fd_read_ipv6_sockets_from_proc_fs(handle, path, l4proto, table)
	             : morv_fd_read_ipv4_sockets_from_proc_fs(handle, path, l4proto, table);
	if(res != MORV_SUCCESS)
	{
		morv_errorf(error, "Could not read %s sockets (%s)", what, handle->m_lasterr);
	}
	return res;
}
} // namespace

bool morv_parse_ipv4_socket_line(const char *line, size_t len, uint8_t l4proto, morv_fdinfo *rec)
{
	const char *colon = slot_colon(line, len, k_v4_after_ports);
	if(colon == nullptr)
	{
		return false;
	}
	uint32_t sip, sport, dip, dport;
	if(!parse_hex(colon + k_v4_local, 8, &sip) ||
	   !parse_hex(colon + k_v4_local_port, 4, &sport) ||
	   !parse_hex(colon + k_v4_remote, 8, &dip) ||
	   !parse_hex(colon + k_v4_remote_port, 4, &dport))
	{
		return false;
	}
	uint64_t ino;
	if(!parse_inode_after(colon + k_v4_after_ports, line + len, k_fields_before_inode, &ino))
	{
		return false;
	}
	memset(rec, 0, sizeof(*rec));
	rec->ino = ino;
	if(dip != 0)
	{
		rec->type = MORV_FD_IPV4;
		rec->info.ipv4info.sip = sip;
		rec->info.ipv4info.sport = static_cast<uint16_t>(sport);
		rec->info.ipv4info.dip = dip;
		rec->info.ipv4info.dport = static_cast<uint16_t>(dport);
		rec->info.ipv4info.l4proto = l4proto;
	}
	else
	{
		rec->type = MORV_FD_IPV4_SERVER;
		rec->info.ipv4serverinfo.ip = sip;
		rec->info.ipv4serverinfo.port = static_cast<uint16_t>(sport);
		rec->info.ipv4serverinfo.l4proto = l4proto;
	}
	return true;
}

bool morv_parse_ipv6_socket_line(const char *line, size_t len, uint8_t l4proto, morv_fdinfo *rec)
{
	const char *colon = slot_colon(line, len, k_v6_after_ports);
	if(colon == nullptr)
	{
		return false;
	}
	uint32_t sip[4], dip[4], sport, dport;
	for(int w = 0; w < 4; w++)
	{
		if(!parse_hex(colon + k_v6_local + 8 * w, 8, &sip[w]) ||
		   !parse_hex(colon + k_v6_remote + 8 * w, 8, &dip[w]))
		{
			return false;
		}
	}
	if(!parse_hex(colon + k_v6_local_port, 4, &sport) ||
	   !parse_hex(colon + k_v6_remote_port, 4, &dport))
	{
		return false;
	}
	uint64_t ino;
	if(!parse_inode_after(colon + k_v6_after_ports, line + len, k_fields_before_inode, &ino))
	{
		return false;
	}
	memset(rec, 0, sizeof(*rec));
	rec->ino = ino;
	if(!morv_fd_is_ipv6_server_socket(dip))
	{
		rec->type = MORV_FD_IPV6;
		memcpy(rec->info.ipv6info.sip, sip, sizeof(sip));
		memcpy(rec->info.ipv6info.dip, dip, sizeof(dip));
		rec->info.ipv6info.sport = static_cast<uint16_t>(sport);
		rec->info.ipv6info.dport = static_cast<uint16_t>(dport);
		rec->info.ipv6info.l4proto = l4proto;
	}
	else
	{
		rec->type = MORV_FD_IPV6_SERVER;
		memcpy(rec->info.ipv6serverinfo.ip, sip, sizeof(sip));
		rec->info.ipv6serverinfo.port = static_cast<uint16_t>(sport);
		rec->info.ipv6serverinfo.l4proto = l4proto;
	}
	return true;
}

bool morv_fd_is_ipv6_server_socket(const uint32_t *addr)
{
	return addr[0] == 0 && addr[1] == 0 && addr[2] == 0 && addr[3] == 0;
}

int morv_fd_read_ipv4_sockets_from_proc_fs(morv_scan_state *handle, const char *path,
                                           uint8_t l4proto, morv_fdinfo **table)
{
	return read_ip_table(handle, path, l4proto, table, morv_parse_ipv4_socket_line,
	                     "Could not open ipv4 sockets dir %s (%s)",
	                     "ipv4 socket allocation error");
}

int morv_fd_read_ipv6_sockets_from_proc_fs(morv_scan_state *handle, const char *path,
                                           uint8_t l4proto, morv_fdinfo **table)
{
	return read_ip_table(handle, path, l4proto, table, morv_parse_ipv6_socket_line,
	                     "Could not open ipv6 sockets dir %s (%s)",
	                     "ipv6 socket allocation error");
}

int morv_fd_read_unix_sockets_from_proc_fs(morv_scan_state *handle, const char *path,
                                           morv_fdinfo **table)
{
	return read_text_table(handle, path, table, parse_unix_socket_line,
	                       "Could not open sockets file %s (%s)",
	                       "unix socket allocation error");
}

int morv_fd_read_netlink_sockets_from_proc_fs(morv_scan_state *handle, const char *path,
                                              morv_fdinfo **table)
{
	return read_text_table(handle, path, table, parse_netlink_socket_line,
	                       "Could not open netlink sockets file %s (%s)",
	                       "netlink socket allocation error");
}

int morv_fd_read_sockets(morv_scan_state *handle, const char *procdir, morv_ns_socket_list *sockets,
                         char *error)
{
	char dir[4096];
	if(sockets->net_ns != 0)
	{
		snprintf(dir, sizeof(dir), "%snet/", procdir);
	}
	else
	{
		snprintf(dir, sizeof(dir), "%s/proc/net/", morv_get_host_root());
	}

	morv_fdinfo **table = &sockets->sockets;
	char path[4096 + 64];
	int res = MORV_SUCCESS;
	if(read_ip_table_checked(handle, dir, "tcp", MORV_L4_TCP, false, table, error,
	                         "ipv4 tcp") ||
	   read_ip_table_checked(handle, dir, "udp", MORV_L4_UDP, false, table, error,
	                         "ipv4 udp") ||
	   read_ip_table_checked(handle, dir, "raw", MORV_L4_RAW, false, table, error, "ipv4 raw"))
	{
		res = MORV_FAILURE;
	}
	if(res == MORV_SUCCESS)
	{
		snprintf(path, sizeof(path), "%sunix", dir);
		if(morv_fd_read_unix_sockets_from_proc_fs(handle, path, table) != MORV_SUCCESS)
		{
			morv_errorf(error, "Could not read unix sockets (%s)", handle->m_lasterr);
			res = MORV_FAILURE;
		}
	}
	if(res == MORV_SUCCESS)
	{
		snprintf(path, sizeof(path), "%snetlink", dir);
		if(morv_fd_read_netlink_sockets_from_proc_fs(handle, path, table) != MORV_SUCCESS)
		{
			morv_errorf(error, "Could not read netlink sockets (%s)",
			            handle->m_lasterr);
			res = MORV_FAILURE;
		}
	}
	if(res == MORV_SUCCESS)
	{
		// IPv6 tables exist only when the kernel has IPv6.
		snprintf(path, sizeof(path), "%stcp6", dir);
		if(access(path, R_OK) == 0 &&
		   (read_ip_table_checked(handle, dir, "tcp6", MORV_L4_TCP, true, table, error,
		                          "ipv6 tcp") ||
		    read_ip_table_checked(handle, dir, "udp6", MORV_L4_UDP, true, table, error,
		                          "ipv6 udp") ||
		    read_ip_table_checked(handle, dir, "raw6", MORV_L4_RAW, true, table, error,
		                          "ipv6 raw")))
		{
			res = MORV_FAILURE;
		}
	}
	if(res != MORV_SUCCESS)
	{
		morv_fd_free_table(handle, table);
	}
	return res;
}
