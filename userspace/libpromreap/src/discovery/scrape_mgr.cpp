/*
 * Routes each companion result to the pool of its job and the target of its URL, creating either
 * on first sight. handle_result stages the result, then runs the bypass handler over all jobs with
 * the latest flush time, and last queues the target's result unless it is a bypass target. next
 * may run on another thread, so the flush time it stores is atomic, while m_jobs relies on the
 * owner to serialise the calls. prune_jobs drops expired targets and the pools they leave empty.
 */
#include "discovery/scrape_mgr.h"

#include "config_files/prom_config_file_manager.h"
#include "discovery/bypass_handler.h"
#include "logging/log_sink.h"

namespace
{
log_sink s_log(__FILE__, "promreap");
} // namespace

scrape_mgr::scrape_mgr(std::shared_ptr<metric_limits> limits, const promreap_conf &conf,
                       std::shared_ptr<result_queue> queue, std::shared_ptr<bypass_handler> bypass)
    : m_result_queue(std::move(queue)), m_bypass_handler(std::move(bypass)), m_conf(conf),
      m_metric_limits(std::move(limits))
{
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Initializing job_manager");
}

void scrape_mgr::next(uint64_t ts)
{
	m_next_ts.store(ts);
}

void scrape_mgr::handle_result(agent_promreap::ScrapeResult &result, uint64_t now)
{
	const std::string &url = result.url();
	const std::string &job_name = result.job_name();
	if(url.empty())
	{
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "Missing url from promreap v2 result, dropping scrape results");
		return;
	}
	if(job_name.empty())
	{
		s_log.log(
		    Poco::Message::PRIO_INFORMATION, __LINE__,
		    "Missing job name from promreap v2 result, dropping scrape results for url %s",
		    url.c_str());
		return;
	}
	auto pool = m_jobs.find(job_name);
	if(pool == m_jobs.end())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Adding a new job %s url %s",
		          job_name.c_str(), url.c_str());
		pool = m_jobs.emplace(job_name, scrape_pool(job_name)).first;
	}
	// Looked up for every result, so a priority recorded by a later merge applies from the job's
	// next result.
	const int priority = prom_config_file_manager::instance()->get_job_priority(job_name);
	// Must come before the pool's handle_result, which ignores a URL the pool does not hold.
	pool->second.update_target(url, now, priority);
	pool->second.handle_result(url, m_metric_limits, result, m_infra_state);
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Finished handle result");
	if(m_bypass_handler)
	{
		m_bypass_handler->handle(m_jobs, m_next_ts.load());
	}
	if(m_result_queue)
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "Adding updated non bypass targets to emitter queue");
		pool->second.add_to_emitter(url, m_result_queue);
	}
}

void scrape_mgr::prune_jobs(uint64_t now)
{
	// A time that has not advanced past the last pruning is ignored.
	if(m_last_prune_ts >= now)
	{
		return;
	}
	m_last_prune_ts = now;
	for(auto it = m_jobs.begin(); it != m_jobs.end();)
	{
		it->second.prune_targets(now, m_conf.m_metric_expiration);
		if(!it->second.empty())
		{
			++it;
			continue;
		}
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Job is empty. Erasing job %s",
		          it->first.c_str());
		it = m_jobs.erase(it);
	}
}
