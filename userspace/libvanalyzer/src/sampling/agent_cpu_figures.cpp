#include "sampling/agent_cpu_figures.h"

#include "inspector/trovi.h"
#include "logging/log_sink.h"
#include "platform/agent_platform.h"
#include "procfs/proc_stat_figures.h"
#include "procfs/procfs_parser.h"
#include "savefile/morv_machine_info.h"
#include "timing/periodic_runner.h"
#include "trovi_exception.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace
{
log_sink s_log(__FILE__, "");

// One limiter for both failure lines of the tracepoint query.
periodic_runner s_tracepoint_error_runner(300000000000ULL);

// Kept between calls of calculate_analyzer_cpu_usage: one analyzer per process.
uint64_t s_prev_thread_us = 0;
uint64_t s_prev_jiffies = 0;
long s_clock_ticks = 0;
} // namespace

uint32_t agent_cpu_figures::get_num_cpus()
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

std::vector<int64_t> agent_cpu_figures::get_n_tracepoint_diff()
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

void agent_cpu_figures::calculate_analyzer_cpu_usage()
{
	const double jiffies_read = m_procfs_parser->get_global_cpu_jiffies();
	// A failed read (-1) is no reading, not a huge unsigned count.
	const uint64_t jiffies = jiffies_read < 0 ? 0 : static_cast<uint64_t>(jiffies_read);
	const uint32_t cpus = get_num_cpus();
	if(s_clock_ticks == 0)
	{
		s_clock_ticks = tvagent::get_agent_platform()->sysconf(_SC_CLK_TCK);
	}

	double raw = 0;
	rusage usage{};
	if(tvagent::get_agent_platform()->getrusage(RUSAGE_THREAD, &usage) != 0)
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "calculate_thread_cpu_usage: Unable to call getrusage, errno: %s",
		          strerror(errno));
	}
	else
	{
		const uint64_t thread_us =
		    (static_cast<uint64_t>(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) *
		        1000000 +
		    usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
		if(jiffies_read >= 0 && s_prev_thread_us != 0 && s_prev_jiffies != 0 &&
		   s_clock_ticks > 0)
		{
			const uint64_t elapsed_us =
			    (jiffies - s_prev_jiffies) * 1000000 / s_clock_ticks;
			if(elapsed_us != 0)
			{
				raw = static_cast<double>(thread_us - s_prev_thread_us) * 100 *
				      cpus / static_cast<double>(elapsed_us);
				raw = std::max(raw, 0.0);
			}
		}
		s_prev_thread_us = thread_us;
		if(jiffies_read >= 0)
		{
			s_prev_jiffies = jiffies;
		}
	}

	const double steal = std::min<uint64_t>(m_procfs_parser->global_steal_pct(), 100);
	m_my_cpuload = raw - raw * steal / 100;
	s_log.log(
	    Poco::Message::PRIO_DEBUG, __LINE__,
	    "Agent internal CPU time adjusted for steal time by factor %f: raw cpu load=%f => "
	    "adjusted cpu load=%f",
	    raw != 0 ? m_my_cpuload / raw : 0.0, raw, m_my_cpuload);
}
