/*
 * Drives the analyzer's flush() directly with chosen times and checks where the interval
 * boundaries land, which samples reach the queue and what they carry. Two times are at work: the
 * time passed to flush() moves the boundaries, while test_clock::s_now, which stands still unless
 * a test moves it, governs the limits on warnings and proc scans. A first flush on a fresh
 * analyzer places the boundaries without a sample, so many tests begin with one. The queue holds
 * two messages and queued() empties it, so a test reads it once, after its flushes.
 */
#include "analyzer_fixture.h"

#include "case_names.h"
#include "discovery/bypass_handler.h"
#include "discovery/prom_emitter.h"
#include "discovery/prom_stats.h"
#include "discovery/promreap_manager.h"
#include "discovery/scrape_mgr.h"
#include "prom_helper.h"
#include "records/analyzer_emitter.h"
#include "setting_scope.h"

namespace
{
using analyzer_emitter::FLUSH_FORCED;
using analyzer_emitter::FLUSH_FORCED_NO_EMIT;
using analyzer_emitter::FLUSH_NONE;
using analyzer_emitter::FLUSH_NORMAL;

// No process or event is added before open(), so the capture file holds just the filler event that
// write_file() supplies. Until that event is read or flush() is called, the next boundary is 0.
class flush_test : public analyzer_fixture
{
protected:
	void SetUp() override { open(); }
	trovi_analyzer_test_access &a() { return *m_access; }
};

TEST_F(flush_test, first_call_only_places_the_boundaries)
{
	// The time is rounded down to a whole interval: 12.3 s gives a previous boundary of 12 s and a
	// next one of 13 s.
	m_analyzer->flush(nullptr, T0 + 12300 * MS, false, FLUSH_NORMAL);
	EXPECT_EQ(a().prev_flush_ns(), T0 + 12 * S);
	EXPECT_EQ(a().next_flush_ns(), T0 + 13 * S);
	EXPECT_TRUE(queued().empty());
}

TEST_F(flush_test, ratio_four_emits_quarter_second_intervals)
{
	a().sampling_ratio() = 4;
	// At ratio 4 an interval lasts 250 ms. Setting both boundaries by hand skips the placing call,
	// so this one flush already emits. The 13.7 s event closes the interval that ended at 13.5 s,
	// the sample's timestamp, and the next boundary becomes 13.75 s. The message's m_ts is cut to
	// the whole second, 13 s.
	a().prev_flush_ns() = T0 + 13250 * MS;
	a().next_flush_ns() = T0 + 13500 * MS;
	m_analyzer->flush(nullptr, T0 + 13700 * MS, false, FLUSH_NORMAL);
	EXPECT_EQ(a().next_flush_ns(), T0 + 13750 * MS);
	auto messages = queued();
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_EQ(messages[0]->m_metrics->timestamp_ns(), T0 + 13500 * MS);
	EXPECT_EQ(messages[0]->m_ts, T0 + 13 * S);
	EXPECT_EQ(messages[0]->m_sampling_ratio, 4u);
}

TEST_F(flush_test, a_late_event_emits_one_interval)
{
	m_analyzer->flush(nullptr, T0 + 12 * S, false, FLUSH_NORMAL);
	// Five boundaries have gone by since 13 s, yet the gap is not filled with a sample for each:
	// one message stamped 18 s comes out and the boundaries go on from there.
	m_analyzer->flush(nullptr, T0 + 18 * S, false, FLUSH_NORMAL);
	auto messages = queued();
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_EQ(messages[0]->m_metrics->timestamp_ns(), T0 + 18 * S);
	EXPECT_EQ(a().next_flush_ns(), T0 + 19 * S);
}

TEST_F(flush_test, forced_flush_before_the_boundary_emits_one_sample)
{
	m_analyzer->flush(nullptr, T0 + 12 * S, false, FLUSH_NORMAL);
	m_analyzer->flush(nullptr, T0 + 12400 * MS, false, FLUSH_FORCED);
	EXPECT_EQ(queued().size(), 1u);
}

TEST_F(flush_test, forced_flush_without_emission_queues_nothing_and_keeps_the_ratio)
{
	m_analyzer->flush(nullptr, T0 + 12 * S, false, FLUSH_NORMAL);
	// A pending ratio and a high CPU load are planted so that a flush which wrongly evaluated the
	// load would show: the ratio must stay 8 and the count of seconds above must stay 0.
	a().new_sampling_ratio() = 8;
	a().my_cpuload() = 90;
	m_analyzer->flush(nullptr, T0 + 12400 * MS, false, FLUSH_FORCED_NO_EMIT);
	EXPECT_TRUE(queued().empty());
	EXPECT_EQ(a().new_sampling_ratio(), 8u);
	EXPECT_EQ(a().seconds_above(), 0u);
}

TEST_F(flush_test, flush_none_changes_nothing)
{
	m_analyzer->flush(nullptr, T0 + 12 * S, false, FLUSH_NONE);
	EXPECT_EQ(a().next_flush_ns(), 0u);
	EXPECT_TRUE(queued().empty());
}

TEST_F(flush_test, two_messages_of_one_second_queue_the_first_only)
{
	trovi_evt *evt = next_event();
	ASSERT_NE(evt, nullptr);
	m_analyzer->flush(evt, T0 + 20 * S, false, FLUSH_NORMAL);
	// Both forced flushes fall in second 20, and a second already queued takes no further message.
	// The queue has room for two, so the single message is not the result of a full queue.
	m_analyzer->flush(evt, T0 + 20100 * MS, false, FLUSH_FORCED);
	m_analyzer->flush(evt, T0 + 20200 * MS, false, FLUSH_FORCED);
	EXPECT_EQ(queued().size(), 1u);
}

TEST_F(flush_test, live_flushes_200_ms_apart_skip_the_proc_scan)
{
	m_inspector->m_mode = MORV_MODE_LIVE;
	m_analyzer->flush(nullptr, T0 + 30 * S, false, FLUSH_NORMAL);
	m_analyzer->flush(nullptr, T0 + 31 * S, false, FLUSH_NORMAL);
	// Samples are a second apart by event time, but the wall clock moves just 200 ms between the
	// last two. The logged 200000000 is that wall-clock gap in nanoseconds.
	test_clock::s_now += 200 * MS;
	m_analyzer->flush(nullptr, T0 + 32 * S, false, FLUSH_NORMAL);
	EXPECT_TRUE(m_log.contains("sample emission too fast (200000000), skipping scanning proc"));
}

TEST_F(flush_test, a_full_queue_drops_samples_with_one_warning_a_minute)
{
	m_analyzer->flush(nullptr, T0 + 40 * S, false, FLUSH_NORMAL);
	// Four samples meet a queue of two: those of 41 s and 42 s fill it, those of 43 s and 44 s are
	// dropped. The wall clock has not moved, so both drops share one warning. After 61 s the drop
	// at 45 s may warn again.
	for(uint64_t s = 41; s <= 44; ++s)
	{
		m_analyzer->flush(nullptr, T0 + s * S, false, FLUSH_NORMAL);
	}
	EXPECT_EQ(m_log.count("flush queue full, sample of"), 1u);
	test_clock::s_now += 61 * S;
	m_analyzer->flush(nullptr, T0 + 45 * S, false, FLUSH_NORMAL);
	EXPECT_EQ(m_log.count("flush queue full, sample of"), 2u);
	EXPECT_EQ(queued().size(), 2u);
}

// An unknown score is -1: it is reported as 0, as a program's negative score.
TEST_F(flush_test, a_host_without_capacity_scores_reports_them_as_zero)
{
	m_analyzer->flush(nullptr, T0 + 12 * S, false, FLUSH_NORMAL);
	m_analyzer->flush(nullptr, T0 + 13 * S, false, FLUSH_NORMAL);
	auto messages = queued();
	ASSERT_EQ(messages.size(), 1u);
	const auto &counters = messages[0]->m_metrics->hostinfo().resource_counters();
	EXPECT_EQ(counters.capacity_score(), 0u);
	EXPECT_EQ(counters.stolen_capacity_score(), 0u);
}

TEST_F(flush_test, host_prometheus_counters_follow_the_scrape_client)
{
	m_analyzer->flush(nullptr, T0 + 12 * S, false, FLUSH_NORMAL);
	m_analyzer->flush(nullptr, T0 + 13 * S, false, FLUSH_NORMAL);
	{
		// The setting is overridden for this block alone, so the 13 s sample is built with the
		// scrape client expected and the 14 s sample with it switched off.
		setting_scope<bool> no_promreap("use_promreap", "", false);
		m_analyzer->flush(nullptr, T0 + 14 * S, false, FLUSH_NORMAL);
	}
	auto messages = queued();
	ASSERT_EQ(messages.size(), 2u);
	// Without a client nothing says whether the counters belong in this sample.
	EXPECT_FALSE(messages[0]->m_metrics->hostinfo().resource_counters().has_prometheus_sent());
	EXPECT_TRUE(messages[1]->m_metrics->hostinfo().resource_counters().has_prometheus_sent());
	EXPECT_FALSE(m_log.contains("Prometheus timeseries statistics"));
}

class flush_with_scrape_client_test : public analyzer_fixture
{
protected:
	void SetUp() override
	{
		// The client must exist before open(), which passes m_prom to the analyzer's constructor;
		// set later, it would not reach the analyzer.
		m_prom = std::make_shared<promreap>(nullptr, promreap_conf(), false, nullptr,
		                                    nullptr, nullptr);
		open();
	}
};

TEST_F(flush_with_scrape_client_test, counters_are_emitted_and_the_summary_logged_per_interval)
{
	m_analyzer->flush(nullptr, T0 + 12 * S, false, FLUSH_NORMAL);
	m_analyzer->flush(nullptr, T0 + 13 * S, false, FLUSH_NORMAL);
	m_analyzer->flush(nullptr, T0 + 14 * S, false, FLUSH_NORMAL);
	auto messages = queued();
	ASSERT_EQ(messages.size(), 2u);
	for(const auto &message : messages)
	{
		EXPECT_TRUE(
		    message->m_metrics->hostinfo().resource_counters().has_prometheus_sent());
	}
	// The summary's own period (60 s by default) has not passed between the two.
	EXPECT_EQ(m_log.count("Prometheus timeseries statistics, 0 endpoints"), 1u);
}

class flush_with_scrape_manager_test : public analyzer_fixture
{
protected:
	void SetUp() override
	{
		promreap_conf conf;
		// The emitter and the scrape manager share this queue, and the statistics object is made
		// before them because the emitter and the bypass handler both take it.
		auto queue = std::make_shared<prom_emitter::result_queue>(10);
		m_prom_manager = std::make_shared<promreap_manager>();
		m_prom_manager->m_prom_stats = std::make_shared<prom_stats>(conf);
		m_prom_manager->m_prom_emitter = std::make_shared<prom_emitter>(
		    conf, [] { return 1; }, queue, m_prom_manager->m_prom_stats);
		m_prom_manager->m_scrape_mgr = std::make_shared<scrape_mgr>(
		    nullptr, conf, queue,
		    std::make_shared<bypass_handler>(conf, m_prom_manager->m_prom_stats));
		open();
	}
};

TEST_F(flush_with_scrape_manager_test,
       the_manager_gives_the_counters_the_over_limit_flag_and_the_summary)
{
	m_analyzer->flush(nullptr, T0 + 12 * S, false, FLUSH_NORMAL);
	// Set after the boundaries are placed and before the first sample, so the 13 s sample is the
	// one that must carry the flag.
	m_prom_manager->m_prom_stats->set_metrics_over_max_limit(true);
	m_analyzer->flush(nullptr, T0 + 13 * S, false, FLUSH_NORMAL);
	auto messages = queued();
	ASSERT_EQ(messages.size(), 1u);
	const auto &host = messages[0]->m_metrics->hostinfo();
	EXPECT_TRUE(host.resource_counters().has_prometheus_sent());
	EXPECT_TRUE(host.metric_limit_status().prometheus_over_limit());
	EXPECT_EQ(m_log.count("Prometheus timeseries statistics, 0 endpoints"), 1u);
}

class tid_collisions_test : public flush_test, public ::testing::WithParamInterface<int>
{
};

TEST_P(tid_collisions_test, lists_sixteen_and_stops_the_agent_from_64)
{
	const int n = GetParam();
	for(int i = 0; i < n; ++i)
	{
		m_inspector->m_clone_collision_tids.push_back(1000 + i);
	}
	// Collisions are handled even by the flush that merely places the boundaries. With 63 the log
	// gives the full count but lists 1000 to 1015, and the agent keeps running; 64 and 70 ask it
	// to stop. The list is emptied each time, so a later flush does not report the same collisions
	// again.
	m_analyzer->flush(nullptr, T0 + 12 * S, false, FLUSH_NORMAL);
	std::string listed;
	for(int i = 0; i < 16; ++i)
	{
		listed += std::to_string(1000 + i) + " ";
	}
	EXPECT_TRUE(m_log.contains(std::to_string(n) + " TID collisions (" + listed + ")"));
	EXPECT_EQ(m_analyzer->should_terminate(), n >= 64);
	EXPECT_TRUE(m_inspector->m_clone_collision_tids.empty());
}

INSTANTIATE_TEST_SUITE_P(counts, tid_collisions_test, ::testing::Values(63, 64, 70),
                         tvx_test::value_name{"collisions"});

class sched_threads_test : public flush_test, public ::testing::WithParamInterface<int>
{
};

TEST_P(sched_threads_test, a_thousand_threads_skip_the_scheduler_flush)
{
	const int threads = GetParam();
	// The loop goes by the table's own count rather than by threads added, so threads already
	// there cannot push the total past the tested limit.
	for(int64_t tid = 5000; static_cast<int>(m_analyzer->get_thread_count()) < threads; ++tid)
	{
		trovi_threadinfo *tinfo = m_analyzer->build_threadinfo(m_inspector.get());
		tinfo->m_tid = tinfo->m_pid = tid;
		tinfo->m_ptid = 1;
		ASSERT_TRUE(m_inspector->add_thread(tinfo));
	}
	m_analyzer->flush(nullptr, T0 + 12 * S, false, FLUSH_NORMAL);
	ASSERT_FALSE(a().sched().m_cpus.empty());
	// A switch time inside the interval gives the scheduler flush something to close. With 999
	// threads m_flush_ts moves to 13 s; with 1000 the step is skipped and it stays 0.
	a().sched().m_cpus[0].m_switch_ts = T0 + 12100 * MS;
	m_analyzer->flush(nullptr, T0 + 13 * S, false, FLUSH_NORMAL);
	EXPECT_EQ(a().sched().m_cpus[0].m_flush_ts, threads < 1000 ? T0 + 13 * S : 0u);
}

INSTANTIATE_TEST_SUITE_P(tables, sched_threads_test, ::testing::Values(999, 1000),
                         tvx_test::value_name{"threads"});

TEST_F(flush_test, sample_duration_is_never_zero)
{
	a().sampling_ratio() = 4;
	EXPECT_EQ(m_analyzer->get_sample_duration(), 250 * MS);
	// One second divided by 2,000,000,000 is 0 in whole nanoseconds, so the duration is held at 1.
	// With a duration of 0 the next boundary would equal the previous one and never advance; here
	// it lands 1 ns after 12 s.
	a().sampling_ratio() = 2 * S;
	EXPECT_EQ(m_analyzer->get_sample_duration(), 1u);
	m_analyzer->flush(nullptr, T0 + 12 * S, false, FLUSH_NORMAL);
	EXPECT_EQ(a().next_flush_ns(), T0 + 12 * S + 1);
}
} // namespace
