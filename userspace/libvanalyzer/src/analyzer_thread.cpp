#include "analyzer_thread.h"

#include "fd/trovi_partial_transaction.h"
#include "trovi_analyzer.h"

thread_analyzer_info::thread_analyzer_info(trovi *inspector, trovi_analyzer *analyzer,
                                           uint32_t num_cpus)
    : trovi_threadinfo(inspector), m_inspector(inspector), m_num_cpus(num_cpus),
      m_analyzer(analyzer)
{
}

thread_analyzer_info::~thread_analyzer_info() = default;

void thread_analyzer_info::init()
{
	m_analysis_flags = TAF_TIME_ACCOUNTED;
	m_connection_queue_usage_pct = 0;
	m_prev_proc_jiffies = UINT64_MAX;
	m_cpuload = 0;
	m_prev_pfmajor = 0;
	m_prev_pfminor = 0;
	m_last_wait_end_time_ns = 0;
	m_last_wait_duration_ns = 0;
	m_called_execve = false;
	m_last_app_check_match_ns = 0;
}

void thread_analyzer_info::propagate_flag(flags f, const thread_analyzer_info *other)
{
	m_analysis_flags |= (other->m_analysis_flags & f);
}

void thread_analyzer_info::propagate_flag_bidirectional(flags f, thread_analyzer_info *other)
{
	propagate_flag(f, other);
	other->propagate_flag(f, this);
}

const std::set<double> &thread_analyzer_info::get_percentiles()
{
	if(m_percentiles_initialized || m_analyzer == nullptr)
	{
		return m_percentiles;
	}
	m_percentiles = m_analyzer->get_configuration_read_only()->get_percentiles();
	auto *main = dynamic_cast<thread_analyzer_info *>(get_main_thread());
	if(main == nullptr || main == this)
	{
		m_metrics.set_percentiles(m_percentiles, nullptr);
		m_transaction_counters.set_percentiles(m_percentiles, nullptr);
		m_external_transaction_counters.set_percentiles(m_percentiles, nullptr);
	}
	else
	{
		m_metrics.set_percentiles(m_percentiles, &main->m_metrics);
		m_transaction_counters.set_percentiles(m_percentiles,
		                                       &main->m_transaction_counters);
		m_external_transaction_counters.set_percentiles(
		    m_percentiles, &main->m_external_transaction_counters);
	}
	m_percentiles_initialized = true;
	return m_percentiles;
}

main_thread_analyzer_info *thread_analyzer_info::main_thread_ainfo()
{
	auto *main = dynamic_cast<thread_analyzer_info *>(get_main_thread());
	if(main != nullptr && main != this)
	{
		return main->main_thread_ainfo();
	}
	if(!m_main_thread_ainfo)
	{
		m_main_thread_ainfo.reset(new main_thread_analyzer_info());
		m_main_thread_ainfo->m_server_transactions.resize(m_num_cpus);
		m_main_thread_ainfo->m_client_transactions.resize(m_num_cpus);
		if(m_analyzer != nullptr && !get_percentiles().empty())
		{
			m_main_thread_ainfo->m_protostate.set_percentiles(get_percentiles());
		}
	}
	return m_main_thread_ainfo.get();
}

void thread_analyzer_info::add_completed_server_transaction(const trovi_partial_transaction *tr,
                                                            bool external)
{
	add_completed(&main_thread_ainfo()->m_server_transactions, tr, external);
}

void thread_analyzer_info::add_completed_client_transaction(const trovi_partial_transaction *tr,
                                                            bool external)
{
	add_completed(&main_thread_ainfo()->m_client_transactions, tr, external);
}

void thread_analyzer_info::add_completed(std::vector<std::vector<trovi_trlist_entry>> *lists,
                                         const trovi_partial_transaction *tr, bool external)
{
	// The lists hold exactly one entry per CPU; -1 means no CPU was given.
	if(tr->m_cpuid < 0 || static_cast<size_t>(tr->m_cpuid) >= lists->size())
	{
		return;
	}
	(*lists)[tr->m_cpuid].push_back({tr->m_req_first_exit_time, tr->m_prev_end_time,
	                                 external ? trovi_trlist_entry::FL_EXTERNAL : 0u});
}
