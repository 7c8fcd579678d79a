/*
 * Parses IPv6 text with inet_pton and compares addresses as four 32-bit words, so equality does
 * not depend on the host's byte order while ordering does.
 */
#include "net/ipv6addr.h"

#include "trovi_exception.h"

#include <arpa/inet.h>

const ipv6addr ipv6addr::empty_address("0::");

ipv6addr::ipv6addr(const std::string &text)
{
	// inet_pton returns 0 for malformed text, so only 1 is accepted.
	if(inet_pton(AF_INET6, text.c_str(), m_b) != 1)
	{
		throw trovi_exception("unrecognized IPv6 address " + text);
	}
}

bool ipv6addr::operator==(const ipv6addr &other) const
{
	return m_b[0] == other.m_b[0] && m_b[1] == other.m_b[1] && m_b[2] == other.m_b[2] &&
	       m_b[3] == other.m_b[3];
}

bool ipv6addr::operator!=(const ipv6addr &other) const
{
	return !(*this == other);
}

bool ipv6addr::operator<(const ipv6addr &other) const
{
	for(int i = 0; i < 4; ++i)
	{
		if(m_b[i] != other.m_b[i])
		{
			return m_b[i] < other.m_b[i];
		}
	}
	return false;
}

bool ipv6addr::in_subnet(const ipv6addr &other) const
{
	return m_b[0] == other.m_b[0] && m_b[1] == other.m_b[1];
}
