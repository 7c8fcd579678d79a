/*
 * Checks how a trovi_analyzer writes its memory report, times the start of its baseliner and keeps
 * its metrics directory. The fixture builds the analyzer on an inspector and reaches its internal
 * state through m_access. The baseline tests call start_baseline_calculation first, then pass
 * emit_baseline events of chosen times and read the disable time and the internal counters to see
 * what each call did.
 */
#include "event_builder.h"
#include "internal_metrics/internal_metrics.h"
#include "security/baseliner.h"
#include "tracing/tracer_emitter.h"
#include "trovi_analyzer_test_access.h"
#include "trovi_nodriver_inspector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
constexpr uint64_t S = 1000000000ull;

class analyzer_auxiliary_test : public testing::Test
{
protected:
	analyzer_auxiliary_test() : m_analyzer(m_inspector.get()), m_access(m_analyzer)
	{
		m_access.internals() = std::make_shared<internal_metrics>();
	}

	/** An event of the given time. */
	trovi_evt &at(uint64_t ts)
	{
		// m_evt is bound to the header inside m_record, so the record is a member that outlives
		// the call. Each call overwrites both, and a reference from an earlier call then shows the
		// new time.
		m_record = build_event(1, ts, 1, 0);
		m_evt.bind(m_record.header(), 0, 1);
		return m_evt;
	}

	// The baseliner reads the capture's counters when it starts.
	trovi_nodriver_inspector m_inspector;
	trovi_analyzer m_analyzer;
	trovi_analyzer_test_access m_access;
	built_event m_record;
	trovi_evt m_evt;
	tracer_emitter m_span{"test"};
};

TEST_F(analyzer_auxiliary_test, a_report_without_threads_has_27_lines)
{
	std::vector<char> buffer(4096);
	const int32_t n = m_analyzer.generate_memory_report(buffer.data(), buffer.size(), false);
	const std::string text(buffer.data());
	ASSERT_EQ(static_cast<int32_t>(text.size()), n);
	EXPECT_EQ(27, std::count(text.begin(), text.end(), '\n'));
	EXPECT_EQ(0u, text.find("threads: 0\nconnections: 0\nFDs: 0\n")) << text;
}

TEST_F(analyzer_auxiliary_test, a_report_that_does_not_fit_fails_inside_the_buffer)
{
	std::vector<char> buffer(64, '#');
	// The analyzer is told of 40 bytes while the vector has 64, so bytes 40 to 63 would show a
	// write past the limit.
	EXPECT_EQ(-1, m_analyzer.generate_memory_report(buffer.data(), 40, false));
	EXPECT_TRUE(
	    std::all_of(buffer.begin() + 40, buffer.end(), [](char c) { return c == '#'; }));
}

TEST_F(analyzer_auxiliary_test, the_first_due_baseline_call_only_starts_the_clock)
{
	trovi_baseliner &baseliner = *m_analyzer.get_baseliner();
	baseliner.start_baseline_calculation();
	ASSERT_TRUE(baseliner.is_baseline_runtime_enabled());
	const uint64_t t0 = 1000000 * S;
	m_access.baseline().emit_baseline(&at(t0), false, m_span);
	EXPECT_EQ(t0, m_access.baseliner_disable_time());
	EXPECT_EQ(0, m_access.internals()->get_counter("tvagent.secure_profiling.emit.ms"));

	// Not yet 900 s later: nothing changes.
	m_access.baseline().emit_baseline(&at(t0 + 900 * S), false, m_span);
	EXPECT_EQ(t0, m_access.baseliner_disable_time());
	// The pause must be exceeded: exactly 900 s leaves the clock at t0, and one nanosecond more
	// moves it and counts one enabled baseliner.
	m_access.baseline().emit_baseline(&at(t0 + 900 * S + 1), false, m_span);
	EXPECT_EQ(t0 + 900 * S + 1, m_access.baseliner_disable_time());
	EXPECT_EQ(1, m_access.internals()->get_counter(
	                 "tvagent.secure_profiling.baseliner_runtime_enabled"));
}

TEST_F(analyzer_auxiliary_test,
       a_high_sampling_ratio_keeps_the_baseliner_off_and_restarts_the_pause)
{
	trovi_baseliner &baseliner = *m_analyzer.get_baseliner();
	baseliner.start_baseline_calculation();
	baseliner.disable_baseline_calculation();
	ASSERT_TRUE(baseliner.is_baseline_runtime_start_init());
	ASSERT_FALSE(baseliner.is_baseline_runtime_enabled());
	m_analyzer.set_sampling_ratio(8);
	const uint64_t t0 = 1000000 * S;
	for(uint64_t step = 0; step < 3; step++)
	{
		// Steps of 2000 s exceed the 900 s pause, so the second and third calls are due. With the
		// ratio at 8 they still move the disable time, to 1002000 s and 1004000 s, without
		// enabling the baseliner.
		const uint64_t ts = t0 + step * 2000 * S;
		m_access.baseline().emit_baseline(&at(ts), false, m_span);
		EXPECT_EQ(ts, m_access.baseliner_disable_time());
		EXPECT_FALSE(baseliner.is_baseline_runtime_enabled());
	}
	EXPECT_EQ(0, m_access.internals()->get_counter(
	                 "tvagent.secure_profiling.baseliner_runtime_enabled"));
}

TEST_F(analyzer_auxiliary_test, the_metrics_directory_is_kept_as_given)
{
	m_analyzer.set_metrics_dir("/var/tmp/samples");
	EXPECT_EQ("/var/tmp/samples", m_analyzer.get_metrics_dir());
}
} // namespace
