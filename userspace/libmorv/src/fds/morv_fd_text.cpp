/*
 * Turns descriptor records into one-line texts for a debug dump and computes the length of their
 * list entries. Both jobs switch on the record's type, which decides which member of the info
 * union may be read. The table print calls the text conversion for each record and puts a
 * placeholder where it fails. Conversion errors are left in the scan state.
 */
#include "fds/morv_fd_text.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "capture/morv_codes.h"
#include "proc/morv_scan_error.h"

namespace
{
// The four bytes of an address kept in network order, first byte first.
struct dotted
{
	unsigned a, b, c, d;
};

dotted dotted_of(uint32_t addr)
{
	uint8_t bytes[4];
	memcpy(bytes, &addr, sizeof(bytes));
	return {bytes[0], bytes[1], bytes[2], bytes[3]};
}

// addr must point to four words, the 16 bytes inet_ntop reads for AF_INET6. On failure the
// handle's error is set and out must not be used.
bool ipv6_text(morv_scan_state *handle, const uint32_t *addr, char *out, size_t len)
{
	if(inet_ntop(AF_INET6, addr, out, static_cast<socklen_t>(len)) == nullptr)
	{
		morv_lasterrf(handle, "Could not convert IPv6 source address 0x%x%x%x%x (%s)",
		              addr[0], addr[1], addr[2], addr[3], morv_strerror(handle, errno));
		return false;
	}
	return true;
}
} // namespace

int morv_fd_print_ipv6_socket_info(morv_scan_state *handle, morv_fdinfo *fdi, char *buf,
                                   size_t size)
{
	char sip[INET6_ADDRSTRLEN];
	char dip[INET6_ADDRSTRLEN];
	// Both addresses are converted before buf is written, so a failure leaves buf as it was.
	if(!ipv6_text(handle, fdi->info.ipv6info.sip, sip, sizeof(sip)) ||
	   !ipv6_text(handle, fdi->info.ipv6info.dip, dip, sizeof(dip)))
	{
		return MORV_FAILURE;
	}
	// The address gets no brackets; the port is what follows the last colon, as in
	// "::1:8080->::1:51000".
	snprintf(buf, size, "%s:%u->%s:%u", sip, fdi->info.ipv6info.sport, dip,
	         fdi->info.ipv6info.dport);
	return MORV_SUCCESS;
}

int morv_fd_print_ipv6_server_socket_info(morv_scan_state *handle, morv_fdinfo *fdi, char *buf,
                                          size_t size)
{
	char ip[INET6_ADDRSTRLEN];
	if(!ipv6_text(handle, fdi->info.ipv6serverinfo.ip, ip, sizeof(ip)))
	{
		return MORV_FAILURE;
	}
	// The remote end is fixed text, the any-address "::" with port "*"; a listener on all
	// addresses at port 80 prints ":::80->:::*". The IPv4 server text has no such part.
	snprintf(buf, size, "%s:%u->:::*", ip, fdi->info.ipv6serverinfo.port);
	return MORV_SUCCESS;
}

int morv_fd_info_to_string(morv_scan_state *handle, morv_fdinfo *fdi, char *buf, size_t size)
{
	switch(fdi->type)
	{
	case MORV_FD_IPV4:
	{
		dotted s = dotted_of(fdi->info.ipv4info.sip);
		dotted d = dotted_of(fdi->info.ipv4info.dip);
		snprintf(buf, size, "%u.%u.%u.%u:%u->%u.%u.%u.%u:%u", s.a, s.b, s.c, s.d,
		         fdi->info.ipv4info.sport, d.a, d.b, d.c, d.d, fdi->info.ipv4info.dport);
		return MORV_SUCCESS;
	}
	case MORV_FD_IPV6:
		return morv_fd_print_ipv6_socket_info(handle, fdi, buf, size);
	case MORV_FD_IPV4_SERVER:
	{
		dotted s = dotted_of(fdi->info.ipv4serverinfo.ip);
		snprintf(buf, size, "%u.%u.%u.%u:%u", s.a, s.b, s.c, s.d,
		         fdi->info.ipv4serverinfo.port);
		return MORV_SUCCESS;
	}
	case MORV_FD_IPV6_SERVER:
		return morv_fd_print_ipv6_server_socket_info(handle, fdi, buf, size);
	case MORV_FD_PIPE:
		snprintf(buf, size, "<PIPE>");
		return MORV_SUCCESS;
	case MORV_FD_UNIX:
		// Descriptor number and inode are decimal, the two socket addresses upper-case hex; an
		// unknown peer prints as 0.
		snprintf(buf, size, "%li %lu %lX-> %lX %s", static_cast<long>(fdi->fd),
		         static_cast<unsigned long>(fdi->ino),
		         static_cast<unsigned long>(fdi->info.unix_socket_info.source),
		         static_cast<unsigned long>(fdi->info.unix_socket_info.destination),
		         fdi->info.unix_socket_info.fname);
		return MORV_SUCCESS;
	case MORV_FD_EVENT:
		snprintf(buf, size, "<EVENT>");
		return MORV_SUCCESS;
	case MORV_FD_UNSUPPORTED:
		snprintf(buf, size, "<UNSUPPORTED>");
		return MORV_SUCCESS;
	case MORV_FD_SIGNALFD:
		snprintf(buf, size, "<SIGNAL>");
		return MORV_SUCCESS;
	case MORV_FD_EVENTPOLL:
		snprintf(buf, size, "<POLL>");
		return MORV_SUCCESS;
	case MORV_FD_INOTIFY:
		snprintf(buf, size, "<INOTIFY>");
		return MORV_SUCCESS;
	case MORV_FD_TIMERFD:
		snprintf(buf, size, "<TIMER>");
		return MORV_SUCCESS;
	case MORV_FD_NETLINK:
		snprintf(buf, size, "<NETLINK>");
		return MORV_SUCCESS;
	// These succeed without touching buf, so a caller that prints it must have set it beforehand.
	case MORV_FD_FILE:
	case MORV_FD_DIRECTORY:
	case MORV_FD_FILE_V2:
		return MORV_SUCCESS;
	case MORV_FD_UNKNOWN:
		morv_lasterrf(handle, "fd type unknown");
		return MORV_FAILURE;
	// MORV_FD_UNSET (-1) ends here too, as do values above the largest type.
	default:
		morv_lasterrf(handle, "fd type unrecognized");
		return MORV_FAILURE;
	}
}

void morv_fd_print_fd_table(morv_scan_state *handle, morv_fdinfo *table)
{
	morv_fdinfo *fdi;
	morv_fdinfo *tmp;
	// An empty table is a null pointer, for which the loop does not run.
	HASH_ITER(hh, table, fdi, tmp)
	{
		// Starts empty for the file and directory types, which would otherwise print uninitialized
		// bytes.
		char text[1024] = "";
		if(morv_fd_info_to_string(handle, fdi, text, sizeof(text)) != MORV_SUCCESS)
		{
			snprintf(text, sizeof(text), "N.A.");
		}
		fprintf(stderr, "  %" PRIu64 ") %s\n", static_cast<uint64_t>(fdi->fd), text);
	}
}

void morv_fd_print_table(morv_scan_state *handle, morv_threadinfo *tinfo)
{
	morv_fd_print_fd_table(handle, tinfo->fdlist);
}

// Must agree with what is written for each type. Address types have a fixed length; the others add
// the name's length without its terminator, so a MORV_FD_FILE_V2 record named "/dev/null" takes 31
// + 9 = 40.
uint32_t morv_fd_info_len(const morv_fdinfo *fdi)
{
	switch(fdi->type)
	{
	case MORV_FD_IPV4:
		return 34;
	case MORV_FD_IPV6:
		return 58;
	case MORV_FD_IPV4_SERVER:
		return 28;
	case MORV_FD_IPV6_SERVER:
		return 40;
	case MORV_FD_UNIX:
		// The count stops at the terminator, which matters for records allocated only that far.
		return 39 + static_cast<uint32_t>(
		                strnlen(fdi->info.unix_socket_info.fname, MORV_FD_NAME_LEN));
	case MORV_FD_FILE_V2:
		return 31 + static_cast<uint32_t>(
		                strnlen(fdi->info.regularinfo.fname, MORV_FD_NAME_LEN));
	case MORV_FD_UNSET:
	case MORV_FD_UNKNOWN:
		return 21;
	default:
		if(fdi->type > MORV_FD_TYPE_MAX)
		{
			return 21;
		}
		// Pipes, directories and the anonymous kinds keep their name at the start of the union; an
		// empty name gives 23.
		return 23 + static_cast<uint32_t>(strnlen(fdi->info.fname, MORV_FD_NAME_LEN));
	}
}

const char *decode_st_mode(const struct stat *st)
{
	// The file type is a number within the S_IFMT bits, not a set of flags, so the masked value is
	// compared whole. The strings returned are literals and must not be freed.
	switch(st->st_mode & S_IFMT)
	{
	case S_IFIFO:
		return "FIFO/pipe";
	case S_IFCHR:
		return "character device";
	case S_IFDIR:
		return "directory";
	case S_IFBLK:
		return "block device";
	case S_IFREG:
		return "regular file";
	case S_IFLNK:
		return "symlink";
	case S_IFSOCK:
		return "socket";
	default:
		return "unknown?";
	}
}
