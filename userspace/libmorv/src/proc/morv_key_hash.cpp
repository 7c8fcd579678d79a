#include "proc/morv_key_hash.h"

#include <random>

namespace
{
morv_key_hash_tables draw()
{
	// 128 bits from the system's source seed a generator for the 16 KiB of
	// words: the tables need to be unknown, not each word drawn on its own.
	std::random_device source;
	std::seed_seq seed{source(), source(), source(), source()};
	std::mt19937_64 words(seed);
	morv_key_hash_tables tables;
	for(auto &table : tables.words)
	{
		for(uint64_t &word : table)
		{
			word = words();
		}
	}
	tables.high_bytes_zero = 0;
	for(int i = 4; i < 8; i++)
	{
		tables.high_bytes_zero ^= tables.words[i][0];
	}
	return tables;
}
} // namespace

const morv_key_hash_tables &morv_key_hash_seed()
{
	static const morv_key_hash_tables s_tables = draw();
	return s_tables;
}
