// The host's CPU count and the driver's tracepoint hits per interval.
#include "analyzer/trovi_analyzer.h"
#include "inspector/trovi.h"
#include "logging/log_sink.h"
#include "platform/agent_platform.h"
#include "procfs/proc_stat_figures.h"
#include "savefile/morv_machine_info.h"
#include "timing/periodic_runner.h"
#include "trovi_exception.h"

#include <string>
#include <vector>

namespace
{
log_sink s_log(__FILE__, "");

// One limiter for both failure lines of the tracepoint query.
periodic_runner s_tracepoint_error_runner(300000000000ULL);
} // namespace

// With no loads to compare, the machine info's count is taken as it is, which is 0 when there is
// no machine info. Otherwise the two counts must agree. With 8 loads and num_cpus at 4, the cached
// m_machine_info is replaced by the inspector's current one, and the call throws
// cpu_num_detection_error unless that one says 8.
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

// Subtracts the stored reading from the new one, CPU by CPU. A failed or empty query returns
// before the history is touched, so the next good one covers the whole time since the last stored
// reading.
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
	// Counts from lists of different length cannot be paired by index, so the reading becomes the
	// new base and no difference is returned. An empty history takes this path too. After a stored
	// 100, a reading of 130 then gives 30.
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
