/*
 * Checks the process-wide objects of the library as they stand at start-up, then how a logger
 * changes sinks and stamps its lines. The logging tests register remember() as callback, which
 * appends to s_seen; the vector is shared, so each clears it before logging. For the time stamp, a
 * fake clock is installed through set_platform and taken out again afterwards.
 */
#include "events/zek_event_info.h"
#include "inspector/trovi_library_objects.h"
#include "logger/trovi_logger.h"
#include "platform/trovi_platform.h"
#include "utils/trovi_names.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace
{
std::vector<std::string> s_seen;

void remember(std::string &&text, trovi_logger::severity)
{
	s_seen.push_back(std::move(text));
}

// The clock function takes no arguments, so the test passes it the time through this variable.
uint64_t s_fake_now_ns = 0;

uint64_t fake_realtime_ns()
{
	return s_fake_now_ns;
}
} // namespace

TEST(library_objects, start_up_state)
{
	// Nothing in this program changes the process-wide logger's severity.
	EXPECT_EQ(g_logger.get_severity(), trovi_logger::SEV_TRACE);
	EXPECT_EQ(g_infotables.m_event_info, morv_get_event_info_table());
	EXPECT_EQ(g_infotables.m_syscall_info_table, morv_get_syscall_info_table());
	EXPECT_STREQ(g_infotables.m_event_info[ZEK_EVENT_MAX - 1].name,
	             morv_get_event_info_table()[367].name);
	EXPECT_STREQ(g_infotables.m_syscall_info_table[ZEK_SYSCALL_MAX - 1].name,
	             morv_get_syscall_info_table()[332].name);

	// The indexes below reach 40, so a shorter list has to stop the test here.
	ASSERT_EQ(g_capability_names.size(), 41u);
	const std::pair<size_t, const char *> named[] = {
	    {0, "CAP_CHOWN"},
	    {7, "CAP_SETUID"},
	    {21, "CAP_SYS_ADMIN"},
	    {31, "CAP_SETFCAP"},
	    {38, "CAP_PERFMON"},
	    {39, "CAP_BPF"},
	    {40, "CAP_CHECKPOINT_RESTORE"},
	};
	for(const auto &entry : named)
	{
		EXPECT_EQ(g_capability_names[entry.first], entry.second) << entry.first;
	}
}

TEST(library_objects, callback_removal_hands_lines_to_the_next_sink)
{
	trovi_logger logger;
	logger.disable_timestamps();
	// Both sinks are on, yet a line goes to one of them: the callback while it is set, stdout once
	// it is removed.
	logger.add_stdout_log();
	logger.add_callback_log(remember);
	s_seen.clear();
	testing::internal::CaptureStdout();
	logger.log("to callback", trovi_logger::SEV_INFO);
	logger.remove_callback_log();
	logger.log("to stdout", trovi_logger::SEV_INFO);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "to stdout\n");
	EXPECT_EQ(s_seen, std::vector<std::string>{"to callback"});
}

TEST(library_objects, time_stamp_comes_from_the_platform_clock)
{
	struct tm when = {};
	when.tm_year = 2031 - 1900;
	when.tm_mon = 2; // March
	when.tm_mday = 4;
	when.tm_hour = 5;
	when.tm_min = 6;
	when.tm_sec = 7;
	// timegm reads the fields as UTC. The extra 8009 ns are 8 whole microseconds and 9 ns, which
	// show up as .000008.
	s_fake_now_ns = static_cast<uint64_t>(timegm(&when)) * 1000000000ull + 8009ull;
	libtrovi::trovi_platform fake = {};
	fake.realtime_ns = fake_realtime_ns;
	libtrovi::set_platform(&fake);

	trovi_logger logger;
	logger.add_callback_log(remember);
	s_seen.clear();
	logger.log("text", trovi_logger::SEV_INFO);
	// Done before the test returns, because fake is a local variable and the platform setting is
	// shared by the whole process.
	libtrovi::set_platform(nullptr);

	// Microseconds are cut, not rounded; the year is left out.
	EXPECT_EQ(s_seen, std::vector<std::string>{"03-04 05:06:07.000008 text"});
}
