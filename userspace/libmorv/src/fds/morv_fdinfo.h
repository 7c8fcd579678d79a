// Descriptor records of the capture library: what a descriptor number of a
// process refers to when a capture starts, as read from /proc or a capture
// file. Plain records; every record sits in exactly one intrusive hash table
// (a process's table keyed by fd, or a socket table keyed by inode).
//
// Every name is the last field of its record, so a record read from a
// capture file is allocated only up to its name's terminator
// (morv_fd_record_size) instead of the whole name array; such records are
// read by field and by string, never copied whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "proc/morv_hash.h"

enum morv_fd_type : int32_t
{
	MORV_FD_UNSET = -1,
	MORV_FD_UNKNOWN = 0,
	MORV_FD_FILE = 1,
	MORV_FD_DIRECTORY = 2,
	MORV_FD_IPV4 = 3,
	MORV_FD_IPV6 = 4,
	MORV_FD_IPV4_SERVER = 5,
	MORV_FD_IPV6_SERVER = 6,
	MORV_FD_PIPE = 7,
	MORV_FD_UNIX = 8,
	MORV_FD_EVENT = 9,
	MORV_FD_UNSUPPORTED = 10,
	MORV_FD_SIGNALFD = 11,
	MORV_FD_EVENTPOLL = 12,
	MORV_FD_INOTIFY = 13,
	MORV_FD_TIMERFD = 14,
	MORV_FD_NETLINK = 15,
	MORV_FD_FILE_V2 = 16,
};

// Largest valid type; readers and writers refuse anything above it.
constexpr int32_t MORV_FD_TYPE_MAX = MORV_FD_FILE_V2;

// One-letter codes indexed by type value; "?" beyond the table.
constexpr const char MORV_FD_TYPE_CODES[] = "ofd4646pueXslitnf";

// Layer-4 protocol codes kept in socket records.
constexpr uint8_t MORV_L4_TCP = 2;
constexpr uint8_t MORV_L4_UDP = 3;
constexpr uint8_t MORV_L4_RAW = 5;

constexpr int MORV_FD_NAME_LEN = 1024;

// Capture-library open flags (values of the event table's open-flag list).
constexpr uint32_t MORV_O_RDONLY = 0x1;
constexpr uint32_t MORV_O_WRONLY = 0x2;
constexpr uint32_t MORV_O_RDWR = 0x3;
constexpr uint32_t MORV_O_CREAT = 0x4;
constexpr uint32_t MORV_O_APPEND = 0x8;
constexpr uint32_t MORV_O_DSYNC = 0x10;
constexpr uint32_t MORV_O_EXCL = 0x20;
constexpr uint32_t MORV_O_NONBLOCK = 0x40;
constexpr uint32_t MORV_O_SYNC = 0x80;
constexpr uint32_t MORV_O_TRUNC = 0x100;
constexpr uint32_t MORV_O_DIRECT = 0x200;
constexpr uint32_t MORV_O_DIRECTORY = 0x400;
constexpr uint32_t MORV_O_LARGEFILE = 0x800;
constexpr uint32_t MORV_O_CLOEXEC = 0x1000;
constexpr uint32_t MORV_O_TMPFILE = 0x2000;

// Addresses are the address bytes in network order; ports in host order.
// Source is the local end, destination the remote end.
struct morv_ipv4_tuple
{
	uint32_t sip;
	uint32_t dip;
	uint16_t sport;
	uint16_t dport;
	uint8_t l4proto;
};

struct morv_ipv6_tuple
{
	uint32_t sip[4];
	uint32_t dip[4];
	uint16_t sport;
	uint16_t dport;
	uint8_t l4proto;
};

struct morv_ipv4_server
{
	uint32_t ip;
	uint16_t port;
	uint8_t l4proto;
};

struct morv_ipv6_server
{
	uint32_t ip[4];
	uint16_t port;
	uint8_t l4proto;
};

struct morv_unix_socket
{
	uint64_t source;      // kernel address of the socket
	uint64_t destination; // the peer's, 0 when unknown
	char fname[MORV_FD_NAME_LEN];
};

struct morv_regular_file
{
	uint32_t open_flags; // MORV_O_* bits
	uint32_t mount_id;
	uint32_t dev;
	char fname[MORV_FD_NAME_LEN];
};

struct morv_fdinfo
{
	int64_t fd;
	uint64_t ino;
	morv_fd_type type;
	UT_hash_handle hh;
	union
	{
		morv_ipv4_tuple ipv4info;
		morv_ipv6_tuple ipv6info;
		morv_ipv4_server ipv4serverinfo;
		morv_ipv6_server ipv6serverinfo;
		morv_unix_socket unix_socket_info;
		morv_regular_file regularinfo;
		char fname[MORV_FD_NAME_LEN];
	} info;
};

// Where the record's name lies for its type; null for the socket types,
// which carry none.
inline char *morv_fd_name(morv_fdinfo *fdi)
{
	switch(fdi->type)
	{
	case MORV_FD_IPV4:
	case MORV_FD_IPV6:
	case MORV_FD_IPV4_SERVER:
	case MORV_FD_IPV6_SERVER:
		return nullptr;
	case MORV_FD_UNIX:
		return fdi->info.unix_socket_info.fname;
	case MORV_FD_FILE_V2:
		return fdi->info.regularinfo.fname;
	default:
		return fdi->info.fname;
	}
}

inline const char *morv_fd_name(const morv_fdinfo *fdi)
{
	return morv_fd_name(const_cast<morv_fdinfo *>(fdi));
}

// Bytes of a record holding what fdi holds: every socket member whole, the
// name up to its terminator.
inline size_t morv_fd_record_size(const morv_fdinfo *fdi)
{
	size_t info = sizeof(morv_ipv6_tuple);
	if(const char *name = morv_fd_name(fdi))
	{
		const size_t end =
		    static_cast<size_t>(name - reinterpret_cast<const char *>(&fdi->info)) +
		    strnlen(name, MORV_FD_NAME_LEN - 1) + 1;
		info = end > info ? end : info;
	}
	return offsetof(morv_fdinfo, info) + info;
}

// The socket tables of one network namespace, read once per /proc scan.
struct morv_ns_socket_list
{
	int64_t net_ns;       // namespace inode, 0 when the link was unreadable
	morv_fdinfo *sockets; // keyed by ino; null when the tables failed to read
	UT_hash_handle hh;    // keyed by net_ns
};

// Cache entry of the mount-id to device table.
struct morv_mountinfo
{
	uint64_t mount_id;
	uint32_t dev;
	UT_hash_handle hh;
};
