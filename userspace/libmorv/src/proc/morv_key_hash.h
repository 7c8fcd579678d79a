// The hash of the 64-bit keys the library's tables and the inspector's tid
// index are keyed by (tid, descriptor number, inode, namespace, mount id).
// A capture file's author, or a host's processes, choose those numbers, so a
// fixed hash lets them pick keys that all share one bucket and make every
// insert and look-up walk them all. Simple tabulation instead: the key's
// eight bytes each select a random word from a table of their own, drawn
// once per process, and the words are combined by XOR. No key set collides
// more than chance allows without the tables, and every bit of the result
// is as good as any other, so a table may mask its low bits or shift down
// its high ones.
#pragma once

#include <cstdint>

struct morv_key_hash_tables
{
	uint64_t words[8][256];
	// The words of four zero high bytes, combined once: most keys (thread
	// ids, descriptor numbers) are below 2^32, and half the lookups are
	// then spared.
	uint64_t high_bytes_zero;
};

// The process's tables, drawn at the first call; one copy for every library
// that hashes these keys, so that tables built in one are found in another.
const morv_key_hash_tables &morv_key_hash_seed();

inline uint64_t morv_key_hash(const morv_key_hash_tables &t, uint64_t key)
{
	if((key >> 32) == 0)
	{
		uint64_t h = t.high_bytes_zero;
		for(int i = 0; i < 4; i++)
		{
			h ^= t.words[i][(key >> (8 * i)) & 0xff];
		}
		return h;
	}
	uint64_t h = 0;
	for(int i = 0; i < 8; i++)
	{
		h ^= t.words[i][(key >> (8 * i)) & 0xff];
	}
	return h;
}

inline uint64_t morv_key_hash(uint64_t key)
{
	return morv_key_hash(morv_key_hash_seed(), key);
}
