#pragma once

#include <cstdint>

namespace legacy_k8s
{
/** A window of at most burst messages every interval_ns, for repeated log lines. */
struct ratelimit
{
	uint32_t burst = 1; // 0: never
	uint32_t count = 0; // given in the current window
	uint64_t interval_ns = 60000000000ULL;
	uint64_t last_reset_ns = 0; // wall-clock start of the window; 0: none yet
};

/**
 * Whether one more message may go out at wall-clock time now_ns; opens the
 * first window, reopens it once run out, and counts the message.
 */
inline bool ratelimit_allows(ratelimit &limit, uint64_t now_ns)
{
	if(limit.last_reset_ns == 0)
	{
		limit.last_reset_ns = now_ns;
	}
	if(now_ns > limit.last_reset_ns + limit.interval_ns)
	{
		limit.last_reset_ns = now_ns;
		limit.count = 0;
	}
	const bool allowed = limit.burst != 0 && limit.count < limit.burst;
	if(allowed)
	{
		limit.count++;
	}
	return allowed;
}
} // namespace legacy_k8s
