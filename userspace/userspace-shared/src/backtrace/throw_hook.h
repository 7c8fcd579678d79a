#pragma once

#include <cstdint>

/**
 * The stack of the last throw on each thread, written by the program's own
 * throw entry before the runtime unwinds, for an exception or crash
 * reporter. The size is 0 while backtraces are disabled.
 */
constexpr int EXCEPTION_BACKTRACE_MAX = 1024;
extern thread_local void *exception_backtrace[EXCEPTION_BACKTRACE_MAX];
extern thread_local int32_t exception_backtrace_size;

/**
 * Forgets the runtime's throw entry found so far, so the next throw looks
 * it up again through the agent system-call table. Tests only, on one thread.
 */
void throw_hook_reset_for_test();
