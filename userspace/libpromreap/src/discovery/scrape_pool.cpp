/*
 * Keeps one target per URL and passes results and queue requests on to it. update_target must run
 * first for a URL: it creates the target or refreshes its time, while handle_result and
 * add_to_emitter do nothing for an unknown URL. Bypass targets leave through add_to_bypass and the
 * others through add_to_emitter, so a target takes one route at a time.
 */
#include "discovery/scrape_pool.h"

#include "logging/log_sink.h"
#include "prom_helper.h"

namespace
{
log_sink s_log(__FILE__, "promreap");

constexpr int c_bypass_priority = 99;
} // namespace

scrape_pool::scrape_pool(const std::string &job_name) : m_job_name(job_name) {}

void scrape_pool::update_target(const std::string &url, uint64_t now, int job_priority)
{
	// Set before the lookup, so new and known URLs alike update the rank of the whole job.
	m_job_priority = job_priority;
	const auto found = m_targets.find(url);
	if(found == m_targets.end())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "Job Add - for target %s, job name %s", url.c_str(), m_job_name.c_str());
		// Builds the entry in place from its two argument tuples, with no temporary target_info to
		// move into the map.
		m_targets.emplace(std::piecewise_construct, std::forward_as_tuple(url),
		                  std::forward_as_tuple(url, m_job_name, now));
		return;
	}
	found->second.last_update_ns = now;
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Job Update - for target %s, job name %s",
	          url.c_str(), m_job_name.c_str());
}

void scrape_pool::handle_result(const std::string &url,
                                const std::shared_ptr<metric_limits> &limits,
                                agent_promreap::ScrapeResult &result, prom_infra_iface *infra)
{
	const auto found = m_targets.find(url);
	if(found != m_targets.end())
	{
		found->second.target.handle_result(limits, result, infra);
	}
}

void scrape_pool::add_to_emitter(const std::string &url, const std::shared_ptr<result_queue> &queue)
{
	const auto found = m_targets.find(url);
	if(found != m_targets.end() && !found->second.target.bypass())
	{
		found->second.target.add_to_emitter(queue, m_job_priority);
	}
}

void scrape_pool::add_to_bypass(const std::shared_ptr<result_queue> &queue) const
{
	for(const auto &entry : m_targets)
	{
		if(entry.second.target.bypass())
		{
			entry.second.target.add_to_emitter(queue, c_bypass_priority);
		}
	}
}

void scrape_pool::prune_targets(uint64_t now, int expiration_s)
{
	for(auto it = m_targets.begin(); it != m_targets.end();)
	{
		// With an expiration of 300, an elapsed value of 299 keeps the target and 300 removes it.
		if(static_cast<int32_t>(prom_helper::elapsed_s(it->second.last_update_ns, now)) <
		   expiration_s)
		{
			++it;
			continue;
		}
		s_log.log(
		    Poco::Message::PRIO_INFORMATION, __LINE__,
		    "Step p2: removing target %s for scrape job %s as metric expiration is hit",
		    it->first.c_str(), m_job_name.c_str());
		it = m_targets.erase(it);
	}
}
