/*
 * Turns "address/prefix" into a count of whole bytes and a shift for one further byte, which
 * in_cidr then uses to compare addresses without building a mask.
 */
#include "net/ipv6net.h"

#include "trovi_exception.h"
#include "utils/trovi_numparser.h"

#include <arpa/inet.h>

#include <cstring>

ipv6net::ipv6net(const std::string &text)
{
	if(text.find('/') == std::string::npos)
	{
		throw trovi_exception("invalid v6 netmask: " + text);
	}
	init(text);
}

void ipv6net::init(const std::string &text)
{
	const size_t slash = text.find('/');
	const std::string address = text.substr(0, slash);
	// Text after a line end is dropped; with no line end the count is huge and substr takes the
	// rest.
	const std::string prefix_text =
	    slash == std::string::npos ? ""
	                               : text.substr(slash + 1, text.find('\n', slash) - slash - 1);
	if(inet_pton(AF_INET6, address.c_str(), m_addr.m_b) != 1)
	{
		throw trovi_exception("unrecognized IPv6 address " + text);
	}
	const uint32_t prefix = trovi_numparser::parseu8(prefix_text);
	if(prefix == 0 || prefix > 128)
	{
		throw trovi_exception("invalid v6 netmask " + prefix_text);
	}
	// For /20 this gives 2 bytes and a shift of 4; for /128, 15 bytes and no shift, which keeps
	// the index of the last compared byte inside the 16-byte address.
	if(prefix % 8 == 0)
	{
		// The last whole byte is compared as the partial one.
		m_mask_len_bytes = prefix / 8 - 1;
		m_mask_tail_bits = 0;
	}
	else
	{
		m_mask_len_bytes = prefix / 8;
		m_mask_tail_bits = 8 - prefix % 8;
	}
}

bool ipv6net::in_cidr(const ipv6addr &addr) const
{
	const uint8_t *net = reinterpret_cast<const uint8_t *>(m_addr.m_b);
	const uint8_t *other = reinterpret_cast<const uint8_t *>(addr.m_b);
	return memcmp(net, other, m_mask_len_bytes) == 0 &&
	       (net[m_mask_len_bytes] >> m_mask_tail_bits) ==
	           (other[m_mask_len_bytes] >> m_mask_tail_bits);
}
