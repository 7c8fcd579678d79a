/*
 * Follows the Swarm state poll from the analyzer's flush to the companion and back into the
 * emitted metrics. flush_once() advances the event time by one interval, flushes and keeps the
 * newest queued metrics in m_last. Replies arrive asynchronously, so flush_until() repeats this
 * until the expected state shows, while the poll interval itself is measured on test_clock.
 */
#include "analyzer_fixture.h"
#include "fake_corvell.h"
#include "feature_switch.h"
#include "records/analyzer_emitter.h"
#include "setting_scope.h"
#include "unix_grpc_server.h"
#include "vxc_internal.pb.h"

#include <chrono>
#include <thread>

namespace
{
using analyzer_emitter::FLUSH_NORMAL;

// A live capture whose companion is an in-process fake under the analyzer's
// root directory. The wall clock stands still unless a test moves it, so
// only the Swarm runner decides when a poll is sent.
class swarm_flush_test : public analyzer_fixture
{
protected:
	swarm_flush_test() : m_server({&m_companion}, "run/corvell.sock") {}

	void SetUp() override
	{
		// The socket lies under the server's root, so the analyzer must be given that directory
		// before open().
		m_root_dir = m_server.root();
		open();
		m_inspector->m_mode = MORV_MODE_LIVE;
		m_analyzer->flush(nullptr, m_ts, false, FLUSH_NORMAL);
	}

	void flush_once()
	{
		m_ts += S;
		m_analyzer->flush(nullptr, m_ts, false, FLUSH_NORMAL);
		auto messages = queued();
		// With nothing queued, m_last keeps the older metrics. A test that needs a fresh sample
		// resets it first.
		if(!messages.empty())
		{
			m_last = messages.back()->m_metrics;
		}
	}

	/** One interval per call until done() holds; bounded, so a fault fails the test. */
	template <typename fn_t> bool flush_until(fn_t done)
	{
		for(int i = 0; i < 5000 && !done(); ++i)
		{
			flush_once();
			// This is real time for the reply to arrive; it doesn't move test_clock, so no extra
			// poll falls due.
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		return done();
	}

	static vxc_internal::swarm_state_result reply(bool successful, const std::string &node)
	{
		vxc_internal::swarm_state_result r;
		r.set_successful(successful);
		if(successful)
		{
			r.mutable_state()->set_node_id(node);
			r.mutable_state()->set_quorum(true);
		}
		else
		{
			r.set_errstr("this node is not a swarm manager");
		}
		return r;
	}

	tvx_test::feature_switch m_corvell{CORVELL, true};
	fake_corvell m_companion;
	unix_grpc_server m_server;
	uint64_t m_ts = T0 + 10 * S;
	std::shared_ptr<tavrixproto::metrics> m_last;
};

TEST_F(swarm_flush_test, an_error_slows_the_poll_to_300_s_and_a_success_restores_10_s)
{
	m_companion.reply(reply(false, ""));
	ASSERT_TRUE(flush_until([&] { return m_access->swarm_interval() == 300 * S; }));
	EXPECT_EQ(1u, m_companion.count("PerformSwarmState"));
	EXPECT_TRUE(m_log.contains("Sending Swarm State Command"));
	EXPECT_TRUE(m_log.contains(
	    "Swarm state poll returned error: this node is not a swarm manager, changing "
	    "interval to 300s"));
	ASSERT_NE(nullptr, m_last);
	// A failed poll still emits a swarm section, only without a node id.
	EXPECT_TRUE(m_last->has_swarm());
	EXPECT_FALSE(m_last->swarm().has_node_id());

	m_companion.reply(reply(true, "node-1"));
	test_clock::s_now += 100 * S;
	for(int i = 0; i < 5; ++i)
	{
		flush_once();
	}
	EXPECT_EQ(1u, m_companion.count("PerformSwarmState")) << "300 s have not passed";

	// Together with the 100 s above this makes 301 s, just past the slowed interval.
	test_clock::s_now += 201 * S;
	ASSERT_TRUE(flush_until([&] { return m_access->swarm_interval() == 10 * S; }));
	EXPECT_EQ(2u, m_companion.count("PerformSwarmState"));
	EXPECT_TRUE(m_log.contains("Swarm state poll recovered, changing interval back to 10s"));
	ASSERT_NE(nullptr, m_last);
	EXPECT_EQ("node-1", m_last->swarm().node_id());

	// Later samples go on carrying the last state received.
	m_last.reset();
	flush_once();
	ASSERT_NE(nullptr, m_last);
	EXPECT_EQ("node-1", m_last->swarm().node_id());
	EXPECT_EQ(2u, m_companion.count("PerformSwarmState"));
}

TEST_F(swarm_flush_test, without_the_companion_feature_or_the_setting_nothing_is_asked)
{
	// A good reply is ready, so a missing swarm section can't be blamed on the companion.
	m_companion.reply(reply(true, "node-1"));
	// Each round lacks just one of the two conditions: first the feature is off and the setting
	// on, then the reverse.
	for(const bool feature_on : {false, true})
	{
		SCOPED_TRACE(feature_on ? "setting off" : "feature off");
		tvx_test::feature_switch corvell(CORVELL, feature_on);
		setting_scope<bool> swarm("swarm_enabled", "", !feature_on);
		m_last.reset();
		for(int i = 0; i < 3; ++i)
		{
			flush_once();
		}
		EXPECT_EQ(0u, m_companion.count("PerformSwarmState"));
		ASSERT_NE(nullptr, m_last);
		EXPECT_FALSE(m_last->has_swarm());
	}
}
} // namespace
