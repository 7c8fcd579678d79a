// The thread list with CPU times: what the kernel module answers to its
// process-list request, and what is built from /proc for the eBPF probe and
// the user-space ring. One contiguous buffer (header, then the entries), the
// layout the driver request fills.
#pragma once

#include <cstdint>

#include "proc/morv_scan_state.h"

constexpr uint64_t MORV_PROCLIST_INITIAL_CAPACITY = 7;
constexpr uint64_t MORV_PROCLIST_MAX_CAPACITY = 127999;
constexpr uint64_t MORV_PROCLIST_GROWTH = 256;

struct morv_proclist_entry
{
	uint64_t pid;   // the thread id
	uint64_t utime; // clock ticks
	uint64_t stime;
};

struct morv_proclist_info
{
	uint64_t n_entries;
	uint64_t max_entries;
	morv_proclist_entry entries[];
};

// Sets the capacity of the handle's buffer to n, keeping its count (a new
// buffer starts empty). False with "driver process list too big" above
// MORV_PROCLIST_MAX_CAPACITY or "driver process list allocation error".
bool morv_alloc_proclist_info(morv_scan_state *handle, uint64_t n);

// Rebuilds the handle's list from the threads of the host's /proc; null
// (and the last-error text) when /proc cannot be read or the list not grown.
morv_proclist_info *morv_procfs_get_threadlist(morv_scan_state *handle);
