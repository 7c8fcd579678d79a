// The trovi library's only way to the operating system: clocks now, and each
// later system call, /proc read or resolver call as it arrives. libc by
// default; tests install their own table so that time-based rules run at once
// and failures no real host gives can be produced. The table is process-wide:
// install it before the code under test runs and restore it
// (libtrovi::set_platform(nullptr)) before the test ends. Functions follow
// libc's convention: -1 with errno.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace libtrovi
{
struct trovi_platform
{
	// Nanoseconds of the wall clock (CLOCK_REALTIME) and of CLOCK_MONOTONIC.
	uint64_t (*realtime_ns)();
	uint64_t (*monotonic_ns)();
	// The calling process's id.
	pid_t (*getpid)();
};

// The table in force (never null).
const trovi_platform *get_platform();
// Installs a table; null restores libc. Entries left null fall back to libc.
void set_platform(const trovi_platform *platform);
// The libc table, for fakes that forward what they do not replace.
const trovi_platform *libc_platform();
} // namespace libtrovi
