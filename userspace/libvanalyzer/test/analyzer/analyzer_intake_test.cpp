#include "analyzer_fixture.h"

#include "grivet/trovi_grivet.h"
#include "infrastructure_state/infrastructure_state.h"
#include "records/analyzer_thread.h"
#include "security/baseliner.h"
#include "security/security_config.h"

#include <cerrno>
#include <functional>
#include <tuple>
#include <vector>

namespace
{
constexpr uint16_t OPEN_E = 2, OPEN_X = 3;

// Files that hold opens of /etc/hosts: the enter at a time, its exit 1 ms later.
class opens_fixture : public analyzer_fixture
{
protected:
	void open_hosts(int64_t tid, uint64_t at)
	{
		event(build_event(OPEN_E, at, tid, 0, "/etc/hosts", uint32_t(1), uint32_t(0)));
		event(build_event(OPEN_X, at + 1 * MS, tid, 0, int64_t(3), "/etc/hosts",
		                  uint32_t(1), uint32_t(0), uint32_t(0)));
	}
};

class intake_test : public opens_fixture
{
protected:
	void SetUp() override
	{
		process(100, "cat");
		open_hosts(100, T0 + 100 * MS);
		open();
	}
	trovi_analyzer_test_access &a() { return *m_access; }
};

TEST_F(intake_test, every_event_counts_its_system_call)
{
	// The trovi object hands each event it reads to the analyzer.
	ASSERT_NE(next_event(), nullptr);
	ASSERT_NE(next_event(), nullptr);
	EXPECT_EQ(a().host_metrics().m_syscall_count.m_counts[OPEN_X / 2], 2u);
	EXPECT_EQ(a().host_metrics().m_syscall_count.m_tot_calls, 2u);
	// The first event only placed the boundaries.
	EXPECT_EQ(a().prev_flush_ns(), T0);
	EXPECT_EQ(a().next_flush_ns(), T0 + 1 * S);
	EXPECT_TRUE(queued().empty());
}

TEST_F(intake_test, a_failing_script_is_removed_and_the_capture_goes_on)
{
	a().grivets().push_back(new trovi_grivet(
	    m_inspector.get(), "args = {}\nfunction on_event() error(\"boom\") end", false));
	a().run_grivets() = true;
	trovi_evt *evt = next_event();
	ASSERT_NE(evt, nullptr);
	EXPECT_NO_THROW(m_analyzer->process_event(evt, libtrovi::ER_EVENT));
	EXPECT_TRUE(a().grivets().empty());
	EXPECT_TRUE(m_log.contains("removed after error"));
	EXPECT_TRUE(m_log.contains("boom"));
}

TEST_F(intake_test, end_of_capture_flushes_at_the_boundary)
{
	while(next_event() != nullptr)
	{
	}
	// The end of the file reached the analyzer as the end of the capture.
	auto messages = queued();
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_EQ(messages[0]->m_metrics->timestamp_ns(), T0 + 1 * S);
}

// A generic system call past the system-call table has no category of its
// own: its time is uncategorised, whatever the last event left behind.
using generic_intake_test = opens_fixture;

TEST_F(generic_intake_test, a_system_call_past_the_table_is_charged_as_uncategorised)
{
	process(100, "cat");
	open_hosts(100, T0 + 100 * MS);
	event(build_event(0, T0 + 110 * MS, 100, 0, uint16_t(999)));
	event(build_event(1, T0 + 160 * MS, 100, 0, uint16_t(999)));
	open();
	for(int i = 0; i < 4; ++i)
	{
		ASSERT_NE(next_event(), nullptr);
	}
	thread_analyzer_info *thread = analyzer_thread(100);
	ASSERT_NE(thread, nullptr);
	EXPECT_EQ(thread->m_metrics.m_unknown.m_count, 1u);
	EXPECT_EQ(thread->m_metrics.m_unknown.m_time_ns, 50 * MS);
}
// A failed call counts once for the host and once for its thread, by its
// kind; an error code that says "try again" or "in progress" is no failure.
using error_intake_test = analyzer_fixture;

TEST_F(error_intake_test, failed_calls_count_by_kind_and_retries_do_not)
{
	process(100, "cat");
	int64_t when = 100;
	for(int64_t result : {int64_t(-ENOENT), int64_t(-EAGAIN), int64_t(-ETIMEDOUT),
	                      int64_t(-EINPROGRESS), int64_t(-EACCES)})
	{
		event(build_event(OPEN_E, T0 + when * MS, 100, 0, "/etc/shadow", uint32_t(1),
		                  uint32_t(0)));
		event(build_event(OPEN_X, T0 + (when + 1) * MS, 100, 0, result, "/etc/shadow",
		                  uint32_t(1), uint32_t(0), uint32_t(0)));
		when += 10;
	}
	open();
	for(int i = 0; i < 10; ++i)
	{
		ASSERT_NE(next_event(), nullptr);
	}
	thread_analyzer_info *thread = analyzer_thread(100);
	ASSERT_NE(thread, nullptr);
	for(const trovi_error_counters *errors :
	    {&m_access->host_metrics().m_syscall_errors, &thread->m_syscall_errors})
	{
		EXPECT_EQ(errors->m_count, 2u);
		EXPECT_EQ(errors->m_count_file_open, 2u);
		EXPECT_EQ(errors->m_count_file, 2u);
		EXPECT_EQ(errors->m_count_net, 0u);
	}
}

// An accept waits for a client: its time is wait time, not network time.
// Only the old and the current accept are; accept4 is a network call.
using accept_intake_test = analyzer_fixture;

TEST_F(accept_intake_test, accepts_are_wait_time_and_accept4_is_network_time)
{
	std::vector<uint8_t> tuple{2};
	for(uint8_t byte : {127, 0, 0, 1, 0x1f, 0x90, 127, 0, 0, 2, 0x9c, 0x40})
	{
		tuple.push_back(byte);
	}
	process(100, "old");
	process(200, "current");
	process(300, "flags");
	event(build_event(26, T0 + 100 * MS, 100, 0));
	event(build_event(27, T0 + 105 * MS, 100, 0, int64_t(7), event_bytes(tuple), uint8_t(0)));
	event(build_event(246, T0 + 110 * MS, 200, 0));
	event(build_event(247, T0 + 117 * MS, 200, 0, int64_t(7), event_bytes(tuple), uint8_t(0),
	                  uint32_t(0), uint32_t(0)));
	event(build_event(248, T0 + 120 * MS, 300, 0, int32_t(0)));
	event(build_event(249, T0 + 129 * MS, 300, 0, int64_t(7), event_bytes(tuple), uint8_t(0),
	                  uint32_t(0), uint32_t(0)));
	open();
	// An enter leaves its category for the time until its exit.
	const uint32_t entered[] = {ZEK_EC_WAIT, ZEK_EC_WAIT, ZEK_EC_NET};
	for(int i = 0; i < 6; ++i)
	{
		trovi_evt *evt = next_event();
		ASSERT_NE(evt, nullptr);
		if(i % 2 == 0)
		{
			ASSERT_NE(analyzer_thread(evt->get_tid()), nullptr);
			EXPECT_EQ(analyzer_thread(evt->get_tid())->m_lastevent_category,
			          entered[i / 2])
			    << i;
		}
	}
	const auto metrics = [this](int64_t tid) -> const trovi_counters *
	{ return analyzer_thread(tid) == nullptr ? nullptr : &analyzer_thread(tid)->m_metrics; };
	const trovi_counters *old_accept = metrics(100);
	ASSERT_NE(old_accept, nullptr);
	EXPECT_EQ(old_accept->m_wait.m_count, 1u);
	EXPECT_EQ(old_accept->m_wait.m_time_ns, 5 * MS);
	EXPECT_EQ(old_accept->m_net.m_count, 0u);
	const trovi_counters *accept = metrics(200);
	ASSERT_NE(accept, nullptr);
	EXPECT_EQ(accept->m_wait.m_count, 1u);
	EXPECT_EQ(accept->m_wait.m_time_ns, 7 * MS);
	EXPECT_EQ(accept->m_net.m_count, 0u);
	const trovi_counters *accept4 = metrics(300);
	ASSERT_NE(accept4, nullptr);
	EXPECT_EQ(accept4->m_wait.m_count, 0u);
	EXPECT_EQ(accept4->m_net.m_count, 1u);
	EXPECT_EQ(accept4->m_net.m_time_ns, 9 * MS);
}
// Most events go straight to their time charge; one with a step due before
// it (here the scripts', with none to run) takes the long way. Two threads
// with the same calls at the same times, a file opened and read after a
// wait, a failed open and a generic call, one each way: both are charged
// alike.
using intake_paths_test = analyzer_fixture;

TEST_F(intake_paths_test, the_straight_and_the_long_way_charge_alike)
{
	constexpr uint16_t READ_E = 6, READ_X = 7;
	const std::vector<uint8_t> data{'h', 'e', 'l', 'l', 'o'};
	// Each call of the one and then of the other, at the same times.
	constexpr int CALLS = 8, WAITED_EXIT = 3;
	process(100, "cat");
	process(200, "cat");
	for(int call = 0; call < CALLS; ++call)
	{
		for(const int64_t tid : {100, 200})
		{
			const uint64_t at = T0 + 100 * MS;
			switch(call)
			{
			case 0:
				event(build_event(OPEN_E, at, tid, 0, "/etc/hosts", uint32_t(1),
				                  uint32_t(0)));
				break;
			case 1:
				event(build_event(OPEN_X, at + 1 * MS, tid, 0, int64_t(3),
				                  "/etc/hosts", uint32_t(1), uint32_t(0),
				                  uint32_t(0)));
				break;
			case 2:
				event(build_event(READ_E, at + 10 * MS, tid, 0, int64_t(3),
				                  uint32_t(5)));
				break;
			case WAITED_EXIT:
				event(build_event(READ_X, at + 13 * MS, tid, 0, int64_t(5),
				                  event_bytes(data)));
				break;
			case 4:
				event(build_event(OPEN_E, at + 20 * MS, tid, 0, "/etc/shadow",
				                  uint32_t(1), uint32_t(0)));
				break;
			case 5:
				event(build_event(OPEN_X, at + 22 * MS, tid, 0, int64_t(-ENOENT),
				                  "/etc/shadow", uint32_t(1), uint32_t(0),
				                  uint32_t(0)));
				break;
			case 6:
				event(build_event(0, at + 30 * MS, tid, 0, uint16_t(999)));
				break;
			default:
				event(build_event(1, at + 35 * MS, tid, 0, uint16_t(999)));
				break;
			}
		}
	}
	open();
	for(int i = 0; i < 2 * CALLS; ++i)
	{
		const int64_t tid = i % 2 == 0 ? 100 : 200;
		m_access->run_grivets() = tid == 200;
		if(i / 2 == WAITED_EXIT)
		{
			thread_analyzer_info *thread = analyzer_thread(tid);
			ASSERT_NE(thread, nullptr);
			thread->m_last_wait_duration_ns = 2 * MS;
			thread->m_last_wait_end_time_ns = T0 + 112 * MS;
		}
		ASSERT_NE(next_event(), nullptr) << i;
	}
	const thread_analyzer_info *straight = analyzer_thread(100);
	const thread_analyzer_info *long_way = analyzer_thread(200);
	ASSERT_NE(straight, nullptr);
	ASSERT_NE(long_way, nullptr);
	const trovi_counters &s = straight->m_metrics;
	const trovi_counters &l = long_way->m_metrics;
	// What each thread was charged at all: the comparison below is of figures.
	EXPECT_EQ(s.m_file.m_count, 2u);
	EXPECT_EQ(s.m_io_file.m_count_in, 1u);
	EXPECT_EQ(s.m_unknown.m_count, 1u);
	for(const auto &[what, a, b] : std::vector<
	        std::tuple<const char *, const trovi_time_values *, const trovi_time_values *>>{
	        {"file", &s.m_file, &l.m_file},
	        {"processing", &s.m_processing, &l.m_processing},
	        {"unknown", &s.m_unknown, &l.m_unknown},
	        {"wait", &s.m_wait, &l.m_wait}})
	{
		EXPECT_EQ(a->m_count, b->m_count) << what;
		EXPECT_EQ(a->m_time_ns, b->m_time_ns) << what;
	}
	EXPECT_EQ(s.m_io_file.m_count_in, l.m_io_file.m_count_in);
	EXPECT_EQ(s.m_io_file.m_time_ns_in, l.m_io_file.m_time_ns_in);
	EXPECT_EQ(s.m_io_file.m_bytes_in, l.m_io_file.m_bytes_in);
	EXPECT_EQ(s.m_wait_file.m_count_in, l.m_wait_file.m_count_in);
	EXPECT_EQ(s.m_wait_file.m_time_ns_in, l.m_wait_file.m_time_ns_in);
	EXPECT_EQ(straight->m_syscall_errors.m_count, 1u);
	EXPECT_EQ(long_way->m_syscall_errors.m_count, 1u);
	EXPECT_EQ(straight->m_syscall_errors.m_count_file_open,
	          long_way->m_syscall_errors.m_count_file_open);
	EXPECT_EQ(straight->m_lastevent_category, long_way->m_lastevent_category);
	// The wait left before the read was taken, both ways.
	for(const thread_analyzer_info *thread : {straight, long_way})
	{
		EXPECT_EQ(thread->m_last_wait_duration_ns, 0);
		EXPECT_EQ(thread->m_last_wait_end_time_ns, 0u);
	}
}

// The infrastructure state the agent hands over is refreshed with each event
// while the security feature asks for it: events that leave its refresh
// nothing to do pass it by straight, but give it their time; host metadata
// queued in between is applied at the next event. Without the feature the
// state is left alone.
class intake_state_test : public opens_fixture, public ::testing::WithParamInterface<bool>
{
protected:
	~intake_state_test() override
	{
		libvanalyzer::security_config::instance().set_enabled(false);
	}
};

TEST_P(intake_state_test, the_state_keeps_each_events_time_and_its_host_metadata)
{
	const bool secure = GetParam();
	libvanalyzer::security_config::instance().set_enabled(secure);
	constexpr int EVENTS = 8;
	process(100, "cat");
	for(int i = 0; i < EVENTS / 2; ++i)
	{
		open_hosts(100, T0 + (100 + 10 * i) * MS);
	}
	m_with_state = true;
	open();
	ASSERT_NE(m_infra, nullptr);
	for(int i = 0; i < EVENTS; ++i)
	{
		if(i == EVENTS / 2)
		{
			tavrixproto::orchestrator_events events;
			auto *added = events.add_events();
			added->set_type(tavrixproto::ADDED);
			added->mutable_object()->mutable_uid()->set_kind("host");
			added->mutable_object()->mutable_uid()->set_id("H");
			m_infra->receive_hosts_metadata(events);
		}
		trovi_evt *evt = next_event();
		ASSERT_NE(evt, nullptr) << i;
		EXPECT_EQ(secure ? evt->get_ts() : 0, m_infra->schedule().m_now_ns) << i;
		EXPECT_EQ(secure && i >= EVENTS / 2, m_infra->store().has({"host", "H"})) << i;
	}
	const thread_analyzer_info *thread = analyzer_thread(100);
	ASSERT_NE(thread, nullptr);
	EXPECT_EQ(thread->m_metrics.m_file.m_count, uint32_t(EVENTS / 2));
}

INSTANTIATE_TEST_SUITE_P(security, intake_state_test, ::testing::Bool());

// The intake reads its conditions as summaries: two (the ratio, the
// baseliner) as one flag; that flag, the scripts' and the flush boundary as
// the time from which every event takes all the steps; the state, the
// companion's subscription and the security feature as the state refreshed
// with every event. Every writer of a condition sets them anew.
class intake_steps_test : public opens_fixture
{
protected:
	~intake_steps_test() override
	{
		libvanalyzer::security_config::instance().set_enabled(false);
	}
};

TEST_F(intake_steps_test, every_writer_of_a_condition_updates_the_intake)
{
	process(100, "cat");
	open_hosts(100, T0 + 100 * MS);
	open_hosts(100, T0 + 200 * MS);
	m_with_state = true;
	libvanalyzer::security_config &security = libvanalyzer::security_config::instance();
	// Made while the feature is on, which no switch tells it: the state is
	// refreshed from the first event.
	security.set_enabled(true);
	open();
	ASSERT_NE(m_infra, nullptr);
	EXPECT_EQ(m_access->refreshed_state(), m_infra.get()) << "the analyzer as made";
	security.set_enabled(false);
	trovi_baseliner &baseliner = *m_analyzer->get_baseliner();
	const struct
	{
		const char *what;
		std::function<void()> write;
	} writers[] = {
	    {"the first event's boundary", [&] { ASSERT_NE(next_event(), nullptr); }},
	    {"a boundary set by a test", [&] { m_access->next_flush_ns() = T0 + 50 * MS; }},
	    {"a flush's boundary", [&] { ASSERT_NE(next_event(), nullptr); }},
	    {"the security feature on", [&] { security.set_enabled(true); }},
	    {"the state taken away", [&] { m_analyzer->set_infra_state(nullptr); }},
	    {"a state given", [&] { m_analyzer->set_infra_state(m_infra.get()); }},
	    {"the security feature off", [&] { security.set_enabled(false); }},
	    {"a script added",
	     [&]
	     {
		     m_analyzer->grivets().add_grivet(
		         new trovi_grivet(m_inspector.get(),
		                          "args = {}\nfunction on_event() return true end", false));
	     }},
	    {"the scripts stopped by a test", [&] { m_access->run_grivets() = false; }},
	    {"a ratio set", [&] { m_analyzer->set_sampling_ratio(4); }},
	    {"the ratio set back", [&] { m_analyzer->set_sampling_ratio(0); }},
	    {"a ratio set by a test", [&] { m_access->sampling_ratio() = 2; }},
	    {"the capture without the driver",
	     [&]
	     {
		     m_mode = trovi_handle::STATE_NODRIVER;
		     m_access->last_dropmode_switch() = T0 + 100 * MS;
		     ASSERT_NE(next_event(), nullptr);
		     ASSERT_EQ(m_access->sampling_ratio(), 1u);
	     }},
	    {"the baseline started", [&] { baseliner.start_baseline_calculation(); }},
	    {"the baseline stopped", [&] { baseliner.disable_baseline_calculation(); }},
	    {"the baseline enabled", [&] { baseliner.enable_baseline_calculation(); }},
	};
	for(const auto &w : writers)
	{
		w.write();
		const bool due =
		    m_access->sampling_ratio() != 1 || baseliner.is_baseline_runtime_enabled();
		EXPECT_EQ(m_access->intake_steps_due(), due) << w.what;
		EXPECT_EQ(m_access->straight_before_ns(),
		          due || m_access->run_grivets() ? 0 : uint64_t(m_access->next_flush_ns()))
		    << w.what;
		const infrastructure_state *state = m_analyzer->infra_state();
		EXPECT_EQ(m_access->refreshed_state(),
		          state != nullptr && (state->subscribed() || security.get_enabled())
		              ? state
		              : nullptr)
		    << w.what;
	}
	EXPECT_TRUE(m_access->intake_steps_due());
}
} // namespace
