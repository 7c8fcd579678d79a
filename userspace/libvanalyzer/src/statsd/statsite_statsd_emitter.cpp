#include "statsd/statsite_statsd_emitter.h"

#include "limits/metric_limits.h"
#include "logging/log_sink.h"
#include "utils/trovi_host.h"

#include <tavrix.pb.h>

namespace
{
log_sink s_log(__FILE__, "");

constexpr uint64_t c_ns_per_s = 1000000000ULL;
} // namespace

namespace libvanalyzer
{
statsite_statsd_emitter::statsite_statsd_emitter(const std::shared_ptr<statsd_stats_source> &source,
                                                 const std::shared_ptr<metric_limits> &limits)
    : m_statsd_stats_source(source), m_metric_limits(limits)
{
}

void statsite_statsd_emitter::fetch_metrics(uint64_t flush_time_ns)
{
	const uint64_t threshold = (flush_time_ns - c_ns_per_s) / c_ns_per_s;
	if(m_statsd_metrics.empty())
	{
		m_statsd_metrics = m_statsd_stats_source->read_metrics(m_metric_limits);
	}
	while(!m_statsd_metrics.empty())
	{
		const auto &first = std::get<0>(m_statsd_metrics.begin()->second);
		if(first.empty() || first.front().timestamp() >= threshold)
		{
			return;
		}
		// An earlier statsite flush, left over: read on to the current one.
		m_statsd_metrics = m_statsd_stats_source->read_metrics(m_metric_limits);
	}
}

void statsite_statsd_emitter::emit(tavrixproto::host *host, tavrixproto::statsd_info *statsd_info)
{
	const unsigned limit = get_limit();
	uint32_t total = 0;
	unsigned sent = 0;
	auto it = m_statsd_metrics.find("");
	if(it != m_statsd_metrics.end())
	{
		total = std::get<1>(it->second);
		sent = emit_metrics(std::get<0>(it->second), statsd_info, limit, limit,
		                    "host=" + trovi_gethostname());
	}
	host->mutable_resource_counters()->set_statsd_total(total);
	host->mutable_resource_counters()->set_statsd_sent(sent);
}

unsigned statsite_statsd_emitter::emit(const std::string &container_id,
                                       const std::string &container_name,
                                       tavrixproto::container *container, unsigned limit)
{
	const unsigned max = get_limit();
	uint32_t total = 0;
	unsigned sent = 0;
	auto it = m_statsd_metrics.find(container_id);
	if(it != m_statsd_metrics.end())
	{
		total = std::get<1>(it->second);
		sent = emit_metrics(std::get<0>(it->second),
		                    container->mutable_protos()->mutable_statsd(), limit, max,
		                    "container=" + container_name + " (id=" + container_id + ")");
		limit -= sent;
	}
	container->mutable_resource_counters()->set_statsd_total(total);
	container->mutable_resource_counters()->set_statsd_sent(sent);
	return limit;
}

unsigned statsite_statsd_emitter::emit_metrics(const std::vector<statsd_metric> &metrics,
                                               tavrixproto::statsd_info *statsd_info,
                                               unsigned limit, unsigned max,
                                               const std::string &context)
{
	unsigned sent = 0;
	for(const statsd_metric &metric : metrics)
	{
		if(sent < limit)
		{
			metric.to_protobuf(statsd_info->add_statsd_metrics());
			++sent;
			continue;
		}
		if(!user_configured_limits::log_flags<metric_limits>::m_log)
		{
			s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
			          "statsd metrics over limit, giving up");
			set_metrics_over_max_limit(true);
			break;
		}
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "[statsd] metric over limit (total, %u max): %s", max,
		          metric.name().c_str());
	}
	if(sent > 0)
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Added %d statsd metrics for %s",
		          sent, context.c_str());
	}
	return sent;
}

void statsite_statsd_emitter::clear()
{
	m_statsd_metrics.clear();
	clear_stats();
}
} // namespace libvanalyzer
