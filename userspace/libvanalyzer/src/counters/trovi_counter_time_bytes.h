#pragma once

#include "counters/trovi_counter_time_bidirectional.h"
#include "counters/trovi_counter_values.h"

#include <cstdint>

class trovi_counter_time;
namespace tavrixproto
{
class counter_time_bytes;
}

/**
 * Counts, times and bytes of I/O in three directions (in, out, other),
 * with optional duration distributions for in and out: the timed counter
 * plus the bytes of each direction.
 */
class trovi_counter_time_bytes : public trovi_with_bytes<trovi_counter_time_bidirectional>
{
public:
	explicit trovi_counter_time_bytes(const std::set<double> *percentiles = nullptr,
	                                  const trovi_counter_percentile_in_out *share = nullptr)
	    : trovi_with_bytes(percentiles, share)
	{
	}
	/** Copies the values and gives the copy its own copies of the estimators. */
	trovi_counter_time_bytes(const trovi_counter_time_bytes &other) = default;
	/** Copies the values and takes over each estimator the source has. */
	trovi_counter_time_bytes &operator=(trovi_counter_time_bytes &other);

	void add(const trovi_counter_time_bytes *other)
	{
		trovi_counter_time_bidirectional::add(other);
		add_bytes(other);
	}
	/** The other's times (and counts unless skip_counts), merging its estimators direction by
	 * direction. */
	void add(const trovi_counter_time_bidirectional *other, bool skip_counts);
	/** The same of a counter without estimators. */
	void add(const trovi_bidirectional_values *other, bool skip_counts);
	/** The other's count and time as other I/O; estimators untouched. */
	void add(const trovi_time_values *other);

	void to_protobuf(tavrixproto::counter_time_bytes *message, uint64_t tot_relevant_time_ns,
	                 uint32_t sampling_ratio);
	/** Adds into a message holding other records; percentages add up as shares. */
	void coalesce_protobuf(tavrixproto::counter_time_bytes *message,
	                       uint64_t tot_relevant_time_ns, uint32_t sampling_ratio) const;
};
