#include "event_source/trovi_event_source.h"
#include "event_source/trovi_handle.h"
#include "features/feature_base.h"
#include "features/feature_manager.h"
#include "log_capture.h"
#include "running_state/running_state.h"
#include "scripted_trovi.h"
#include "time_units.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
using state = trovi_event_source::state;
constexpr uint64_t T0 = 1000 * S;
const char *const MAC = "02:42:ac:11:00:02";
const char *const RESTART = "restarting agent to restore normal operation mode";

// The process-wide manager locks what it switches; tests set a feature
// directly so that each case starts from its own choice.
void set_feature(feature_name name, bool enabled)
{
	auto *feature = const_cast<feature_base *>(feature_manager::instance().get_feature(name));
	ASSERT_NE(feature, nullptr) << name;
	feature->set_unlocked();
	feature->set_enabled(enabled);
}

class mode_switch : public ::testing::Test
{
protected:
	void SetUp() override
	{
		tvagent::running_state::instance().reset_for_test();
		trovi_event_source::reset_restore_announcement_for_test();
		set_feature(DRIVER, true);
		set_feature(FULL_SYSCALLS, true);
	}

	// A source over script that starts in the full mode without opening anything.
	std::unique_ptr<trovi_event_source> make_source(scripted_trovi &script,
	                                                const std::string &mac = MAC)
	{
		auto source = std::make_unique<trovi_event_source>(
		    std::make_unique<trovi_handle>(nullptr), false, std::vector<std::string>(),
		    std::vector<uint16_t>(), UINT64_MAX, mac, false, "", "", "");
		source->replace_trovi(&script);
		source->register_event_listener(m_listener);
		return source;
	}

	// Has the n-th event ask for requested and keeps the answer.
	void request_at(trovi_event_source &source, size_t n, state requested)
	{
		m_listener->m_actions[n] = [this, &source, requested]
		{ m_answers.push_back(source.request_state_change(requested)); };
	}

	static watchdog_runnable::health health(const trovi_event_source &source)
	{
		int64_t since = 0;
		return source.is_healthy(since);
	}

	tvx_test::log_capture m_log;
	recorded_user_events m_user_events;
	std::shared_ptr<action_listener> m_listener = std::make_shared<action_listener>();
	std::vector<bool> m_answers;
};
} // namespace

// After the switch at T0 the minimum of 180 s decides: a request at +100 s
// is dropped, the first in the last two seconds announces the restart and
// is held for one event, one after the minimum restarts the agent.
TEST_F(mode_switch, back_to_full_mode_waits_for_the_minimum_then_restarts)
{
	scripted_trovi script({{MORV_SUCCESS, T0},
	                       {MORV_SUCCESS, T0 + 100 * S},
	                       {MORV_SUCCESS, T0 + 179 * S},
	                       {MORV_SUCCESS, T0 + 179 * S + S / 2},
	                       {MORV_SUCCESS, T0 + 179 * S + S / 2},
	                       {MORV_SUCCESS, T0 + 181 * S},
	                       {MORV_SUCCESS, T0 + 182 * S}});
	std::unique_ptr<trovi_event_source> source = make_source(script);
	request_at(*source, 1, trovi_handle::STATE_NODRIVER);
	request_at(*source, 2, trovi_handle::STATE_FULL);
	request_at(*source, 3, trovi_handle::STATE_FULL);
	request_at(*source, 4, trovi_handle::STATE_FULL); // the held one is still pending
	request_at(*source, 5, trovi_handle::STATE_FULL); // dropped: announced already
	request_at(*source, 6, trovi_handle::STATE_FULL);
	m_listener->m_actions[2] = [&, inner = m_listener->m_actions[2]]
	{
		EXPECT_EQ(source->current_state(), trovi_handle::STATE_NODRIVER);
		inner();
	};

	source->run();

	EXPECT_EQ(m_answers, (std::vector<bool>{true, true, true, false, true, true}));
	EXPECT_EQ(m_listener->m_seen, 6u) << "the restart ends the loop at the sixth event";
	EXPECT_EQ(source->get_last_event_timestamp(), T0 + 181 * S);
	EXPECT_EQ(source->current_state(), trovi_handle::STATE_NODRIVER);
	EXPECT_EQ(health(*source), watchdog_runnable::FATAL_ERROR);
	EXPECT_EQ(m_log.count(std::string("Throwing: ") + RESTART), 1u);
	EXPECT_EQ(m_log.count("All events have been processed."), 0u);
	EXPECT_TRUE(m_log.contains("Switching from 1 to 2"));
	EXPECT_TRUE(m_log.contains("Switching from 2 to 1"));

	const std::string scope = event_scope("host.mac", MAC).get();
	ASSERT_FALSE(scope.empty());
	struct expected
	{
		uint64_t time;
		const char *name;
		const char *description;
	};
	const expected wanted[] = {
	    {T0 / S, "Agent switch to nodriver",
	     "Agent switched to nodriver mode due to high overhead"},
	    {(T0 + 179 * S) / S, "Agent restore full mode",
	     "Agent restarting to restore full operation mode"},
	};
	ASSERT_EQ(m_user_events.events().size(), 2u);
	for(size_t i = 0; i < 2; ++i)
	{
		const recorded_user_events::entry &e = m_user_events.events()[i];
		EXPECT_EQ(e.time, wanted[i].time) << i;
		EXPECT_EQ(e.name, wanted[i].name) << i;
		EXPECT_EQ(e.description, wanted[i].description) << i;
		EXPECT_EQ(e.scope, scope) << i;
		EXPECT_EQ(e.tags,
		          (std::unordered_map<std::string, std::string>{{"source", "agent"}}))
		    << i;
		EXPECT_EQ(e.event_severity, 3u) << i;
		EXPECT_EQ(e.logged_severity, user_event_logger::SEV_EVT_ERROR) << i;
	}
}

// With no switch recorded, the event's absolute time is the elapsed time.
TEST_F(mode_switch, driver_mode_request_without_a_switch_restarts_at_once)
{
	scripted_trovi script({{MORV_SUCCESS, T0}, {MORV_SUCCESS, T0 + S}});
	std::unique_ptr<trovi_event_source> source = make_source(script);
	request_at(*source, 1, trovi_handle::STATE_SIMPLEDRIVER);
	source->run();
	EXPECT_EQ(m_listener->m_seen, 1u);
	EXPECT_EQ(health(*source), watchdog_runnable::FATAL_ERROR);
	EXPECT_TRUE(m_log.contains(std::string("Throwing: ") + RESTART));
	EXPECT_TRUE(m_user_events.events().empty());
}

// A request for the mode in force is cleared by the next event, quietly.
TEST_F(mode_switch, request_for_the_current_mode_is_cleared)
{
	scripted_trovi script({{MORV_SUCCESS, T0}, {MORV_SUCCESS, T0 + S}});
	std::unique_ptr<trovi_event_source> source = make_source(script);
	request_at(*source, 1, trovi_handle::STATE_FULL);
	request_at(*source, 2, trovi_handle::STATE_NODRIVER);
	m_log.clear();
	source->run();
	EXPECT_EQ(m_answers, (std::vector<bool>{true, true}));
	EXPECT_TRUE(m_log.contains("Already running in 1. Nothing to do"));
	EXPECT_EQ(m_log.count("Switching from 1 to 1"), 0u);
	EXPECT_EQ(source->current_state(), trovi_handle::STATE_NODRIVER);
	EXPECT_EQ(m_listener->m_seen, 2u);
	EXPECT_FALSE(m_log.contains("Throwing: "));
}

// An empty MAC address gives an empty scope: warned about, still emitted.
TEST_F(mode_switch, empty_mac_address_still_emits_with_an_empty_scope)
{
	scripted_trovi script({{MORV_SUCCESS, T0}});
	std::unique_ptr<trovi_event_source> source = make_source(script, "");
	request_at(*source, 1, trovi_handle::STATE_NODRIVER);
	source->run();
	ASSERT_EQ(m_user_events.events().size(), 1u);
	EXPECT_EQ(m_user_events.events()[0].name, "Agent switch to nodriver");
	EXPECT_EQ(m_user_events.events()[0].scope, "");
}

// Every request as it meets the pending one and the configuration.
TEST_F(mode_switch, requests_are_refused_by_feature_pending_request_and_range)
{
	struct request_case
	{
		const char *what;
		feature_name disabled; // FEATURE_COUNT: none
		uint32_t first;        // 0: nothing pending before
		uint32_t requested;
		bool accepted;
		bool first_still_pending;
	};
	const request_case cases[] = {
	    {"full mode without full syscalls", FULL_SYSCALLS, 0, 1, false, false},
	    {"simple driver without the driver", DRIVER, 0, 3, false, false},
	    {"full mode without full syscalls keeps the pending one", FULL_SYSCALLS, 2, 1, false,
	     true},
	    {"no-driver mode needs no feature", DRIVER, 0, 2, true, false},
	    {"a second request in a row", FEATURE_COUNT, 2, 3, false, true},
	    {"zero with nothing pending", FEATURE_COUNT, 0, 0, true, false},
	    {"zero with a request pending", FEATURE_COUNT, 2, 0, false, true},
	    {"a value that names no mode", FEATURE_COUNT, 0, 4, false, false},
	    {"the largest value", FEATURE_COUNT, 0, UINT32_MAX, false, false},
	};
	for(const request_case &c : cases)
	{
		set_feature(DRIVER, true);
		set_feature(FULL_SYSCALLS, true);
		scripted_trovi script({});
		std::unique_ptr<trovi_event_source> source = make_source(script);
		if(c.first != 0)
		{
			ASSERT_TRUE(source->request_state_change(static_cast<state>(c.first)))
			    << c.what;
		}
		if(c.disabled != FEATURE_COUNT)
		{
			set_feature(c.disabled, false);
		}
		EXPECT_EQ(source->request_state_change(static_cast<state>(c.requested)), c.accepted)
		    << c.what;
		// Whatever is pending now blocks a fresh no-driver request.
		EXPECT_EQ(source->request_state_change(trovi_handle::STATE_NODRIVER),
		          !c.first_still_pending && !(c.accepted && c.requested != 0))
		    << c.what;
	}
	set_feature(DRIVER, true);
	set_feature(FULL_SYSCALLS, true);
}
