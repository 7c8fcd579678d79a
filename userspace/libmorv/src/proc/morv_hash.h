// uthash as the capture library's tables use it: a table that cannot grow
// leaves the record out and says so, instead of ending the process, and
// its allocations go through one replaceable function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "proc/morv_key_hash.h"

// Set by a table operation that could not allocate; clear it before one.
extern thread_local bool g_morv_hash_oom;
// The tables' allocator (malloc unless replaced).
extern void *(*g_morv_hash_malloc)(size_t size);

// A 64-bit key (every key of the library's tables: tid, descriptor number,
// inode, namespace, mount id) by the process's seeded key hash, which the
// numbers' authors cannot aim at one bucket; the tables iterate in insertion
// order, so nothing but the buckets depends on it.
inline unsigned morv_hash_u64(const void *key)
{
	uint64_t k = 0;
	memcpy(&k, key, sizeof(k));
	return static_cast<unsigned>(morv_key_hash(k));
}

#ifndef UTHASH_H
#define HASH_FUNCTION(keyptr, keylen, hashv)                                                       \
	do                                                                                         \
	{                                                                                          \
		if((keylen) == sizeof(uint64_t))                                                   \
		{                                                                                  \
			(hashv) = morv_hash_u64(keyptr);                                           \
		}                                                                                  \
		else                                                                               \
		{                                                                                  \
			HASH_JEN(keyptr, keylen, hashv);                                           \
		}                                                                                  \
	} while(0)
#define HASH_NONFATAL_OOM 1
#define uthash_nonfatal_oom(obj) (g_morv_hash_oom = true)
#define uthash_malloc(size) g_morv_hash_malloc(size)
#endif
#include <uthash.h>
