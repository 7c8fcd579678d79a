// uthash as the capture library's tables use it: a table that cannot grow
// leaves the record out and says so, instead of ending the process, and
// its allocations go through one replaceable function.
#pragma once

#include <cstddef>

// Set by a table operation that could not allocate; clear it before one.
extern thread_local bool g_morv_hash_oom;
// The tables' allocator (malloc unless replaced).
extern void *(*g_morv_hash_malloc)(size_t size);

#ifndef UTHASH_H
#define HASH_NONFATAL_OOM 1
#define uthash_nonfatal_oom(obj) (g_morv_hash_oom = true)
#define uthash_malloc(size) g_morv_hash_malloc(size)
#endif
#include <uthash.h>
