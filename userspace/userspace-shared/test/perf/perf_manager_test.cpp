/*
 * Replaces the agent's clocks with scripted ones so that sampling, durations and printed text can
 * be checked to the nanosecond. A test puts times into the shared static list, and each monotonic
 * read takes the next one, so a sampled start and stop use up two entries. A new list needs the
 * index set back to 0 before the next start or stop, unless nothing has read the clock yet. The
 * managers pass names to tracers, whose counters are then read directly or as text and JSON. The
 * last test trims strings and needs no clock.
 */
#include "perf/clocks.h"
#include "perf/perf_manager.h"
#include "platform/agent_platform.h"
#include "string_utils/string_utils.h"

#include "captured_log.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace
{
/** A monotonic clock that returns the times a test queues, then stays at the last. */
class scripted_clock : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// The statics outlive each fixture object, so times left by the previous test must go
		// before the new clock is installed.
		s_times.clear();
		s_next = 0;
		tvagent::agent_platform fake = {};
		// The table holds plain function pointers and only a lambda without captures converts to
		// one, which is why the times and the index are static.
		fake.monotonic_ns = []() -> uint64_t
		{
			// Reads past the end repeat the last time: {500} gives 500 for each read. The empty
			// case needs its own branch, because size() - 1 would wrap to a huge index.
			const uint64_t t =
			    s_times.empty() ? 0 : s_times[std::min(s_next, s_times.size() - 1)];
			// Counts reads past the end too, so a test can tell how often the clock was read.
			++s_next;
			return t;
		};
		fake.realtime_ns = []() -> uint64_t { return 1700000123456789ull; };
		tvagent::set_agent_platform(&fake);
	}
	void TearDown() override { tvagent::set_agent_platform(nullptr); }

	static std::vector<uint64_t> s_times;
	static size_t s_next;
	captured_log m_log;
};
std::vector<uint64_t> scripted_clock::s_times;
size_t scripted_clock::s_next;

const uint64_t U64_MAX = std::numeric_limits<uint64_t>::max();
} // namespace

TEST_F(scripted_clock, every_nth_pair_is_timed_and_every_pair_counted)
{
	struct case_t
	{
		uint32_t n;
		int pairs;
		uint64_t count;
	};
	// n = 0 would divide by zero: it samples every call.
	const case_t cases[] = {{4, 10, 3}, {1, 5, 5}, {0, 5, 5}, {3, 2, 1}, {7, 0, 0}};
	// The expected count is pairs / n rounded up: 10 pairs at n = 4 give 3 samples, and 2 pairs at
	// n = 3 still give 1.
	for(const case_t &c : cases)
	{
		perf_tracer tracer("t", c.n);
		s_times.clear();
		s_next = 0;
		// Each sampled pair reads start, then stop: durations 10, 20, 30, ...
		for(uint64_t i = 0; i < 20; ++i)
		{
			// For i = 2 the two times are 2000 and 2030, a duration of 30. Twenty pairs are more
			// than the five samples the largest case takes.
			s_times.push_back(1000 * i);
			s_times.push_back(1000 * i + 10 * (i + 1));
		}
		for(int i = 0; i < c.pairs; ++i)
		{
			tracer.start();
			tracer.stop();
		}
		EXPECT_EQ(tracer.counter().count(), c.count) << c.n;
		EXPECT_EQ(tracer.calls(), static_cast<uint64_t>(c.pairs)) << c.n;
		uint64_t total = 0;
		for(uint64_t i = 0; i < c.count; ++i)
		{
			total += 10 * (i + 1);
		}
		EXPECT_EQ(tracer.counter().total(), total) << c.n;
		EXPECT_EQ(tracer.counter().max(), c.count == 0 ? 0 : 10 * c.count) << c.n;
		// Without a sample the minimum keeps its starting value, the largest uint64_t, so that any
		// first duration is lower.
		EXPECT_EQ(tracer.counter().min(), c.count == 0 ? U64_MAX : 10) << c.n;
		EXPECT_EQ(s_next, 2 * c.count) << "unsampled calls read no clock";
	}
}

TEST_F(scripted_clock, stop_without_start_measures_from_the_previous_start)
{
	perf_tracer tracer("t", 1);
	s_times = {500};
	tracer.stop();
	EXPECT_EQ(tracer.counter().total(), 500u) << "from 0 on the first call";
	s_times = {700, 900};
	s_next = 0;
	tracer.start();
	tracer.stop();
	s_times = {1000};
	s_next = 0;
	tracer.stop();
	// 500 from 0, 200 from 700 to 900, then 300 from the start at 700 again.
	EXPECT_EQ(tracer.counter().total(), 1000u);
	EXPECT_EQ(tracer.counter().min(), 200u);
	EXPECT_EQ(tracer.counter().count(), 3u);
}

TEST_F(scripted_clock, text_and_json_of_a_sampled_and_an_unsampled_tracer)
{
	perf_manager manager(4);
	// At a period of 4, eight pairs give two samples, which use these four times: 100 - 0 = 100
	// and 700 - 500 = 200.
	s_times = {0, 100, 500, 700};
	for(int i = 0; i < 8; ++i)
	{
		manager.start("refresh");
		manager.stop("refresh");
	}
	// Asking for a tracer creates it, so "idle" is listed although it was never started.
	manager.get_tracer("idle");

	EXPECT_EQ(manager.to_string("refresh"),
	          "name: refresh, count: 2, total: 300ns, mean: 150ns, max: 200ns, min: 100ns, "
	          "pop_size: 8");
	EXPECT_EQ(manager.to_string("idle"),
	          "name: idle, count: 0, total: 0ns, max: 0ns, min: 18446744073709551615ns, "
	          "pop_size: 0");
	// Tracers are listed by name, not by age: "idle" was created last and comes first. The newline
	// only separates, so none follows the last entry.
	EXPECT_EQ(manager.to_string(),
	          manager.to_string("idle") + "\n" + manager.to_string("refresh"));

	const Json::Value refresh = manager.to_json("refresh");
	EXPECT_EQ(refresh["name"].asString(), "refresh");
	EXPECT_EQ(refresh["unit"].asString(), "ns");
	EXPECT_EQ(refresh["count"].asUInt64(), 2u);
	EXPECT_EQ(refresh["total"].asUInt64(), 300u);
	EXPECT_DOUBLE_EQ(refresh["mean"].asDouble(), 150.0);
	EXPECT_EQ(refresh["max"].asUInt64(), 200u);
	EXPECT_EQ(refresh["min"].asUInt64(), 100u);
	EXPECT_EQ(refresh["pop_size"].asUInt64(), 8u);
	const Json::Value idle = manager.to_json("idle");
	EXPECT_FALSE(idle.isMember("mean"));
	EXPECT_EQ(idle["min"].asUInt64(), U64_MAX);

	const Json::Value all = manager.to_json();
	ASSERT_TRUE(all.isArray());
	ASSERT_EQ(all.size(), 2u);
	EXPECT_EQ(all[0]["name"].asString(), "idle");
	EXPECT_EQ(all[1], refresh);
}

TEST_F(scripted_clock, mean_prints_six_significant_digits)
{
	perf_tracer tracer("t", 1);
	// Durations 1, 1 and 2 add up to 4, and 4 / 3 prints as 1.33333.
	s_times = {0, 1, 0, 1, 0, 2};
	for(int i = 0; i < 3; ++i)
	{
		tracer.start();
		tracer.stop();
	}
	EXPECT_NE(tracer.to_string().find("mean: 1.33333ns, "), std::string::npos)
	    << tracer.to_string();
}

TEST_F(scripted_clock, compact_json_has_no_blank_or_newline)
{
	perf_manager empty(4);
	EXPECT_EQ(empty.to_json_string(), "null");
	EXPECT_TRUE(empty.to_json().isNull());
	EXPECT_EQ(empty.to_string(), "");

	perf_manager manager(1);
	s_times = {10, 30};
	manager.start("state build");
	manager.stop("state build");
	const std::string text = manager.to_json_string();
	EXPECT_EQ(text.find_first_of(" \t"), std::string::npos);
	EXPECT_EQ(text.find('\n'), std::string::npos);
	// Blanks inside values go as well: the tracer "state build" appears as "statebuild".
	EXPECT_EQ(text, "[{\"count\":1,\"max\":20,\"mean\":20.0,\"min\":20,\"name\":\"statebuild\","
	                "\"pop_size\":1,\"total\":20,\"unit\":\"ns\"}]");
}

TEST_F(scripted_clock, unknown_tracer_is_reported_and_not_created)
{
	perf_manager manager(4);
	EXPECT_TRUE(manager.to_json("absent").isNull());
	EXPECT_EQ(manager.to_string("absent"), "");
	// One line from to_json and one from to_string.
	EXPECT_EQ(m_log.count("No perf_tracer called absent"), 2u);
	EXPECT_EQ(m_log.priority_of("No perf_tracer called absent"), Poco::Message::PRIO_ERROR);
	EXPECT_TRUE(manager.to_json().isNull());
}

TEST_F(scripted_clock, scoped_guard_times_its_scope_and_tracer_references_stay_valid)
{
	perf_manager manager(1);
	// The reference is taken before four more tracers are added, so the manager's storage must not
	// move its elements when it grows.
	perf_tracer &first = manager.get_tracer("a");
	s_times = {100, 350};
	{
		scoped_perf_tracer guard = manager.start_scoped("a");
		for(const char *other : {"b", "c", "d", "e"})
		{
			manager.get_tracer(other);
		}
	}
	EXPECT_EQ(&manager.get_tracer("a"), &first);
	EXPECT_EQ(first.counter().total(), 250u);
	EXPECT_EQ(first.calls(), 1u);
}

TEST_F(scripted_clock, wall_clock_in_microseconds_and_whole_seconds)
{
	// The scripted time ends in 456789 ns; the last 789 are cut off, not rounded.
	EXPECT_EQ(wall_time::nanoseconds(), 1700000123456000ull);
	EXPECT_EQ(wall_time::seconds(), 1700000u);
}

TEST(string_utils_trim, removes_white_space_at_both_ends_only)
{
	struct case_t
	{
		const char *in;
		const char *out;
	};
	const case_t cases[] = {{" \t\n two words \n\t ", "two words"},
	                        {"   ", ""},
	                        {"", ""},
	                        {"x", "x"},
	                        {"\va b\f", "a b"}};
	for(const case_t &c : cases)
	{
		std::string s = c.in;
		string_utils::trim(s);
		EXPECT_EQ(s, c.out) << '"' << c.in << '"';
	}
}
