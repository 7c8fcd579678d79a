#include "process_emitter/app_check_emitter.h"

#include "limits/metric_forwarding_configuration.h"
#include "logging/log_sink.h"
#include "prom_helper.h"
#include "records/trovi_procinfo.h"
#include "tavrix.pb.h"
#include "threads/trovi_threadinfo.h"

#include <climits>
#include <functional>
#include <map>
#include <memory>

namespace
{
log_sink s_log(__FILE__, "");

/** Whether a Prometheus result was exported since the agent started. */
bool s_prometheus_exported = false;

uint32_t prometheus_limit()
{
	const int limit = metric_forwarding_configuration::s_instance.get_prometheus_limit();
	return limit > 0 ? static_cast<uint32_t>(limit) : 0;
}

/** Seconds from the flush to the expiration, negative once expired; in 64 bits. */
long long seconds_left(uint64_t expiration_s, uint64_t flush_s)
{
	if(expiration_s >= flush_s)
	{
		const uint64_t left = expiration_s - flush_s;
		return left > uint64_t(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(left);
	}
	const uint64_t past = flush_s - expiration_s;
	return past > uint64_t(LLONG_MAX) ? -LLONG_MAX : -static_cast<long long>(past);
}

} // namespace

app_check_emitter::app_check_emitter(const results_t &results, uint32_t app_checks_limit,
                                     const prometheus_conf &prom_conf,
                                     metric_counts &app_checks_by_container,
                                     metric_counts &prometheus_by_container, uint64_t flush_time_ns)
    : m_results(results), m_app_checks_limit(app_checks_limit),
      m_app_checks_budget(app_checks_limit), m_prom_conf(prom_conf),
      m_prometheus_budget(prometheus_limit()), m_app_checks_by_container(app_checks_by_container),
      m_prometheus_by_container(prometheus_by_container), m_flush_time_ns(flush_time_ns)
{
}

void app_check_emitter::emit_apps(trovi_procinfo &procinfo, trovi_threadinfo &tinfo,
                                  tavrixproto::process &process, tavrixproto::metrics &)
{
	const uint64_t flush_s = m_flush_time_ns / 1000000000ULL;
	// By check name, then by expiration, latest first: ordering by the
	// expiration itself keeps any value the runner sends from overflowing.
	std::map<std::string, std::map<uint64_t, std::shared_ptr<app_check_data>, std::greater<>>>
	    found;
	{
		const auto results = m_results.lock();
		for(const int64_t pid : procinfo.m_program_pids)
		{
			const auto of_pid = results->find(static_cast<int>(pid));
			if(of_pid == results->end())
			{
				continue;
			}
			for(const auto &check : of_pid->second)
			{
				// Pids ascend: among equal expirations the highest pid wins.
				found[check.first][check.second->expiration_ts()] = check.second;
			}
		}
	}

	uint32_t app_sent = 0;
	uint32_t app_filtered = 0;
	uint32_t app_total = 0;
	uint32_t prom_sent = 0;
	uint32_t prom_filtered = 0;
	uint32_t prom_total = 0;
	for(const auto &check : found)
	{
		bool first = true;
		for(const auto &entry : check.second)
		{
			const app_check_data &data = *entry.second;
			const long long left = seconds_left(data.expiration_ts(), flush_s);
			if(!first)
			{
				s_log.log(
				    Poco::Message::PRIO_DEBUG, __LINE__,
				    "Skipping duplicate app metrics for %lu(%d),%s:exp in %lld",
				    static_cast<unsigned long>(tinfo.m_pid), data.pid(),
				    check.first.c_str(), left);
				continue;
			}
			first = false;
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Found app metrics for %lu(%d),%s, exp in %lld",
			          static_cast<unsigned long>(tinfo.m_pid), data.pid(),
			          check.first.c_str(), left);
			const uint32_t entries = static_cast<uint32_t>(
			    data.metrics().size() + data.service_checks().size());
			if(data.type() == app_check_data::PROMETHEUS)
			{
				tavrixproto::proto_info *protos = process.mutable_protos();
				const uint32_t count =
				    prom_helper::flush_10s_enabled()
				        ? data.to_protobuf(protos->mutable_prom_info(),
				                           m_prometheus_budget, prometheus_limit())
				        : data.to_protobuf(protos->mutable_prometheus(),
				                           m_prometheus_budget, prometheus_limit());
				prom_sent += count;
				if(!s_prometheus_exported && count != 0 && !data.metrics().empty())
				{
					s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
					          "Starting export of Prometheus metrics");
					s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
					          "First prometheus metrics since agent start: pid "
					          "%d: %d metrics "
					          "including: %s",
					          data.pid(), static_cast<int>(count),
					          data.metrics().front().name().c_str());
					s_prometheus_exported = true;
				}
				prom_total += data.total_metrics();
				prom_filtered += entries;
			}
			else
			{
				app_sent +=
				    data.to_protobuf(process.mutable_protos()->mutable_app(),
				                     m_app_checks_budget, m_app_checks_limit);
				app_total += data.total_metrics();
				app_filtered += entries;
			}
		}
	}

	tavrixproto::resource_categories *counters = process.mutable_resource_counters();
	counters->set_app_checks_sent(app_sent);
	counters->set_app_checks_total(app_total);
	const std::string &container = tinfo.m_container_id;
	if(!container.empty())
	{
		add_metric_counts(m_app_checks_by_container, container, app_sent, app_total);
	}
	if(!prom_helper::c_use_promreap.get_value())
	{
		counters->set_prometheus_sent(prom_sent);
		counters->set_prometheus_total(prom_total);
		if(!container.empty())
		{
			add_metric_counts(m_prometheus_by_container, container, prom_sent,
			                  prom_total);
		}
	}
	add_metric_counts(m_app_checks_by_container, "", app_sent, app_total);
	add_metric_counts(m_prometheus_by_container, "", prom_sent, prom_total);

	m_app_checks_sent += app_sent;
	m_app_checks_filtered += app_filtered;
	m_app_checks_total += app_total;
	m_prometheus_sent += prom_sent;
	m_prometheus_filtered += prom_filtered;
	m_prometheus_total += prom_total;
}

void app_check_emitter::log_result() const
{
	const bool aggregated = prom_helper::flush_10s_enabled();
	const char *word = aggregated ? "aggregated" : "sent";
	const char *capitalised = aggregated ? "Aggregated" : "Sent";
	if(m_app_checks_budget != 0)
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "%s %u Appcheck metrics of %u filtered, %u total", capitalised,
		          m_app_checks_sent, m_app_checks_filtered, m_app_checks_total);
	}
	else if(m_app_checks_limit != 0)
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "App checks metrics limit (%u) reached, %u %s of %u filtered, %u total",
		          m_app_checks_limit, m_app_checks_sent, word, m_app_checks_filtered,
		          m_app_checks_total);
	}
	if(m_prometheus_budget != 0)
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "%s %u Prometheus metrics of %u filtered, %u total", capitalised,
		          m_prometheus_sent, m_prometheus_filtered, m_prometheus_total);
	}
	else
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "Prometheus metrics limit (%u) reached, %u %s of %u filtered, %u total",
		          prometheus_limit(), m_prometheus_sent, word, m_prometheus_filtered,
		          m_prometheus_total);
	}
}
