/*
 * Checks the capacity scores computed from a program's CPU time, the scheduler's idle time,
 * transaction time and the steal figures of /proc/stat. The fixture fills in these inputs
 * directly, so no switch or flush has to run first. A result is a pair: the score in percent, and
 * the share of it lost to steal time. A value of -1 means that there is no score.
 */
#include "analyzer/delays.h"
#include "records/trovi_delays_info.h"
#include "records/trovi_procinfo.h"
#include "sched_fixture.h"
#include "trovi_exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
using namespace sched_test;

class scores : public sched_fixture
{
protected:
	scores()
	    : m_program(&m_inspector, &m_analyzer, 2), m_scores(m_analyzer, &m_inspector, &m_sched)
	{
		m_program.m_tid = 100;
		m_program.m_pid = 100;
		m_program.init();
		// The process data must exist before its CPU times can be set, one slot for each of the
		// two CPUs.
		m_program.allocate_procinfo_if_not_present();
		m_program.m_procinfo->m_cpu_time_ns = {0, 0};
		m_delays.m_percpu.resize(2);
		trovi_analyzer_test_access(m_analyzer).server_programs() = {100};
	}

	/**
	 * CPU i ran the program for used_ms and was idle for idle_ms of a 1 s
	 * interval, with transaction time on it.
	 */
	void cpu_figures(uint32_t i, uint64_t used_ms, uint64_t idle_ms, uint64_t interval = S)
	{
		m_sched.m_cpus[i].m_interval_ns = interval;
		m_sched.m_cpus[i].m_prev_idle_ns = idle_ms * MS;
		m_program.m_procinfo->m_cpu_time_ns[i] = used_ms * MS;
		// With 0 here the CPU gives no score of its own, as the accept queue test shows.
		m_delays.m_percpu[i].m_server_union_ns = 10 * MS;
	}

	trovi_scores::score_pair score(uint32_t serving_threads)
	{
		return m_scores.get_process_capacity_score(&m_program, &m_delays, serving_threads);
	}

	thread_analyzer_info m_program;
	trovi_delays_info m_delays;
	trovi_scores m_scores;
};

TEST_F(scores, a_quarter_of_one_cpu_is_half_of_what_one_server_may_use)
{
	m_machine.num_cpus = 1;
	// The 750 ms that are neither used nor idle went to others. That would leave 250 ms, but at
	// least half the interval counts as available: 250 / 500 is 50 %.
	cpu_figures(0, 250, 0);
	const trovi_scores::score_pair result = score(1);
	EXPECT_FLOAT_EQ(50, result.first) << "available max(500, 1000 - 750)";
	EXPECT_FLOAT_EQ(0, result.second);
}

TEST_F(scores, transactions_on_more_cpus_than_serving_threads)
{
	cpu_figures(0, 600, 400);
	cpu_figures(1, 700, 300);
	const trovi_scores::score_pair one = score(1);
	EXPECT_FLOAT_EQ(100, one.first) << "60 + 70, capped";
	EXPECT_FLOAT_EQ(0, one.second);
	// With at least as many threads as CPUs the scores 60 and 70 are averaged instead of added.
	const trovi_scores::score_pair three = score(3);
	EXPECT_FLOAT_EQ(65, three.first) << "the average";
	EXPECT_FLOAT_EQ(0, three.second);
	EXPECT_FLOAT_EQ(-1, score(0).first) << "more CPUs than threads, not one thread";
}

TEST_F(scores, a_full_accept_queue_raises_the_score)
{
	m_machine.num_cpus = 1;
	cpu_figures(0, 300, 700);
	m_program.m_procinfo->m_connection_queue_usage_pct = 80;
	EXPECT_FLOAT_EQ(80, score(1).first);
	m_program.m_procinfo->m_connection_queue_usage_pct = 40;
	// 40 is above the CPU score of 30 and still does not raise it, so a queue counts only from
	// some level between 40 and 80.
	EXPECT_FLOAT_EQ(30, score(1).first);

	// Without transaction time the queue alone gives the score.
	m_delays.m_percpu[0].m_server_union_ns = 0;
	m_program.m_procinfo->m_connection_queue_usage_pct = 80;
	const trovi_scores::score_pair queue_only = score(1);
	EXPECT_FLOAT_EQ(80, queue_only.first);
	EXPECT_FLOAT_EQ(-1, queue_only.second);
}

TEST_F(scores, steal_time_takes_its_share)
{
	m_machine.num_cpus = 1;
	cpu_figures(0, 250, 0);
	proc_stat().m_steal = {20};
	const trovi_scores::score_pair result = score(1);
	// A steal of 20 % cuts the 250 ms used to 200 ms, and 200 / 500 gives 40.
	EXPECT_FLOAT_EQ(40, result.first) << "200 of max(500, 400)";
	EXPECT_FLOAT_EQ(20, result.second) << "(50 - 40) / 50";
}

TEST_F(scores, proc_stat_figures_only_where_the_reading_holds_them)
{
	// The last reading holds CPU 0 only; the machine has two.
	proc_stat().m_idle = {40};
	proc_stat().m_steal = {50};
	cpu_figures(0, 600, 0);
	cpu_figures(1, 700, 300);
	const trovi_scores::score_pair result = score(3);
	// CPU 0: 400 ms idle from the reading, score 60, 30 after the steal;
	// CPU 1: idle from the scheduler, score 70, no steal figure.
	EXPECT_FLOAT_EQ(50, result.first);
	// The averages are 65 before and 50 after the steal, a loss of about 23 %.
	EXPECT_FLOAT_EQ((65 - 50) / 65.0f * 100, result.second);
}

TEST_F(scores, a_cpu_the_program_did_not_use_scores_zero)
{
	m_machine.num_cpus = 1;
	cpu_figures(0, 0, 500);
	const trovi_scores::score_pair result = score(1);
	EXPECT_FLOAT_EQ(0, result.first);
	EXPECT_FLOAT_EQ(0, result.second);
	// The loss is relative to the score, so a score of zero would otherwise give 0 / 0.
	EXPECT_FALSE(std::isnan(result.second));
}

TEST_F(scores, a_cpu_without_an_interval_is_left_out)
{
	cpu_figures(0, 600, 400);
	// CPU 1 has used time but an interval of 0. It must not enter the average either, which
	// therefore stays at 60.
	cpu_figures(1, 100, 0, 0);
	const trovi_scores::score_pair result = score(3);
	EXPECT_FLOAT_EQ(60, result.first);
	m_machine.num_cpus = 1;
	cpu_figures(0, 600, 400, 0);
	EXPECT_FLOAT_EQ(-1, score(1).first);
}

TEST_F(scores, no_cpu_time_data_or_cpu_count_gives_no_score)
{
	cpu_figures(0, 600, 400);
	m_program.m_procinfo->m_cpu_time_ns.clear();
	EXPECT_EQ((trovi_scores::score_pair{-1, -1}), score(1));
	// The times are put back so that the next -1 can come only from the CPU count.
	m_program.m_procinfo->m_cpu_time_ns = {600 * MS, 0};
	m_machine.num_cpus = UINT32_MAX;
	EXPECT_EQ((trovi_scores::score_pair{-1, -1}), score(1)) << "a count not known yet";
}

TEST_F(scores, the_whole_system_scores_from_the_server_time)
{
	m_machine.num_cpus = 1;
	m_sched.m_cpus[0].m_interval_ns = S;
	// The program's own CPU times stay 0 here; the 250 ms of server time take their place and give
	// 250 / 500 again.
	m_sched.m_cpus[0].m_prev_server_ns = 250 * MS;
	m_delays.m_percpu[0].m_server_union_ns = 10 * MS;
	EXPECT_FLOAT_EQ(50,
	                m_scores.get_system_capacity_score_bycpu_5(&m_delays, 1, nullptr).first);
}

TEST_F(scores, missing_machine_information_is_an_error)
{
	m_inspector.m_machine_info = nullptr;
	try
	{
		score(1);
		// Reached only if score returns normally; an exception of another type would pass the
		// handler below and fail the test as well.
		FAIL() << "no exception";
	}
	catch(const trovi_exception &e)
	{
		EXPECT_STREQ("no machine information. Scores calculator can't be initialized.",
		             e.what());
	}
}

} // namespace
