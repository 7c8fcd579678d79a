/*
 * Checks how an ordered list of include and exclude patterns decides a name, how the decisions are
 * cached and purged, and when they are logged. Time comes from s_now through an injected platform
 * clock, so a test moves it by assignment instead of sleeping. The fixture resets that clock and
 * the static log flags before each test, make() builds an object on those flags, and decide() runs
 * one call and returns the verdict with both output arguments. Purging and window changes happen
 * inside allow(), so s_now must be set before the call it should affect.
 */
#include "limits/filter_limits.h"
#include "limits/metric_limits.h"
#include "platform/agent_platform.h"

#include "captured_log.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace
{

time_t s_now = 1000000;

// Half a second past s_now: the windows count whole seconds.
uint64_t fake_realtime_ns()
{
	return static_cast<uint64_t>(s_now) * 1000000000ull + 500000000ull;
}

// An empty tag type. It gives these tests their own instantiation of log_flags, so its static
// flags are apart from those of metric_limits.
struct family
{
};
using flags = user_configured_limits::log_flags<family>;

class filter_limits_test : public ::testing::Test
{
protected:
	void SetUp() override
	{
		s_now = 1000000;
		tvagent::agent_platform fake = {};
		fake.realtime_ns = &fake_realtime_ns;
		tvagent::set_agent_platform(&fake);
		// The flags are static and outlive a test. Without this reset, a switch or an open window
		// left by an earlier test would change what the next one logs.
		flags::m_log = false;
		flags::m_enable_log = false;
		flags::m_last = 0;
		flags::m_running = 0;
	}
	void TearDown() override { tvagent::set_agent_platform(nullptr); }

	// Takes the list by value and moves it on, so a caller can pass a braced list or a copy of a
	// table row. The default capacity of 100 is large enough that tests which do not care about
	// caching never fill it.
	static user_configured_limits make(std::vector<user_configured_filter> filters,
	                                   unsigned int capacity = 100, unsigned long expiry = 60)
	{
		return user_configured_limits(std::move(filters), "Tests", flags::m_log,
		                              flags::m_enable_log, flags::m_last, flags::m_running,
		                              capacity, expiry);
	}
};

struct decision
{
	bool allowed;
	std::string filter;
	int pos;
};

decision decide(user_configured_limits &limits, const std::string &name)
{
	// Starting values that allow() has no reason to produce: if they are still there after the
	// call, the outputs were not written. The empty-list test relies on this.
	decision d{false, "untouched", -7};
	d.allowed = limits.allow(name, d.filter, &d.pos, "test");
	return d;
}

} // namespace

TEST_F(filter_limits_test, empty_list_allows_and_touches_nothing)
{
	auto limits = make({});
	const decision d = decide(limits, "anything");
	EXPECT_TRUE(d.allowed);
	EXPECT_EQ("untouched", d.filter);
	EXPECT_EQ(-7, d.pos);
	EXPECT_EQ(0u, limits.cached_entries());
}

TEST_F(filter_limits_test, first_match_decides)
{
	// Positions count from 1, and a name that no pattern matches is allowed with an empty filter
	// and INT_MAX. In the first row "foo.*" at 1 excludes foo.bar before the include at 2 is
	// reached; swapping the two rules allows it. "A*" taking "abc" shows that case is ignored, and
	// the last two rows show that a backslash makes the star literal.
	struct
	{
		std::vector<user_configured_filter> filters;
		const char *name;
		bool allowed;
		const char *filter;
		int pos;
	} cases[] = {
	    {{{"foo.*", false}, {"foo.bar", true}}, "foo.bar", false, "foo.*", 1},
	    {{{"foo.bar", true}, {"foo.*", false}}, "foo.bar", true, "foo.bar", 1},
	    {{{"foo.bar", true}, {"foo.*", false}}, "foo.baz", false, "foo.*", 2},
	    {{{"A*", true}}, "abc", true, "A*", 1},
	    {{{"A*", true}}, "xyz", true, "", INT_MAX},
	    {{{"x", false}, {"*.count", false}}, "DB.Count", false, "*.count", 2},
	    // A star also matches a slash and a leading dot.
	    {{{"a*", false}}, "a/b", false, "a*", 1},
	    {{{"*", false}}, ".hidden", false, "*", 1},
	    {{{"[ab]?", false}}, "bz", false, "[ab]?", 1},
	    {{{"lit\\*", false}}, "lit*", false, "lit\\*", 1},
	    {{{"lit\\*", false}}, "litx", true, "", INT_MAX},
	};
	for(auto &c : cases)
	{
		auto limits = make(c.filters);
		const decision d = decide(limits, c.name);
		EXPECT_EQ(c.allowed, d.allowed) << c.name;
		EXPECT_EQ(c.filter, d.filter) << c.name;
		EXPECT_EQ(c.pos, d.pos) << c.name;
	}
}

TEST_F(filter_limits_test, leading_exclude_all_drops_the_rest)
{
	auto limits = make({{"*", false}, {"a*", true}});
	// Nothing after an exclude-all can ever decide, so the constructor keeps one rule of the two.
	ASSERT_EQ(1u, limits.filters().size());
	for(const char *name : {"abc", "zzz", ""})
	{
		const decision d = decide(limits, name);
		EXPECT_FALSE(d.allowed) << name;
		EXPECT_EQ(1, d.pos);
	}
	// The shortening needs a first rule that is both "*" and an exclude. An include "*" or an
	// empty exclude pattern leaves both rules in place.
	EXPECT_EQ(2u, make({{"*", true}, {"a*", false}}).filters().size());
	EXPECT_EQ(2u, make({{"", false}, {"a*", false}}).filters().size());
	EXPECT_EQ(1u, make({{"*", false}}).filters().size());
}

TEST_F(filter_limits_test, cache_answers_and_keeps_no_match_position)
{
	auto limits = make({{"a*", false}}, 10);
	EXPECT_EQ(INT_MAX, decide(limits, "zz").pos);
	EXPECT_EQ(1u, limits.cached_entries());
	// The second call is answered from the cache, since the entry count was already 1. A cached
	// "no match" must still report the empty filter and INT_MAX, not a position.
	const decision again = decide(limits, "zz");
	EXPECT_TRUE(again.allowed);
	EXPECT_EQ("", again.filter);
	EXPECT_EQ(INT_MAX, again.pos);
	const decision excluded = decide(limits, "ab");
	const decision cached = decide(limits, "ab");
	EXPECT_FALSE(cached.allowed);
	EXPECT_EQ("a*", cached.filter);
	EXPECT_EQ(excluded.pos, cached.pos);
	EXPECT_EQ(2u, limits.cached_entries());
}

TEST_F(filter_limits_test, capacity_zero_never_caches_nor_warns)
{
	captured_log capture;
	// Zero capacity turns caching off rather than meaning a cache that is full at once, so the
	// names are decided by walking the list and no warning appears.
	auto limits = make({{"a*", false}}, 0);
	for(int i = 0; i < 5; ++i)
	{
		EXPECT_FALSE(decide(limits, "a" + std::to_string(i)).allowed);
	}
	EXPECT_EQ(0u, limits.cached_entries());
	EXPECT_FALSE(capture.contains("cache full"));
}

TEST_F(filter_limits_test, full_cache_refuses_new_entries_with_a_warning)
{
	captured_log capture;
	auto limits = make({{"a*", false}}, 3, 60);
	for(const char *name : {"a1", "a2", "a3"})
	{
		decide(limits, name);
	}
	EXPECT_FALSE(capture.contains("cache full"));
	// A full cache affects speed, not the verdict: a4 is still excluded by rule 1. The clock has
	// not moved, so no entry is old enough to make room.
	const decision fourth = decide(limits, "a4");
	EXPECT_FALSE(fourth.allowed);
	EXPECT_EQ(1, fourth.pos);
	EXPECT_EQ(3u, limits.cached_entries());
	EXPECT_TRUE(capture.contains("Metric limit cache full, metric [a4] will not be cached."));
	// Walked again on its next call, and again not cached.
	capture.clear();
	decide(limits, "a4");
	EXPECT_TRUE(capture.contains("Metric limit cache full, metric [a4] will not be cached."));
}

TEST_F(filter_limits_test, purge_drops_entries_unused_for_longer_than_the_expiry)
{
	const time_t start = s_now;
	auto limits = make({{"a*", false}}, 3, 60);
	decide(limits, "a1");
	decide(limits, "a2");
	// Two entries do not exceed the threshold of 2: no pass however old they are.
	s_now = start + 1000;
	decide(limits, "a3");
	EXPECT_EQ(3u, limits.cached_entries());

	// A hit refreshes a1; a2 stays unused.
	decide(limits, "a1");
	s_now = start + 1030;
	decide(limits, "a4");
	EXPECT_EQ(3u, limits.cached_entries()) << "the pass drops only a2, and a4 takes its place";

	// The last pass was at +1030, 61 s ago, so another may run. By now a1 and a3 are 91 s old and
	// a4 is 61 s old, which leaves a5 alone.
	s_now = start + 1091;
	decide(limits, "a5");
	EXPECT_EQ(1u, limits.cached_entries()) << "a1, a3 and a4 are all more than 60 s old";
}

TEST_F(filter_limits_test, purge_passes_are_at_least_the_expiry_apart)
{
	const time_t start = s_now;
	auto limits = make({{"a*", false}}, 3, 60);
	decide(limits, "a1");
	s_now = start + 50;
	decide(limits, "a2");
	decide(limits, "a3");
	// At +61 a1 is 61 s old and goes, while a2 and a3 are 11 s old and stay; a4 fills the free
	// place.
	s_now = start + 61;
	decide(limits, "a4");
	EXPECT_EQ(3u, limits.cached_entries()) << "only a1 was stale at the first pass";

	// a2 and a3 are stale now, but the last pass was only 54 s ago.
	s_now = start + 115;
	decide(limits, "a5");
	EXPECT_EQ(3u, limits.cached_entries());

	// 61 s after the pass at +61 a new one is due. It drops a2 and a3 at 72 s and a4 at 61 s, so
	// a6 is the one entry left.
	s_now = start + 122;
	decide(limits, "a6");
	EXPECT_EQ(1u, limits.cached_entries());
}

TEST_F(filter_limits_test, window_sequence_on_an_injected_clock)
{
	std::atomic<long> last{0};
	std::atomic<long> running{0};
	// With logging disabled the call must not start a window, so the stored time stays 0.
	EXPECT_FALSE(user_configured_limits::_log_targets(false, last, running, 30, 10));
	EXPECT_EQ(0, last.load());

	const time_t start = s_now;
	// A window opens every 30 s and lasts 10 s, its last second included: +10 and +40 answer true,
	// +15 and +41 false. The very first call opens a window but answers false, while the call at
	// +30 reopens one and answers true.
	struct
	{
		long offset;
		bool answer;
	} steps[] = {
	    {0, false}, {5, true},  {10, true}, {15, false}, {29, false},
	    {30, true}, {35, true}, {40, true}, {41, false},
	};
	for(const auto &step : steps)
	{
		s_now = start + step.offset;
		EXPECT_EQ(step.answer,
		          user_configured_limits::_log_targets(true, last, running, 30, 10))
		    << "at +" << step.offset;
	}
	EXPECT_EQ(start + 30, last.load());
	EXPECT_EQ(start + 30, running.load());
}

TEST_F(filter_limits_test, decision_lines_are_logged_only_inside_windows)
{
	captured_log capture;
	flags::m_enable_log = true;
	auto limits = make({{"a*", false}}, 10);
	std::string filter;
	// The call that opens the first window does not log.
	EXPECT_TRUE(limits.allow("some.name", filter, nullptr, "statsd"));
	EXPECT_FALSE(capture.contains("some.name"));
	s_now += 1;
	EXPECT_TRUE(limits.allow("some.name", filter, nullptr, "statsd"));
	// A name without a match is logged as included, with a blank in place of the pattern.
	EXPECT_TRUE(capture.contains("+[statsd] Tests included: some.name (filter: +[ ])"));
	EXPECT_FALSE(limits.allow("abc", filter, nullptr, "statsd"));
	EXPECT_TRUE(capture.contains("-[statsd] Tests excluded: abc (filter: -[a*])"));

	// A position pointer suppresses the line.
	capture.clear();
	int pos = 0;
	limits.allow("abd", filter, &pos, "statsd");
	EXPECT_FALSE(capture.contains("abd"));

	// Outside the window nothing is written.
	s_now += 15;
	limits.allow("abe", filter, nullptr, "statsd");
	EXPECT_FALSE(capture.contains("abe"));
	EXPECT_FALSE(flags::m_log.load());
}

TEST_F(filter_limits_test, static_log_writes_only_when_enabled)
{
	captured_log capture;
	// The first flag is the verdict and the second the switch, so this line is dropped for the
	// switch, not for being an exclusion.
	user_configured_limits::log("n1", "app_check", "Metrics", false, false, "filter: -[x]");
	EXPECT_FALSE(capture.contains("n1"));
	user_configured_limits::log("n2", "app_check", "Metrics", false, true, "pos 3");
	EXPECT_TRUE(capture.contains("-[app_check] Metrics excluded: n2 (pos 3)"));
}
