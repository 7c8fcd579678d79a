// Text forms of ports, socket tuples and server addresses as descriptor
// names and fields show them. Resolution reads the service database, which
// is not reentrant: these belong to the event-processing thread.
#pragma once

#include "fds/morv_fdinfo.h"

#include <cstddef>
#include <cstdint>
#include <string>

union trovi_sockinfo;

/** The decimal port, or with resolve the service name for the protocol (2 tcp, 3 udp). */
std::string port_to_string(uint16_t port, uint8_t l4proto, bool resolve);
/** "a.b.c.d:port->a.b.c.d:port". */
std::string ipv4tuple_to_string(const morv_ipv4_tuple *tuple, bool resolve);
/** The longest text of an IPv4 tuple without service names. */
constexpr size_t IPV4_TUPLE_TEXT_MAX = 44;
/**
 * ipv4tuple_to_string(tuple, false) at out (IPV4_TUPLE_TEXT_MAX bytes), not
 * NUL-terminated; returns its end.
 */
char *put_ipv4_tuple(char *out, const morv_ipv4_tuple *tuple);
/** "addr:port->addr:port" in IPv6 text form; "" when an address cannot be converted. */
std::string ipv6tuple_to_string(const morv_ipv6_tuple *tuple, bool resolve);
std::string ipv4serveraddr_to_string(const morv_ipv4_server *addr, bool resolve);
/**
 * A socket-tuple parameter as recorded (its family byte, then the ends):
 * IPv4 and IPv6 as tuples (IPv4 form when both IPv6 ends are IPv4-mapped),
 * unix as "source->destination path" with the kernel addresses in hex and
 * the path without its non-printable characters; "NULL" when empty,
 * "INVALID IPv4"/"INVALID IPv6" at a wrong length, else "family <n>".
 */
std::string socktuple_to_string(const char *tuple, uint32_t len, uint8_t l4proto, bool resolve);
std::string ipv6serveraddr_to_string(const morv_ipv6_server *addr, bool resolve);
/** Sets (blocking false) or clears non-blocking mode with FIONBIO; false when it fails. */
bool set_socket_blocking(int sock, bool blocking);

namespace trovi_utils
{
/**
 * The name of an IPv4 or IPv6 socket into buf (at most buf_size bytes):
 * TCP and UDP as tuples (IPv4 form when both IPv6 ends are IPv4-mapped),
 * ICMP and IPv4 raw as the two addresses, other protocols "<unknown>".
 * Other descriptor types, and addresses without a text form, leave buf
 * untouched. Always true.
 */
bool sockinfo_to_str(const trovi_sockinfo *info, morv_fd_type type, char *buf, uint32_t buf_size,
                     bool resolve);
/** Bytes 0-9 zero and 10-11 0xFF; the all-zero address counts too. */
bool is_ipv4_mapped_ipv6(const uint8_t *address16);
} // namespace trovi_utils
