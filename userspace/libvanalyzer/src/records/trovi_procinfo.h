// The program aggregate: one interval's figures of all threads of a
// program, summed at the flush on the record of the program's leader.
#pragma once

#include "counters/trovi_counters.h"
#include "counters/trovi_error_counters.h"
#include "counters/trovi_transaction_counters.h"
#include "protocols/trovi_protostate.h"
#include "records/analyzer_file_stat_map.h"
#include "records/program_pid_set.h"
#include "records/trovi_delays_info.h"
#include "records/trovi_trlist_entry.h"

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class trovi_procinfo
{
public:
	trovi_procinfo();

	/**
	 * Starts a new interval and marks the program excluded; the stolen
	 * capacity score, the user ids and the delays stay.
	 */
	void clear();

	/** The CPU time of all CPUs. */
	uint64_t get_tot_cputime() const;

	bool m_excluded = false;
	trovi_counters m_proc_metrics;
	trovi_transaction_counters m_transaction_counters;
	uint32_t m_connection_queue_usage_pct = 0;
	uint32_t m_fd_usage_pct = 0;
	float m_capacity_score = 0;
	float m_stolen_capacity_score = 0;
	double m_cpuload = 0;
	uint32_t m_vmsize_kb = 0;
	uint32_t m_vmrss_kb = 0;
	uint32_t m_vmswap_kb = 0;
	uint64_t m_pfmajor = 0;
	uint64_t m_pfminor = 0;
	program_pid_set m_program_pids;
	std::set<int64_t> m_program_uids;
	uint64_t m_server_transaction_threads = 0;
	trovi_transaction_counters m_external_transaction_counters;
	trovi_delays_info m_transaction_delays;
	std::vector<uint64_t> m_cpu_time_ns;
	trovi_error_counters m_syscall_errors;
	trovi_percpu_trlists m_server_transactions;
	trovi_percpu_trlists m_client_transactions;
	trovi_protostate m_protostate;
	uint32_t m_fd_count = 0;
	uint64_t m_start_count = 0;
	int32_t m_proc_count = 0;
	uint32_t m_threads_count = 0;
	analyzer_top_file_stat_map m_file_stats_by_name;
	analyzer_top_device_stat_map m_file_stats_by_device;
};
