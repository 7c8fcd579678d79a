#pragma once

#include <cstdint>

namespace trovi_utils
{
/** Wall-clock time (gettimeofday) in nanoseconds since the epoch, microsecond resolution. */
uint64_t get_current_time_ns();
} // namespace trovi_utils
