#pragma once

#include "agent-prom.pb.h"
#include "discovery/prom_protobuf.h"
#include "thread_safe_container/blocking_queue.h"

#include <memory>
#include <string>

class metric_limits;
class prom_infra_iface;

/**
 * One URL of one discovered scrape job: turns every companion result for
 * it into a fresh staged result (meta samples and the staleness marker,
 * filtered samples by index, source labels with container, host and
 * cluster identity, per-family counts) and hands that to a result queue.
 * No lock: the scrape manager's thread alone drives it.
 */
class scrape_target
{
public:
	using result_queue = thread_safe_container::blocking_queue<std::shared_ptr<prom_protobuf>>;

	scrape_target(const std::string &url, const std::string &job_name);

	bool bypass() const { return m_bypass; }
	const std::shared_ptr<prom_protobuf> &staged() const { return m_prom_protobuf; }

	/** limits and infra may be null. */
	void handle_result(const std::shared_ptr<metric_limits> &limits,
	                   agent_promreap::ScrapeResult &result, prom_infra_iface *infra);
	/** Queues the staged result with job_priority; nothing for a staleness marker. */
	void add_to_emitter(const std::shared_ptr<result_queue> &queue, int job_priority) const;

	void reset_prom_protobuf();
	void process_meta_samples(const agent_promreap::ScrapeResult &result);
	void find_instance(const agent_promreap::ScrapeResult &result);
	void process_source_labels(const agent_promreap::ScrapeResult &result,
	                           prom_infra_iface *infra);
	void process_host_info(prom_infra_iface *infra);
	void process_samples(const std::shared_ptr<metric_limits> &limits,
	                     const agent_promreap::ScrapeResult &result);
	void update_timeseries_count(const agent_promreap::ScrapeResult &result);

private:
	std::string m_url;
	std::string m_job_name;
	std::string m_instance;
	bool m_stale = false;
	bool m_bypass = false;
	std::shared_ptr<prom_protobuf> m_prom_protobuf;
};
