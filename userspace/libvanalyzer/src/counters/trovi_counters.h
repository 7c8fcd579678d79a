#pragma once

#include "counters/trovi_counter_time.h"
#include "counters/trovi_counter_time_bidirectional.h"
#include "counters/trovi_counter_time_bytes.h"

#include <set>

namespace tavrixproto
{
class time_categories;
class transaction_breakdown_categories;
} // namespace tavrixproto

/**
 * Time breakdown of one thread, process, container or the host by system-call
 * category. The analyzer adds into the twenty base counters; the six totals
 * are derived from them whenever the set is written. Only the I/O counters
 * and the two I/O totals carry estimators.
 */
class trovi_counters
{
public:
	/** Every counter starts empty, without estimators. */
	trovi_counters() = default;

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
	 * looked at. One OR, no branch: an idle thread's set is tested at
	 * every flush, all of it read.
	 */
	uint64_t value_bits() const
	{
		return m_unknown.value_bits() | m_other.value_bits() | m_file.value_bits() |
		       m_net.value_bits() | m_ipc.value_bits() | m_memory.value_bits() |
		       m_process.value_bits() | m_sleep.value_bits() | m_system.value_bits() |
		       m_signal.value_bits() | m_user.value_bits() | m_time.value_bits() |
		       m_io_file.value_bits() | m_io_net.value_bits() | m_io_other.value_bits() |
		       m_wait_file.value_bits() | m_wait_net.value_bits() |
		       m_wait_ipc.value_bits() | m_wait.value_bits() | m_processing.value_bits();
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

	trovi_counter_time m_unknown;
	trovi_counter_time m_other;
	trovi_counter_time m_file;
	trovi_counter_time m_net;
	trovi_counter_time m_ipc;
	trovi_counter_time m_memory;
	trovi_counter_time m_process;
	trovi_counter_time m_sleep;
	trovi_counter_time m_system;
	trovi_counter_time m_signal;
	trovi_counter_time m_user;
	trovi_counter_time m_time;
	trovi_counter_time_bytes m_io_file;
	trovi_counter_time_bytes m_io_net;
	trovi_counter_time_bytes m_io_other;
	trovi_counter_time_bidirectional m_wait_file;
	trovi_counter_time_bidirectional m_wait_net;
	trovi_counter_time_bidirectional m_wait_ipc;
	trovi_counter_time m_wait;
	trovi_counter_time m_processing;

	trovi_counter_time m_tot_other;
	trovi_counter_time m_tot_wait;
	trovi_counter_time_bytes m_tot_io_file;
	trovi_counter_time_bytes m_tot_io_net;
	trovi_counter_time m_tot_ipc;
	trovi_counter_time m_tot_relevant;

	std::set<double> m_percentiles;

private:
	template <typename Message> void write(Message *message, uint32_t sampling_ratio);
	template <typename Message>
	void coalesce(Message *message, uint32_t sampling_ratio, uint64_t &other_denominator,
	              uint64_t &processing_denominator);
	double share_of_relevant(uint64_t time_ns) const;
};
