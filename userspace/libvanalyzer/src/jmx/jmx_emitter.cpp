// The JMX emitter, and the output of the Java processes and their beans into
// the process messages: the writing half of the records lives here, beside
// their one caller, so that their own sources need not parse the schema.
#include "jmx/jmx_emitter.h"

#include "jmx/java_bean.h"
#include "jmx/java_process.h"

#include "limits/metric_limits.h"
#include "logging/log_sink.h"
#include "records/trovi_procinfo.h"

#include "threads/trovi_threadinfo.h"

#include "tavrix.pb.h"

#include <algorithm>

namespace
{
const log_sink s_log_sink(__FILE__, "");

// The tuple holds the sent count first and the offered count second.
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
	// With the decision log on, the lookup runs even after the budget is used up, so that the
	// warning about a process left out can still be written.
	const bool decision_log = java_bean::decision_log_active();
	if(m_remaining > 0 || decision_log)
	{
		const java_process *found = nullptr;
		for(const int64_t pid : procinfo.m_program_pids)
		{
			const auto it = m_jmx_metrics.find(static_cast<int>(pid));
			if(it != m_jmx_metrics.end())
			{
				// The first pid of the program that has metrics supplies them all; later pids are
				// not looked up.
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
			// The process gets the smaller of the remaining budget and the per-process cap. The
			// last argument is the same cap applied to the full limit, for the log text.
			const unsigned sent = found->to_protobuf(
			    java, m_sampling, std::min(m_remaining, MAX_PER_PROCESS), "process",
			    std::min(m_limit, MAX_PER_PROCESS));
			// This cannot wrap below zero, because sent is at most the limit passed in, which is
			// at most m_remaining.
			m_remaining -= sent;
			// Comes up at most once per emitter, since this branch is not entered again with an
			// empty budget.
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
			// Counted whether or not the process has a container.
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
	// Stands outside the block above so that a limit of 0 raises the flag even with the decision
	// log off. A budget used up exactly raises it as well.
	if(m_proxy && !m_proxy->metrics_over_max_limit() && m_remaining == 0)
	{
		m_proxy->set_metrics_over_max_limit(true);
	}
}

unsigned java_bean::to_protobuf(tavrixproto::jmx_bean *out, unsigned sampling, unsigned limit,
                                const std::string &limit_type, unsigned max_limit) const
{
	if(out == nullptr)
	{
		return 0;
	}
	out->set_name(m_name);
	unsigned written = 0;
	for(const java_bean_attribute &attribute : m_attributes)
	{
		if(written < limit)
		{
			attribute.to_protobuf(out->add_attributes(), sampling);
			++written;
			continue;
		}
		// Past the limit the loop goes on just to log each attribute left out; without the
		// decision log there is nothing more to do.
		if(!decision_log_active())
		{
			break;
		}
		s_log_sink.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		               "[jmx] metric over limit (%s, %u max): %s (%s)", limit_type.c_str(),
		               max_limit, attribute.name().c_str(), attribute.alias().c_str());
	}
	return written;
}

unsigned java_process::to_protobuf(tavrixproto::java_info *out, unsigned sampling, unsigned limit,
                                   const std::string &limit_type, unsigned max_limit) const
{
	if(out == nullptr)
	{
		return 0;
	}
	out->set_process_name(m_name);
	unsigned written = 0;
	for(const java_bean &bean : m_beans)
	{
		// Keeps limit - written below from wrapping, as both are unsigned. With a limit of 10 and
		// 7 attributes written by the first bean, the second may write 3. Beans after the limit
		// are neither written nor logged.
		if(written >= limit)
		{
			break;
		}
		written += bean.to_protobuf(out->add_beans(), sampling, limit - written, limit_type,
		                            max_limit);
	}
	return written;
}
