#pragma once

#include <cstdint>

namespace trovi_utils
{
/**
 * Wall-clock time in nanoseconds since the epoch, at microsecond resolution,
 * from the trovi system-call table.
 */
uint64_t get_current_time_ns();
} // namespace trovi_utils
