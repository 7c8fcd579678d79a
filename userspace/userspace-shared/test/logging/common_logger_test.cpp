/*
 * Checks the path of a log line from a log_sink, or from a trovi_logger callback, through the
 * global g_log to a file side and a console side. Capturing channels stand behind both sides, so
 * tests compare the exact text, priority and thread id that arrive. Priorities are Poco's, from 1
 * for fatal to 8 for trace; a side takes a line whose number is not above its own, and -1 switches
 * the side off. A test must install g_log before it logs, and the fixture removes it afterwards.
 */
#include "logging/common_logger.h"
#include "logging/log_sink.h"
#include "process/thread_utils.h"

#include "capture_channel.h"

#include <gtest/gtest.h>

#include <thread>

using strings = std::vector<std::string>;

namespace
{
/** Installs g_log for one test and removes it afterwards. */
class common_logger_test : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// Poco keeps loggers by name for the life of the process, so a new number per test avoids
		// meeting the logger and channel of an earlier one. The console name reuses the number
		// raised here.
		m_file = &capture_logger("test_file_" + std::to_string(++s_count), m_file_channel);
		m_console =
		    &capture_logger("test_console_" + std::to_string(s_count), m_console_channel);
	}
	void TearDown() override { g_log.reset(); }

	// Replaces any logger already installed, so a test can call it twice to change the priorities
	// midway.
	void install(int file_priority, int console_priority, const strings &file_overrides = {},
	             const strings &console_overrides = {})
	{
		g_log = std::make_unique<common_logger>(m_file, m_console, file_priority,
		                                        console_priority, file_overrides,
		                                        console_overrides);
	}

	static int s_count;
	Poco::Logger *m_file = nullptr;
	Poco::Logger *m_console = nullptr;
	Poco::AutoPtr<capture_channel> m_file_channel;
	Poco::AutoPtr<capture_channel> m_console_channel;
};
int common_logger_test::s_count = 0;

class counting_observer : public common_logger::log_observer
{
public:
	void notify(Poco::Message::Priority priority) override { m_priorities.push_back(priority); }
	std::vector<Poco::Message::Priority> m_priorities;
};
} // namespace

TEST(log_sink, tag_from_file_and_component)
{
	struct case_t
	{
		const char *file;
		const char *component;
		const char *tag;
	};
	// The tag is the file name without its directories and its last extension, so a.b.cpp keeps
	// "a.b". A component is put in front with a colon.
	const case_t cases[] = {
	    {"/src/userspace/common_logger.cpp", "", "common_logger"},
	    {"/src/userspace/common_logger.cpp", "netsec", "netsec:common_logger"},
	    {"a.b.cpp", "", "a.b"},
	    {"relative/dir/file_emitter.cpp", "promreap", "promreap:file_emitter"},
	};
	for(const case_t &c : cases)
	{
		EXPECT_EQ(log_sink(c.file, c.component).tag(), c.tag);
	}
}

TEST(log_sink, build_formats_with_and_without_prefix)
{
	const log_sink sink("/x/common_logger.cpp", "");
	EXPECT_EQ(sink.build("value %d of %s", 3, "x"), "value 3 of x");

	// A 1000-character line needs a second pass; a 255-character one fits the first.
	for(size_t length : {255u, 256u, 1000u, 5000u})
	{
		const std::string text(length, 'z');
		EXPECT_EQ(sink.build("%s", text.c_str()), text);
	}
	std::vector<char> buffer(256, '\0');
	// generate_log() takes a va_list, so a variadic lambda is needed to produce one.
	auto measure = [&sink, &buffer](int line, const char *fmt, ...)
	{
		va_list args;
		va_start(args, fmt);
		size_t needed = sink.generate_log(buffer, line, fmt, args);
		va_end(args);
		return needed;
	};
	EXPECT_EQ(measure(0, "%s", std::string(255, 'a').c_str()), 256u);
	// The prefix "common_logger:42: " is 18 characters, which with "hello" and the null makes 24.
	EXPECT_EQ(measure(42, "%s", "hello"), std::string("common_logger:42: hello").size() + 1);
	EXPECT_STREQ(buffer.data(), "common_logger:42: hello");
}

TEST_F(common_logger_test, sink_lines_carry_tag_and_line)
{
	install(7, -1);
	const log_sink sink("/any/where/common_logger.cpp", "");
	ASSERT_TRUE(sink.is_enabled(Poco::Message::PRIO_DEBUG));
	EXPECT_FALSE(sink.is_enabled(Poco::Message::PRIO_TRACE));
	sink.log(Poco::Message::PRIO_INFORMATION, 42, "hello");
	// The string overload is not a format: the text arrives as it stands, although "% s" would be
	// a conversion for printf.
	sink.log(Poco::Message::PRIO_WARNING, 7, std::string("100% sure"));
	sink.log(Poco::Message::PRIO_TRACE, 8, "dropped");
	EXPECT_EQ(m_file_channel->texts(),
	          (strings{"common_logger:42: hello", "common_logger:7: 100% sure"}));
	EXPECT_TRUE(m_console_channel->texts().empty());
	const auto lines = m_file_channel->lines();
	EXPECT_EQ(lines[0].priority, Poco::Message::PRIO_INFORMATION);
	EXPECT_EQ(lines[0].tid, thread_utils::get_tid());
}

TEST_F(common_logger_test, overrides_by_component_and_by_tag)
{
	// The more specific entry wins: prom_emitter matches both, and its full tag holds it to error
	// (3) while the rest of promreap gets debug (7). A sink without an override keeps the
	// console's 4.
	install(-1, 4, {}, {"promreap: debug", "promreap:prom_emitter: error"});
	const log_sink scraper("/p/prom_scraper.cpp", "promreap");
	const log_sink emitter("/p/prom_emitter.cpp", "promreap");
	const log_sink other("/p/other.cpp", "");
	EXPECT_TRUE(scraper.is_enabled(Poco::Message::PRIO_DEBUG));
	EXPECT_FALSE(scraper.is_enabled(Poco::Message::PRIO_TRACE));
	EXPECT_FALSE(emitter.is_enabled(Poco::Message::PRIO_WARNING));
	EXPECT_TRUE(emitter.is_enabled(Poco::Message::PRIO_ERROR));
	EXPECT_TRUE(other.is_enabled(Poco::Message::PRIO_WARNING));
	EXPECT_FALSE(other.is_enabled(Poco::Message::PRIO_NOTICE));
	EXPECT_EQ(g_log->get_component_priority("promreap", "promreap:x", LOG_CONSOLE), 7);
	// The overrides were given for the console, so the file side stays off for the same component.
	EXPECT_EQ(g_log->get_component_priority("promreap", "promreap:x", LOG_FILE), -1);
	EXPECT_EQ(g_log->get_component_priority("", "configuration_manager", LOG_CONSOLE), 4);
}

TEST_F(common_logger_test, bad_override_entries_are_reported)
{
	// An entry is split at a colon followed by a space, which is what lets a tag contain a colon
	// of its own. Priority names must match exactly: "Debug", "information" and "debug " with its
	// trailing space are all refused.
	install(-1, 5, {}, {"foo:debug", "a: Debug", "b: information", "c: debug ", "d: trace"});
	EXPECT_EQ(m_console_channel->texts(),
	          (strings{"common_logger: Unparseable string=foo:debug",
	                   "common_logger: Unknown priority=Debug in config=a: Debug",
	                   "common_logger: Unknown priority=information in config=b: information",
	                   "common_logger: Unknown priority=debug  in config=c: debug "}));
	EXPECT_EQ(g_log->get_component_priority("", "d", LOG_CONSOLE), 8);
	// A refused entry leaves its component at the console's general priority.
	EXPECT_EQ(g_log->get_component_priority("", "a", LOG_CONSOLE), 5);
}

TEST_F(common_logger_test, two_argument_logger_passes_nothing)
{
	// Without priorities both sides are off, so even a fatal line is dropped.
	g_log = std::make_unique<common_logger>(m_file, m_console);
	EXPECT_FALSE(g_log->is_enabled(Poco::Message::PRIO_FATAL));
	g_log->fatal("x");
	const log_sink sink("/q/s.cpp", "");
	EXPECT_FALSE(sink.is_enabled(Poco::Message::PRIO_FATAL));
	EXPECT_TRUE(m_file_channel->texts().empty());
	EXPECT_TRUE(m_console_channel->texts().empty());
}

TEST_F(common_logger_test, same_logger_on_both_sides_writes_twice)
{
	// The sides are judged separately, with 2 for the file and 7 for the console. Fatal (1) and
	// critical (2) pass both and appear twice, error (3) and debug (7) pass the second, and trace
	// (8) passes neither.
	g_log = std::make_unique<common_logger>(m_file, m_file, Poco::Message::PRIO_CRITICAL,
	                                        Poco::Message::PRIO_DEBUG, strings{}, strings{});
	g_log->fatal("f");
	g_log->critical("c");
	g_log->error("e");
	g_log->debug("d");
	g_log->trace("t");
	EXPECT_EQ(m_file_channel->texts(), (strings{"f", "f", "c", "c", "e", "d"}));
}

TEST_F(common_logger_test, absent_side_never_receives)
{
	g_log = std::make_unique<common_logger>(nullptr, m_console, Poco::Message::PRIO_TRACE,
	                                        Poco::Message::PRIO_ERROR, strings{}, strings{});
	// The file side has priority 8 but no logger, so it must not count as enabled; the console's 3
	// decides alone.
	EXPECT_FALSE(g_log->is_enabled(Poco::Message::PRIO_WARNING));
	// Passing 8 for the file side directly must not lead to a write through the null logger.
	g_log->log_check_component_priority("w", Poco::Message::PRIO_WARNING, 8, 3);
	g_log->error("e");
	EXPECT_EQ(m_console_channel->texts(), strings{"e"});
}

TEST_F(common_logger_test, per_level_operations_and_observer)
{
	install(8, -1);
	auto observer = std::make_shared<counting_observer>();
	g_log->set_observer(observer);
	g_log->trace("1");
	g_log->debug("2");
	g_log->information("3");
	g_log->notice("4");
	g_log->warning("5");
	g_log->error("6");
	g_log->critical("7");
	g_log->fatal("8");
	const auto lines = m_file_channel->lines();
	ASSERT_EQ(lines.size(), 8u);
	// The calls above run from trace to fatal, so the numbers fall from 8 to 1.
	const int expected[] = {8, 7, 6, 5, 4, 3, 2, 1};
	for(size_t i = 0; i < 8; ++i)
	{
		EXPECT_EQ(lines[i].priority, expected[i]);
		EXPECT_EQ(observer->m_priorities[i], expected[i]);
	}
	// Notified even when no side takes the line.
	g_log->log_check_component_priority("x", Poco::Message::PRIO_INFORMATION, -1, -1);
	EXPECT_EQ(observer->m_priorities.size(), 9u);

	// Null detaches the observer, and lines go on being written without a notification.
	g_log->set_observer(nullptr);
	g_log->error("still works");
	EXPECT_EQ(observer->m_priorities.size(), 9u);
	EXPECT_EQ(m_file_channel->texts().back(), "still works");
}

TEST_F(common_logger_test, sink_keeps_priorities_resolved_first)
{
	install(-1, 4);
	const log_sink sink("/r/resolved.cpp", "");
	// The first question fixes the sink's priorities. Installing a logger with an override for the
	// same tag does not change them, whereas a sink that first asks afterwards sees the override.
	EXPECT_FALSE(sink.is_enabled(Poco::Message::PRIO_DEBUG));
	install(-1, 4, {}, {"resolved: debug"});
	EXPECT_FALSE(sink.is_enabled(Poco::Message::PRIO_DEBUG));
	const log_sink fresh("/r/resolved.cpp", "");
	EXPECT_TRUE(fresh.is_enabled(Poco::Message::PRIO_DEBUG));
}

TEST_F(common_logger_test, bridge_from_a_trovi_logger)
{
	install(8, -1);
	common_logger::trovi_logger_callback("info line", trovi_logger::SEV_INFO);
	// 0 and 9 lie outside the severities the bridge maps, so neither gives a line and the count
	// below stays 1.
	common_logger::trovi_logger_callback("zero", static_cast<trovi_logger::severity>(0));
	common_logger::trovi_logger_callback("nine", static_cast<trovi_logger::severity>(9));
	const auto lines = m_file_channel->lines();
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines[0].text, "info line");
	EXPECT_EQ(lines[0].priority, Poco::Message::PRIO_INFORMATION);

	// The callback can still be called by a library after g_log is gone; it must then do nothing.
	g_log.reset();
	common_logger::trovi_logger_callback("no logger", trovi_logger::SEV_ERROR);
	EXPECT_EQ(m_file_channel->lines().size(), 1u);
}

TEST_F(common_logger_test, bridge_installed_in_a_trovi_logger)
{
	install(7, -1);
	trovi_logger library_logger;
	// Keeps the text bare, so that it can be compared exactly.
	library_logger.disable_timestamps();
	// The library logger lets everything through, so it is the file side's 7 that stops the trace
	// line.
	library_logger.set_severity(trovi_logger::SEV_TRACE);
	library_logger.add_callback_log(common_logger::trovi_logger_callback);
	library_logger.format(trovi_logger::SEV_WARNING, "capture %d", 3);
	library_logger.format(trovi_logger::SEV_TRACE, "below the process logger");
	const auto lines = m_file_channel->lines();
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines[0].text, "capture 3");
	EXPECT_EQ(lines[0].priority, Poco::Message::PRIO_WARNING);
}

TEST(thread_utils, tid_is_stable_per_thread_and_distinct_across_threads)
{
	const int mine = thread_utils::get_tid();
	EXPECT_EQ(mine, thread_utils::get_tid());
	int other = 0;
	// The join makes the write to the captured variable complete before it is read. The calling
	// thread is still alive meanwhile, so the two ids cannot be the same one reused.
	std::thread([&other]() { other = thread_utils::get_tid(); }).join();
	EXPECT_NE(other, 0);
	EXPECT_NE(other, mine);
}

namespace
{
/** Keeps the source and thread id of each message. */
class source_channel : public Poco::Channel
{
public:
	void log(const Poco::Message &msg) override
	{
		m_sources.push_back(msg.getSource());
		m_tids.push_back(msg.getTid());
	}
	std::vector<std::string> m_sources;
	std::vector<long> m_tids;
};
} // namespace

TEST(common_logger, messages_name_the_logger_as_source_and_carry_the_thread)
{
	Poco::AutoPtr<source_channel> channel(new source_channel);
	Poco::Logger &logger = Poco::Logger::get("source_check");
	logger.setChannel(channel);
	// Poco filters by the logger's own level as well; trace keeps that filter out of the result.
	logger.setLevel(Poco::Message::PRIO_TRACE);
	g_log = std::make_unique<common_logger>(&logger, nullptr, Poco::Message::PRIO_TRACE, -1,
	                                        strings{}, strings{});
	const log_sink sink("/s/source_file.cpp", "");
	sink.log(Poco::Message::PRIO_ERROR, 1, "from a sink");
	long other_tid = 0;
	std::thread(
	    [&other_tid]()
	    {
		    g_log->error("from another thread");
		    other_tid = thread_utils::get_tid();
	    })
	    .join();
	// This test does not use the fixture, so it has to remove the global logger itself.
	g_log.reset();
	// The source is the fixed name "common_logger", not the Poco logger's name "source_check" and
	// not the sink's tag.
	EXPECT_EQ(channel->m_sources, (strings{"common_logger", "common_logger"}));
	ASSERT_EQ(channel->m_tids.size(), 2u);
	EXPECT_EQ(channel->m_tids[0], thread_utils::get_tid());
	// The id must be that of the thread that logged, not of the one that created the logger.
	EXPECT_EQ(channel->m_tids[1], other_tid);
}
