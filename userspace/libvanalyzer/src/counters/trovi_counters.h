#pragma once

#include "counters/trovi_counter_percentile.h"
#include "counters/trovi_counter_time.h"
#include "counters/trovi_counter_time_bidirectional.h"
#include "counters/trovi_counter_time_bytes.h"
#include "counters/trovi_counter_values.h"

#include <set>

namespace tavrixproto
{
class time_categories;
class transaction_breakdown_categories;
} // namespace tavrixproto

/**
 * The twenty base counters of a time breakdown, plain values side by side:
 * what the analyzer adds into, tests, adds up and clears, a block at a time.
 * The I/O counters come last, next to what follows the block in the set.
 */
struct alignas(16) trovi_counter_block
{
	trovi_time_values m_unknown;
	trovi_time_values m_other;
	trovi_time_values m_file;
	trovi_time_values m_net;
	trovi_time_values m_ipc;
	trovi_time_values m_memory;
	trovi_time_values m_process;
	trovi_time_values m_sleep;
	trovi_time_values m_system;
	trovi_time_values m_signal;
	trovi_time_values m_user;
	trovi_time_values m_time;
	trovi_time_values m_wait;
	trovi_time_values m_processing;
	trovi_bidirectional_values m_wait_file;
	trovi_bidirectional_values m_wait_net;
	trovi_bidirectional_values m_wait_ipc;
	trovi_time_bytes_values m_io_other;
	trovi_time_bytes_values m_io_file;
	trovi_time_bytes_values m_io_net;
};

/**
 * Time breakdown of one thread, process, container or the host by system-call
 * category. The analyzer adds into the twenty base counters; the six totals
 * are derived from them whenever the set is written. Only the file and
 * network I/O counters and the two I/O totals carry estimators: those of
 * the base counters are held beside the block.
 */
class trovi_counters : public trovi_counter_block
{
	// First, right after the block and the I/O counters a charge tests it
	// with: set while the file or network counter has an estimator.
	bool m_io_sampled = false;
	trovi_counter_percentile_in_out m_io_file_estimators{nullptr, nullptr};
	trovi_counter_percentile_in_out m_io_net_estimators{nullptr, nullptr};

public:
	/** Every counter starts empty, without estimators. */
	trovi_counters() { clear_block(static_cast<trovi_counter_block &>(*this)); }
	// A copy would share or drop the estimators; nothing needs one.
	trovi_counters(const trovi_counters &) = delete;
	trovi_counters &operator=(const trovi_counters &) = delete;

	/** Empties the base counters; the totals and the percentile set stay. */
	void clear();
	/** Adds the other's base counters; totals are not added. */
	void add(const trovi_counters *other);
	/** Adds every base counter into out, on top of what it holds. */
	void get_total(trovi_counter_time *out) const;
	/** The count get_total adds, without building the total: 32 bits, wrapping. */
	uint32_t get_total_count() const;
	/**
	 * Every value of the base counters ORed: zero exactly when they hold
	 * no count, time or bytes, as clear() leaves them; estimators are not
	 * looked at. The block's words ORed: an idle thread's set is tested at
	 * every flush, all of it read.
	 */
	uint64_t value_bits() const
	{
		return block_value_bits(static_cast<const trovi_counter_block &>(*this));
	}
	void calculate_totals();

	void to_protobuf(tavrixproto::time_categories *message, uint32_t sampling_ratio);
	void coalesce_protobuf(tavrixproto::time_categories *message, uint32_t sampling_ratio,
	                       uint64_t &other_denominator, uint64_t &processing_denominator);
	void to_reqprotobuf(tavrixproto::transaction_breakdown_categories *message,
	                    uint32_t sampling_ratio);
	void coalesce_reqprotobuf(tavrixproto::transaction_breakdown_categories *message,
	                          uint32_t sampling_ratio, uint64_t &other_denominator,
	                          uint64_t &processing_denominator);

	/** Estimators for file and network I/O and their totals, shared with share's when given. */
	void set_percentiles(const std::set<double> &percentiles, const trovi_counters *share);
	void set_serialize_pctl_data(bool serialize);

	// Read the totals as last computed.
	uint64_t get_total_other_time() const { return m_tot_other.m_time_ns; }
	uint64_t get_total_wait_time() const { return m_tot_wait.m_time_ns; }
	uint64_t get_total_file_time() const;
	uint64_t get_total_net_time() const;
	uint64_t get_total_ipc_time() const { return m_tot_ipc.m_time_ns; }
	/** Shares of the relevant time, between 0 and 1; 0 when there was none. */
	double get_processing_percentage() const;
	double get_file_percentage() const;
	double get_net_percentage() const;
	double get_other_percentage() const;

	trovi_counter_time m_tot_other;
	trovi_counter_time m_tot_wait;
	trovi_counter_time_bytes m_tot_io_file;
	trovi_counter_time_bytes m_tot_io_net;
	trovi_counter_time m_tot_ipc;
	trovi_counter_time m_tot_relevant;

	std::set<double> m_percentiles;

	/** Whether a base counter has an estimator: what a charge tests of them. */
	bool io_sampled() const { return m_io_sampled; }
	/** One duration sample t into the estimator of an I/O base counter's direction, if any. */
	void sample_io(const trovi_time_bytes_values *counter, bool in, uint64_t t);
	const trovi_counter_percentile_in_out &io_file_estimators() const
	{
		return m_io_file_estimators;
	}
	const trovi_counter_percentile_in_out &io_net_estimators() const
	{
		return m_io_net_estimators;
	}

private:
	template <typename Message> void write(Message *message, uint32_t sampling_ratio);
	template <typename Message>
	void coalesce(Message *message, uint32_t sampling_ratio, uint64_t &other_denominator,
	              uint64_t &processing_denominator);
	double share_of_relevant(uint64_t time_ns) const;
};
