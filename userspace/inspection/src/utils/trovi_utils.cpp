#include "utils/trovi_utils.h"

#include "platform/trovi_platform.h"

uint64_t trovi_utils::get_current_time_ns()
{
	// Microsecond resolution, as the time of day has always been reported.
	return libtrovi::get_platform()->realtime_ns() / 1000ULL * 1000ULL;
}
