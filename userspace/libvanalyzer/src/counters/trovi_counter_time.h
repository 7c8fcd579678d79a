#pragma once

#include "counters/percentile.h"
#include "counters/trovi_counter_percentile.h"
#include "counters/trovi_counter_values.h"

#include <cstdint>

class trovi_counter_time_bidirectional;
class trovi_counter_time_bytes;
namespace tavrixproto
{
class counter_time;
}

/**
 * A count of operations and their summed time in nanoseconds, with an
 * optional duration distribution. Counts wrap at 32 bits, times at 64.
 */
class trovi_counter_time : public trovi_counter_percentile, public trovi_time_values
{
public:
	explicit trovi_counter_time(const std::set<double> *percentiles = nullptr,
	                            const trovi_counter_percentile *share = nullptr)
	    : trovi_counter_percentile(percentiles, share)
	{
		// Also empties a shared estimator.
		clear();
	}
	/** Copies the values and gives the copy its own copy of the estimator. */
	trovi_counter_time(const trovi_counter_time &other);
	/** Copies the values and takes the source's estimator over, when it has one. */
	trovi_counter_time &operator=(trovi_counter_time &other);

	void clear()
	{
		clear_values();
		reset_estimator(m_percentile);
	}
	/** n operations lasting t in all: one duration sample t. */
	void add(uint32_t n, uint64_t t)
	{
		trovi_time_values::add(n, t);
		if(m_percentile)
		{
			m_percentile->add(t);
		}
	}
	void add(const trovi_counter_time *other)
	{
		add_values(other);
		merge_estimator(m_percentile, other->m_percentile);
	}
	/** Every direction of the other, merging both of its estimators into this one. */
	void add(const trovi_counter_time_bidirectional *other);
	/** Every direction of the other; estimators untouched. */
	void add(const trovi_counter_time_bytes *other);

	void to_protobuf(tavrixproto::counter_time *message, uint64_t tot_relevant_time_ns,
	                 uint32_t sampling_ratio);
};
