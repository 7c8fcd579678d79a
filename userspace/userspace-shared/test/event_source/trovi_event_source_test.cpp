/*
 * Runs trovi_event_source from opening its handle to the end of its loop, against capture files, a
 * scripted inspector and a fake capture driver. Tests of the open call start() and inspect the
 * state, the log or the requests that reached the driver. Tests of the loop swap in a
 * scripted_trovi with replace_trovi() and call run() directly, without start(). Settings, the
 * running state, the recorded sleeps and the platform table are shared by the whole process, so
 * they are changed before the call that reads them and restored afterwards.
 */
#include "agent_platform_scope.h"
#include "capture/morv_capture.h"
#include "capture/morv_driver_requests.h"
#include "config/type_config.h"
#include "event_source/trovi_event_source.h"
#include "event_source/trovi_event_source_config.h"
#include "event_source/trovi_handle.h"
#include "fake_capture_driver.h"
#include "log_capture.h"
#include "net/trovi_network_interfaces.h"
#include "running_state/running_state.h"
#include "savefile/morv_dumper.h"
#include "savefile/morv_savefile_writer.h"
#include "scripted_trovi.h"
#include "test_files.h"
#include "time_units.h"
#include "trovi_exception.h"
#include "trovi_nodriver_inspector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Counts the events it sees and notes its place among all listeners' calls.
class counting_listener : public event_listener
{
public:
	// The vector is shared by the listeners of a test and must outlive them. It stores base-class
	// pointers, so expected values have to be compared as event_listener pointers too.
	explicit counting_listener(std::vector<const event_listener *> &calls) : m_calls(calls) {}
	void process_event(trovi_evt *event) override
	{
		m_calls.push_back(this);
		m_timestamps.push_back(event->get_ts());
	}
	std::vector<uint64_t> m_timestamps;

private:
	std::vector<const event_listener *> &m_calls;
};

// Takes over the handle. The defaults mean no practical limit on events, no ignored event types
// and carrying on after capture errors; the remaining constructor arguments are the same for all
// tests.
std::unique_ptr<trovi_event_source> make_source(std::unique_ptr<trovi_handle> handle,
                                                uint64_t max_events = UINT64_MAX,
                                                std::vector<uint16_t> ignored = {},
                                                bool stop_on_errors = false)
{
	return std::make_unique<trovi_event_source>(
	    std::move(handle), stop_on_errors, std::vector<std::string>{"noisy"}, ignored,
	    max_events, "02:42:ac:11:00:02", false, "", "", "");
}

watchdog_runnable::health health(const trovi_event_source &source)
{
	// is_healthy() needs this output argument, but the tests look only at the returned state.
	int64_t since = 0;
	return source.is_healthy(since);
}

// Positions of texts in the log, in the order given; npos when missing.
std::vector<size_t> positions(const std::vector<std::string> &lines,
                              const std::vector<std::string> &texts)
{
	// Each text is searched from the start of the log, and the first line that contains it counts.
	// The result therefore says nothing about order until the caller compares the positions.
	std::vector<size_t> out;
	for(const std::string &text : texts)
	{
		auto found = std::find_if(lines.begin(), lines.end(),
		                          [&](const std::string &line)
		                          { return line.find(text) != std::string::npos; });
		out.push_back(found == lines.end() ? std::string::npos
		                                   : static_cast<size_t>(found - lines.begin()));
	}
	return out;
}

class event_source_run : public ::testing::Test
{
protected:
	event_source_run() : m_dir(tvx_test::make_temp_dir("trovi_event_source")) {}
	// The settings are globals that outlive the test, so a snaplen of 256 or a changed delay would
	// leak into later tests if it were not put back here.
	~event_source_run() override
	{
		c_trovi_event_source_delay.set(c_trovi_event_source_delay.get_default());
		c_snaplen.set(c_snaplen.get_default());
		c_increased_snaplen_port_range_start.set(0);
		c_increased_snaplen_port_range_end.set(0);
		recorded_sleeps().clear();
		tvx_test::remove_tree(m_dir);
	}
	// The running state is a singleton: a stop request left over from another test would end run()
	// before its first event.
	void SetUp() override { tvagent::running_state::instance().reset_for_test(); }

	// A capture file of plain events at the given times, after an empty state.
	std::string write_capture(const std::vector<uint64_t> &timestamps)
	{
		// The name is fixed, so a second call in one test would write to the same path.
		const std::string path = m_dir + "/events.scap";
		// Supplies the open capture that the dump functions need; no driver is involved.
		trovi_nodriver_inspector writer;
		morv_dumper *dumper =
		    morv_dump_open(&writer->m_capture->m_file, path.c_str(), 0, true);
		EXPECT_NE(dumper, nullptr) << morv_getlasterr(writer->m_capture);
		for(uint64_t ts : timestamps)
		{
			built_event e = build_event(148, ts, 1, 0, 2u);
			EXPECT_EQ(morv_dump(&writer->m_capture->m_file, dumper, e.header(), 0, 0),
			          MORV_SUCCESS);
		}
		// The dump has to be closed before the path is handed out, so that the file is complete
		// when it is replayed.
		morv_dump_close(dumper);
		return path;
	}

	std::string m_dir;
	// Captures the log for the whole test. Tests that loop over cases clear it per case.
	tvx_test::log_capture m_log;
};
} // namespace

TEST_F(event_source_run, capture_file_replays_to_every_listener_once_in_address_order)
{
	const std::vector<uint64_t> timestamps = {10 * S, 11 * S, 12 * S};
	std::unique_ptr<trovi_event_source> source =
	    make_source(std::make_unique<trovi_file_handle>(nullptr, write_capture(timestamps)));
	std::vector<const event_listener *> calls;
	auto first = std::make_shared<counting_listener>(calls);
	auto second = std::make_shared<counting_listener>(calls);
	// Registered in reverse and with one repeat, so neither registration order nor a double entry
	// could produce the expected calls.
	source->register_event_listener(second);
	source->register_event_listener(first);
	source->register_event_listener(second);
	source->start();
	EXPECT_EQ(source->current_state(), trovi_handle::STATE_FULL);
	source->run();

	EXPECT_EQ(first->m_timestamps, timestamps);
	EXPECT_EQ(second->m_timestamps, timestamps);
	// Which of the two has the lower address is up to the allocator, so the expected order is
	// worked out here. Three events then give low, high, low, high, low, high.
	const event_listener *low = std::min<const event_listener *>(first.get(), second.get());
	const event_listener *high = std::max<const event_listener *>(first.get(), second.get());
	std::vector<const event_listener *> wanted;
	for(size_t i = 0; i < timestamps.size(); ++i)
	{
		wanted.push_back(low);
		wanted.push_back(high);
	}
	EXPECT_EQ(calls, wanted);
	EXPECT_EQ(source->get_last_event_timestamp(), timestamps.back());

	const std::vector<size_t> at = positions(
	    m_log.lines(), {"Opening the capture source. Type 1", "Received MORV_EOF",
	                    "All events have been processed.", "Event Source: Terminating"});
	// Missing texts must be ruled out first: npos is the largest value, so a list such as {3, 5,
	// 7, npos} would still pass the sorted check below.
	for(size_t p : at)
	{
		ASSERT_NE(p, std::string::npos) << m_log.joined();
	}
	EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << m_log.joined();
	// Events from 1970 lag the wall clock far beyond the worker time-out.
	EXPECT_EQ(health(*source), watchdog_runnable::FATAL_ERROR);
}

// The count is compared after each event: a maximum of 0 still lets one through.
TEST_F(event_source_run, maximum_number_of_events_ends_the_replay)
{
	struct max_case
	{
		uint64_t max_events;
		size_t seen;
		bool eof;
		bool all_processed;
	};
	// The file holds three events. A limit of 3 stops after the third without reading on, so no
	// end of file is logged; a limit of 4 is not reached and the replay meets it. With 0, one
	// event passes and the line about all events does not appear.
	const max_case cases[] = {
	    {0, 1, false, false}, {1, 1, false, true}, {2, 2, false, true},
	    {3, 3, false, true},  {4, 3, true, true},
	};
	// Written once; each case opens the same file with a new source.
	const std::string path = write_capture({S, 2 * S, 3 * S});
	for(const max_case &c : cases)
	{
		// Without this, lines logged by the previous case would satisfy the checks of this one.
		m_log.clear();
		std::unique_ptr<trovi_event_source> source =
		    make_source(std::make_unique<trovi_file_handle>(nullptr, path), c.max_events);
		std::vector<const event_listener *> calls;
		auto listener = std::make_shared<counting_listener>(calls);
		source->register_event_listener(listener);
		source->start();
		source->run();
		EXPECT_EQ(listener->m_timestamps.size(), c.seen) << c.max_events;
		EXPECT_EQ(m_log.contains("Received MORV_EOF"), c.eof) << c.max_events;
		EXPECT_EQ(m_log.contains("All events have been processed."), c.all_processed)
		    << c.max_events;
		EXPECT_TRUE(m_log.contains("Event Source: Terminating")) << c.max_events;
	}
}

TEST_F(event_source_run, stop_request_ends_the_loop_before_the_next_event)
{
	// Declared before the source, so it is destroyed after it. The source gets a plain pointer to
	// this local object.
	scripted_trovi script({{MORV_SUCCESS, S}, {MORV_SUCCESS, 2 * S}});
	std::unique_ptr<trovi_event_source> source =
	    make_source(std::make_unique<trovi_handle>(nullptr));
	source->replace_trovi(&script);
	// Requested before run(), so the loop must test for it ahead of its first next(). The script
	// then stays unplayed and the last timestamp stays 0.
	tvagent::running_state::instance().shut_down();
	source->run();
	EXPECT_EQ(script.m_played, 0u);
	EXPECT_EQ(source->get_last_event_timestamp(), 0u);
	// SetUp() resets the state only for tests of this fixture, so the stop request is withdrawn
	// here for any others in the same process.
	tvagent::running_state::instance().reset_for_test();
}

// A time-out sleeps the delay unless it is 0; a capture error always
// sleeps it. A negative delay sleeps nothing.
TEST_F(event_source_run, delay_after_time_outs_and_capture_errors)
{
	struct delay_case
	{
		// In microseconds, while the recorded sleeps are in nanoseconds: 250 is expected as
		// 250000.
		int64_t delay_us;
		int32_t rc;
		std::vector<uint64_t> sleeps_ns;
	};
	// An empty list means that sleep was not called at all, {0} that it was called with length 0.
	// A delay of -5 is not 0, so even a time-out makes the call, with the length raised to 0.
	const delay_case cases[] = {
	    {0, MORV_TIMEOUT, {}},  {250, MORV_TIMEOUT, {250000}},  {-5, MORV_TIMEOUT, {0}},
	    {0, MORV_FAILURE, {0}}, {250, MORV_NOTFOUND, {250000}}, {-5, MORV_FAILURE, {0}},
	};
	tvagent::agent_platform table = agent_platform_scope::libc();
	// Replaces only the sleep of the libc table, so the test records the lengths without waiting.
	table.sleep_ns = record_sleep;
	agent_platform_scope platform(table);
	for(const delay_case &c : cases)
	{
		recorded_sleeps().clear();
		m_log.clear();
		c_trovi_event_source_delay.set(std::chrono::microseconds(c.delay_us));
		// One failing step and then a good event: its timestamp S can be seen only if the loop
		// survived the failure.
		scripted_trovi script({{c.rc, 0}, {MORV_SUCCESS, S}});
		std::unique_ptr<trovi_event_source> source =
		    make_source(std::make_unique<trovi_handle>(nullptr));
		source->replace_trovi(&script);
		source->run();
		EXPECT_EQ(recorded_sleeps(), c.sleeps_ns) << c.delay_us << " " << c.rc;
		EXPECT_EQ(source->get_last_event_timestamp(), S) << "the loop went on";
		// The line is expected for positive return codes only.
		EXPECT_EQ(m_log.contains("Morv returned " + std::to_string(c.rc) + " to next"),
		          c.rc > 0);
	}
}

TEST_F(event_source_run, capture_error_with_stop_on_errors_is_fatal)
{
	// The second step must stay unplayed. run() returns normally here even though the log speaks
	// of throwing; the failure shows through the health state.
	scripted_trovi script({{MORV_FAILURE, 0}, {MORV_SUCCESS, S}});
	std::unique_ptr<trovi_event_source> source =
	    make_source(std::make_unique<trovi_handle>(nullptr), UINT64_MAX, {}, true);
	source->replace_trovi(&script);
	source->run();
	EXPECT_EQ(script.m_played, 1u);
	EXPECT_TRUE(m_log.contains("Throwing: scripted failure at step 1")) << m_log.joined();
	EXPECT_EQ(health(*source), watchdog_runnable::FATAL_ERROR);
}

// Unhealthy once the last event lags the wall clock by the worker time-out.
TEST_F(event_source_run, health_compares_the_last_event_with_the_wall_clock)
{
	// Static, so that the lambda below can read it without a capture. It keeps its value between
	// runs, which is why it is set again before the first check.
	static uint64_t s_now = 0;
	tvagent::agent_platform table = agent_platform_scope::libc();
	table.realtime_ns = [] { return s_now; };
	agent_platform_scope platform(table);
	const uint64_t event_ts = 5000 * S;
	scripted_trovi script({{MORV_SUCCESS, event_ts}});
	std::unique_ptr<trovi_event_source> source =
	    make_source(std::make_unique<trovi_handle>(nullptr));
	source->replace_trovi(&script);
	s_now = 0;
	EXPECT_EQ(health(*source), watchdog_runnable::HEALTHY) << "no event yet";
	source->run();
	struct clock_case
	{
		uint64_t now;
		watchdog_runnable::health expected;
	};
	// The limit is 60 seconds after the event and counts as unhealthy itself: for an event at 5000
	// s, one nanosecond before 5060 s is healthy and 5060 s is not. The first case puts the clock
	// before the event, where a plain unsigned subtraction would wrap to a huge lag.
	const clock_case cases[] = {
	    {event_ts - S, watchdog_runnable::HEALTHY},
	    {event_ts + 59 * S, watchdog_runnable::HEALTHY},
	    {event_ts + 60 * S - 1, watchdog_runnable::HEALTHY},
	    {event_ts + 60 * S, watchdog_runnable::FATAL_ERROR},
	    {event_ts + 3600 * S, watchdog_runnable::FATAL_ERROR},
	};
	// The source does not run again; only the clock moves.
	for(const clock_case &c : cases)
	{
		s_now = c.now;
		EXPECT_EQ(health(*source), c.expected) << c.now;
	}
}

TEST_F(event_source_run, only_the_latest_pending_interface_is_imported)
{
	scripted_trovi script({{MORV_SUCCESS, S}, {MORV_SUCCESS, 2 * S}});
	std::unique_ptr<trovi_event_source> source =
	    make_source(std::make_unique<trovi_handle>(nullptr));
	source->replace_trovi(&script);
	// Both calls come before run(), which does the import. The second replaces the first while it
	// is still pending, so the list ends with one entry and not two.
	source->refresh_interfaces(0x0100000a, "first0");
	source->refresh_interfaces(0x0200000a, "second0");
	source->run();
	ASSERT_NE(script.get_ifaddr_list(), nullptr);
	const std::vector<trovi_ipv4_ifinfo> &list = *script.get_ifaddr_list()->get_ipv4_list();
	ASSERT_EQ(list.size(), 1u);
	EXPECT_EQ(list[0].m_name, "second0");
	EXPECT_EQ(list[0].m_addr, 0x0200000au);
	// The single address passed in also fills the netmask and the broadcast address.
	EXPECT_EQ(list[0].m_netmask, 0x0200000au);
	EXPECT_EQ(list[0].m_bcast, 0x0200000au);
}

// The no-driver mode reads the real /proc and purges by its refresh interval.
TEST_F(event_source_run, nodriver_handle_opens_on_proc_and_sets_the_purge_pace)
{
	std::unique_ptr<trovi_event_source> source =
	    make_source(std::make_unique<trovi_nodriver_handle>(nullptr));
	// The inspector is examined after start(), since the capture and the thread table come from
	// the open.
	source->start();
	trovi *inspector = source->get_trovi();
	EXPECT_EQ(source->current_state(), trovi_handle::STATE_NODRIVER);
	EXPECT_NE(inspector->m_capture, nullptr);
	EXPECT_EQ(inspector->m_thread_timeout_ns, 0u);
	EXPECT_EQ(inspector->m_thread_purge_interval_ns, 5 * S);
	EXPECT_NE(inspector->find_thread_test(getpid(), true), nullptr)
	    << "the test's own process is in the table read from /proc";
}

TEST_F(event_source_run, live_handle_applies_the_driver_settings)
{
	// Has to exist before start() so that the open reaches it and not a real driver.
	fake_capture_driver driver;
	// Settings are read while the source starts, so they are set beforehand.
	c_snaplen.set(256);
	c_increased_snaplen_port_range_start.set(8000);
	c_increased_snaplen_port_range_end.set(8100);
	std::unique_ptr<trovi_event_source> source =
	    make_source(std::make_unique<trovi_handle>(nullptr), UINT64_MAX, {5, 7});
	source->start();
	EXPECT_EQ(source->current_state(), trovi_handle::STATE_FULL);
	EXPECT_TRUE(source->get_trovi()->is_live());

	const std::vector<fake_request> snaplen = driver.requests_numbered(4);
	ASSERT_FALSE(snaplen.empty());
	// The last request is the one that counts, whatever was sent before it.
	EXPECT_EQ(snaplen.back().arg, 256u);
	EXPECT_FALSE(driver.requests_numbered(22).empty());
	EXPECT_TRUE(driver.requests_numbered(23).empty()) << "no statsd setting here";
	EXPECT_TRUE(driver.requests_numbered(3).empty()) << "dropping mode before the open";
	// Request 18 is the one that the simpledriver test below expects; a full-driver start must not
	// send it.
	EXPECT_TRUE(driver.requests_numbered(18).empty());
	// Per CPU, in the order asked: the ignored types, then both switch types.
	std::vector<unsigned long> unset;
	for(const fake_request &r : driver.requests_numbered(7))
	{
		// The same requests go to each CPU, so one CPU is enough to check their values and order.
		if(r.cpu == 0)
		{
			unset.push_back(r.arg);
		}
	}
	// 5 and 7 come from the ignored list passed to make_source(); 146 and 152 are added by the
	// source because the procfs scanner is on by default.
	EXPECT_EQ(unset, (std::vector<unsigned long>{5, 7, 146, 152}));
	EXPECT_TRUE(m_log.contains("Procfs scan thread enabled, ignoring switch events"));
}

TEST_F(event_source_run, statsd_port_reaches_the_driver_only_when_changed)
{
	struct port_case
	{
		uint16_t port;
		bool sent;
	};
	const port_case cases[] = {{8125, false}, {9125, true}};
	for(const port_case &c : cases)
	{
		// Never handed to the source, so it must exist and hold its value before start(). It ends
		// with the iteration, and the next case begins again from the default 8125.
		type_config<uint16_t> statsd_port(8125, "", "statsd", "udp_port", "");
		statsd_port.set(c.port);
		fake_capture_driver driver;
		std::unique_ptr<trovi_event_source> source =
		    make_source(std::make_unique<trovi_handle>(nullptr));
		source->start();
		const std::vector<fake_request> sent = driver.requests_numbered(23);
		EXPECT_EQ(!sent.empty(), c.sent) << c.port;
		// EXPECT does not leave the test on failure, so back() is guarded against an empty list.
		if(c.sent && !sent.empty())
		{
			EXPECT_EQ(sent.back().arg, c.port);
		}
	}
}

TEST_F(event_source_run, refused_event_masks_are_logged_and_the_start_goes_on)
{
	fake_capture_driver driver;
	// Makes the fake driver refuse each request to remove an event type from the mask.
	driver.m_request_errno[ZEK_IOCTL_MASK_UNSET_EVENT] = EINVAL;
	std::unique_ptr<trovi_event_source> source =
	    make_source(std::make_unique<trovi_handle>(nullptr), UINT64_MAX, {5, 7});
	EXPECT_NO_THROW(source->start());
	EXPECT_TRUE(m_log.contains("Setting eventmask for type '5' failed, err: "));
	EXPECT_TRUE(m_log.contains("Setting eventmask for type '7' failed, err: "));
	// The two switch types share one message: once 146 is refused, 152 is not tried. The ignored
	// types are independent of each other, so 7 is still tried after 5 fails.
	EXPECT_EQ(m_log.count("Failed to ignore switch events, err: "), 1u);
	std::vector<unsigned long> asked;
	// Not limited to one CPU, because 152 must not have been requested on any of them.
	for(const fake_request &r : driver.requests_numbered(7))
	{
		asked.push_back(r.arg);
	}
	EXPECT_EQ(std::count(asked.begin(), asked.end(), 152ul), 0) << "146 failed first";
}

TEST_F(event_source_run, scanner_off_leaves_the_switch_events_in_the_mask)
{
	// The scanner is on by default, so it is switched off explicitly, before start(). With no
	// ignored types either, no mask request remains.
	type_config<bool> scanner(true, "", "procfs_scanner", "enabled", "");
	scanner.set(false);
	fake_capture_driver driver;
	std::unique_ptr<trovi_event_source> source =
	    make_source(std::make_unique<trovi_handle>(nullptr));
	source->start();
	EXPECT_TRUE(driver.requests_numbered(7).empty());
}

TEST_F(event_source_run, simpledriver_handle_switches_the_driver_mode)
{
	fake_capture_driver driver;
	std::unique_ptr<trovi_event_source> source =
	    make_source(std::make_unique<trovi_simpledriver_handle>(nullptr));
	// The state follows from the kind of handle and is known before the open.
	EXPECT_EQ(source->current_state(), trovi_handle::STATE_SIMPLEDRIVER);
	source->start();
	EXPECT_FALSE(driver.requests_numbered(18).empty());
	EXPECT_TRUE(m_log.contains("Opening the capture source. Type 3"));
}

// An open that fails reaches the owner of the source, whatever the mode.
TEST_F(event_source_run, failed_opens_leave_start)
{
	fake_capture_driver driver;
	// Makes opens of the fake driver fail. The file handle fails by itself, because its path does
	// not exist.
	driver.m_open_errno = ENOENT;
	std::unique_ptr<trovi_handle> handles[] = {
	    std::make_unique<trovi_file_handle>(nullptr, m_dir + "/missing.scap"),
	    std::make_unique<trovi_handle>(nullptr),
	    std::make_unique<trovi_simpledriver_handle>(nullptr),
	};
	for(std::unique_ptr<trovi_handle> &handle : handles)
	{
		// Read before the handle is moved into the source, after which the array element is null.
		const int mode = handle->current_state();
		std::unique_ptr<trovi_event_source> source = make_source(std::move(handle));
		EXPECT_THROW(source->start(), trovi_exception) << mode;
		// A failed open must not leave a capture behind in the inspector, which is still reachable
		// through the source.
		EXPECT_EQ(source->get_trovi()->m_capture, nullptr) << mode;
	}
}
