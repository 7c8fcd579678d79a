#pragma once

#include "counters/percentile.h"
#include "counters/trovi_counter_percentile.h"

#include <cstdint>

namespace tavrixproto
{
class counter_time_bidirectional;
}

/**
 * Counts and times of operations in three directions: in and out, each
 * with an optional duration distribution, and other, without one.
 */
class trovi_counter_time_bidirectional : public trovi_counter_percentile_in_out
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
		reset_estimator(m_percentile_in);
		reset_estimator(m_percentile_out);
	}
	/** clear of a counter known to have no estimators. */
	void clear_values()
	{
		m_count_in = 0;
		m_count_out = 0;
		m_count_other = 0;
		m_time_ns_in = 0;
		m_time_ns_out = 0;
		m_time_ns_other = 0;
	}
	void add_in(uint32_t n, uint64_t t)
	{
		m_count_in += n;
		m_time_ns_in += t;
		if(m_percentile_in)
		{
			m_percentile_in->add(t);
		}
	}
	void add_out(uint32_t n, uint64_t t)
	{
		m_count_out += n;
		m_time_ns_out += t;
		if(m_percentile_out)
		{
			m_percentile_out->add(t);
		}
	}
	void add_other(uint32_t n, uint64_t t)
	{
		m_count_other += n;
		m_time_ns_other += t;
	}
	void add(const trovi_counter_time_bidirectional *other)
	{
		add_values(other);
		merge_estimator(m_percentile_in, other->m_percentile_in);
		merge_estimator(m_percentile_out, other->m_percentile_out);
	}
	/** add of counters known to have no estimators. */
	void add_values(const trovi_counter_time_bidirectional *other)
	{
		m_count_in += other->m_count_in;
		m_count_out += other->m_count_out;
		m_count_other += other->m_count_other;
		m_time_ns_in += other->m_time_ns_in;
		m_time_ns_out += other->m_time_ns_out;
		m_time_ns_other += other->m_time_ns_other;
	}
	uint32_t get_tot_count() const { return m_count_in + m_count_out + m_count_other; }
	/** Every value ORed: zero exactly when the counter holds nothing. */
	uint64_t value_bits() const
	{
		return m_count_in | m_count_out | m_count_other | m_time_ns_in | m_time_ns_out |
		       m_time_ns_other;
	}

	/** Writes the in and out directions; the other direction is not part of the message. */
	void to_protobuf(tavrixproto::counter_time_bidirectional *message, uint32_t sampling_ratio);
	void coalesce_protobuf_add(tavrixproto::counter_time_bidirectional *message,
	                           uint32_t sampling_ratio) const;
	/** Keeps the larger of each message field and the scaled value. */
	void coalesce_protobuf_max(tavrixproto::counter_time_bidirectional *message,
	                           uint32_t sampling_ratio) const;

	uint32_t m_count_in;
	uint32_t m_count_out;
	uint32_t m_count_other;
	uint64_t m_time_ns_in;
	uint64_t m_time_ns_out;
	uint64_t m_time_ns_other;
};
