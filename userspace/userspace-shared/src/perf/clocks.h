#pragma once

#include <cstdint>

/**
 * The clocks of the timers and queue deadlines, read through the agent
 * system-call table so tests can set the time.
 */
namespace monotonic_time
{
/** CLOCK_MONOTONIC in nanoseconds. */
uint64_t now();
} // namespace monotonic_time

namespace wall_time
{
/** The wall clock in nanoseconds, at microsecond resolution. */
uint64_t nanoseconds();
/** nanoseconds() in whole seconds, truncated. */
uint64_t seconds();
} // namespace wall_time
