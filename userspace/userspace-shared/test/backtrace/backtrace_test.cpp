#include "backtrace/backtrace_manager.h"
#include "backtrace/throw_hook.h"
#include "logger/trovi_logger.h"
#include "logging/common_logger.h"
#include "platform/agent_platform.h"

#include "capture_channel.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace
{
/** Keeps every line and throws out of the one that contains the trigger. */
class throwing_channel : public capture_channel
{
public:
	void log(const Poco::Message &msg) override
	{
		capture_channel::log(msg);
		if(!m_trigger.empty() && msg.getText().find(m_trigger) != std::string::npos)
		{
			throw std::runtime_error("channel refused the line");
		}
	}
	std::string m_trigger;
};

class backtrace_test : public ::testing::Test
{
protected:
	void SetUp() override
	{
		m_channel = new throwing_channel();
		Poco::Logger &logger = Poco::Logger::get("backtrace_test");
		logger.setChannel(m_channel);
		logger.setLevel(Poco::Message::PRIO_TRACE);
		g_log = std::make_unique<common_logger>(
		    &logger, nullptr, Poco::Message::PRIO_TRACE, Poco::Message::PRIO_FATAL,
		    std::vector<std::string>(), std::vector<std::string>());
	}
	void TearDown() override { g_log.reset(); }

	/** Everything written to the write end of a pipe by fn. */
	static std::string written_by(const std::function<void(int)> &fn)
	{
		int fds[2];
		EXPECT_EQ(pipe(fds), 0);
		fn(fds[1]);
		close(fds[1]);
		std::string text;
		char buffer[4096];
		ssize_t n;
		while((n = read(fds[0], buffer, sizeof(buffer))) > 0)
		{
			text.append(buffer, static_cast<size_t>(n));
		}
		close(fds[0]);
		return text;
	}

	Poco::AutoPtr<throwing_channel> m_channel;
};

size_t count_of(const std::string &text, const std::string &part)
{
	size_t count = 0;
	for(size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
	{
		++count;
	}
	return count;
}
} // namespace

TEST_F(backtrace_test, enabled_manager_walks_and_names_the_stack)
{
	backtrace_manager manager;
	EXPECT_TRUE(manager.is_enabled());
	void *frames[64] = {};
	const int count = manager.get_backtrace(frames, 64);
	ASSERT_GT(count, 0);
	EXPECT_NE(frames[0], nullptr);

	char **symbols = manager.get_backtrace_symbols(frames, count);
	ASSERT_NE(symbols, nullptr);
	for(int i = 0; i < count; ++i)
	{
		EXPECT_NE(symbols[i], nullptr);
		EXPECT_NE(std::string(symbols[i]), backtrace_manager::BACKTRACES_DISABLED_SYMBOL);
	}
	free(symbols);

	const std::string printed =
	    written_by([&](int fd) { manager.print_backtrace_symbols_fd(frames, count, fd); });
	EXPECT_EQ(count_of(printed, "\n"), static_cast<size_t>(count));
}

TEST_F(backtrace_test, disabled_manager_hands_out_placeholders)
{
	backtrace_manager manager;
	manager.disable("CPU profiling enabled");
	EXPECT_FALSE(manager.is_enabled());
	EXPECT_EQ(m_channel->priority_of("Backtraces disabled: CPU profiling enabled"),
	          Poco::Message::PRIO_WARNING);

	void *frames[3] = {&frames, &frames, &frames};
	m_channel->clear();
	EXPECT_EQ(manager.get_backtrace(frames, 3), 0);
	EXPECT_EQ(frames[0], &frames) << "frames untouched";
	EXPECT_EQ(m_channel->priority_of("Backtraces disabled: CPU profiling enabled"),
	          Poco::Message::PRIO_DEBUG);

	struct case_t
	{
		int count;
		bool null;
	};
	for(const case_t &c :
	    {case_t{3, false}, case_t{1, false}, case_t{0, true}, case_t{-1, true}})
	{
		char **symbols = manager.get_backtrace_symbols(frames, c.count);
		EXPECT_EQ(symbols == nullptr, c.null) << c.count;
		for(int i = 0; i < c.count && symbols != nullptr; ++i)
		{
			EXPECT_STREQ(symbols[i], "Backtraces disabled");
		}
		free(symbols);
	}

	m_channel->clear();
	EXPECT_EQ(written_by([&](int fd) { manager.print_backtrace_symbols_fd(frames, 2, fd); }),
	          "Backtraces disabled\nBacktraces disabled\n");
	EXPECT_EQ(m_channel->lines().size(), 0u) << "nothing logged while printing";
}

TEST_F(backtrace_test, first_reason_stays_and_an_empty_one_disables_nothing)
{
	backtrace_manager manager;
	manager.disable("");
	EXPECT_TRUE(manager.is_enabled());
	EXPECT_EQ(m_channel->priority_of("Backtraces disabled: "), Poco::Message::PRIO_WARNING);

	manager.disable("first");
	manager.disable("second");
	EXPECT_EQ(m_channel->priority_of("Backtrace disable(first): already disabled: second"),
	          Poco::Message::PRIO_DEBUG);
	m_channel->clear();
	void *frames[1];
	manager.get_backtrace(frames, 1);
	EXPECT_TRUE(m_channel->contains("Backtraces disabled: first"));
}

TEST_F(backtrace_test, runtime_entry_missing_aborts_with_a_message)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_DEATH(
	    {
		    static tvagent::agent_platform fake = {};
		    fake.dlsym = [](void *, const char *) -> void * { return nullptr; };
		    tvagent::set_agent_platform(&fake);
		    throw_hook_reset_for_test();
		    g_logger.add_stderr_log();
		    throw std::runtime_error("nowhere to go");
	    },
	    "Unable to rethrow exception");
}

// Process-wide: runs from enabled to disabled, so it is the one test of the
// process-wide manager and checks both states in order.
TEST_F(backtrace_test, every_throw_records_the_stack_until_disabled)
{
	ASSERT_TRUE(backtrace_manager::instance().is_enabled());

	int32_t on_thread = -1;
	void *first_frame = nullptr;
	std::thread(
	    [&]()
	    {
		    try
		    {
			    throw std::runtime_error("on a thread");
		    }
		    catch(const std::runtime_error &)
		    {
			    on_thread = exception_backtrace_size;
			    first_frame = exception_backtrace[0];
		    }
	    })
	    .join();
	EXPECT_GT(on_thread, 0);
	EXPECT_NE(first_frame, nullptr);

	// A throw inside the runtime support library passes through the hook too.
	exception_backtrace_size = -1;
	EXPECT_THROW(std::thread().join(), std::system_error);
	EXPECT_GT(exception_backtrace_size, 0);

	backtrace_manager::instance().disable("CPU profiling enabled");
	EXPECT_FALSE(backtrace_manager::instance().is_enabled());
	exception_backtrace_size = -1;
	EXPECT_THROW(std::thread().join(), std::system_error);
	EXPECT_EQ(exception_backtrace_size, 0);

	// A throw on the thread that holds the manager's lock (here out of the
	// logging call) stores 0 instead of waiting on itself.
	m_channel->m_trigger = "already disabled";
	exception_backtrace_size = -1;
	try
	{
		backtrace_manager::instance().disable("another reason");
	}
	catch(const std::runtime_error &)
	{
	}
	EXPECT_EQ(exception_backtrace_size, 0);
	EXPECT_TRUE(
	    m_channel->contains("Backtrace disable(CPU profiling enabled): already disabled: "
	                        "another reason"));
}
