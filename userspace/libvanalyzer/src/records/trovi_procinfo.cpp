#include "records/trovi_procinfo.h"

#include <numeric>

namespace
{
constexpr size_t INITIAL_BUCKETS = 10;

void empty_lists(trovi_percpu_trlists *lists)
{
	for(auto &list : *lists)
	{
		list.clear();
	}
}
} // namespace

trovi_procinfo::trovi_procinfo()
    : m_file_stats_by_name(INITIAL_BUCKETS), m_file_stats_by_device(INITIAL_BUCKETS)
{
}

void trovi_procinfo::clear()
{
	m_excluded = true;
	m_proc_metrics.clear();
	m_transaction_counters.clear();
	m_connection_queue_usage_pct = 0;
	m_fd_usage_pct = 0;
	m_syscall_errors.clear();
	m_capacity_score = 0;
	m_cpuload = 0;
	m_vmsize_kb = 0;
	m_vmrss_kb = 0;
	m_vmswap_kb = 0;
	m_pfmajor = 0;
	m_pfminor = 0;
	m_server_transaction_threads = 0;
	std::fill(m_cpu_time_ns.begin(), m_cpu_time_ns.end(), 0);
	m_program_pids.clear();
	m_external_transaction_counters.clear();
	empty_lists(&m_server_transactions);
	empty_lists(&m_client_transactions);
	m_protostate.clear();
	m_file_stats_by_name.clear();
	m_file_stats_by_device.clear();
	m_fd_count = 0;
	m_start_count = 0;
	m_proc_count = 0;
	m_threads_count = 0;
}

uint64_t trovi_procinfo::get_tot_cputime() const
{
	return std::accumulate(m_cpu_time_ns.begin(), m_cpu_time_ns.end(), uint64_t(0));
}
