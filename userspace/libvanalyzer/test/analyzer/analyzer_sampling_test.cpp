/*
 * Tests how the analyzer picks its sampling ratio from the load of its own thread and how a
 * requested ratio becomes the one in force. adjust() plants a load and runs one control step,
 * which writes new_sampling_ratio; sampling_ratio changes later, in process_event(). The tests
 * therefore set the two fields separately through m_access. Further tests cover the flush schedule
 * on timeouts, the CPU figures behind the load and the short constructor.
 */
#include "analyzer_fixture.h"

#include "config/configuration_manager.h"
#include "procfs/proc_stat_figures.h"
#include "sampling/agent_cpu_figures.h"
#include "savefile/morv_machine_info.h"

namespace
{
class sampling_test : public analyzer_fixture
{
protected:
	void SetUp() override
	{
		open();
		// The tests work on a copy with a fixed count of eight CPUs, so the expected thresholds
		// don't depend on the capture file. The analyzer is given a pointer to it, so m_machine
		// has to stay a member.
		m_machine = *m_inspector->get_machine_info();
		m_machine.num_cpus = 8;
		a().machine_info() = &m_machine;
	}
	trovi_analyzer_test_access &a() { return *m_access; }

	/** One adjustment with the capture thread at load percent. */
	void adjust(double load)
	{
		a().my_cpuload() = load;
		// The flush share is cleared before each step, so the planted load is the only input that
		// varies.
		a().prev_flush_cpu_pct() = 0;
		m_analyzer->adjust_sampling_ratio();
	}

	morv_machine_info m_machine{};
};

TEST_F(sampling_test, eight_cpus_scale_the_upper_threshold_to_twelve)
{
	a().sampling_ratio() = 2;
	// With eight CPUs the default upper threshold of 5 becomes 12. 11.9 is below it and must not
	// even start the count.
	for(int i = 0; i < 4; ++i)
	{
		adjust(11.9);
	}
	EXPECT_EQ(a().seconds_above(), 0u);
	for(int i = 0; i < 4; ++i)
	{
		// A load equal to the threshold counts as above it. Four steps are one short of the
		// default five seconds before action; the fifth doubles the current ratio, 2 to 4.
		adjust(12);
	}
	EXPECT_EQ(a().new_sampling_ratio(), 1u);
	adjust(12);
	EXPECT_EQ(a().new_sampling_ratio(), 4u);
}

TEST_F(sampling_test, an_unknown_load_never_raises_the_ratio)
{
	a().sampling_ratio() = 2;
	// Ten steps are twice what a real overload would need, so a -1 that was counted would show.
	for(int i = 0; i < 10; ++i)
	{
		adjust(-1);
	}
	EXPECT_EQ(a().seconds_above(), 0u);
	EXPECT_EQ(a().new_sampling_ratio(), 1u);
}

TEST_F(sampling_test, eight_cpus_scale_the_lower_threshold_to_8_6)
{
	// Both fields start at 4, so that a step down is visible as a change of the requested ratio.
	a().sampling_ratio() = 4;
	a().new_sampling_ratio() = 4;
	a().proc_stat().m_loads.assign(8, 10);
	a().proc_stat().m_user.assign(8, 10);
	for(int i = 0; i < 5; ++i)
	{
		adjust(9);
	}
	// 9 is above 8.6: no step down.
	EXPECT_EQ(a().seconds_below(), 0u);
	// 8 is below 8.6, and the fifth such step halves the ratio from 4 to 2.
	for(int i = 0; i < 5; ++i)
	{
		adjust(8);
	}
	EXPECT_EQ(a().new_sampling_ratio(), 2u);
	EXPECT_TRUE(m_log.contains("trovi -- Setting drop mode to 2"));
}

TEST_F(sampling_test, ratio_64_rises_to_128_and_stops_there)
{
	a().sampling_ratio() = 64;
	for(int i = 0; i < 5; ++i)
	{
		adjust(50);
	}
	EXPECT_EQ(a().new_sampling_ratio(), 128u);

	// The steps above only requested 128. No event is processed here to put it in force, so the
	// test does that by hand.
	a().sampling_ratio() = 128;
	a().new_sampling_ratio() = 128;
	m_log.clear();
	for(int i = 0; i < 5; ++i)
	{
		adjust(50);
	}
	EXPECT_EQ(a().new_sampling_ratio(), 128u);
	EXPECT_EQ(m_log.count("trovi Reached maximum sampling ratio and still too high"), 1u);
}

TEST_F(sampling_test, overload_at_128_switches_the_capture_off)
{
	m_inspector->m_mode = MORV_MODE_LIVE;
	a().sampling_ratio() = 128;
	// The threshold is 20 percent for each of eight CPUs, 160 in all, so 161 is just over it. With
	// a limit of 5 the first four steps must stay quiet and the fifth must ask for the switch-off,
	// once.
	a().cpu_usage_filter().threshold = 20.0 * 8;
	a().cpu_usage_filter().limit = 5;
	for(int i = 0; i < 4; ++i)
	{
		adjust(161);
	}
	EXPECT_FALSE(m_log.contains("Requesting change state to 2"));
	adjust(161);
	EXPECT_EQ(m_log.count("Requesting change state to 2"), 1u);
}

TEST_F(sampling_test, forced_ratio_one_asks_only_when_needed)
{
	m_force_ratio_one = true;
	a().new_sampling_ratio() = 1;
	adjust(99);
	EXPECT_EQ(a().seconds_above(), 0u);
	a().new_sampling_ratio() = 8;
	// A single step is enough here: a forced ratio of one doesn't wait for five seconds of
	// overload.
	adjust(99);
	EXPECT_EQ(a().new_sampling_ratio(), 1u);
}

TEST_F(sampling_test, configured_ratio_overrides_the_control)
{
	auto *ratio =
	    configuration_manager::instance()->get_mutable_config<uint32_t>("subsampling.ratio");
	ASSERT_NE(ratio, nullptr);
	ratio->set(8);
	for(int i = 0; i < 6; ++i)
	{
		adjust(99);
	}
	// The configuration manager is shared by the whole process, so the override is put back to 0,
	// its default, before the checks.
	ratio->set(0);
	EXPECT_EQ(a().new_sampling_ratio(), 8u);
	// Six steps at 99 would have started the overload count; zero shows that the control was
	// passed over.
	EXPECT_EQ(a().seconds_above(), 0u);
}

class drop_confirmation_test : public sampling_test,
                               public ::testing::WithParamInterface<std::pair<uint64_t, bool>>
{
};

TEST_P(drop_confirmation_test, an_unconfirmed_ratio_is_adopted_after_one_and_a_half_intervals)
{
	trovi_evt *evt = next_event();
	ASSERT_NE(evt, nullptr);
	a().sampling_ratio() = 2;
	a().new_sampling_ratio() = 4;
	// Sets the age of the request as seen from this event. One and a half flush intervals are 1500
	// ms: exactly that still waits, 1600 ms forces the change.
	a().last_dropmode_switch() = evt->get_ts() - GetParam().first;
	m_analyzer->process_event(evt, libtrovi::ER_EVENT);
	const bool forced = GetParam().second;
	EXPECT_EQ(
	    m_log.contains("Did not receive drop event to confirm sampling_ratio from 2 to 4, "
	                   "forcing update"),
	    forced);
	EXPECT_EQ(a().sampling_ratio(), forced ? 4u : 2u);
	if(forced)
	{
		EXPECT_EQ(a().last_dropmode_switch(), evt->get_ts());
	}
}

INSTANTIATE_TEST_SUITE_P(waits, drop_confirmation_test,
                         ::testing::Values(std::make_pair(1600 * MS, true),
                                           std::make_pair(1500 * MS, false)),
                         [](const ::testing::TestParamInfo<std::pair<uint64_t, bool>> &info)
                         {
	                         return std::to_string(info.param.first / MS) + "ms_" +
	                                (info.param.second ? "forced" : "still_waiting");
                         });

TEST_F(sampling_test, driverless_capture_forces_ratio_one)
{
	trovi_evt *evt = next_event();
	ASSERT_NE(evt, nullptr);
	m_mode = trovi_handle::STATE_NODRIVER;
	a().sampling_ratio() = 4;
	a().new_sampling_ratio() = 4;
	// The last switch is given this event's own time, so no waiting period has run out and only
	// the missing driver can explain the drop to 1.
	a().last_dropmode_switch() = evt->get_ts();
	m_analyzer->process_event(evt, libtrovi::ER_EVENT);
	EXPECT_EQ(a().sampling_ratio(), 1u);
}

TEST_F(sampling_test, timeouts_do_nothing_while_sampling_or_before_an_event)
{
	m_inspector->m_mode = MORV_MODE_LIVE;
	m_inspector->m_last_event_ts = 0;
	m_analyzer->process_event(nullptr, libtrovi::ER_TIMEOUT);
	// Zero means that no flush has been scheduled yet.
	EXPECT_EQ(a().next_flush_ns(), 0u);
	m_inspector->m_last_event_ts = T0;
	a().sampling_ratio() = 4;
	m_analyzer->process_event(nullptr, libtrovi::ER_TIMEOUT);
	EXPECT_EQ(a().next_flush_ns(), 0u);
	a().sampling_ratio() = 1;
	m_analyzer->process_event(nullptr, libtrovi::ER_TIMEOUT);
	// The wall clock less 500 ms stands in for the event time.
	EXPECT_EQ(a().prev_flush_ns(), T0 - 1 * S);
	// T0 less 500 ms falls within the second that starts at T0 - 1 s, which becomes the previous
	// flush; the next is one interval later, at T0.
	EXPECT_EQ(a().next_flush_ns(), T0);
}

TEST_F(sampling_test, a_failed_jiffies_read_is_no_load)
{
	// A capture file has no host jiffies: every read fails.
	test_clock::s_thread_us = 5000000;
	a().cpu_figures().calculate_analyzer_cpu_usage();
	// The thread has used 4 s more CPU time than at the first call, so a load would appear if the
	// failed read were ignored.
	test_clock::s_thread_us = 9000000;
	a().cpu_figures().calculate_analyzer_cpu_usage();
	EXPECT_EQ(a().my_cpuload(), 0);
}

TEST_F(sampling_test, disagreeing_cpu_counts_are_an_error)
{
	const uint32_t file_cpus = m_inspector->get_machine_info()->num_cpus;
	// The capture file, the per-CPU reading and m_machine now give three different counts: n, n +
	// 3 and n + 1.
	a().proc_stat().m_loads.assign(file_cpus + 3, 0);
	m_machine.num_cpus = file_cpus + 1;
	try
	{
		a().cpu_figures().get_num_cpus();
		FAIL() << "no error";
	}
	catch(const cpu_num_detection_error &e)
	{
		EXPECT_STREQ(e.what(), "Unable to correctly determine the number of CPUs");
	}
	a().proc_stat().m_loads.assign(file_cpus, 0);
	// Once the reading matches the capture file the count is accepted, though m_machine still says
	// one more.
	EXPECT_EQ(a().cpu_figures().get_num_cpus(), file_cpus);
}
} // namespace

namespace
{
TEST_F(sampling_test, a_ratio_below_one_is_taken_as_one)
{
	m_analyzer->set_sampling_ratio(0);
	EXPECT_EQ(m_analyzer->get_sampling_ratio(), 1u);
	EXPECT_EQ(m_analyzer->get_sample_duration(), 1 * S);

	// An unconfirmed request for 0 is adopted as 1 too.
	trovi_evt *evt = next_event();
	ASSERT_NE(evt, nullptr);
	a().sampling_ratio() = 2;
	a().new_sampling_ratio() = 0;
	// 1600 ms is past the wait shown in drop_confirmation_test, so this event adopts the request.
	a().last_dropmode_switch() = evt->get_ts() - 1600 * MS;
	m_analyzer->process_event(evt, libtrovi::ER_EVENT);
	EXPECT_EQ(a().sampling_ratio(), 1u);
	EXPECT_EQ(m_analyzer->get_sample_duration(), 1 * S);
}

TEST_F(sampling_test, a_cpu_the_reading_does_not_list_has_no_figures)
{
	// The three lists differ in length on purpose, so each needs its own bounds check: CPU 1 has
	// idle and load figures but no steal figure, and CPU 3 is in none of them.
	a().proc_stat().m_idle.assign({10, 20});
	a().proc_stat().m_steal.assign({1});
	a().proc_stat().m_loads.assign({30, 40, 50});
	const struct
	{
		uint32_t cpu;
		double idle;
		double steal;
		double load;
	} cases[] = {{0, 10, 1, 30}, {1, 20, 0, 40}, {2, 0, 0, 50}, {3, 0, 0, 0}};
	for(const auto &c : cases)
	{
		EXPECT_EQ(m_analyzer->proc_stat().get_cpu_idle_data(c.cpu), c.idle) << c.cpu;
		EXPECT_EQ(m_analyzer->proc_stat().get_cpu_steal_data(c.cpu), c.steal) << c.cpu;
		EXPECT_EQ(m_analyzer->proc_stat().get_cpu_load_data(c.cpu), c.load) << c.cpu;
	}
}

TEST(analyzer_short_constructor, leaves_an_analyzer_that_adjusts_its_sampling_ratio)
{
	trovi inspector;
	// No capture is opened here, so the step has to cope without machine information. The
	// inspector is declared first and so outlives the analyzer.
	trovi_analyzer analyzer(&inspector, trovi_configuration(), 4);
	EXPECT_NO_THROW(analyzer.adjust_sampling_ratio());
	EXPECT_EQ(analyzer.get_sampling_ratio(), 1u);
}
} // namespace
