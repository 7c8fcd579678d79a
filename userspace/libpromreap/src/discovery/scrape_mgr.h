#pragma once

#include "agent-prom.pb.h"
#include "discovery/scrape_pool.h"
#include "promreap_conf.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

class bypass_handler;
class metric_limits;
class prom_infra_iface;

/**
 * The receiver of discovered scraping: files every companion result under
 * its job (a pool) and URL (a target), lets the target stage it, lets the
 * bypass handler send bypass targets, queues the staged result for the
 * emitter, and expires targets no result refreshes. No lock: the owner
 * serialises handle_result and prune_jobs; next alone comes from the
 * analyzer's thread.
 */
class scrape_mgr
{
public:
	using result_queue = scrape_pool::result_queue;

	scrape_mgr(std::shared_ptr<metric_limits> limits, const promreap_conf &conf,
	           std::shared_ptr<result_queue> queue, std::shared_ptr<bypass_handler> bypass);

	/** Publishes the analyzer's flush time. */
	void next(uint64_t ts);
	/** now: the arrival time in nanoseconds. */
	void handle_result(agent_promreap::ScrapeResult &result, uint64_t now);
	void prune_jobs(uint64_t now);
	/** Until it is set, the host, correlation and cluster steps are skipped. */
	void set_infra_state(prom_infra_iface *infra) { m_infra_state = infra; }

	const std::map<std::string, scrape_pool> &jobs() const { return m_jobs; }

private:
	std::map<std::string, scrape_pool> m_jobs;
	std::shared_ptr<result_queue> m_result_queue;
	std::shared_ptr<bypass_handler> m_bypass_handler;
	std::atomic<uint64_t> m_next_ts{0};
	promreap_conf m_conf;
	std::shared_ptr<metric_limits> m_metric_limits;
	prom_infra_iface *m_infra_state = nullptr;
	uint64_t m_last_prune_ts = 0;
};
