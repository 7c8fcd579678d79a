// The key of the reduced connection table: one client program talking to
// one server program over one address pair, port pair, protocol and state.
// Packed so that equality and the hash run over its 30 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#pragma pack(push, 1)
struct _process_tuple
{
	uint64_t m_spid; // client program pid
	uint64_t m_dpid; // server program pid
	uint32_t m_sip;  // network byte order
	uint32_t m_dip;  // network byte order
	uint16_t m_sport;
	uint16_t m_dport;
	uint8_t m_l4proto;
	uint8_t m_state; // 0 success, 1 pending, 2 failed
};
#pragma pack(pop)

static_assert(sizeof(_process_tuple) == 30, "the key is compared over its packed bytes");

/**
 * FNV-1a over the key's bytes. Its values order the reduced table's walk,
 * which is the order of the emitted connections: the function must stay.
 */
struct process_tuple_hash
{
	size_t operator()(const _process_tuple &tuple) const
	{
		const auto *bytes = reinterpret_cast<const uint8_t *>(&tuple);
		uint64_t h = 14695981039346656037ULL;
		// Unrolled: without the loop's counting, a third fewer instructions
		// per key; the compiler keeps the loop otherwise.
#pragma GCC unroll 30
		for(size_t i = 0; i < sizeof(tuple); ++i)
		{
			h = (h ^ bytes[i]) * 1099511628211ULL;
		}
		return static_cast<size_t>(h);
	}
};

struct process_tuple_cmp
{
	bool operator()(const _process_tuple &a, const _process_tuple &b) const
	{
		return memcmp(&a, &b, sizeof(a)) == 0;
	}
};
