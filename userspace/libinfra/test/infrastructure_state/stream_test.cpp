/*
 * Drives the state's Kubernetes resource stream against a scripted fake companion and checks what
 * reaches the store, the log, the user events and the recorded requests. A case first loads its
 * settings and scripts its stream, then builds a subscribed state and refreshes or pumps it until
 * a condition holds. Two clocks matter: the timestamp passed to refresh, and the wall clock pinned
 * by trovi_clock_scope, which decides whether an attempt made by a reset is due. The later cases
 * move one clock without the other to separate these paths, and one of them stalls a thread inside
 * its log call to force a lock conflict.
 */
#include "capture_channel.h"
#include "fake_companion.h"
#include "features/feature_manager.h"
#include "state_fixture.h"
#include "trovi_clock_scope.h"
#include "user_event_record.h"
#include "utils/trovi_utils.h"

#include <google/protobuf/text_format.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace tvx_test;

namespace
{

vxc_internal::array_congroup_update_event batch_of_pod(const std::string &id)
{
	vxc_internal::array_congroup_update_event b;
	*b.add_events() = event(tavrixproto::ADDED, group("k8s_pod", id));
	return b;
}

// Each test keeps its state in a local variable, so the state is destroyed before TearDown reads
// the recorded events and before the fake companion goes away.
class stream_test : public state_fixture, protected fake_companion
{
protected:
	// Every user event the state logs about its stream is a connectivity event
	// of the Kubernetes source.
	void TearDown() override
	{
		for(const auto &e : m_events.events())
		{
			EXPECT_EQ("Infra Connectivity", e.name);
			const auto source = e.tags.find("source");
			// The end check comes first: an event without the tag fails the expectation instead of
			// dereferencing the end iterator.
			EXPECT_TRUE(source != e.tags.end() && source->second == "kubernetes");
		}
	}

	std::unique_ptr<infrastructure_state> subscribed_state()
	{
		// The root is the fake companion's directory, not the fixture's empty temporary one, so
		// that the state finds the scripted server under it.
		return make(nullptr, true, m_server.root());
	}

	size_t streams() { return m_fake.count("PerformK8sResourcesStream"); }

	// n indexes all the requests the fake recorded, in its order. ASSERT macros need a void
	// function, so an index out of range records a failure and returns a default message, and the
	// caller's checks go on.
	vxc_internal::K8sResourcesStreamRequest request(size_t n)
	{
		vxc_internal::K8sResourcesStreamRequest r;
		const auto all = m_fake.requests();
		EXPECT_LT(n, all.size());
		if(n < all.size())
		{
			EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(all[n].text, &r));
		}
		return r;
	}

	user_event_record m_events;
};

// Holds up the thread that logs a line holding m_text, until opened.
class gate_channel : public capture_channel
{
public:
	explicit gate_channel(const std::string &text) : m_text(text) {}
	void log(const Poco::Message &msg) override
	{
		// The line is captured before the thread stops, so a test can already find it while the
		// gate is closed.
		capture_channel::log(msg);
		if(msg.getText().find(m_text) == std::string::npos)
		{
			return;
		}
		// A promise can be set once, so the gate serves a single matching line; a second one would
		// throw out of the logging call.
		m_arrived.set_value();
		std::unique_lock<std::mutex> lock(m_mutex);
		// The predicate covers an open() that came before this wait as well as spurious wakeups.
		// m_open never goes back to false.
		m_wake.wait(lock, [this] { return m_open; });
	}
	void wait_arrival() { m_arrived.get_future().wait(); }
	void open()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_open = true;
		m_wake.notify_all();
	}

private:
	std::string m_text;
	std::promise<void> m_arrived;
	std::mutex m_mutex;
	std::condition_variable m_wake;
	bool m_open = false;
};
} // namespace

TEST_F(stream_test, the_request_carries_the_settings_and_is_complete)
{
	// This must come before subscribed_state(), because the state's constructor reads the
	// settings.
	load_settings("thin_corvell_enabled: true\n"
	              "k8s_completed_jobs_enabled: false\n"
	              "k8s_coldstart:\n  enabled: false\n  max_parallel_cold_start: 7\n"
	              "k8s_delegated_nodes: -1\n");
	// With false as the last field the stream stays open until release(); with true it ends by
	// itself once its batches are sent.
	m_fake.script_stream({{}, {}, false});
	auto state = subscribed_state();
	// The filters are added as b, a and expected as a, b: the request lists them sorted, not in
	// the order of the calls.
	state->add_annotation_filter("b");
	state->add_annotation_filter("a");
	uint64_t ts = 100 * c_s;
	ASSERT_TRUE(pump(*state, ts, [&] { return streams() == 1; }));

	const auto r = request(0);
	EXPECT_TRUE(r.IsInitialized());
	EXPECT_TRUE(r.thin_corvell());
	EXPECT_TRUE(r.completed_jobs_enabled());
	// The configured maximum of 7 is not sent while cold start is disabled; the request carries 0.
	EXPECT_EQ(0u, r.cold_start_num());
	EXPECT_EQ(-1, r.delegated_num());
	EXPECT_EQ(
	    (std::vector<std::string>{"a", "b"}),
	    std::vector<std::string>(r.annotation_filter().begin(), r.annotation_filter().end()));
	EXPECT_EQ((std::vector<std::string>{"kube-apiserver", "kube-controller-manager"}),
	          std::vector<std::string>(r.pod_prefix_for_cidr_retrieval().begin(),
	                                   r.pod_prefix_for_cidr_retrieval().end()));
	EXPECT_EQ(10250u, r.kubelet().port());
	EXPECT_FALSE(r.k8s_state_be_push_enabled());

	m_log.clear();
	// The attempt comes 100 s later, past the 60 s reconnect interval, so it is the open stream
	// that turns it down and not the timing. The log was cleared so that the line can only come
	// from here on.
	state->connect_to_k8s(ts + 100 * c_s);
	EXPECT_TRUE(m_log.contains(
	    "infra_state: Ignoring k8s connection attempt because an RPC is already active"));
	m_fake.release();
}

TEST_F(stream_test, a_broken_stream_reports_once_resets_and_reopens_after_the_interval)
{
	m_fake.script_stream({{batch_of_pod("p1"), batch_of_pod("p2")}, {}, true});
	// The reset's own attempt comes 10 s after the opening.
	trovi_clock_scope clock(1010);
	auto state = subscribed_state();
	uint64_t ts = 1000 * c_s;
	state->refresh(ts);
	// The two events are the opening and the failure. The failure is handled while pumping, so the
	// reset has run by the time the store is checked.
	ASSERT_TRUE(pump(*state, ts, [&] { return m_events.events().size() == 2; }));

	const auto events = m_events.events();
	EXPECT_EQ("Status: OK", events[0].description);
	EXPECT_EQ(5u, events[0].severity);
	EXPECT_EQ("Status: Error, check agent logs (, reconnect interval: 60s)",
	          events[1].description);
	EXPECT_EQ(4u, events[1].severity);
	EXPECT_TRUE(
	    m_log.contains("infra_state: Error while receiving k8s resources. Reset and retry."));
	EXPECT_EQ(0u, state->store().size()) << "the reset forgot the listing";

	// 30 s after the attempt at 1000 s is within the 60 s interval, so no stream opens; 1061 s is
	// past it.
	state->refresh(1030 * c_s);
	EXPECT_EQ(1u, streams());
	EXPECT_EQ(1u, streams());
	state->refresh(1061 * c_s);
	ASSERT_TRUE(pump(*state, ts, [&] { return streams() >= 2; }));
}

// While streaming, the events between two polls of the companion's queue let
// the refresh pass; waiting to connect, those before the next attempt.
TEST_F(stream_test, the_idle_window_ends_at_the_next_poll_or_attempt)
{
	m_fake.script_stream({{batch_of_pod("p1")}, {}, false});
	trovi_clock_scope clock(1000);
	auto state = subscribed_state();
	uint64_t ts = 1000 * c_s;
	state->refresh(ts);
	ASSERT_TRUE(pump(*state, ts, [&] { return state->store().has({"k8s_pod", "p1"}); }));
	// 2 ms in nanoseconds. The bound is inclusive: an event exactly 2 ms after the last poll still
	// skips the refresh, one a nanosecond later does not.
	const uint64_t poll_ns = 2000000;
	EXPECT_TRUE(state->schedule().idle(ts + poll_ns));
	EXPECT_FALSE(state->schedule().idle(ts + poll_ns + 1));
	// Releasing ends the held stream, which moves the state from polling to waiting for its next
	// attempt, at 1000 + 60 s.
	m_fake.release();
	ASSERT_TRUE(pump(*state, ts, [&] { return m_log.contains("Reset and retry."); }));
	EXPECT_TRUE(state->schedule().idle(ts + 1)) << "waiting for the attempt at 1060 s";
	EXPECT_FALSE(state->schedule().idle(1060 * c_s + 1));
}

// What starts a stream or changes the attempts outside a refresh ends the
// window: the next event refreshes and polls, or tries at the new interval.
TEST_F(stream_test, a_subscription_or_a_reset_outside_the_refresh_ends_the_idle_window)
{
	load_settings("k8s_timeout_s: 10\n");
	m_fake.script_stream({{}, {}, true});
	trovi_clock_scope clock(1000);
	auto state = subscribed_state();
	uint64_t ts = 1000 * c_s;
	state->refresh(ts);
	ASSERT_TRUE(pump(*state, ts, [&] { return m_log.contains("Reset and retry."); }));
	ASSERT_TRUE(state->schedule().idle(1030 * c_s)) << "60 s until subscribed";

	// Subscribing replaces the 60 s interval with the configured 10 s. A window computed with the
	// old interval would let events pass until 1060 s, so it has to end here.
	state->subscribe_to_k8s();
	EXPECT_EQ(1u, streams()) << "the attempt of the wall clock's 1000 s is not due";
	EXPECT_FALSE(state->schedule().idle(1030 * c_s));
	// A refresh computes a new window, which the reset below must then end in turn.
	state->refresh(ts + 1);
	ASSERT_TRUE(state->schedule().idle(ts + 2));

	m_fake.script_stream({{}, {}, false});
	// Moving the wall clock 1000 s ahead makes the attempt inside reset() due, so the reset itself
	// opens the second stream; its script has to be in place before that.
	clock.set(2000);
	state->reset();
	EXPECT_FALSE(state->schedule().idle(ts + 2)) << "the new stream is polled";
	ASSERT_TRUE(pump(*state, ts, [&] { return streams() == 2; }));
	m_fake.release();
}

// The failure is reported from within the old client's poll, and the reset then puts a new client
// in its place. The old one has to live until that poll returns, or the call would come back into
// a destroyed object.
TEST_F(stream_test, a_reconnection_from_the_failure_callback_outlives_the_polled_client)
{
	m_fake.script_stream({{}, {}, true});
	trovi_clock_scope clock(1000);
	auto state = subscribed_state();
	uint64_t ts = 1000 * c_s;
	state->refresh(ts);
	clock.set(2000); // due: the reset reconnects inside the poll of the old client
	ASSERT_TRUE(pump(*state, ts, [&] { return streams() == 2; }));
	EXPECT_TRUE(m_log.contains("Error while receiving k8s resources"));
	EXPECT_TRUE(m_log.contains("infra_state: Connect to k8s orchestrator events."));
}

TEST_F(stream_test, an_unanswered_push_question_waits_once_and_asks_for_a_restart)
{
	load_settings("k8s_state_be_push:\n  timeout: 1\n  enforce: true\n");
	m_fake.script_stream({{}, {}, true});
	auto state = subscribed_state();
	ASSERT_TRUE(feature_manager::instance().enable(K8S_STATE_BE_PUSH, true));
	uint64_t ts = trovi_utils::get_current_time_ns();
	// Nobody answers the question, so this call blocks until the configured timeout expires and
	// then goes on without push. With enforce set, the state also turns unhealthy.
	state->refresh(ts);
	EXPECT_FALSE(state->healthy());
	EXPECT_TRUE(
	    m_log.contains("[K8S_BE_PUSH] Timeout expired while waiting for BE PUSH support"));
	// The stream ends; neither the reset's attempt nor later ones before the interval wait.
	ASSERT_TRUE(pump(*state, ts, [&] { return m_log.contains("Error while receiving"); }));
	// These refreshes span 4 s, well within the 60 s interval, so they neither open a stream nor
	// ask the question again.
	for(int i = 0; i < 5; i++)
	{
		state->refresh(ts + i * c_s);
	}
	// The feature manager is shared by the whole process, so the feature is switched off again for
	// the tests that follow.
	feature_manager::instance().disable(K8S_STATE_BE_PUSH, true);
	EXPECT_EQ(1u, m_log.count("[K8S_BE_PUSH] Waiting to check for BE push support"));
	ASSERT_EQ(1u, streams());
	EXPECT_FALSE(request(0).k8s_state_be_push_enabled());
}

TEST_F(stream_test, an_answer_from_another_thread_enables_push)
{
	m_fake.script_stream({{}, {}, false});
	auto state = subscribed_state();
	// The join puts the answer in place before the refresh that connects, so that refresh has
	// nothing to wait for.
	std::thread([&state] { state->set_be_push_enabled(true); }).join();
	ASSERT_TRUE(feature_manager::instance().enable(K8S_STATE_BE_PUSH, true));
	uint64_t ts = 100 * c_s;
	state->refresh(ts);
	// Support is settled during the refresh: the request still carries true although the feature
	// is disabled before the pumping starts.
	feature_manager::instance().disable(K8S_STATE_BE_PUSH, true);
	ASSERT_TRUE(pump(*state, ts, [&] { return streams() == 1; }));
	EXPECT_TRUE(request(0).k8s_state_be_push_enabled());
	EXPECT_TRUE(state->healthy());
	EXPECT_TRUE(m_log.contains("[K8S_BE_PUSH] Backend has notified it supports BE PUSH"));
	m_fake.release();
}

TEST_F(stream_test, a_reset_that_found_the_lock_busy_runs_before_the_next_stream)
{
	// The fixture's logger writes to the gate for this test.
	Poco::Logger &logger = Poco::Logger::get("tvx_test_capture");
	// The true argument takes an extra reference, so the fixture's channel survives being replaced
	// and can be put back at the end.
	Poco::AutoPtr<Poco::Channel> saved(logger.getChannel(), true);
	Poco::AutoPtr<gate_channel> channel(new gate_channel("Lock and receive hosts metadata"));
	logger.setChannel(channel);

	m_fake.script_stream({{batch_of_pod("old")}, {}, true});
	trovi_clock_scope clock(1000);
	auto state = subscribed_state();
	// This thread stops in its log call inside receive_hosts_metadata and keeps the state's lock
	// busy until the gate opens.
	std::thread holder(
	    [&state]
	    {
		    tavrixproto::orchestrator_events events;
		    *events.add_events() = event(tavrixproto::ADDED, group("host", "h"));
		    state->receive_hosts_metadata(events);
	    });
	// Without this wait the reset below could get the lock first and nothing would be postponed.
	channel->wait_arrival();

	uint64_t ts = 1000 * c_s;
	state->refresh(ts);
	// The condition asks the gate and not m_log, since the logger now writes to the gate.
	ASSERT_TRUE(pump(*state, ts, [&] { return channel->contains("skipping reset"); }));
	EXPECT_TRUE(state->store().has({"k8s_pod", "old"})) << "nothing cleared yet";
	channel->open();
	holder.join();

	// 61 s after the first attempt a new one is due. The postponed reset has to run first, or the
	// old pod would mix with the new listing.
	state->refresh(1061 * c_s);
	EXPECT_FALSE(state->store().has({"k8s_pod", "old"}))
	    << "the new stream starts on an empty graph";
	ASSERT_TRUE(pump(*state, ts, [&] { return streams() == 2; }));
	// The queued host waited out the busy lock and was applied after the reset.
	EXPECT_TRUE(state->queued_host_events().empty());
	EXPECT_TRUE(state->store().has({"host", "h"}));
	logger.setChannel(saved);
}

TEST_F(stream_test, the_readiness_flag_logs_its_changes)
{
	auto state = make();
	state->set_corvell_ready(true);
	// Setting the same value again logs nothing, hence the count of one below.
	state->set_corvell_ready(true);
	state->set_corvell_ready(false);
	EXPECT_EQ(1u, m_log.count("corvell initial list completed"));
	EXPECT_EQ(int(Poco::Message::PRIO_WARNING),
	          m_log.priority_of("corvell has closed k8s resources stream"));
	EXPECT_FALSE(state->corvell_ready());
}

TEST_F(stream_test, a_disabled_perf_print_never_logs)
{
	// The interval of 0 switches the print off, even with 900 s between two refreshes.
	load_settings("infra_state:\n  perf_print_interval: 0\n");
	auto state = make();
	state->refresh(100 * c_s);
	state->refresh(1000 * c_s);
	EXPECT_FALSE(m_log.contains("perf_print: "));

	// The second state is the control: with an interval set, its first refresh already prints. It
	// comes last because both states write to the same log.
	load_settings("infra_state:\n  perf_print_interval: 120\n");
	auto printing = make();
	printing->refresh(1000 * c_s);
	EXPECT_TRUE(m_log.contains("perf_print: "));
}
