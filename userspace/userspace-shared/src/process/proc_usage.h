#pragma once

#include <cstdint>
#include <string>

/**
 * The process's maximum resident set (KB) and its CPU use since the previous
 * call in hundredths of a percent of the whole machine (-1 on the first call).
 * Process-wide unlocked state: callers serialise. False, with the system's
 * error text, when the usage query fails.
 */
bool get_proc_mem_and_cpu(long &memory, int &cpu, std::string *last_error);

/** As above, with the wall-clock time of this call (nanoseconds) given by the caller. */
bool get_proc_mem_and_cpu(uint64_t now_ns, long &memory, int &cpu, std::string *last_error);
