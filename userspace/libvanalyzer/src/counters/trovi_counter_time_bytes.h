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
class trovi_counter_time_bytes : public trovi_counter_time_bidirectional, public trovi_bytes_values
{
public:
	explicit trovi_counter_time_bytes(const std::set<double> *percentiles = nullptr,
	                                  const trovi_counter_percentile_in_out *share = nullptr)
	    : trovi_counter_time_bidirectional(percentiles, share)
	{
	}
	/** Copies the values and gives the copy its own copies of the estimators. */
	trovi_counter_time_bytes(const trovi_counter_time_bytes &other) = default;
	/** Copies the values and takes over each estimator the source has. */
	trovi_counter_time_bytes &operator=(trovi_counter_time_bytes &other);

	void clear()
	{
		trovi_counter_time_bidirectional::clear();
		clear_bytes();
	}
	// The bytes first: the estimator's call, if any, then comes last, and a
	// caller on the event path keeps nothing across it.
	void add_in(uint32_t n, uint64_t t, uint32_t bytes)
	{
		m_bytes_in += bytes;
		trovi_counter_time_bidirectional::add_in(n, t);
	}
	void add_out(uint32_t n, uint64_t t, uint32_t bytes)
	{
		m_bytes_out += bytes;
		trovi_counter_time_bidirectional::add_out(n, t);
	}
	void add_other(uint32_t n, uint64_t t, uint32_t bytes)
	{
		trovi_counter_time_bidirectional::add_other(n, t);
		m_bytes_other += bytes;
	}
	void add(const trovi_counter_time_bytes *other)
	{
		trovi_counter_time_bidirectional::add(other);
		add_bytes(other);
	}
	/** The values of a counter without estimators. */
	void add_values(const trovi_time_bytes_values *other)
	{
		trovi_bidirectional_values::add_values(other);
		add_bytes(other);
	}
	/** The other's times (and counts unless skip_counts), merging its estimators direction by
	 * direction. */
	void add(const trovi_counter_time_bidirectional *other, bool skip_counts);
	/** The same of a counter without estimators. */
	void add(const trovi_bidirectional_values *other, bool skip_counts);
	/** The other's count and time as other I/O; estimators untouched. */
	void add(const trovi_time_values *other);
	/** Every value ORed, bytes too: zero exactly when the counter holds nothing. */
	uint64_t value_bits() const
	{
		return trovi_bidirectional_values::value_bits() | bytes_bits();
	}

	void to_protobuf(tavrixproto::counter_time_bytes *message, uint64_t tot_relevant_time_ns,
	                 uint32_t sampling_ratio);
	/** Adds into a message holding other records; percentages add up as shares. */
	void coalesce_protobuf(tavrixproto::counter_time_bytes *message,
	                       uint64_t tot_relevant_time_ns, uint32_t sampling_ratio) const;
};
