/*
 * Compares the container's CPU and memory requests and limits with the host's totals and logs the
 * figures and any shortfall. The constructor reads the totals and sets both timers,
 * import_k8s_limits stores the figures and opens the gate, and periodically_log_our_k8s_limits
 * then runs log_info and log_warnings as their timers fall due. A request, limit or memory total
 * of zero counts as unknown and raises no warning by itself.
 */
#include "k8s_store/our_k8s_limits.h"

#include "logging/log_sink.h"
#include "platform/agent_platform.h"
#include "tavrix.pb.h"

#include <unistd.h>

namespace
{
const log_sink s_log(__FILE__, "");

const uint64_t NS_PER_S = 1000000000ULL;

// One share below its threshold: CPU first, memory only when the host's is known.
bool below(double cpu, double total_cpu, uint64_t mem, uint64_t total_mem, uint32_t threshold)
{
	// With 0.5 of 4 cores the share is 12.5, so a threshold of 20 reports it and one of 10 does
	// not.
	if(cpu != 0 && threshold > cpu * 100 / total_cpu)
	{
		return true;
	}
	// Integer division: 1 GiB of 16 GiB gives 6, which is below 10. The lost fraction cannot
	// change the answer, as the threshold is a whole number.
	return mem != 0 && total_mem != 0 && mem * 100 / total_mem < threshold;
}
} // namespace

our_k8s_limits::our_k8s_limits(uint32_t info_interval_s, uint32_t warning_interval_s,
                               uint32_t requests_threshold_pct, uint32_t limits_threshold_pct)
    : m_requests_threshold(requests_threshold_pct), m_limits_threshold(limits_threshold_pct)
{
	// NS_PER_S is 64 bits wide, so the product is too and cannot overflow for any 32-bit number of
	// seconds.
	m_info_timer.m_interval_ns = info_interval_s * NS_PER_S;
	m_warning_timer.m_interval_ns = warning_interval_s * NS_PER_S;
	const tvagent::agent_platform *platform = tvagent::get_agent_platform();
	m_total_cpu = static_cast<double>(platform->sysconf(_SC_NPROCESSORS_ONLN));
	struct sysinfo info;
	if(platform->sysinfo(&info) != 0)
	{
		// m_total_mem stays 0, which switches off the memory comparison; the CPU comparison goes
		// on.
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__, "Cannot get system total memory");
		return;
	}
	// totalram counts units of mem_unit bytes. The cast comes first so that the multiplication is
	// done in 64 bits.
	m_total_mem = static_cast<uint64_t>(info.totalram) * info.mem_unit;
}

void our_k8s_limits::import_k8s_limits(const tavrixproto::k8s_container_status_details &status)
{
	// A field absent from this status keeps the value of an earlier import, or its initial 0.
	if(status.has_requests_cpu_cores())
	{
		m_requests_cpu = status.requests_cpu_cores();
	}
	if(status.has_limits_cpu_cores())
	{
		m_limits_cpu = status.limits_cpu_cores();
	}
	if(status.has_requests_mem_bytes())
	{
		m_requests_mem = status.requests_mem_bytes();
	}
	if(status.has_limits_mem_bytes())
	{
		m_limits_mem = status.limits_mem_bytes();
	}
	m_imported = true;
}

void our_k8s_limits::log_info() const
{
	if(!s_log.is_enabled(Poco::Message::PRIO_INFORMATION))
	{
		return;
	}
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, "requests.cpu_cores: %f",
	          m_requests_cpu);
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, "  limits.cpu_cores: %f",
	          m_limits_cpu);
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, "   total.cpu_cores: %f", m_total_cpu);
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, "requests.mem_bytes: %ld",
	          static_cast<long>(m_requests_mem));
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, "  limits.mem_bytes: %ld",
	          static_cast<long>(m_limits_mem));
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, "   total.mem_bytes: %ld",
	          static_cast<long>(m_total_mem));
}

bool our_k8s_limits::log_warnings() const
{
	const bool requests =
	    below(m_requests_cpu, m_total_cpu, m_requests_mem, m_total_mem, m_requests_threshold);
	if(requests && s_log.is_enabled(Poco::Message::PRIO_WARNING))
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "requests should be at least %u%% of the total available resources --the "
		          "agent may face resource starvation issues and may not operate with full "
		          "fidelity",
		          m_requests_threshold);
	}
	const bool limits =
	    below(m_limits_cpu, m_total_cpu, m_limits_mem, m_total_mem, m_limits_threshold);
	if(limits && s_log.is_enabled(Poco::Message::PRIO_WARNING))
	{
		s_log.log(
		    Poco::Message::PRIO_WARNING, __LINE__,
		    "limits should be at least %u%% of the total available resources --the agent "
		    "may face resource starvation issues while handling spikes in load.",
		    m_limits_threshold);
	}
	// The result tells whether a condition held, even when the warning level is disabled and no
	// line was written.
	return requests || limits;
}

void our_k8s_limits::periodically_log_our_k8s_limits(uint64_t now_ns)
{
	if(!m_imported)
	{
		return;
	}
	if(m_info_timer.due(now_ns))
	{
		log_info();
		m_info_timer.ran(now_ns);
	}
	if(m_warning_timer.due(now_ns))
	{
		if(log_warnings())
		{
			log_info();
		}
		m_warning_timer.ran(now_ns);
	}
}
