#include "records/host_metrics.h"

#include "protocols/trovi_protostate.h"
#include "records/trovi_procinfo.h"

#include <algorithm>

trovi_host_metrics::trovi_host_metrics() : m_protostate(new trovi_protostate())
{
	clear();
}

trovi_host_metrics::~trovi_host_metrics() = default;

void trovi_host_metrics::clear()
{
	m_metrics.clear();
	m_connection_queue_usage_pct = 0;
	m_fd_usage_pct = 0;
	m_syscall_count.clear();
	m_syscall_errors.clear();
	m_pfmajor = 0;
	m_pfminor = 0;
	m_protostate->clear();
	m_fd_count = 0;
	m_res_memory_used_kb = 0;
	m_res_memory_free_kb = 0;
	m_res_memory_avail_kb = 0;
	m_swap_memory_used_kb = 0;
	m_swap_memory_total_kb = 0;
	m_swap_memory_avail_kb = 0;
	m_tot_cpu_pct = 0;
	m_n_threads = 0;
	m_capacity_score = -1.0;
	m_stolen_capacity_score = -1.0;
	m_n_processes = 0;
	m_proc_start_count = 0;
}

void trovi_host_metrics::add(const trovi_procinfo *proc)
{
	m_metrics.add(&proc->m_proc_metrics);
	m_connection_queue_usage_pct =
	    std::max(m_connection_queue_usage_pct, proc->m_connection_queue_usage_pct);
	m_fd_usage_pct = std::max(m_fd_usage_pct, proc->m_fd_usage_pct);
	m_pfmajor += proc->m_pfmajor;
	m_pfminor += proc->m_pfminor;
	m_res_memory_used_kb += proc->m_vmrss_kb;
	m_swap_memory_used_kb += proc->m_vmswap_kb;
	if(proc->m_cpuload >= 0)
	{
		m_tot_cpu_pct += proc->m_cpuload;
	}
	m_protostate->add(&proc->m_protostate);
	m_fd_count += proc->m_fd_count;
	m_n_processes += proc->m_proc_count;
	m_proc_start_count += static_cast<uint32_t>(proc->m_start_count);
	m_n_threads += proc->m_threads_count;
}

void trovi_host_metrics::add_capacity_score(float score, float stolen)
{
	if(static_cast<double>(score) > m_capacity_score)
	{
		m_capacity_score = score;
		m_stolen_capacity_score = stolen;
	}
}

void trovi_host_metrics::set_percentiles(const std::set<double> &percentiles)
{
	m_metrics.set_percentiles(percentiles, nullptr);
}

void trovi_host_metrics::set_serialize_pctl_data(bool serialize)
{
	m_metrics.set_serialize_pctl_data(serialize);
}
