#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "capture/morv_codes.h"
#include "morv_scan_fixture.h"
#include "proc/morv_key_hash.h"
#include "proc/morv_proc_table.h"

namespace
{
const int c_keys = 4096;
// The multiplier of Fibonacci hashing and its inverse modulo 2^64.
const uint64_t c_golden = 0x9E3779B97F4A7C15ull;

uint64_t inverse(uint64_t odd)
{
	uint64_t x = odd;
	for(int i = 0; i < 6; i++)
	{
		x *= 2 - odd * x;
	}
	return x;
}

// Key sets an author can pick against a fixed multiplicative hash: keys
// whose products agree in the middle bits, or are all small (so agree in
// the top ones); and, as the control, sequential numbers.
struct key_family
{
	const char *name;
	uint64_t (*key)(int j);
};
const key_family c_families[] = {
    {"sequential", [](int j) { return uint64_t(1000 + j); }},
    {"multiples of 2^48", [](int j) { return uint64_t(j) << 48; }},
    {"multiples of the inverse multiplier",
     [](int j) { return uint64_t(j + 1) * inverse(c_golden); }},
    {"multiples of 2^32", [](int j) { return uint64_t(j) << 32; }},
};

class key_hash : public morv_scan_fixture
{
};

// However the tids are picked, the process table keeps its buckets short.
TEST_F(key_hash, chosen_tids_do_not_share_the_process_tables_buckets)
{
	for(const key_family &family : c_families)
	{
		SCOPED_TRACE(family.name);
		for(int j = 0; j < c_keys; j++)
		{
			morv_threadinfo *t = morv_proc_alloc(&m_state);
			ASSERT_EQ(MORV_SUCCESS, morv_proc_add(&m_state, family.key(j), t));
		}
		ASSERT_EQ(unsigned(c_keys), HASH_COUNT(m_state.m_proctable));
		const UT_hash_table *table = m_state.m_proctable->hh.tbl;
		unsigned longest = 0;
		for(unsigned b = 0; b < table->num_buckets; b++)
		{
			longest = std::max(longest, table->buckets[b].count);
		}
		EXPECT_LE(longest, 16u);
		EXPECT_EQ(0u, table->noexpand) << "the table kept growing";
		morv_proc_free_table(&m_state);
	}
}

// The hash's low bits (which the tables mask) and high bits both spread
// every family over about as many values as random numbers would.
TEST_F(key_hash, low_and_high_bits_spread_chosen_keys)
{
	for(const key_family &family : c_families)
	{
		SCOPED_TRACE(family.name);
		std::set<uint64_t> low;
		std::set<uint64_t> high;
		for(int j = 0; j < c_keys; j++)
		{
			const uint64_t h = morv_key_hash(family.key(j));
			low.insert(h & (c_keys - 1));
			high.insert(h >> 52);
		}
		// 4,096 random draws of 4,096 values hit about 2,589 of them.
		EXPECT_GE(low.size(), 2400u);
		EXPECT_GE(high.size(), 2400u);
	}
}

// Keys below 2^32 take a shorter way to the same value: each of the eight
// bytes, the zero ones too, picks its word.
TEST_F(key_hash, a_key_below_2_to_the_32_hashes_as_all_its_bytes_do)
{
	const morv_key_hash_tables &t = morv_key_hash_seed();
	const uint64_t keys[] = {0,           1,           255,        256,
	                         0xffffffffu, 0x12345678u, 1ull << 32, 0xffffffffffffffffull};
	for(const uint64_t key : keys)
	{
		uint64_t every_byte = 0;
		for(int i = 0; i < 8; i++)
		{
			every_byte ^= t.words[i][(key >> (8 * i)) & 0xff];
		}
		EXPECT_EQ(every_byte, morv_key_hash(t, key)) << key;
	}
}

TEST_F(key_hash, one_key_hashes_the_same_every_time)
{
	EXPECT_EQ(morv_key_hash(42), morv_key_hash(42));
	EXPECT_EQ(&morv_key_hash_seed(), &morv_key_hash_seed());
}
} // namespace
