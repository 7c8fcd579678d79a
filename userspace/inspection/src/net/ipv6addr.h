// One IPv6 address as a plain 16-byte value (network byte order, as
// inet_pton writes it): socket tuples, filter values and interface lists.
#pragma once

#include <cstdint>
#include <string>

class ipv6addr
{
public:
	ipv6addr() = default;
	/** Throws trovi_exception "unrecognized IPv6 address " + text. */
	explicit ipv6addr(const std::string &text);

	bool operator==(const ipv6addr &other) const;
	bool operator!=(const ipv6addr &other) const;
	/**
	 * Word by word in memory order, each word as a host-order number: a strict
	 * weak order for containers, not the byte order of the address.
	 */
	bool operator<(const ipv6addr &other) const;
	/** Whether both lie in the same /64 (the first two words are equal). */
	bool in_subnet(const ipv6addr &other) const;

	/** The all-zero address ("0::"): an unknown address in socket tuples. */
	static const ipv6addr empty_address;

	uint32_t m_b[4] = {0, 0, 0, 0};
};
