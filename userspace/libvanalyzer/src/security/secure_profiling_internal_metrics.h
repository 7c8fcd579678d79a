// The analyzer's counters of the baseliner's hand-overs.
#pragma once

#include <cstdint>

class secure_profiling_internal_metrics
{
public:
	virtual ~secure_profiling_internal_metrics() = default;
	/** sent: reports handed over; flush_ms: how long the hand-over took. */
	virtual void set_secure_profiling_internal_metrics(int sent, uint64_t flush_ms) = 0;
};
