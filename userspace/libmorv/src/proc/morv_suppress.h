// Suppressed threads: threads of suppressed command names and their
// descendants, whose events the capture drops.
#pragma once

#include <cstdint>

#include "proc/morv_scan_state.h"

// suppressed = ptid is suppressed or comm is a suppressed command name; the
// set follows (tid added, or removed when an exec renamed it).
int morv_update_suppressed(morv_scan_state* handle, const char* comm, uint64_t tid,
			   uint64_t ptid, bool* suppressed);

bool morv_is_tid_suppressed(morv_scan_state* handle, uint64_t tid);
// Removes tid from the set (its thread exited); nothing when absent.
void morv_remove_suppressed(morv_scan_state* handle, uint64_t tid);
uint32_t morv_suppressed_count(morv_scan_state* handle);
void morv_free_suppressed(morv_scan_state* handle);
