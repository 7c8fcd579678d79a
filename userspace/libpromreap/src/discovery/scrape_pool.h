#pragma once

#include "discovery/scrape_target.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

/** One URL of a pool: its target and when a result last came for it. */
struct target_info
{
	target_info(const std::string &target_url, const std::string &job_name, uint64_t now)
	    : url(target_url), last_update_ns(now), target(target_url, job_name)
	{
	}

	std::string url;
	uint64_t last_update_ns;
	scrape_target target;
};

/**
 * The targets of one discovered scrape job, by URL, with the job's emit
 * priority as the configuration files rank it. No lock: the scrape
 * manager's thread alone drives it.
 */
class scrape_pool
{
public:
	using result_queue = scrape_target::result_queue;

	explicit scrape_pool(const std::string &job_name);

	void update_target(const std::string &url, uint64_t now, int job_priority);
	void handle_result(const std::string &url, const std::shared_ptr<metric_limits> &limits,
	                   agent_promreap::ScrapeResult &result, prom_infra_iface *infra);
	/** Queues the URL's staged result unless it is a bypass target. */
	void add_to_emitter(const std::string &url, const std::shared_ptr<result_queue> &queue);
	/** Queues the staged result of every bypass target, priority 99. */
	void add_to_bypass(const std::shared_ptr<result_queue> &queue) const;
	void prune_targets(uint64_t now, int expiration_s);

	bool empty() const { return m_targets.empty(); }
	const std::map<std::string, target_info> &targets() const { return m_targets; }

private:
	std::string m_job_name;
	int32_t m_job_priority = 0;
	std::map<std::string, target_info> m_targets;
};
