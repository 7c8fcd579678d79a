#pragma once

#include "discovery/target_stats.h"
#include "limits/custom_metric_stats.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

struct promreap_conf;

/**
 * The latest counters of every discovered scrape endpoint, keyed by (url,
 * job name), with a summary in the log once per interval that then starts
 * a new period. Raises the over-limit flag when an endpoint lost series to
 * the Prometheus limit. Locks itself: queries may come from any thread.
 */
class prom_stats : public custom_metric_stats
{
public:
	using key_t = std::pair<std::string, std::string>;

	explicit prom_stats(const promreap_conf &conf);
	~prom_stats() override;

	void update_stats(const std::string &url, const std::string &job_name,
	                  target_stats &&stats);
	/** A copy of the endpoint's record; zeros when it is not stored. */
	target_stats get_target_stats(const std::string &url, const std::string &job_name);
	std::map<key_t, target_stats> get_all_stats();
	void clear();
	/** Logs the summary when the interval has passed since the last one, then clears. */
	void log_summary();
	void log_summary_imp();

private:
	std::mutex m_mutex;
	std::map<key_t, target_stats> m_target_stats;
	uint64_t m_last_log_ts = 0;
	uint64_t m_log_interval;
};
