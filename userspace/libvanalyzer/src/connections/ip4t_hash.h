#pragma once

#include "fds/morv_fdinfo.h"

#include <cstddef>
#include <cstdint>

/**
 * Hash of an IPv4 socket tuple for the connection table: cheap, one lookup per
 * I/O event. Its values order the table's walk, which is the order of the
 * emitted connections: the function must stay. Not declared noexcept: the
 * standard table keeps a hash code in every node for a hash that may throw,
 * and a lookup or an erase walking a bucket then compares codes instead of
 * hashing each node it passes again.
 */
struct ip4t_hash
{
	size_t operator()(const morv_ipv4_tuple &tuple) const
	{
		uint64_t h = 0;
		const auto combine = [&h](uint64_t value)
		{ h ^= value + 0x9e3779b9 + (h << 6) + (h >> 2); };
		combine(static_cast<uint64_t>(tuple.sip) | static_cast<uint64_t>(tuple.dip) << 32);
		combine(static_cast<uint64_t>(tuple.sport) | static_cast<uint64_t>(tuple.dport)
		                                                 << 16);
		combine(tuple.l4proto);
		return static_cast<size_t>(h);
	}
};

/** Equality of the tuple's five fields. */
struct ip4t_cmp
{
	bool operator()(const morv_ipv4_tuple &a, const morv_ipv4_tuple &b) const noexcept
	{
		return a.sip == b.sip && a.dip == b.dip && a.sport == b.sport &&
		       a.dport == b.dport && a.l4proto == b.l4proto;
	}
};
