#include "timing/analyzer_clock.h"

#include "platform/agent_platform.h"

namespace analyzer_clock
{
time_t now_s()
{
	return static_cast<time_t>(tvagent::get_agent_platform()->realtime_ns() / 1000000000ull);
}

bool due(time_t &last, int interval_s)
{
	const time_t now = now_s();
	if(now - last <= interval_s)
	{
		return false;
	}
	last = now;
	return true;
}
} // namespace analyzer_clock

time_t orchestrator_log_times::s_k8s_discovery_error = 0;
time_t orchestrator_log_times::s_k8s_collection_error = 0;
time_t orchestrator_log_times::s_k8s_emission_error = 0;
time_t orchestrator_log_times::s_k8s_creation_error = 0;
time_t orchestrator_log_times::s_mesos_not_found = 0;

void orchestrator_log_times::reset()
{
	s_k8s_discovery_error = 0;
	s_k8s_collection_error = 0;
	s_k8s_emission_error = 0;
	s_k8s_creation_error = 0;
	s_mesos_not_found = 0;
}
