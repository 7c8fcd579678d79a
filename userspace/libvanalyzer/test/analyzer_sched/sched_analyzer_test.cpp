/*
 * Feeds thread switches to the scheduler analyzer by hand and checks how it splits each CPU's time
 * into idle, server, other and unknown nanoseconds. Each update names the thread that leaves the
 * CPU, the time, the CPU and the tid that runs next, so time is charged one switch later than the
 * tid is recorded. A flush then moves the running sums into the m_prev_ figures, clears them and
 * starts the next interval. The last test sends switch records through process_event instead of
 * calling update.
 */
#include "case_names.h"
#include "event/trovi_evt.h"
#include "event_builder.h"
#include "sched_fixture.h"

#include <gtest/gtest.h>

namespace
{
using namespace sched_test;

constexpr uint16_t SWITCH = 152;

class sched_analyzer : public sched_fixture
{
protected:
	// The index is not checked here; the fixture builds two CPUs, so i must be 0 or 1.
	const cpustate2 &cpu(uint32_t i) const { return m_sched.m_cpus[i]; }
};

TEST_F(sched_analyzer, the_first_switch_only_records_time_and_thread)
{
	// With no earlier switch on this CPU there is no start time to subtract, so none of the four
	// sums may grow.
	m_sched.update(nullptr, 10 * S, 0, 42);
	EXPECT_EQ(10 * S, cpu(0).m_switch_ts);
	EXPECT_EQ(10 * S, cpu(0).m_flush_end_ts);
	EXPECT_EQ(42, cpu(0).m_running_tid);
	EXPECT_EQ(0u,
	          cpu(0).m_idle_ns + cpu(0).m_other_ns + cpu(0).m_unknown_ns + cpu(0).m_server_ns);
}

TEST_F(sched_analyzer, time_before_the_current_sample_is_not_accounted)
{
	m_sched.update(nullptr, 7300 * MS, 0, 5);
	// 3200 ms have passed since the last switch, but only the part from 10 s on belongs to this
	// one-second sample, which leaves 500 ms.
	m_sched.update(nullptr, 10500 * MS, 0, 0);
	EXPECT_EQ(500 * MS, cpu(0).m_unknown_ns);
	EXPECT_EQ(10500 * MS, cpu(0).m_switch_ts);
	EXPECT_EQ(0, cpu(0).m_running_tid);
}

TEST_F(sched_analyzer, a_second_switch_at_the_same_time_changes_nothing)
{
	m_sched.update(nullptr, 1 * S, 0, 5);
	m_sched.update(nullptr, 1 * S + 200, 0, 7);
	// No time has passed, so the whole update is dropped, tid 9 included; the 200 ns are those of
	// tid 5.
	m_sched.update(nullptr, 1 * S + 200, 0, 9);
	EXPECT_EQ(7, cpu(0).m_running_tid);
	EXPECT_EQ(200u, cpu(0).m_unknown_ns);
}

TEST_F(sched_analyzer, unknown_threads_split_into_idle_and_unknown_time)
{
	m_sched.update(nullptr, 1 * S, 1, 0);
	m_sched.update(nullptr, 1 * S + 100, 1, 33);
	m_sched.update(nullptr, 1 * S + 400, 1, 0);
	EXPECT_EQ(100u, cpu(1).m_idle_ns) << "tid 0 is the idle task";
	EXPECT_EQ(300u, cpu(1).m_unknown_ns);
}

TEST_F(sched_analyzer, known_threads_are_server_or_other_time)
{
	thread_analyzer_info *server = add_thread(20, thread_analyzer_info::TAF_UNIX_SERVER);
	thread_analyzer_info *other = add_thread(21);
	m_sched.update(nullptr, 1 * S, 1, 20);
	// The server passed here ran from 1 s on and gets the 500 ns; 21 only says who runs next.
	m_sched.update(server, 1 * S + 500, 1, 21);
	m_sched.update(other, 1 * S + 800, 1, 20);
	EXPECT_EQ(500u, cpu(1).m_server_ns);
	EXPECT_EQ(300u, cpu(1).m_other_ns);
	// Thread times are indexed by CPU, so the time lands in slot 1 and slot 0 stays zero.
	EXPECT_EQ((std::vector<uint64_t>{0, 500}), server->m_cpu_time_ns);
	EXPECT_EQ((std::vector<uint64_t>{0, 300}), other->m_cpu_time_ns);
}

class sched_cpu_outside : public sched_analyzer, public ::testing::WithParamInterface<int16_t>
{
};

TEST_P(sched_cpu_outside, the_table_is_ignored)
{
	const int16_t bad = GetParam();
	m_sched.update(nullptr, 1 * S, bad, 5);
	// A second switch is needed because a first one would charge no time even on a valid CPU.
	m_sched.update(nullptr, 2 * S, bad, 6);
	ASSERT_EQ(2u, m_sched.m_cpus.size());
	for(const cpustate2 &state : m_sched.m_cpus)
	{
		EXPECT_EQ(0u, state.m_switch_ts);
		EXPECT_EQ(0u, state.m_unknown_ns);
	}
}

// One value below the table, the first index past its two entries, and one far beyond.
INSTANTIATE_TEST_SUITE_P(cpus, sched_cpu_outside, ::testing::Values(-1, 2, 300),
                         tvx_test::value_name{"cpu"});

TEST_F(sched_analyzer, a_sample_duration_of_zero_divides_nothing)
{
	// Before the capture starts the sample duration is still 0.
	trovi_sched_analyzer2 fresh(m_analyzer, &m_inspector, 2);
	fresh.update(nullptr, 1 * S, 0, 5);
	fresh.update(nullptr, 3 * S, 0, 0);
	EXPECT_EQ(3 * S, fresh.m_cpus[0].m_switch_ts);
	EXPECT_EQ(0u, fresh.m_cpus[0].m_unknown_ns);
}

TEST_F(sched_analyzer, flush_closes_the_interval_of_every_cpu_that_switched)
{
	add_thread(42, thread_analyzer_info::TAF_LOCAL_IPV4_SERVER);
	m_sched.update(nullptr, 10 * S, 0, 0);
	m_sched.update(nullptr, 10 * S + 300 * MS, 0, 42);
	// The interval ends 1 ns before the flush time, so tid 42 gets 700 ms - 1 and the whole
	// interval is 1 s - 1.
	m_sched.flush(nullptr, 11 * S, false, analyzer_emitter::FLUSH_NORMAL);

	EXPECT_EQ(300 * MS, cpu(0).m_prev_idle_ns);
	EXPECT_EQ(700 * MS - 1, cpu(0).m_prev_server_ns) << "the running thread is looked up";
	EXPECT_EQ(0u, cpu(0).m_idle_ns + cpu(0).m_server_ns);
	EXPECT_EQ(1 * S - 1, cpu(0).m_interval_ns);
	EXPECT_EQ(11 * S - 1, cpu(0).m_flush_end_ts);
	EXPECT_EQ(11 * S, cpu(0).m_switch_ts);
	EXPECT_EQ(11 * S, cpu(0).m_flush_ts);
	EXPECT_EQ(42, cpu(0).m_running_tid);
	EXPECT_EQ(0u, cpu(1).m_flush_ts) << "a CPU without switches stays out";
	EXPECT_TRUE(m_log.contains("CPU 0 srv:699999999 o:0 u:0 i:300000000(c:0.000000"));
	EXPECT_FALSE(m_log.contains("CPU 1 "));

	// The next interval: the known thread keeps running on.
	m_sched.update(nullptr, 11 * S + 100 * MS, 0, 0);
	EXPECT_EQ(0u, cpu(0).m_server_ns) << "no thread passed: unknown time of tid 42";
	EXPECT_EQ(100 * MS, cpu(0).m_unknown_ns);
}

TEST_F(sched_analyzer, a_flush_that_emits_nothing_logs_nothing)
{
	proc_stat().m_loads = {12.5};
	m_sched.update(nullptr, 10 * S, 0, 0);
	// The interval is closed without a log line; the normal flush one second later writes one with
	// the load set above.
	m_sched.flush(nullptr, 11 * S, false, analyzer_emitter::FLUSH_FORCED_NO_EMIT);
	EXPECT_FALSE(m_log.contains("CPU 0 srv:"));
	m_sched.flush(nullptr, 12 * S, false, analyzer_emitter::FLUSH_NORMAL);
	EXPECT_TRUE(m_log.contains("(c:12.500000 i:0.000000 s:0.000000)"));
}

TEST_F(sched_analyzer, switch_events_are_read_with_their_cpu_and_next_thread)
{
	trovi_evt evt(&m_inspector);
	built_event first = build_event(SWITCH, 5 * S, 30, 1, int64_t(31));
	evt.bind(first.header(), first.m_cpu, 1);
	m_sched.process_event(&evt);
	EXPECT_EQ(31, cpu(1).m_running_tid);
	EXPECT_EQ(5 * S, cpu(1).m_switch_ts);

	// A short record has no next thread: nothing is read or changed.
	built_event short_one = build_event(SWITCH, 6 * S, 31, 1);
	evt.bind(short_one.header(), short_one.m_cpu, 2);
	m_sched.process_event(&evt);
	EXPECT_EQ(5 * S, cpu(1).m_switch_ts);
}

} // namespace
