#include "jmx/jmx_emitter.h"

#include "limits/metric_limits.h"
#include "logging/log_sink.h"
#include "records/trovi_procinfo.h"

#include "threads/trovi_threadinfo.h"

#include "tavrix.pb.h"

#include <algorithm>

namespace
{
const log_sink s_log_sink(__FILE__, "");

void add(std::tuple<unsigned, unsigned> &counts, unsigned sent, unsigned total)
{
	std::get<0>(counts) += sent;
	std::get<1>(counts) += total;
}
} // namespace

jmx_emitter::jmx_emitter(const jmx_proxy::process_map_t &jmx_metrics, unsigned sampling,
                         unsigned limit, tally_t &by_container, std::shared_ptr<jmx_proxy> proxy)
    : m_jmx_metrics(jmx_metrics), m_sampling(sampling), m_remaining(limit), m_limit(limit),
      m_by_container(by_container), m_proxy(std::move(proxy))
{
}

void jmx_emitter::emit_jmx(trovi_procinfo &procinfo, trovi_threadinfo &main_thread,
                           tavrixproto::process &out)
{
	const bool decision_log =
	    user_configured_limits::log_flags<metric_limits>::m_log.load(std::memory_order_relaxed);
	if(m_remaining > 0 || decision_log)
	{
		const java_process *found = nullptr;
		for(const int64_t pid : procinfo.m_program_pids)
		{
			const auto it = m_jmx_metrics.find(static_cast<int>(pid));
			if(it != m_jmx_metrics.end())
			{
				found = &it->second;
				break;
			}
		}
		if(found != nullptr && m_remaining > 0)
		{
			if(s_log_sink.is_enabled(Poco::Message::PRIO_DEBUG))
			{
				s_log_sink.log(Poco::Message::PRIO_DEBUG, __LINE__,
				               "Found JMX metrics for pid %lu",
				               static_cast<unsigned long>(main_thread.m_pid));
			}
			tavrixproto::java_info *java = out.mutable_protos()->mutable_java();
			const unsigned sent = found->to_protobuf(
			    java, m_sampling, std::min(m_remaining, MAX_PER_PROCESS), "process",
			    std::min(m_limit, MAX_PER_PROCESS));
			m_remaining -= sent;
			if(m_remaining == 0)
			{
				s_log_sink.log(Poco::Message::PRIO_WARNING, __LINE__,
				               "JMX metrics limit (%u) reached", m_limit);
			}
			const unsigned total = found->total_metrics();
			out.mutable_resource_counters()->set_jmx_sent(sent);
			out.mutable_resource_counters()->set_jmx_total(total);
			if(!main_thread.m_container_id.empty())
			{
				add(m_by_container[main_thread.m_container_id], sent, total);
			}
			add(m_by_container[""], sent, total);
		}
		else if(found != nullptr)
		{
			s_log_sink.log(
			    Poco::Message::PRIO_WARNING, __LINE__,
			    "All JMX metrics for pid %lu exceed limit, will not be emitted.",
			    static_cast<unsigned long>(main_thread.m_pid));
		}
	}
	if(m_proxy && !m_proxy->metrics_over_max_limit() && m_remaining == 0)
	{
		m_proxy->set_metrics_over_max_limit(true);
	}
}
