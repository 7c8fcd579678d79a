// The refresh's idle window: the times at which refresh(ts) would do nothing
// but take ts, which its owner then lets pass without the call.
#include "state_fixture.h"

using namespace tvx_test;

namespace
{

using refresh_schedule_test = state_fixture;

const uint64_t t0 = 1000 * c_s;

tavrixproto::orchestrator_events one_host(const std::string &id)
{
	tavrixproto::orchestrator_events events;
	*events.add_events() = event(tavrixproto::ADDED, group("host", id));
	return events;
}

TEST_F(refresh_schedule_test, a_state_is_refreshed_at_its_first_event)
{
	EXPECT_FALSE(state().schedule().idle(t0));
	EXPECT_FALSE(state().skip_idle_refresh(t0));
	EXPECT_EQ(0u, state().schedule().m_now_ns);
}

// Outside a cluster the delayed removals (congroup_ttl_s, 60 s) come first,
// the perf print (120 s) after them: due once more than the interval passed
// since the last run, and at once for a time before it.
TEST_F(refresh_schedule_test, the_window_is_the_times_no_timer_is_due_at)
{
	struct row
	{
		const char *what;
		uint64_t ts;
		bool idle;
	} rows[] = {
	    {"the refresh's own time", t0, true},
	    {"a nanosecond later", t0 + 1, true},
	    {"the removals' interval", t0 + 60 * c_s, true},
	    {"past the removals' interval", t0 + 60 * c_s + 1, false},
	    {"past the perf print's interval", t0 + 121 * c_s, false},
	    {"a time before the refresh", t0 - 1, false},
	};
	state().refresh(t0);
	for(const row &r : rows)
	{
		EXPECT_EQ(r.idle, state().schedule().idle(r.ts)) << r.what;
	}

	load_settings("congroup_ttl_s: 300\n");
	make_state().refresh(t0);
	EXPECT_TRUE(state().schedule().idle(t0 + 120 * c_s)) << "the perf print's interval";
	EXPECT_FALSE(state().schedule().idle(t0 + 120 * c_s + 1)) << "past the perf print";
}

// With printing off no timer of the print runs; the setting is read as the
// refresh runs, so the window keeps to the timer all the same.
TEST_F(refresh_schedule_test, a_disabled_perf_print_leaves_no_window)
{
	load_settings("infra_state:\n  perf_print_interval: 0\n");
	make_state().refresh(t0);
	EXPECT_FALSE(state().schedule().idle(t0 + 1));
}

TEST_F(refresh_schedule_test, an_idle_event_takes_its_time_as_the_states)
{
	state().refresh(t0);
	ASSERT_TRUE(state().skip_idle_refresh(t0 + 30 * c_s));
	EXPECT_EQ(t0 + 30 * c_s, state().schedule().m_now_ns);
	EXPECT_FALSE(state().skip_idle_refresh(t0 + 61 * c_s));
	EXPECT_EQ(t0 + 30 * c_s, state().schedule().m_now_ns) << "left to the refresh";
}

// A group removed between refreshes is kept a TTL from the latest event's
// time, also when that event let the refresh pass.
TEST_F(refresh_schedule_test, a_removal_between_refreshes_counts_from_the_latest_event)
{
	apply(state(), tavrixproto::ADDED, group("container", "c1"));
	state().refresh(t0);
	ASSERT_TRUE(state().skip_idle_refresh(t0 + 30 * c_s));
	apply(state(), tavrixproto::REMOVED, group("container", "c1"));

	state().refresh(t0 + 61 * c_s);
	EXPECT_TRUE(state().store().has(container)) << "due at 90 s";
	state().refresh(t0 + 122 * c_s);
	EXPECT_FALSE(state().store().has(container));
}

TEST_F(refresh_schedule_test, queued_host_metadata_ends_the_window_until_applied)
{
	state().refresh(t0);
	ASSERT_TRUE(state().schedule().idle(t0 + 1));

	state().receive_hosts_metadata(tavrixproto::orchestrator_events());
	EXPECT_TRUE(state().schedule().idle(t0 + 1)) << "nothing queued";

	state().receive_hosts_metadata(one_host("H"));
	EXPECT_FALSE(state().skip_idle_refresh(t0 + 1));
	state().refresh(t0 + 1);
	EXPECT_TRUE(state().store().has({"host", "H"}));
	EXPECT_TRUE(state().schedule().idle(t0 + 2));
}

} // namespace
