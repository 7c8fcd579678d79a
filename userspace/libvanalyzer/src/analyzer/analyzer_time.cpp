// The host's CPU count and tracepoint hits, and the percentile set-up.
#include "analyzer/trovi_analyzer.h"
#include "containers/trovi_container_manager.h"
#include "counters/trovi_counter_time_bytes.h"
#include "counters/trovi_counters.h"
#include "counters/trovi_transaction_counters.h"
#include "event/trovi_evt.h"
#include "inspector/trovi.h"
#include "logging/log_sink.h"
#include "platform/agent_platform.h"
#include "procfs/proc_stat_figures.h"
#include "rules/proc_filter.h"
#include "savefile/morv_machine_info.h"
#include "settings/config.h"
#include "tavrix.pb.h"
#include "timing/periodic_runner.h"
#include "trovi_exception.h"

#include <string>

namespace
{
log_sink s_log(__FILE__, "");

// One limiter for both failure lines of the tracepoint query.
periodic_runner s_tracepoint_error_runner(300000000000ULL);
} // namespace

uint32_t trovi_analyzer::get_num_cpus()
{
	const size_t loads = m_proc_stats->m_proc_stat.m_loads.size();
	const uint32_t n = m_machine_info != nullptr ? m_machine_info->num_cpus : 0;
	if(loads == 0 || loads == n)
	{
		return n;
	}
	s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
	          "Inconsistent number of CPUs. num_cpus: %d, load.size: %ld, machine_info: %p, "
	          "inspector.machine_info: %p",
	          n, static_cast<long>(loads), static_cast<const void *>(m_machine_info),
	          static_cast<const void *>(m_inspector->get_machine_info()));
	s_log.log(Poco::Message::PRIO_WARNING, __LINE__, "Trying to re-read the number of CPUs");
	m_machine_info = m_inspector->get_machine_info();
	if(m_machine_info != nullptr && m_machine_info->num_cpus == loads)
	{
		return m_machine_info->num_cpus;
	}
	throw cpu_num_detection_error("Unable to correctly determine the number of CPUs");
}

std::vector<int64_t> trovi_analyzer::get_n_tracepoint_diff()
{
	std::vector<int64_t> hits;
	try
	{
		hits = m_inspector->get_n_tracepoint_hit();
	}
	catch(const trovi_exception &e)
	{
		s_tracepoint_error_runner.run(
		    [&e]() {
			    s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
			              "Event count query failed: %s", e.what());
		    },
		    tvagent::get_agent_platform()->realtime_ns());
		return {};
	}
	catch(...)
	{
		s_tracepoint_error_runner.run(
		    []()
		    {
			    s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
			              "Event count query failed with an unknown error");
		    },
		    tvagent::get_agent_platform()->realtime_ns());
		return {};
	}
	if(hits.empty())
	{
		return hits;
	}
	if(hits.size() != m_last_tracepoint_hits.size())
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "Event count history mismatch, clearing history");
		m_last_tracepoint_hits = hits;
		return {};
	}
	std::vector<int64_t> diff(hits.size());
	std::string line = "Raw events per cpu: ";
	for(size_t i = 0; i < hits.size(); ++i)
	{
		diff[i] = hits[i] - m_last_tracepoint_hits[i];
		line += " cpu[" + std::to_string(i) + "]=" + std::to_string(diff[i]);
	}
	m_last_tracepoint_hits = hits;
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, line);
	return diff;
}

void trovi_analyzer::set_percentiles()
{
	const std::set<double> &percentiles = m_configuration->get_percentiles();
	if(percentiles.empty())
	{
		return;
	}
	m_host_transaction_counters->set_percentiles(percentiles, nullptr);
	m_host_transaction_counters->set_serialize_pctl_data(true);
	m_host_metrics.set_percentiles(percentiles);
	m_host_metrics.set_serialize_pctl_data(true);
	if(m_host_metrics.m_protostate != nullptr)
	{
		m_host_metrics.m_protostate->set_percentiles(percentiles);
		m_host_metrics.m_protostate->set_serialize_pctl_data(true);
	}
	m_host_req_metrics->set_percentiles(percentiles, nullptr);
	m_host_req_metrics->set_serialize_pctl_data(true);
	m_io_net->set_percentiles(percentiles, nullptr);
	m_io_net->set_serialize_pctl_data(true);
	auto group_pctl = m_configuration->get_group_pctl_conf();
	if(group_pctl != nullptr)
	{
		m_pctl_serialization_runner.interval(group_pctl->get_check_interval() *
		                                     1000000000ULL);
	}
}

void trovi_analyzer::update_percentile_data_serialization(const progtable_by_container_t &)
{
	const auto group_pctl = m_configuration->get_group_pctl_conf();
	if(group_pctl == nullptr || m_inspector == nullptr)
	{
		return;
	}
	m_pctl_serialization_runner.run(
	    [this, &group_pctl]()
	    {
		    s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		              "Performing percentile data serialization check for containers");
		    const auto known = m_inspector->m_container_manager.get_containers();
		    uint32_t enabled_count = 0;
		    for(auto &entry : m_containers)
		    {
			    const auto container = known.find(entry.first);
			    if(container == known.end())
			    {
				    continue;
			    }
			    const bool enabled =
			        enabled_count < group_pctl->get_max_containers() &&
			        group_pctl->match(nullptr, nullptr, container->second.get(),
			                          infra_iface());
			    entry.second.set_serialize_pctl_data(enabled);
			    if(enabled)
			    {
				    s_log.log(
				        Poco::Message::PRIO_DEBUG, __LINE__,
				        "Percentile data serialization enabled for container: %s",
				        entry.first.c_str());
				    ++enabled_count;
			    }
		    }
	    },
	    m_prev_flush_time_ns);
}
