#include "cpu_profiler/cpu_profiler.h"

#include "backtrace/backtrace_manager.h"
#include "logging/log_sink.h"
#include "utils/trovi_utils.h"

#include <gperftools/profiler.h>

namespace
{
const log_sink s_log_sink(__FILE__, "");

constexpr uint64_t NS_PER_SECOND = 1000000000ULL;

// The rotation count; below 1 it would leave the index undefined (modulo 0).
uint32_t total_profiles()
{
	const int total = c_tvagent_cpu_profile_total_profiles.get_value();
	if(total >= 1)
	{
		return static_cast<uint32_t>(total);
	}
	s_log_sink.log(Poco::Message::PRIO_WARNING, __LINE__,
	               "tvagent_total_profiles is %d, below 1: keeping one profile file", total);
	return 1;
}
} // namespace

type_config<bool> c_tvagent_cpu_profile(false,
                                        "Create tvagent cpu profiles and save to the log directory",
                                        "tvagent_cpu_profile_enabled", "", "");
type_config<int>
    c_tvagent_cpu_profile_seconds(120,
                                  "The number of seconds to collect data for a single cpu profile",
                                  "tvagent_profile_time_seconds", "", "");
type_config<int> c_tvagent_cpu_profile_total_profiles(
    30, "The total number of cpu profiles to collect before overwriting old profiles",
    "tvagent_total_profiles", "", "");

cpu_profiler::cpu_profiler(const std::string &filename_prefix)
    : cpu_profiler(filename_prefix, backtrace_manager::instance())
{
}

cpu_profiler::cpu_profiler(const std::string &filename_prefix, backtrace_manager &backtraces)
    : m_filename_prefix(filename_prefix)
{
	if(c_tvagent_cpu_profile.get_value())
	{
		backtraces.disable("CPU profiling enabled");
	}
}

cpu_profiler::~cpu_profiler()
{
	if(m_running)
	{
		ProfilerStop();
	}
}

std::string cpu_profiler::current_file() const
{
	return m_filename_prefix + std::to_string(m_index);
}

void cpu_profiler::start()
{
	m_running = true;
	ProfilerStart(current_file().c_str());
	m_start_ns = trovi_utils::get_current_time_ns();
}

void cpu_profiler::tick()
{
	if(!c_tvagent_cpu_profile.get_value())
	{
		return;
	}
	if(!m_running)
	{
		start();
		return;
	}
	const uint64_t now_ns = trovi_utils::get_current_time_ns();
	const uint64_t elapsed_s = now_ns > m_start_ns ? (now_ns - m_start_ns) / NS_PER_SECOND : 0;
	const int seconds = c_tvagent_cpu_profile_seconds.get_value();
	if(seconds >= 0 && elapsed_s <= static_cast<uint64_t>(seconds))
	{
		return;
	}
	ProfilerStop();
	m_index = (m_index + 1) % total_profiles();
	start();
}
