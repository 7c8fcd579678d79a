#include "event_types.h"
#include "parsers_fixture.h"

#include <gtest/gtest.h>

namespace
{
using namespace parsers_test;

constexpr uint16_t EPOLL_WAIT_E = 78, EPOLL_WAIT_X = 79, DROP_E = 148, DROP_X = 149,
                   CAPTURE_INTERNAL = 196, CONTAINER = 228;

class parsers_drop : public parsers_fixture
{
protected:
	uint64_t switch_time()
	{
		return trovi_analyzer_test_access(m_analyzer).last_dropmode_switch();
	}
};

TEST_F(parsers_drop, a_second_enter_is_ignored_until_the_exit)
{
	EXPECT_FALSE(feed(DROP_E, 10 * S, 1, uint32_t(4)));
	EXPECT_EQ(4u, m_analyzer.get_sampling_ratio());
	EXPECT_EQ(10 * S, switch_time());
	EXPECT_TRUE(m_log.contains("trovi Switching sampling ratio from 1 lu to 4"));

	EXPECT_FALSE(feed(DROP_E, 11 * S, 1, uint32_t(8)));
	EXPECT_EQ(4u, m_analyzer.get_sampling_ratio());
	EXPECT_EQ(10 * S, switch_time());

	EXPECT_FALSE(feed(DROP_X, 12 * S, 1, uint32_t(1)));
	EXPECT_EQ(1u, m_analyzer.get_sampling_ratio());
	EXPECT_EQ(12 * S, switch_time());
}

TEST_F(parsers_drop, an_exit_without_an_enter_is_ignored)
{
	EXPECT_FALSE(feed(DROP_X, 12 * S, 1, uint32_t(2)));
	EXPECT_EQ(1u, m_analyzer.get_sampling_ratio());
	EXPECT_EQ(0u, switch_time());
}

TEST_F(parsers_drop, the_current_ratio_logs_nothing)
{
	EXPECT_FALSE(feed(DROP_E, 10 * S, 1, uint32_t(1)));
	EXPECT_EQ(10 * S, switch_time());
	EXPECT_FALSE(m_log.contains("Switching sampling ratio"));
}

TEST_F(parsers_drop, an_event_without_a_usable_ratio_is_ignored)
{
	built_event short_enter = build_event(DROP_E, 10 * S, 1, 0);
	EXPECT_FALSE(feed(short_enter));
	EXPECT_FALSE(feed(DROP_E, 11 * S, 1, uint32_t(0)));
	EXPECT_EQ(1u, m_analyzer.get_sampling_ratio());
	EXPECT_EQ(0u, switch_time());

	// Neither opened the drop window: a good enter still does.
	EXPECT_FALSE(feed(DROP_E, 12 * S, 1, uint32_t(2)));
	EXPECT_EQ(2u, m_analyzer.get_sampling_ratio());
	EXPECT_FALSE(feed(DROP_X, 13 * S, 1, uint32_t(0)));
	EXPECT_EQ(2u, m_analyzer.get_sampling_ratio()) << "the window stays open";
	EXPECT_FALSE(feed(DROP_X, 14 * S, 1, uint32_t(1)));
	EXPECT_EQ(1u, m_analyzer.get_sampling_ratio());
}

class parsers_wait : public parsers_fixture
{
protected:
	parsers_wait() : m_thread(add_thread(20, 20, 1, "server")) {}

	/** The parser saw the enter event of type at ts. */
	void entered(uint16_t type, uint64_t ts)
	{
		m_thread->m_lastevent_type = type;
		m_thread->m_lastevent_cpuid = 0;
		m_thread->m_lastevent_data.reset(new char[64]);
		memcpy(m_thread->m_lastevent_data.get(), &ts, sizeof(ts));
	}

	thread_analyzer_info *m_thread;
};

TEST_F(parsers_wait, several_ready_descriptors_store_the_negative_wait_in_the_sample)
{
	entered(EPOLL_WAIT_E, 9800 * MS);
	EXPECT_TRUE(feed(EPOLL_WAIT_X, 10300 * MS, 20, int64_t(3)));
	EXPECT_EQ(-static_cast<int64_t>(300 * MS), m_thread->m_last_wait_duration_ns)
	    << "-(exit - sample start)";
	EXPECT_EQ(10300 * MS, m_thread->m_last_wait_end_time_ns);
}

TEST_F(parsers_wait, one_ready_descriptor_stores_the_wait_since_the_enter)
{
	entered(EPOLL_WAIT_E, 10100 * MS);
	EXPECT_TRUE(feed(EPOLL_WAIT_X, 10300 * MS, 20, int64_t(1)));
	EXPECT_EQ(static_cast<int64_t>(200 * MS), m_thread->m_last_wait_duration_ns);
}

TEST_F(parsers_wait, the_sample_follows_the_sampling_ratio)
{
	m_analyzer.set_sampling_ratio(4);
	entered(EPOLL_WAIT_E, 9800 * MS);
	EXPECT_TRUE(feed(EPOLL_WAIT_X, 10300 * MS, 20, int64_t(1)));
	EXPECT_EQ(static_cast<int64_t>(50 * MS), m_thread->m_last_wait_duration_ns)
	    << "samples of 250 ms";
}

TEST_F(parsers_wait, a_time_out_stores_zero)
{
	m_thread->m_last_wait_duration_ns = 77;
	entered(POLL_E, 10100 * MS);
	EXPECT_TRUE(feed(POLL_X, 10300 * MS, 20, int64_t(0)));
	EXPECT_EQ(0, m_thread->m_last_wait_duration_ns);
	EXPECT_EQ(0u, m_thread->m_last_wait_end_time_ns);
}

TEST_F(parsers_wait, unpaired_failed_unsaved_and_short_exits_change_nothing)
{
	m_thread->m_last_wait_duration_ns = 77;
	entered(POLL_E, 10100 * MS);
	EXPECT_TRUE(feed(EPOLL_WAIT_X, 10300 * MS, 20, int64_t(1))) << "enter of another call";
	entered(EPOLL_WAIT_E, 10100 * MS);
	EXPECT_TRUE(feed(EPOLL_WAIT_X, 10300 * MS, 20, int64_t(-4))) << "failed";
	built_event short_exit = build_event(EPOLL_WAIT_X, 10300 * MS, 20, 0);
	EXPECT_TRUE(feed(short_exit)) << "no return value";
	m_thread->m_lastevent_cpuid = trovi_threadinfo::NO_SAVED_EVENT;
	EXPECT_TRUE(feed(EPOLL_WAIT_X, 10300 * MS, 20, int64_t(1))) << "nothing saved";
	EXPECT_EQ(77, m_thread->m_last_wait_duration_ns);
	EXPECT_EQ(0u, m_thread->m_last_wait_end_time_ns);
	EXPECT_TRUE(feed(EPOLL_WAIT_X, 10300 * MS, 999, int64_t(1))) << "no thread";
}

class parsers_accept : public parsers_fixture
{
protected:
	bool accept(int64_t tid, uint8_t queue_pct)
	{
		const std::vector<uint8_t> tuple(13, 0);
		return feed(ACCEPT_X, 5 * S, tid, int64_t(7), event_bytes(tuple), queue_pct);
	}
};

TEST_F(parsers_accept, the_highest_queue_fill_is_kept)
{
	thread_analyzer_info *thread = add_thread(20, 20, 1, "server");
	thread->m_last_wait_duration_ns = 55;
	EXPECT_TRUE(accept(20, 80));
	EXPECT_EQ(80u, thread->m_connection_queue_usage_pct);
	EXPECT_EQ(0, thread->m_last_wait_duration_ns);
	EXPECT_TRUE(accept(20, 40));
	EXPECT_EQ(80u, thread->m_connection_queue_usage_pct);
	EXPECT_TRUE(accept(999, 90)) << "no thread";
}

TEST_F(parsers_accept, a_record_without_the_queue_fill_is_ignored)
{
	thread_analyzer_info *thread = add_thread(20, 20, 1, "server");
	thread->m_last_wait_duration_ns = 55;
	const std::vector<uint8_t> tuple(13, 0);
	EXPECT_TRUE(feed(ACCEPT_X, 5 * S, 20, int64_t(7), event_bytes(tuple)));
	EXPECT_EQ(0u, thread->m_connection_queue_usage_pct);
	EXPECT_EQ(55, thread->m_last_wait_duration_ns);
}

class parsers_dispatch : public parsers_fixture
{
protected:
	parsers_dispatch() : m_sched(m_analyzer, &m_inspector, 2)
	{
		m_sched.on_capture_start();
		m_parsers.set_sched_analyzer2(&m_sched);
	}

	trovi_sched_analyzer2 m_sched;
};

TEST_F(parsers_dispatch, which_events_go_on_to_the_analyzer)
{
	EXPECT_TRUE(feed(OPEN_X, 1 * S, 1, int64_t(3)));
	EXPECT_TRUE(feed(EXECVE_X, 1 * S, 1, int64_t(0)));
	EXPECT_FALSE(feed(CAPTURE_INTERNAL, 1 * S, 1));
	EXPECT_FALSE(feed(CONTAINER, 1 * S, 1));
	EXPECT_FALSE(feed(SWITCH, 1 * S, 1, int64_t(5)));
	EXPECT_EQ(5, m_sched.m_cpus[0].m_running_tid) << "switches go to the scheduler analyzer";
}

TEST_F(parsers_dispatch, switches_are_not_analysed_past_999_threads)
{
	add_chain(std::vector<std::string>(999, "t"), 1000);
	EXPECT_FALSE(feed(SWITCH, 1 * S, 1, int64_t(5)));
	EXPECT_EQ(5, m_sched.m_cpus[0].m_running_tid);
	add_thread(5000, 5000, 1, "one more");
	EXPECT_FALSE(feed(SWITCH, 2 * S, 1, int64_t(6)));
	EXPECT_EQ(5, m_sched.m_cpus[0].m_running_tid);
}

TEST_F(parsers_dispatch, switches_before_the_capture_start_are_dropped)
{
	trovi_analyzer_parsers fresh(&m_analyzer);
	built_event event = build_event(SWITCH, 1 * S, 1, 0, int64_t(5));
	m_evt.bind(event.header(), 0, 1);
	EXPECT_FALSE(fresh.process_event(&m_evt));
	EXPECT_EQ(0, m_sched.m_cpus[0].m_running_tid);
}

} // namespace
