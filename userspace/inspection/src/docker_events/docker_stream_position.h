#pragma once

#include <cstdint>
#include <set>
#include <string>

/**
 * Where a Docker event stream stood when it ended: the time of the last event
 * it received (or of its request, when it received none) and the events it
 * received at that very time. The next stream asks for the events since then,
 * so that those of a restarted engine's first seconds are not lost, and passes
 * on none of those twice.
 */
struct docker_stream_position
{
	/** Nanoseconds since the epoch; 0 while no stream ran. */
	int64_t time_ns = 0;
	/** The events received at time_ns, in their kept form. */
	std::set<std::string> at_time;
};
