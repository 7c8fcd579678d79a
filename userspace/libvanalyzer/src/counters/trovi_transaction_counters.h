#pragma once

#include "counters/trovi_counter_time_bidirectional.h"

/**
 * Completed request/response transactions, served (in) and issued (out),
 * with the longest single transaction of each direction kept apart; the
 * maximum is written unscaled.
 */
class trovi_transaction_counters
{
public:
	explicit trovi_transaction_counters(const std::set<double> *percentiles = nullptr,
	                                    const trovi_transaction_counters *share = nullptr);
	trovi_transaction_counters(const trovi_transaction_counters &other) = default;
	trovi_transaction_counters &operator=(trovi_transaction_counters &other);

	void clear();
	/** n transactions lasting t; a single one may become the longest. */
	void add_in(uint32_t n, uint64_t t);
	void add_out(uint32_t n, uint64_t t);
	/** Adds the other's; an empty other adds nothing and is passed by. */
	void add(const trovi_transaction_counters *other);
	/**
	 * No transaction and no estimator sample in either counter: most
	 * threads' and connections' sets at a flush, merged there.
	 */
	bool is_empty() const;
	/** The values of both counters ORed: zero when no transaction is counted. */
	uint64_t value_bits() const { return m_counter.value_bits() | m_max_counter.value_bits(); }

	trovi_counter_time_bidirectional *get_counter() { return &m_counter; }
	trovi_counter_time_bidirectional *get_max_counter() { return &m_max_counter; }
	const trovi_counter_time_bidirectional *get_counter() const { return &m_counter; }
	const trovi_counter_time_bidirectional *get_max_counter() const { return &m_max_counter; }

	void set_percentiles(const std::set<double> &percentiles,
	                     const trovi_transaction_counters *share);
	void set_serialize_pctl_data(bool serialize)
	{
		m_counter.set_serialize_pctl_data(serialize);
	}

	void to_protobuf(tavrixproto::counter_time_bidirectional *counter_message,
	                 tavrixproto::counter_time_bidirectional *max_message,
	                 uint32_t sampling_ratio);
	void coalesce_protobuf(tavrixproto::counter_time_bidirectional *counter_message,
	                       tavrixproto::counter_time_bidirectional *max_message,
	                       uint32_t sampling_ratio) const;

	trovi_counter_time_bidirectional m_counter;
	/** Per direction count 1 and the longest duration, or 0 and 0; never has estimators. */
	trovi_counter_time_bidirectional m_max_counter;
	bool m_has_percentiles = false;
};
