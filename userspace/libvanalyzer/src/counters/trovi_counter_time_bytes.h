#pragma once

#include "counters/trovi_counter_time_bidirectional.h"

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
class trovi_counter_time_bytes : public trovi_counter_time_bidirectional
{
public:
	explicit trovi_counter_time_bytes(const std::set<double> *percentiles = nullptr,
	                                  const trovi_counter_percentile_in_out *share = nullptr)
	    : trovi_counter_time_bidirectional(percentiles, share)
	{
		clear();
	}
	/** Copies the values and gives the copy its own copies of the estimators. */
	trovi_counter_time_bytes(const trovi_counter_time_bytes &other);
	/** Copies the values and takes over each estimator the source has. */
	trovi_counter_time_bytes &operator=(trovi_counter_time_bytes &other);

	void clear()
	{
		trovi_counter_time_bidirectional::clear();
		clear_bytes();
	}
	/** clear of a counter known to have no estimators. */
	void clear_values()
	{
		trovi_counter_time_bidirectional::clear_values();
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
	/** add of counters known to have no estimators. */
	void add_values(const trovi_counter_time_bytes *other)
	{
		trovi_counter_time_bidirectional::add_values(other);
		add_bytes(other);
	}
	/** The other's times (and counts unless skip_counts), merging its estimators direction by
	 * direction. */
	void add(const trovi_counter_time_bidirectional *other, bool skip_counts);
	/** The other's count and time as other I/O; estimators untouched. */
	void add(const trovi_counter_time *other);
	/** Bytes in and out; other I/O is not traffic. */
	uint32_t get_tot_bytes() const { return m_bytes_in + m_bytes_out; }
	/** Every value ORed, bytes too: zero exactly when the counter holds nothing. */
	uint64_t value_bits() const
	{
		return trovi_counter_time_bidirectional::value_bits() | m_bytes_in | m_bytes_out |
		       m_bytes_other;
	}

	void to_protobuf(tavrixproto::counter_time_bytes *message, uint64_t tot_relevant_time_ns,
	                 uint32_t sampling_ratio);
	/** Adds into a message holding other records; percentages add up as shares. */
	void coalesce_protobuf(tavrixproto::counter_time_bytes *message,
	                       uint64_t tot_relevant_time_ns, uint32_t sampling_ratio) const;

	uint32_t m_bytes_in;
	uint32_t m_bytes_out;
	uint32_t m_bytes_other;

private:
	void clear_bytes()
	{
		m_bytes_in = 0;
		m_bytes_out = 0;
		m_bytes_other = 0;
	}
	void add_bytes(const trovi_counter_time_bytes *other)
	{
		m_bytes_in += other->m_bytes_in;
		m_bytes_out += other->m_bytes_out;
		m_bytes_other += other->m_bytes_other;
	}
};
