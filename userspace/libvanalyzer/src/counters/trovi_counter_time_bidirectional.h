#pragma once

#include "counters/percentile.h"
#include "counters/trovi_counter_percentile.h"
#include "counters/trovi_counter_values.h"

#include <cstdint>

namespace tavrixproto
{
class counter_time_bidirectional;
}

/**
 * Counts and times of operations in three directions: in and out, each
 * with an optional duration distribution, and other, without one.
 */
class trovi_counter_time_bidirectional : public trovi_counter_percentile_in_out,
                                         public trovi_bidirectional_values
{
public:
	explicit trovi_counter_time_bidirectional(
	    const std::set<double> *percentiles = nullptr,
	    const trovi_counter_percentile_in_out *share = nullptr)
	    : trovi_counter_percentile_in_out(percentiles, share)
	{
		// Also empties shared estimators.
		clear();
	}
	/** Copies the values and gives the copy its own copies of the estimators. */
	trovi_counter_time_bidirectional(const trovi_counter_time_bidirectional &other);
	/** Copies the values and takes over each estimator the source has. */
	trovi_counter_time_bidirectional &operator=(trovi_counter_time_bidirectional &other);

	void clear()
	{
		clear_values();
		reset_estimators();
	}
	void add_in(uint32_t n, uint64_t t)
	{
		trovi_bidirectional_values::add_in(n, t);
		if(m_percentile_in)
		{
			m_percentile_in->add(t);
		}
	}
	void add_out(uint32_t n, uint64_t t)
	{
		trovi_bidirectional_values::add_out(n, t);
		if(m_percentile_out)
		{
			m_percentile_out->add(t);
		}
	}
	void add(const trovi_counter_time_bidirectional *other)
	{
		add_values(other);
		merge_estimators(*other);
	}

	/** Writes the in and out directions; the other direction is not part of the message. */
	void to_protobuf(tavrixproto::counter_time_bidirectional *message, uint32_t sampling_ratio);
	void coalesce_protobuf_add(tavrixproto::counter_time_bidirectional *message,
	                           uint32_t sampling_ratio) const;
	/** Keeps the larger of each message field and the scaled value. */
	void coalesce_protobuf_max(tavrixproto::counter_time_bidirectional *message,
	                           uint32_t sampling_ratio) const;
};
