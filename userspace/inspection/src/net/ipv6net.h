// An IPv6 network, "address/prefix", as filter values compare against it.
#pragma once

#include "net/ipv6addr.h"

#include <cstdint>
#include <string>

class ipv6net
{
public:
	/** Throws trovi_exception "invalid v6 netmask: " + text without a slash, else as init. */
	explicit ipv6net(const std::string &text);

	/**
	 * Parses "address/prefix" (prefix 1 to 128). Throws trovi_exception
	 * "unrecognized IPv6 address " + text, the number parser's error, or
	 * "invalid v6 netmask " + prefix.
	 */
	void init(const std::string &text);
	/** Whether the first prefix bits of addr equal the network's. */
	bool in_cidr(const ipv6addr &addr) const;

private:
	// The network as written (host bits kept).
	ipv6addr m_addr;
	// Bytes before m_mask_len_bytes match whole; that byte is compared
	// after shifting both right by m_mask_tail_bits.
	uint32_t m_mask_len_bytes = 0;
	uint32_t m_mask_tail_bits = 0;
};
