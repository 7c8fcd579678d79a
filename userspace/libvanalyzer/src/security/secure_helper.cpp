#include "security/secure_helper.h"

#include "fds/morv_fdinfo.h"

#include <arpa/inet.h>

#include <array>

namespace
{
// Indexed by the capture's codes: unknown, not applicable, TCP, UDP, ICMP, raw.
constexpr std::array<uint32_t, 6> c_l4_to_ip = {0, 0, 6, 17, 1, 0};
} // namespace

uint32_t secure_helper::morv_l4_to_ip_l4(uint8_t code)
{
	return code < c_l4_to_ip.size() ? c_l4_to_ip[code] : 0;
}

bool secure_helper::is_valid_tuple(const morv_ipv4_tuple &t)
{
	return t.sip != 0 || t.dip != 0 || t.sport != 0 || t.dport != 0;
}

bool secure_helper::is_localhost(const morv_ipv4_tuple &t)
{
	const uint32_t loopback = htonl(INADDR_LOOPBACK);
	return t.sip == loopback || t.dip == loopback;
}
