#pragma once

#include <cstdint>

struct morv_ipv4_tuple;

/** Questions the security components ask of a capture connection tuple (addresses in network
 * order). */
namespace secure_helper
{
/** The IP protocol number of a capture layer-4 code: TCP 6, UDP 17, ICMP 1, any other 0. */
uint32_t morv_l4_to_ip_l4(uint8_t code);
/** False only when both addresses and both ports are zero. */
bool is_valid_tuple(const morv_ipv4_tuple &t);
/** True when either address is exactly 127.0.0.1. */
bool is_localhost(const morv_ipv4_tuple &t);
} // namespace secure_helper
