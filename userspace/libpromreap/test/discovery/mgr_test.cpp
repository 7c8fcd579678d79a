// The manager files results by job and URL, queues the staged records and
// expires what no result refreshes.
#include "config_files/prom_config_file_manager.h"
#include "discovery/scrape_mgr.h"
#include "discovery_fixture.h"

using namespace discovery_test;

namespace
{
// The manager gets no bypass handler, and the queue is shared so that tests can look at the staged
// records it receives.
class mgr_fixture : public ::testing::Test
{
protected:
	std::shared_ptr<scrape_mgr::result_queue> m_queue =
	    std::make_shared<scrape_mgr::result_queue>(100);
	discovery_settings m_settings;
	scrape_mgr m_mgr{nullptr, conf(300), m_queue, nullptr};
	tvx_test::log_capture m_log;

	// Empties the queue in the order the records were put in, so a second call returns just what
	// was staged since the first.
	std::vector<std::shared_ptr<prom_protobuf>> take()
	{
		std::vector<std::shared_ptr<prom_protobuf>> out;
		std::shared_ptr<prom_protobuf> item;
		while(m_queue->get(&item, 0))
		{
			out.push_back(item);
		}
		return out;
	}
};
} // namespace

TEST_F(mgr_fixture, results_without_url_or_job_change_nothing)
{
	// Both halves of the key are required: a result missing either one leaves no job entry and no
	// queued record, just a log line.
	agent_promreap::ScrapeResult no_url = result("", "job", 1);
	agent_promreap::ScrapeResult no_job = result("http://a", "", 1);
	m_mgr.handle_result(no_url, 1);
	m_mgr.handle_result(no_job, 1);
	EXPECT_TRUE(m_mgr.jobs().empty());
	EXPECT_TRUE(take().empty());
	EXPECT_TRUE(m_log.contains("Missing url from promreap v2 result, dropping scrape results"));
	EXPECT_TRUE(m_log.contains(
	    "Missing job name from promreap v2 result, dropping scrape results for url http://a"));
}

TEST_F(mgr_fixture, one_url_under_two_jobs_is_two_targets_with_their_priorities)
{
	// Priority belongs to the job, not the URL, so the same address is queued with 7 under one job
	// and with the default under the other.
	prom_config_file_manager::instance()->set_job_priority("ranked", 7);
	agent_promreap::ScrapeResult a = result("http://a", "ranked", 1);
	agent_promreap::ScrapeResult b = result("http://a", "plain", 1);
	m_mgr.handle_result(a, 1);
	m_mgr.handle_result(b, 1);
	ASSERT_EQ(2u, m_mgr.jobs().size());
	const auto queued = take();
	ASSERT_EQ(2u, queued.size());
	EXPECT_EQ("ranked", queued[0]->job_name);
	EXPECT_EQ(7, queued[0]->job_priority);
	EXPECT_EQ("plain", queued[1]->job_name);
	EXPECT_EQ(prom_config_file_manager::c_default_job_priority, queued[1]->job_priority);
}

TEST_F(mgr_fixture, expiry_keeps_until_the_full_age_and_drops_the_empty_job)
{
	const uint64_t t = 5000 * c_second;
	agent_promreap::ScrapeResult r = result("http://a", "job", 1);
	m_mgr.handle_result(r, t);
	// At 299 seconds the target stays; at 300, the configured expiration, it goes. Its job has no
	// other target and is removed with it, which leaves the whole map empty.
	m_mgr.prune_jobs(t + 299 * c_second);
	ASSERT_EQ(1u, m_mgr.jobs().count("job"));
	EXPECT_EQ(1u, m_mgr.jobs().at("job").targets().size());
	m_mgr.prune_jobs(t + 300 * c_second);
	EXPECT_TRUE(m_mgr.jobs().empty());
	EXPECT_TRUE(m_log.contains(
	    "Step p2: removing target http://a for scrape job job as metric expiration is hit"));
}

TEST_F(mgr_fixture, prune_with_the_same_time_runs_once)
{
	const uint64_t t = 5000 * c_second;
	agent_promreap::ScrapeResult r = result("http://a", "job", 1);
	m_mgr.handle_result(r, t);
	m_mgr.prune_jobs(t + 100 * c_second);
	agent_promreap::ScrapeResult old = result("http://b", "job", 1);
	// This target is 500 seconds old at the time of the prune, well past 300. It survives because
	// a second prune with an unchanged time returns without looking at the targets.
	m_mgr.handle_result(old, t - 400 * c_second);
	m_mgr.prune_jobs(t + 100 * c_second);
	EXPECT_EQ(2u, m_mgr.jobs().at("job").targets().size());
}

TEST_F(mgr_fixture, bypass_targets_stay_out_of_the_regular_queue)
{
	agent_promreap::ScrapeResult r =
	    result("http://a", "job", 1, -1, {{"velmor_bypass", "true"}});
	m_mgr.handle_result(r, 1);
	EXPECT_TRUE(take().empty());
	// The target is still filed under its job and marked as bypass, although no handler is there
	// to send it.
	EXPECT_TRUE(m_mgr.jobs().at("job").targets().at("http://a").target.bypass());
}
