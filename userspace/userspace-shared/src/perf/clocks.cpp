#include "perf/clocks.h"

#include "platform/agent_platform.h"

uint64_t monotonic_time::now()
{
	return tvagent::get_agent_platform()->monotonic_ns();
}

uint64_t wall_time::nanoseconds()
{
	// Microsecond resolution, as the time of day has always been reported.
	return tvagent::get_agent_platform()->realtime_ns() / 1000 * 1000;
}

uint64_t wall_time::seconds()
{
	return nanoseconds() / 1000000000ull;
}
