/*
 * Tests how a watched loop reports its health: by the age of its last heartbeat, by exceptions
 * leaving the loop and by its component's own state. The fixture installs a clock that moves only
 * when a test changes it, so ages are exact and no test sleeps. It also captures the log and
 * replaces Poco's process-wide error handler. The last test joins a runnable to the process's run
 * state.
 */
#include "platform/agent_platform.h"
#include "running_state/running_state.h"
#include "watchdog/running_state_runnable.h"
#include "watchdog/watchdog_runnable.h"

#include "log_capture.h"

#include <gtest/gtest.h>

#include <Poco/ErrorHandler.h>
#include <Poco/Thread.h>

#include <functional>
#include <string>

namespace
{
/** A runnable whose loop a test supplies, and whose own health it can set. */
class scripted_runnable : public watchdog_runnable
{
public:
	// The body receives the runnable itself so that it can call heartbeat(). An empty stop
	// function means that no stop check ends the loop.
	explicit scripted_runnable(std::function<void(scripted_runnable &)> body,
	                           std::function<bool()> stop = {})
	    : watchdog_runnable("scripted", stop), m_body(std::move(body))
	{
	}

	bool m_component_healthy = true;

protected:
	void do_run() override { m_body(*this); }
	bool is_component_healthy() const override { return m_component_healthy; }

private:
	std::function<void(scripted_runnable &)> m_body;
};

/** Remembers which handle() overload the threading library's error handler got. */
class recording_error_handler : public Poco::ErrorHandler
{
public:
	void exception(const Poco::Exception &) override { m_calls += "poco;"; }
	// Adds the message to the record, so a test sees both which overload was called and with what:
	// "std:disk gone;".
	void exception(const std::exception &e) override
	{
		m_calls += std::string("std:") + e.what() + ";";
	}
	void exception() override { m_calls += "unknown;"; }
	std::string m_calls;
};

/** The coarse clock stands still at a time the test sets, in milliseconds. */
class watchdog_test : public ::testing::Test
{
protected:
	void SetUp() override
	{
		s_now_ms = 1000000;
		tvagent::agent_platform fake = {};
		// The extra 999999 ns would turn 1000000 into 1000001 if the conversion rounded, so the
		// clock test proves that it cuts off.
		fake.monotonic_coarse_ns = []() -> uint64_t
		{ return s_now_ms * 1000000ull + 999999; };
		tvagent::set_agent_platform(&fake);
		m_previous_handler = Poco::ErrorHandler::set(&m_handler);
	}
	void TearDown() override
	{
		// The handler is a member of the fixture, so the previous one must be back in place before
		// the fixture is destroyed.
		Poco::ErrorHandler::set(m_previous_handler);
		tvagent::set_agent_platform(nullptr);
	}

	// Static because the clock lambda captures nothing.
	static uint64_t s_now_ms;
	tvx_test::log_capture m_log;
	recording_error_handler m_handler;
	Poco::ErrorHandler *m_previous_handler = nullptr;
};
uint64_t watchdog_test::s_now_ms;

// Preset for the age output. No case here yields an age of -7, so finding it afterwards means the
// call didn't write one.
const int64_t UNTOUCHED = -7;
} // namespace

TEST_F(watchdog_test, clock_is_coarse_monotonic_milliseconds)
{
	EXPECT_EQ(watchdog_runnable::get_watchdog_time(), 1000000);
}

// A time-out needs an age above the limit: 100 is healthy at 100 ms and timed out at 101. A limit
// of 0 turns the check off, and without a heartbeat the age isn't written. The large limit is held
// to 4294967295, so an age of 4294967296 exceeds it although 4294967297 was asked for.
TEST_F(watchdog_test, health_by_time_out_and_heartbeat_age)
{
	struct case_t
	{
		uint64_t timeout;
		bool beat;
		uint64_t age;
		watchdog_runnable::health health;
	};
	const case_t cases[] = {
	    {100, false, 0, watchdog_runnable::HEALTHY},
	    {100, true, 150, watchdog_runnable::TIMEDOUT},
	    {100, true, 100, watchdog_runnable::HEALTHY},
	    {100, true, 101, watchdog_runnable::TIMEDOUT},
	    {0, true, 1000000, watchdog_runnable::HEALTHY},
	    // 2^32 + 1 saturates instead of becoming 1 ms.
	    {4294967297ull, true, 150, watchdog_runnable::HEALTHY},
	    {4294967297ull, true, 4294967296ull, watchdog_runnable::TIMEDOUT},
	};
	for(const case_t &c : cases)
	{
		// The previous case moved the clock, so it is set back before the heartbeat is taken.
		s_now_ms = 1000000;
		scripted_runnable runnable([](scripted_runnable &) {});
		runnable.timeout_ms(c.timeout);
		if(c.beat)
		{
			ASSERT_TRUE(runnable.heartbeat());
		}
		s_now_ms += c.age;
		int64_t since = UNTOUCHED;
		EXPECT_EQ(runnable.is_healthy(since), c.health) << c.timeout << " " << c.age;
		EXPECT_EQ(since, c.beat ? static_cast<int64_t>(c.age) : UNTOUCHED) << c.timeout;
	}
}

// The second limit is refused and logged. An age of 150 ms tells the two apart: it exceeds 100 but
// not 1000.
TEST_F(watchdog_test, time_out_is_fixed_once_the_first_heartbeat_is_taken)
{
	scripted_runnable runnable([](scripted_runnable &) {});
	runnable.timeout_ms(100);
	runnable.heartbeat();
	runnable.timeout_ms(1000);
	EXPECT_EQ(m_log.count("Attempted to set scripted timeout after runnable started."), 1u);
	s_now_ms += 150;
	int64_t since = 0;
	EXPECT_EQ(runnable.is_healthy(since), watchdog_runnable::TIMEDOUT);
}

// When the stop check says yes, heartbeat() returns false and records no time. That is why 500 ms
// later, with a limit of 1 ms, the runnable isn't timed out.
TEST_F(watchdog_test, stop_check_ends_the_loop_without_a_heartbeat)
{
	int calls = 0;
	scripted_runnable runnable([](scripted_runnable &) {},
	                           [&calls]()
	                           {
		                           ++calls;
		                           return true;
	                           });
	runnable.timeout_ms(1);
	EXPECT_FALSE(runnable.heartbeat());
	EXPECT_EQ(calls, 1);
	s_now_ms += 500;
	int64_t since = UNTOUCHED;
	EXPECT_EQ(runnable.is_healthy(since), watchdog_runnable::HEALTHY);
	EXPECT_EQ(since, UNTOUCHED);
}

TEST_F(watchdog_test, loop_that_returns_stays_healthy_on_its_thread)
{
	pthread_t loop_thread = 0;
	int turns = 0;
	scripted_runnable runnable(
	    [&](scripted_runnable &self)
	    {
		    loop_thread = pthread_self();
		    // The count is tested first, so exactly three heartbeats are taken.
		    while(turns < 3 && self.heartbeat())
		    {
			    ++turns;
		    }
	    });
	Poco::Thread thread;
	thread.start(runnable);
	// The join must come before the reads below, as the loop's thread writes these variables.
	thread.join();
	EXPECT_EQ(turns, 3);
	EXPECT_EQ(runnable.pthread_id(), loop_thread);
	EXPECT_NE(runnable.pthread_id(), pthread_self());
	int64_t since = UNTOUCHED;
	EXPECT_EQ(runnable.is_healthy(since), watchdog_runnable::HEALTHY);
	// The clock didn't move, so the age is a written 0 and not the preset value.
	EXPECT_EQ(since, 0);
	EXPECT_EQ(m_log.count("scripted starting"), 1u);
	EXPECT_EQ(m_log.count("scripted terminating"), 1u);
	EXPECT_TRUE(m_handler.m_calls.empty());
}

// The component's name appears in the line only when it differs from the runnable's. A std
// exception reaches the error handler with its message, anything else, such as the thrown int,
// through the overload without arguments.
TEST_F(watchdog_test, exception_out_of_the_loop_is_a_fatal_error_for_good)
{
	struct case_t
	{
		std::function<void()> thrower;
		const char *line;
		const char *handled;
	};
	const case_t cases[] = {
	    {[]() { throw watchdog_runnable_fatal_error("disk gone", "scripted"); },
	     "Fatal error occurred in scripted. Terminating gracefully. Detail: disk gone",
	     "std:disk gone;"},
	    {[]() { throw watchdog_runnable_fatal_error("no socket", "collector"); },
	     "Fatal error occurred in collector on scripted. Terminating gracefully. Detail: no "
	     "socket",
	     "std:no socket;"},
	    {[]() { throw std::out_of_range("index 9"); },
	     "Unexpected fatal error occurred in scripted. Terminating gracefully. Detail: index 9",
	     "std:index 9;"},
	    {[]() { throw 42; },
	     "Unknown fatal error occurred on scripted. Terminating gracefully.", "unknown;"},
	};
	for(const case_t &c : cases)
	{
		m_log.clear();
		m_handler.m_calls.clear();
		scripted_runnable runnable(
		    [&c](scripted_runnable &self)
		    {
			    self.heartbeat();
			    c.thrower();
		    });
		// Runs on the test's own thread: run() has to catch everything itself, or the exception
		// would leave it here and the checks below would be skipped.
		runnable.run();
		EXPECT_EQ(m_log.count(c.line), 1u) << c.line;
		EXPECT_EQ(m_handler.m_calls, c.handled);
		EXPECT_EQ(m_log.count("scripted terminating"), 1u);
		int64_t since = 0;
		// Polls twice to show that the fatal state stays and isn't used up by the first answer.
		for(int poll = 0; poll < 2; ++poll)
		{
			EXPECT_EQ(runnable.is_healthy(since), watchdog_runnable::FATAL_ERROR);
		}
	}
}

// Unlike an exception from the loop, this state isn't kept. Each poll asks the component again, so
// two polls log two lines and a recovered component is healthy at once.
TEST_F(watchdog_test, unhealthy_component_is_fatal_and_logged_on_every_poll)
{
	scripted_runnable runnable([](scripted_runnable &) {});
	runnable.m_component_healthy = false;
	int64_t since = 0;
	EXPECT_EQ(runnable.is_healthy(since), watchdog_runnable::FATAL_ERROR);
	EXPECT_EQ(runnable.is_healthy(since), watchdog_runnable::FATAL_ERROR);
	EXPECT_EQ(m_log.count(
	              "Fatal error occurred in scripted. Terminating immediately and restarting."),
	          2u);
	runnable.m_component_healthy = true;
	EXPECT_EQ(runnable.is_healthy(since), watchdog_runnable::HEALTHY);
}

// Now is 1000000, so a last heartbeat at 999800 is 200 ms old and exceeds 100. A last value of 0
// means no heartbeat and leaves the age alone, while a limit of 0 still reports it. The age is
// signed: 1000050 gives -50, not a huge positive number.
TEST_F(watchdog_test, is_timed_out_needs_a_heartbeat_and_a_time_out)
{
	struct case_t
	{
		uint64_t last;
		uint64_t timeout;
		bool result;
		int64_t since;
	};
	const case_t cases[] = {
	    {0, 100, false, UNTOUCHED},
	    {999800, 100, true, 200},
	    {999900, 100, false, 100},
	    {999000, 0, false, 1000},
	    // A heartbeat from a clock ahead of now is not a time-out.
	    {1000050, 10, false, -50},
	};
	for(const case_t &c : cases)
	{
		int64_t since = UNTOUCHED;
		EXPECT_EQ(watchdog_runnable::is_timed_out("x", c.last, c.timeout, since), c.result)
		    << c.last;
		EXPECT_EQ(since, c.since) << c.last;
	}
}

TEST_F(watchdog_test, report_gives_the_time_since_the_last_heartbeat)
{
	scripted_runnable runnable([](scripted_runnable &) {});
	runnable.log_report();
	// With no heartbeat the last time is 0, so the report shows the whole clock value.
	EXPECT_EQ(m_log.count("scripted last activity 1000000 ms ago"), 1u) << "no heartbeat yet";
	runnable.heartbeat();
	s_now_ms += 42;
	runnable.log_report();
	EXPECT_EQ(m_log.count("scripted last activity 42 ms ago"), 1u);
}

namespace
{
class counting_runnable : public tvagent::running_state_runnable
{
public:
	counting_runnable() : running_state_runnable("counting") {}
	int m_turns = 0;

protected:
	void do_run() override
	{
		// The bound of 1000 ends the loop if the stop request has no effect, so the test fails on
		// the count instead of running forever.
		while(heartbeat() && m_turns < 1000)
		{
			++m_turns;
			if(m_turns == 5)
			{
				tvagent::running_state::instance().shut_down();
			}
		}
	}
};
} // namespace

TEST_F(watchdog_test, running_state_runnable_stops_at_the_process_stop_request)
{
	// No deadman: the request must not end the test program.
	tvagent::running_state::instance().reset_for_test();
	counting_runnable runnable;
	runnable.run();
	// The request is made in turn 5, and the very next heartbeat() returns false, so no sixth turn
	// is counted.
	EXPECT_EQ(runnable.m_turns, 5);
	// The instance is shared by the whole process, so the request is withdrawn for later tests.
	// The heartbeat after it succeeds, which shows that the runnable asks the run state anew and
	// doesn't remember the stop.
	tvagent::running_state::instance().reset_for_test();
	EXPECT_TRUE(runnable.heartbeat());
}
