/*
 * Drives the run state through its stop requests and its deadman, and checks exit codes, log lines
 * and signals. Most tests swap the process-wide platform table for a fake, so sleeps and signals
 * become entries in a shared record, while a capturing channel collects the log. The deadman
 * started by a request runs alongside the test, so its results are waited for with a time limit.
 * Tests that call reset_for_test() first get no deadman at all. The death tests at the end run in
 * a child process and let real signals end it.
 */
#include "logging/common_logger.h"
#include "platform/agent_platform.h"
#include "running_state/running_state.h"

#include "capture_channel.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <thread>

using tvagent::running_state;

namespace
{
// Made-up process id, used only with the fake kill. Finding it in a record shows that the deadman
// took its pid from the table's getpid.
const pid_t FAKE_PID = 4321;

/**
 * Records what the deadman asks of the system-call table instead of sleeping
 * or signalling. The table is process-wide, so is the record; install()
 * clears it and restore() puts libc back.
 */
class fake_platform
{
public:
	struct signal_record
	{
		unsigned long thread; // 0 for the whole process
		pid_t pid;            // the process signalled, 0 for a thread
		int sig;
	};

	// Empties the record before the fakes go in, so entries from an earlier test or case can't
	// satisfy a later check. The lambdas capture nothing and reach the record through static
	// members.
	static void install()
	{
		{
			std::lock_guard<std::mutex> lock(s_mutex);
			s_sleeps.clear();
			s_signals.clear();
		}
		tvagent::agent_platform fake = {};
		fake.sleep_ns = [](uint64_t nanoseconds)
		{
			std::lock_guard<std::mutex> lock(s_mutex);
			s_sleeps.push_back(nanoseconds);
		};
		fake.pthread_kill = [](pthread_t thread, int sig)
		{
			record({static_cast<unsigned long>(thread), 0, sig});
			return 0;
		};
		fake.kill = [](pid_t pid, int sig)
		{
			record({0, pid, sig});
			return 0;
		};
		fake.getpid = []() { return FAKE_PID; };
		tvagent::set_agent_platform(&fake);
	}
	static void restore() { tvagent::set_agent_platform(nullptr); }

	/** Waits (bounded) until the deadman has sent SIGKILL. */
	static bool wait_for_kill()
	{
		// The predicate looks at the last signal only: SIGABRT alone keeps the wait going. It is
		// also tested before blocking, so a kill already recorded returns at once. After 10
		// seconds without one the result is false.
		std::unique_lock<std::mutex> lock(s_mutex);
		return s_changed.wait_for(
		    lock, std::chrono::seconds(10),
		    []() { return !s_signals.empty() && s_signals.back().sig == SIGKILL; });
	}
	/** The sleeps asked for, in whole seconds (-1 for a sleep of a fraction). */
	static std::vector<long> sleeps()
	{
		std::lock_guard<std::mutex> lock(s_mutex);
		std::vector<long> seconds;
		for(uint64_t ns : s_sleeps)
		{
			// Five billion nanoseconds become 5, while 1500000000 leaves a remainder and becomes
			// -1, so a fractional sleep can't pass for a whole one.
			seconds.push_back(
			    ns % 1000000000ull == 0 ? static_cast<long>(ns / 1000000000ull) : -1);
		}
		return seconds;
	}
	static std::vector<signal_record> signals()
	{
		std::lock_guard<std::mutex> lock(s_mutex);
		return s_signals;
	}

private:
	// Takes s_mutex itself, so a caller must not hold it. The notification wakes wait_for_kill(),
	// which then rechecks the last entry.
	static void record(signal_record entry)
	{
		std::lock_guard<std::mutex> lock(s_mutex);
		s_signals.push_back(entry);
		s_changed.notify_all();
	}

	static std::mutex s_mutex;
	static std::condition_variable s_changed;
	static std::vector<uint64_t> s_sleeps;
	static std::vector<signal_record> s_signals;
};
std::mutex fake_platform::s_mutex;
std::condition_variable fake_platform::s_changed;
std::vector<uint64_t> fake_platform::s_sleeps;
std::vector<fake_platform::signal_record> fake_platform::s_signals;

/** One logger for the whole program: the run state's sink resolves its priorities once. */
class running_state_test : public ::testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		// Has to fill s_channel before the first SetUp(), which dereferences it. Trace priority
		// lets the debug lines through that the tests count.
		Poco::Logger &logger = capture_logger("running_state_console", s_channel);
		g_log = std::make_unique<common_logger>(
		    nullptr, &logger, Poco::Message::PRIO_TRACE, Poco::Message::PRIO_TRACE,
		    std::vector<std::string>{}, std::vector<std::string>{});
	}
	static void TearDownTestSuite() { g_log.reset(); }
	void SetUp() override
	{
		s_channel->clear();
		// The setting is global, so its value is kept here and put back in TearDown(); otherwise a
		// test's 0 or 7 would carry over into the next test.
		m_saved_deadman = tvagent::c_shutdown_deadman.get_value();
		fake_platform::install();
	}
	void TearDown() override
	{
		fake_platform::restore();
		tvagent::c_shutdown_deadman.set(m_saved_deadman);
	}

	/** Lines of the run state's own sink. */
	static std::vector<capture_channel::line> lines()
	{
		std::vector<capture_channel::line> result;
		for(const auto &line : s_channel->lines())
		{
			// The prefix is exactly 14 characters long. A shorter line simply compares unequal and
			// is left out, as are lines from other sources sharing the logger.
			if(line.text.compare(0, 14, "running_state:") == 0)
			{
				result.push_back(line);
			}
		}
		return result;
	}
	// Cuts after the first ": " only, so "a: b: c" gives "b: c". The text must contain that
	// separator.
	static std::string body(const std::string &text)
	{
		return text.substr(text.find(": ") + 2);
	}

	static Poco::AutoPtr<capture_channel> s_channel;
	unsigned long m_saved_deadman = 0;
};
Poco::AutoPtr<capture_channel> running_state_test::s_channel;
} // namespace

// The first request fixes both exit code and reason. A later one with a different reason adds a
// debug line quoting what was ignored, while a repeat of the same reason adds nothing. So
// shut_down then restart gives code 0 and two lines, but shut_down twice gives one.
TEST_F(running_state_test, first_request_wins)
{
	using request = std::function<void(running_state &)>;
	const request shut_down = [](running_state &s) { s.shut_down(); };
	const request restart = [](running_state &s) { s.restart(); };
	const request config_update = [](running_state &s) { s.restart_for_config_update(); };
	// The "%s" must come out unchanged in the log, which shows that a reason is treated as plain
	// text and not as a format string.
	const request five = [](running_state &s) { s.terminate(5, "five %s"); };
	struct case_t
	{
		std::vector<request> requests;
		uint8_t code;
		std::vector<std::string> texts;
	};
	const std::string ignoring =
	    "Ignoring additional call to terminate. Only the first call is obeyed. Ignoring ";
	const case_t cases[] = {
	    {{shut_down, shut_down}, 0, {"Shutting down tvagent process gracefully."}},
	    {{shut_down, restart},
	     0,
	     {"Shutting down tvagent process gracefully.",
	      ignoring + "\"Restarting tvagent process gracefully.\""}},
	    {{config_update, config_update},
	     18,
	     {"Restarting tvagent process gracefully because a configuration update was "
	      "received."}},
	    {{restart}, 70, {"Restarting tvagent process gracefully."}},
	    {{five, five}, 5, {"five %s"}},
	    {{five, shut_down},
	     5,
	     {"five %s", ignoring + "\"Shutting down tvagent process gracefully.\""}},
	};
	for(const case_t &c : cases)
	{
		// SetUp() runs once for the whole table, so each case empties the log and the signal
		// record itself.
		s_channel->clear();
		fake_platform::install();
		running_state state;
		state.reset_for_test();
		EXPECT_FALSE(state.is_terminated());
		for(const request &r : c.requests)
		{
			r(state);
		}
		EXPECT_TRUE(state.is_terminated());
		EXPECT_EQ(state.exit_code(), c.code);
		const auto written = lines();
		// Stops the test on a count mismatch, before the loop below could index past the end of
		// the expected texts.
		ASSERT_EQ(written.size(), c.texts.size());
		for(size_t i = 0; i < written.size(); ++i)
		{
			EXPECT_EQ(body(written[i].text), c.texts[i]);
			EXPECT_EQ(written[i].priority, i == 0 ? Poco::Message::PRIO_INFORMATION
			                                      : Poco::Message::PRIO_DEBUG);
		}
		EXPECT_TRUE(fake_platform::signals().empty());
	}
}

// Eight threads ask at once with codes 1 to 8 and reasons numbered alike. Whichever wins, the
// first line must carry the number of the exit code: code 3 goes with "reason 3". As all reasons
// differ, each of the seven losers writes its own debug line, giving eight in total.
TEST_F(running_state_test, racing_requests_accept_exactly_one)
{
	running_state state;
	state.reset_for_test();
	const int threads = 8;
	std::vector<std::string> reasons;
	for(int i = 0; i < threads; ++i)
	{
		// Filled completely before a thread starts, since the workers hold c_str() pointers into
		// these strings.
		reasons.push_back("reason " + std::to_string(i + 1));
	}
	std::mutex mutex;
	std::condition_variable go;
	bool started = false;
	std::vector<std::thread> workers;
	for(int i = 0; i < threads; ++i)
	{
		workers.emplace_back(
		    [&, i]()
		    {
			    {
				    std::unique_lock<std::mutex> lock(mutex);
				    // The flag, not the notification, releases a worker, so one that arrives after
				    // notify_all() goes straight on.
				    go.wait(lock, [&started]() { return started; });
			    }
			    state.terminate(static_cast<unsigned char>(i + 1), reasons[i].c_str());
		    });
	}
	{
		std::lock_guard<std::mutex> lock(mutex);
		started = true;
	}
	go.notify_all();
	for(std::thread &t : workers)
	{
		t.join();
	}
	const auto written = lines();
	ASSERT_EQ(written.size(), static_cast<size_t>(threads));
	EXPECT_EQ(written[0].priority, Poco::Message::PRIO_INFORMATION);
	EXPECT_EQ(body(written[0].text), "reason " + std::to_string(state.exit_code()));
	for(size_t i = 1; i < written.size(); ++i)
	{
		EXPECT_EQ(written[i].priority, Poco::Message::PRIO_DEBUG);
	}
}

// With a limit of 7 the deadman sleeps seven times for one second, aborts the main thread, sleeps
// 5 seconds and then kills the process.
TEST_F(running_state_test, deadman_counts_then_aborts_main_thread_then_kills)
{
	tvagent::c_shutdown_deadman.set(7);
	running_state state;
	// Registered before the request so that the deadman has a thread to abort. 1234 is no real
	// thread handle, which is only possible because pthread_kill is faked.
	state.register_main_thread_tid(1234);
	state.shut_down();
	ASSERT_TRUE(fake_platform::wait_for_kill());

	EXPECT_EQ(fake_platform::sleeps(), (std::vector<long>{1, 1, 1, 1, 1, 1, 1, 5}));
	const auto signals = fake_platform::signals();
	ASSERT_EQ(signals.size(), 2u);
	EXPECT_EQ(signals[0].thread, 1234u);
	EXPECT_EQ(signals[0].sig, SIGABRT);
	EXPECT_EQ(signals[1].thread, 0u);
	EXPECT_EQ(signals[1].pid, FAKE_PID);
	EXPECT_EQ(signals[1].sig, SIGKILL);

	// The last line follows the kill; wait for it, bounded.
	for(int i = 0; i < 1000 && lines().size() < 10; ++i)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	const auto written = lines();
	// One line for the request, seven for the seconds waited, one for the forced end and one after
	// the kill: 10.
	ASSERT_EQ(written.size(), 10u);
	EXPECT_EQ(body(written[0].text), "Shutting down tvagent process gracefully.");
	for(int s = 0; s < 7; ++s)
	{
		EXPECT_EQ(body(written[1 + s].text),
		          "Waited " + std::to_string(s) +
		              " seconds for graceful shutdown to complete");
		// Every fifth second is logged at information level, the rest at debug: here seconds 0 and
		// 5 against 1, 2, 3, 4 and 6.
		EXPECT_EQ(written[1 + s].priority,
		          s % 5 == 0 ? Poco::Message::PRIO_INFORMATION : Poco::Message::PRIO_DEBUG);
	}
	EXPECT_EQ(body(written[8].text),
	          "Process did not terminate after 7 seconds. Forcefully terminating.");
	EXPECT_EQ(written[8].priority, Poco::Message::PRIO_FATAL);
	EXPECT_EQ(body(written[9].text), "Something went wrong.");
	EXPECT_EQ(written[9].priority, Poco::Message::PRIO_ERROR);
}

// Calls the deadman directly on the test's thread, so no waiting is needed. A limit of 0 skips the
// one-second sleeps and leaves only the 5 seconds between the signals. Thread 0 means none is
// registered, so SIGABRT goes to the process instead.
TEST_F(running_state_test, deadman_without_main_thread_aborts_the_process)
{
	tvagent::c_shutdown_deadman.set(0);
	running_state::run_shutdown_deadman(0);
	EXPECT_EQ(fake_platform::sleeps(), std::vector<long>{5});
	const auto signals = fake_platform::signals();
	ASSERT_EQ(signals.size(), 2u);
	EXPECT_EQ(signals[0].thread, 0u);
	EXPECT_EQ(signals[0].pid, FAKE_PID);
	EXPECT_EQ(signals[0].sig, SIGABRT);
	EXPECT_EQ(signals[1].pid, FAKE_PID);
	EXPECT_EQ(signals[1].sig, SIGKILL);
}

// After a reset a request still sets the stop flag and the code 70, but starts no deadman. A
// second reset clears both again.
TEST_F(running_state_test, reset_disables_the_deadman)
{
	running_state state;
	state.reset_for_test();
	state.restart();
	EXPECT_TRUE(state.is_terminated());
	EXPECT_EQ(state.exit_code(), 70);
	state.reset_for_test();
	EXPECT_FALSE(state.is_terminated());
	EXPECT_EQ(state.exit_code(), 0);
	// The fake sleep returns at once, so 20 ms gives a deadman started by mistake time to show up
	// in the record.
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_TRUE(fake_platform::sleeps().empty());
	EXPECT_TRUE(fake_platform::signals().empty());
}

TEST(running_state_setting, shutdown_deadman_defaults)
{
	EXPECT_EQ(tvagent::c_shutdown_deadman.get_key_string(), "shutdown_deadman");
	// Compares the default rather than the current value, which other tests overwrite.
	EXPECT_EQ(tvagent::c_shutdown_deadman.get_default(), 30u);
	EXPECT_EQ(tvagent::c_shutdown_deadman.get_description(),
	          "How long to wait for graceful shutdown before sigkilling ourselves");
	EXPECT_FALSE(tvagent::c_shutdown_deadman.hidden());
}

namespace
{
/** Real signals, no waiting. */
void install_instant_platform()
{
	tvagent::agent_platform instant = {};
	instant.sleep_ns = [](uint64_t) {};
	tvagent::set_agent_platform(&instant);
}

// Gives the deadman about 10 seconds (10000 times 1 ms) to end the process. If it returns, the
// death test fails instead of hanging.
void wait_to_be_killed()
{
	for(int i = 0; i < 10000; ++i)
	{
		usleep(1000);
	}
}
} // namespace

// Goes through the process-wide instance and the real platform. The block runs in a child process,
// so neither the zero limit nor the stop request reaches the other tests.
TEST(running_state_death, stop_request_aborts_a_hanging_main_thread)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
	    {
		    tvagent::c_shutdown_deadman.set(0);
		    running_state::instance().register_main_thread_tid(pthread_self());
		    running_state::instance().shut_down();
		    wait_to_be_killed();
	    },
	    ::testing::KilledBySignal(SIGABRT), "");
}

// With SIGABRT ignored the process survives the first signal, so only SIGKILL, which can't be
// ignored, can end it. The instant platform removes the 5-second sleep between the two.
TEST(running_state_death, kill_follows_an_ignored_abort)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
	    {
		    signal(SIGABRT, SIG_IGN);
		    tvagent::c_shutdown_deadman.set(0);
		    install_instant_platform();
		    running_state::run_shutdown_deadman(static_cast<unsigned long>(pthread_self()));
		    wait_to_be_killed();
	    },
	    ::testing::KilledBySignal(SIGKILL), "");
}

// Real-signal counterpart of the faked test with thread 0: the abort sent to the whole process
// must actually end it.
TEST(running_state_death, no_registered_main_thread_aborts_the_process)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
	    {
		    tvagent::c_shutdown_deadman.set(0);
		    running_state::run_shutdown_deadman(0);
		    wait_to_be_killed();
	    },
	    ::testing::KilledBySignal(SIGABRT), "");
}
