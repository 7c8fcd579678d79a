// One interval's metrics of the host or of one container: the sum of the
// reported program aggregates and the host-wide figures the analyzer
// stores itself.
#pragma once

#include "counters/trovi_counters.h"
#include "counters/trovi_error_counters.h"
#include "counters/trovi_syscall_counters.h"

#include <cstdint>
#include <memory>
#include <set>

class trovi_procinfo;
class trovi_protostate;

class trovi_host_metrics
{
public:
	trovi_host_metrics();
	~trovi_host_metrics();
	trovi_host_metrics(const trovi_host_metrics &) = delete;
	trovi_host_metrics &operator=(const trovi_host_metrics &) = delete;

	/** Every figure to 0, the protocol tables emptied, both scores to -1. */
	void clear();
	void add(const trovi_procinfo *proc);
	/** Keeps the highest score of the interval with the stolen score that came with it. */
	void add_capacity_score(float score, float stolen);
	double get_capacity_score() const { return m_capacity_score; }
	double get_stolen_score() const { return m_stolen_capacity_score; }
	void set_percentiles(const std::set<double> &percentiles);
	void set_serialize_pctl_data(bool serialize);

	trovi_counters m_metrics;
	uint32_t m_connection_queue_usage_pct = 0;
	uint32_t m_fd_usage_pct = 0;
	trovi_syscall_counters m_syscall_count;
	trovi_error_counters m_syscall_errors;
	uint64_t m_pfmajor = 0;
	uint64_t m_pfminor = 0;
	std::unique_ptr<trovi_protostate> m_protostate;
	uint32_t m_fd_count = 0;
	uint64_t m_res_memory_used_kb = 0;
	uint64_t m_res_memory_free_kb = 0;
	uint64_t m_res_memory_avail_kb = 0;
	uint64_t m_swap_memory_used_kb = 0;
	uint64_t m_swap_memory_total_kb = 0;
	uint64_t m_swap_memory_avail_kb = 0;
	double m_tot_cpu_pct = 0;
	uint32_t m_n_threads = 0;
	double m_capacity_score = -1.0;
	double m_stolen_capacity_score = -1.0;
	uint32_t m_n_processes = 0;
	uint32_t m_proc_start_count = 0;
};
