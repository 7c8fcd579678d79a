/*
 * Holds the latest counters of each endpoint in one map, where update_stats replaces a record and
 * the getters hand out copies. log_summary does nothing until the interval has passed; then it
 * logs through log_summary_imp and empties the map and the inherited counters for a new period.
 * Every access to the map takes m_mutex, which is not recursive, so log_summary must not hold it
 * while it calls log_summary_imp.
 */
#include "discovery/prom_stats.h"

#include "logging/log_sink.h"
#include "perf/clocks.h"
#include "prom_helper.h"
#include "prom_sample_writer.h"

#include <algorithm>

namespace
{
log_sink s_log(__FILE__, "promreap");
} // namespace

// A negative configured interval counts as 0; cast to unsigned as it stands, it would become a
// huge wait. With 0, a summary is due whenever the clock has moved on since the last one.
prom_stats::prom_stats(const promreap_conf &)
    : m_log_interval(static_cast<uint64_t>(
                         std::max(0, prom_helper::c_promreap_stats_log_interval.get_value())) *
                     prom_helper::get_one_second_in_ns())
{
}

prom_stats::~prom_stats() = default;

void prom_stats::update_stats(const std::string &url, const std::string &job_name,
                              target_stats &&stats)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	// Raised here but not lowered, so an endpoint within its limit cannot hide another's loss.
	if(stats.over_global_limit != 0)
	{
		set_metrics_over_max_limit(true);
	}
	m_target_stats[key_t(url, job_name)] = std::move(stats);
}

target_stats prom_stats::get_target_stats(const std::string &url, const std::string &job_name)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	// Uses find, not operator[], so that a query for an unknown endpoint adds no empty record to
	// the next summary.
	const auto found = m_target_stats.find(key_t(url, job_name));
	return found == m_target_stats.end() ? target_stats() : found->second;
}

std::map<prom_stats::key_t, target_stats> prom_stats::get_all_stats()
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_target_stats;
}

void prom_stats::clear()
{
	std::lock_guard<std::mutex> lock(m_mutex);
	m_target_stats.clear();
	clear_stats();
}

void prom_stats::log_summary()
{
	const uint64_t now = wall_time::nanoseconds();
	// m_last_log_ts starts at 0, so the first summary is due as soon as now exceeds the interval.
	if(now - m_last_log_ts <= m_log_interval)
	{
		return;
	}
	log_summary_imp();
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_target_stats.clear();
		clear_stats();
	}
	m_last_log_ts = now;
}

void prom_stats::log_summary_imp()
{
	std::lock_guard<std::mutex> lock(m_mutex);
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
	          "Prometheus timeseries statistics, %lu endpoints", m_target_stats.size());
	if(m_target_stats.empty())
	{
		return;
	}
	int32_t global_unsent = 0;
	int32_t job_unsent = 0;
	for(const auto &entry : m_target_stats)
	{
		const char *url = entry.first.first.c_str();
		const target_stats &stats = entry.second;
		// What is left after both filters: 1000 scraped, 100 and 50 filtered and 0 sent give 850.
		const int32_t unsent = stats.get_total_unsent_metrics();
		if(stats.over_global_limit != 0 || stats.over_job_limit != 0)
		{
			// An endpoint over both limits is reported under the global one alone, so its unsent
			// series enter just one of the two sums.
			const bool global = stats.over_global_limit != 0;
			s_log.log(
			    Poco::Message::PRIO_INFORMATION, __LINE__,
			    "endpoint %s: %d timeseries (after filter) not sent because of %s "
			    "limit (%d over limit)",
			    url, unsent, global ? "prometheus metric" : "job sample",
			    global ? stats.over_global_limit : stats.over_job_limit);
			int32_t &sum = global ? global_unsent : job_unsent;
			sum = target_counts::sum(sum, unsent);
		}
		else
		{
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			          "endpoint %s: %d total timeseries sent", url, stats.sent);
		}
		s_log.log(
		    Poco::Message::PRIO_INFORMATION, __LINE__,
		    "endpoint %s: RAW: scraped %d, sent %d, dropped by: job filter %d, global "
		    "filter %d",
		    url, stats.scraped, stats.sent, stats.job_filter_dropped,
		    stats.global_filter_dropped);
	}
	if(global_unsent != 0)
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "Prometheus metrics limit (%u) reached. %d timeseries not sent to avoid "
		          "data inconsistencies, see preceding info logs for details",
		          prom_sample_writer::prometheus_limit(), global_unsent);
	}
	if(job_unsent != 0)
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "Prometheus job sample limit reached. %d timeseries not sent to avoid "
		          "data inconsistencies, see preceding info logs for details",
		          job_unsent);
	}
}
