// Parsers of the kernel's socket tables under a /proc/net directory (tcp,
// udp, raw, unix, netlink and their IPv6 twins) into socket tables keyed by
// inode, which the descriptor scan looks socket descriptors up in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fds/morv_fdinfo.h"
#include "proc/morv_scan_state.h"

// Chunk size of the in-place parser of the IPv4 and IPv6 tables.
constexpr size_t MORV_SOCKET_SCAN_BUF_LEN = 1024 * 1024;

// Each reader adds to *table; errors go to the handle's last-error text.
int morv_fd_read_unix_sockets_from_proc_fs(morv_scan_state *handle, const char *path,
                                           morv_fdinfo **table);
int morv_fd_read_netlink_sockets_from_proc_fs(morv_scan_state *handle, const char *path,
                                              morv_fdinfo **table);
int morv_fd_read_ipv4_sockets_from_proc_fs(morv_scan_state *handle, const char *path,
                                           uint8_t l4proto, morv_fdinfo **table);
int morv_fd_read_ipv6_sockets_from_proc_fs(morv_scan_state *handle, const char *path,
                                           uint8_t l4proto, morv_fdinfo **table);

// Fills sockets->sockets from every table of the namespace: "%snet/" of
// procdir when the namespace is known, else the host's /proc/net. On failure
// the table is freed and error (MORV_LASTERR_LEN bytes) names the table.
int morv_fd_read_sockets(morv_scan_state *handle, const char *procdir, morv_ns_socket_list *sockets,
                         char *error);

// Parse one line of an IPv4 (or IPv6) table into rec (type, info, ino);
// false when the line is not a complete socket line.
bool morv_parse_ipv4_socket_line(const char *line, size_t len, uint8_t l4proto, morv_fdinfo *rec);
bool morv_parse_ipv6_socket_line(const char *line, size_t len, uint8_t l4proto, morv_fdinfo *rec);

// True when all four words of an IPv6 address are zero.
bool morv_fd_is_ipv6_server_socket(const uint32_t *addr);
