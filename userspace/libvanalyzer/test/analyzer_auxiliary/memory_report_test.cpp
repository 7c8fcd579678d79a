/*
 * Checks that memory_report_writer appends formatted lines within a fixed room and that
 * memory_report_totals prints its counts through such a writer. A line that does not fit leaves
 * the writer in a lasting failed state, in which result() gives -1 instead of the text length.
 */
#include "analyzer/memory_report.h"
#include "fds/morv_fdinfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
TEST(memory_report_writer, writes_lines_one_after_the_other)
{
	char buffer[64];
	memory_report_writer out(buffer, sizeof(buffer));
	EXPECT_TRUE(out.line("threads: %d\n", 3));
	EXPECT_TRUE(out.line("connections: %d\n", 12));
	// The lines take 11 and 16 characters, so result() is 27, without the closing null.
	EXPECT_EQ("threads: 3\nconnections: 12\n", std::string(buffer));
	EXPECT_EQ(static_cast<int>(strlen(buffer)), out.result());
}

TEST(memory_report_writer, a_line_that_does_not_fit_ends_the_report)
{
	// Guard bytes after the room the writer is given must stay untouched.
	std::vector<char> buffer(32, '#');
	const size_t room = 16;
	memory_report_writer out(buffer.data(), room);
	EXPECT_TRUE(out.line("threads: %d\n", 3));
	EXPECT_FALSE(out.line("connections: %d\n", 12));
	// Five of the 16 bytes are left after the first line, enough for this short one, but the
	// earlier failure keeps it out.
	EXPECT_FALSE(out.line("x\n"));
	EXPECT_TRUE(out.failed());
	EXPECT_EQ(-1, out.result());
	EXPECT_TRUE(
	    std::all_of(buffer.begin() + room, buffer.end(), [](char c) { return c == '#'; }));
	EXPECT_EQ('\0', buffer[room - 1]);
}

TEST(memory_report_writer, no_room_at_all_fails_at_once)
{
	char guard = '#';
	memory_report_writer out(&guard, 0);
	EXPECT_FALSE(out.line("threads: %d\n", 0));
	EXPECT_EQ(-1, out.result());
	EXPECT_EQ('#', guard);
}

TEST(memory_report_totals, closing_lines_in_order_with_their_counts)
{
	memory_report_totals totals;
	// Of these seven descriptors, the two file types share one line and MORV_FD_NETLINK is counted
	// as unknown, which gives file 2 and unknown 2.
	for(int32_t type : {MORV_FD_IPV4, MORV_FD_IPV4, MORV_FD_FILE, MORV_FD_FILE_V2,
	                    MORV_FD_UNKNOWN, MORV_FD_NETLINK, MORV_FD_TIMERFD})
	{
		totals.add_fd(type);
	}
	totals.add_transaction(2);
	totals.add_transaction(6);
	totals.queued_client = 2;
	totals.server_capacity = 9;
	std::vector<char> buffer(4096);
	memory_report_writer out(buffer.data(), buffer.size());
	ASSERT_TRUE(totals.write(out));
	const std::string text(buffer.data());
	EXPECT_EQ(25, std::count(text.begin(), text.end(), '\n'));
	EXPECT_EQ(0u, text.find("FDs: 7\n  ipv4: 2\n  ipv6: 0\n"));
	EXPECT_NE(std::string::npos, text.find("  file: 2\n  unknown: 2\n"));
	EXPECT_NE(std::string::npos, text.find("  timerfd: 1\ntransactions: 2\n  http: 1\n"));
	EXPECT_NE(std::string::npos, text.find("  queued client: 2\n"));
	// The search starts 27 characters before the end, the length of this line, so it can match
	// only as the last line.
	EXPECT_NE(std::string::npos, text.find("  queue server capacity: 9\n", text.size() - 27));
}
} // namespace
