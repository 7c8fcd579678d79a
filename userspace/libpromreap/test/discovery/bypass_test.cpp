// Bypass targets go out in standalone messages, only when the owner
// allows it and gave a callback.
#include "discovery/bypass_handler.h"
#include "discovery/scrape_mgr.h"
#include "discovery_fixture.h"
#include "tavrix.pb.h"

using namespace discovery_test;

namespace
{
// The handler is shared between the fixture and the manager, so allowing bypass on it affects
// results the manager handles later. Messages it emits land in m_sent.
class bypass_fixture : public ::testing::Test
{
protected:
	bypass_fixture()
	{
		m_bypass->set_bypass_cb([this](bypass_handler::message_ptr m)
		                        { m_sent.push_back(m); });
	}

	// The label value decides the route, and n counts the ordinary samples; result() adds three
	// meta samples even when n is 0.
	void scrape(const std::string &url, bool bypass, int n = 2)
	{
		agent_promreap::ScrapeResult r =
		    result(url, "job", n, -1, {{"velmor_bypass", bypass ? "true" : "false"}});
		m_mgr.handle_result(r, 1);
	}

	// Declared first so the configuration flags are set before the handler and the manager are
	// constructed.
	discovery_settings m_settings;
	std::shared_ptr<bypass_handler> m_bypass =
	    std::make_shared<bypass_handler>(conf(), nullptr);
	std::shared_ptr<scrape_mgr::result_queue> m_queue =
	    std::make_shared<scrape_mgr::result_queue>(100);
	scrape_mgr m_mgr{nullptr, conf(), m_queue, m_bypass};
	std::vector<bypass_handler::message_ptr> m_sent;
};
} // namespace

TEST_F(bypass_fixture, nothing_goes_out_unless_allowed)
{
	scrape("http://a", true);
	EXPECT_TRUE(m_sent.empty());
	m_bypass->set_allow_bypass(true);
	prom_helper::c_allow_bypass.set(false);
	scrape("http://a", true);
	EXPECT_TRUE(m_sent.empty());
	EXPECT_EQ(0u, m_queue->size(scrape_mgr::result_queue::DEFAULT_PRIORITY));
	// The destructor of discovery_settings does not restore this flag, so the test does.
	prom_helper::c_allow_bypass.set(true);
}

TEST_F(bypass_fixture, results_in_a_row_send_consecutive_indexes)
{
	m_bypass->set_allow_bypass(true);
	// Messages take their timestamp from this call, not from the 1 that scrape() passes to
	// handle_result.
	m_mgr.next(555);
	scrape("http://a", true);
	scrape("http://a", true);
	ASSERT_EQ(2u, m_sent.size());
	EXPECT_EQ(1u, m_sent[0]->index());
	EXPECT_EQ(2u, m_sent[1]->index());
	EXPECT_EQ(555u, m_sent[0]->timestamp_ns());
	ASSERT_EQ(1, m_sent[1]->prometheus_size());
	EXPECT_EQ(2, m_sent[1]->prometheus(0).samples_size() - 3);
}

TEST_F(bypass_fixture, no_bypass_target_builds_no_message_and_an_empty_one_uses_its_index)
{
	m_bypass->set_allow_bypass(true);
	scrape("http://plain", false);
	EXPECT_TRUE(m_sent.empty());
	scrape("http://a", true, 0);
	EXPECT_TRUE(m_sent.empty());
	scrape("http://a", true, 1);
	ASSERT_EQ(1u, m_sent.size());
	// The plain target took no index and the empty result used up index 1, so the first message
	// sent carries 2.
	EXPECT_EQ(2u, m_sent[0]->index());
}
