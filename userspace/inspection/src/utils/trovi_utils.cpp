#include "utils/trovi_utils.h"

#include <sys/time.h>

uint64_t trovi_utils::get_current_time_ns()
{
	struct timeval tv;
	gettimeofday(&tv, nullptr);
	return static_cast<uint64_t>(tv.tv_sec) * 1000000000ULL +
	       static_cast<uint64_t>(tv.tv_usec) * 1000ULL;
}
