/*
 * Tests trovi_logger from its settings to the delivered line, with two small checks of the wall
 * clock and of trovi_exception at the end. A line has to pass the severity filter, gets the
 * prefixes that are switched on and reaches a single sink. Tests that use the callback gather text
 * and severity in s_lines, which is shared and therefore cleared before logging. Each test sets up
 * its own logger.
 */
#include "logger/trovi_logger.h"
#include "test_files.h"
#include "trovi_exception.h"
#include "utils/trovi_utils.h"

#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace
{
std::vector<std::pair<std::string, int>> s_lines;

void collect(std::string &&text, trovi_logger::severity sev)
{
	s_lines.emplace_back(std::move(text), sev);
}

using tvx_test::read_file;
} // namespace

TEST(trovi_logger, severity_filter_and_callback)
{
	trovi_logger logger;
	EXPECT_EQ(logger.get_severity(), trovi_logger::SEV_INFO);
	EXPECT_EQ(logger.get_log_output_type(), trovi_logger::OT_NONE);
	s_lines.clear();
	logger.disable_timestamps();
	logger.add_callback_log(collect);
	EXPECT_TRUE(logger.is_callback());
	// A higher number means less severe: the default limit SEV_INFO is 6, so SEV_DEBUG, 7, is
	// dropped.
	logger.format(trovi_logger::SEV_DEBUG, "dropped %d", 1);
	logger.format(trovi_logger::SEV_INFO, "kept %d", 2);
	logger.log("plain", trovi_logger::SEV_ERROR);
	ASSERT_EQ(s_lines.size(), 2u);
	EXPECT_EQ(s_lines[0], (std::pair<std::string, int>{"kept 2", trovi_logger::SEV_INFO}));
	EXPECT_EQ(s_lines[1], (std::pair<std::string, int>{"plain", trovi_logger::SEV_ERROR}));

	// SEV_NOTICE is 5. The format call without a severity then falls below the limit and adds no
	// line.
	logger.set_severity(trovi_logger::SEV_NOTICE);
	logger.format("info level %s", "x");
	EXPECT_EQ(s_lines.size(), 2u);
	// Logs the line and also hands the formatted text back, so the count rises to three.
	const char *returned = logger.format_and_return(trovi_logger::SEV_ERROR, "ret %d", 3);
	EXPECT_STREQ(returned, "ret 3");
	EXPECT_EQ(s_lines.size(), 3u);

	logger.remove_callback_log();
	EXPECT_FALSE(logger.is_callback());
}

TEST(trovi_logger, sink_order_and_prefixes)
{
	const tvx_test::temp_dir dir("trovi_logger_test");
	const std::string path = dir.path() + "/log.txt";
	{
		// The inner block ends the logger's life before the file is read back.
		trovi_logger logger;
		logger.add_file_log(path);
		logger.add_stderr_log();
		// A callback flag without a callback falls through to the file.
		logger.add_callback_log(nullptr);
		logger.add_encoded_severity();
		testing::internal::CaptureStderr();
		logger.log("to file", trovi_logger::SEV_WARNING);
		// stderr is switched on as well but stays silent, because the file has taken the line.
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	}
	const std::string content = read_file(path);
	// The severity code comes first, then month, day and time with six decimals, then the text.
	// The time varies from run to run, hence a pattern.
	const std::regex stamped("SEV_WAR \\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{6} to file\n");
	EXPECT_TRUE(std::regex_match(content, stamped)) << content;

	trovi_logger console;
	console.disable_timestamps();
	console.add_encoded_severity();
	console.add_stdout_log();
	testing::internal::CaptureStdout();
	console.log("boom", trovi_logger::SEV_ERROR);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "SEV_ERR boom\n");
}

TEST(trovi_logger, long_texts_are_cut)
{
	trovi_logger logger;
	logger.disable_timestamps();
	s_lines.clear();
	logger.add_callback_log(collect);
	const std::string text(20000, 'a');
	logger.format(trovi_logger::SEV_INFO, "%s", text.c_str());
	ASSERT_EQ(s_lines.size(), 1u);
	// An overlong text is shortened but still delivered as one line: 20000 characters go in and
	// 16383 come out.
	EXPECT_EQ(s_lines[0].first.size(), 16383u);
}

TEST(trovi_logger, errors)
{
	trovi_logger logger;
	// 0 and 9 are the neighbours of the valid severities 1 to 8; the upper end, SEV_TRACE, is
	// accepted below.
	for(int bad : {0, 9})
	{
		try
		{
			logger.set_severity(static_cast<trovi_logger::severity>(bad));
			FAIL() << bad;
		}
		catch(const trovi_exception &ex)
		{
			EXPECT_STREQ(ex.what(), "Invalid log severity");
		}
	}
	logger.set_severity(trovi_logger::SEV_TRACE);
	EXPECT_EQ(logger.get_severity(), trovi_logger::SEV_TRACE);
	try
	{
		logger.add_file_log("/nonexistent-dir/x.log");
		FAIL();
	}
	catch(const std::exception &ex)
	{
		EXPECT_STREQ(ex.what(), "Unable to open file /nonexistent-dir/x.log for writing");
	}
	// After a failed open the file flag must stay off, or later lines would be directed to a file
	// that is not there.
	EXPECT_EQ(logger.get_log_output_type() & trovi_logger::OT_FILE, 0u);
}

TEST(trovi_logger, severity_codes)
{
	struct case_t
	{
		int sev;
		const char *code;
	};
	// Numbers outside 1 to 8 are encoded as "SEV_DEF ", which decode_severity does not recognise
	// as a prefix.
	const case_t cases[] = {{0, "SEV_DEF "}, {1, "SEV_FAT "}, {2, "SEV_CRI "}, {3, "SEV_ERR "},
	                        {4, "SEV_WAR "}, {5, "SEV_NOT "}, {6, "SEV_INF "}, {7, "SEV_DEB "},
	                        {8, "SEV_TRA "}, {9, "SEV_DEF "}};
	for(const case_t &c : cases)
	{
		EXPECT_STREQ(
		    trovi_logger::encode_severity(static_cast<trovi_logger::severity>(c.sev)),
		    c.code);
		trovi_logger::severity decoded = trovi_logger::SEV_INFO;
		const size_t used =
		    trovi_logger::decode_severity(std::string(c.code) + "rest", decoded);
		if(c.sev >= 1 && c.sev <= 8)
		{
			// The return value is the length of the prefix with its blank, so skipping 8
			// characters of "SEV_ERR rest" leaves "rest".
			EXPECT_EQ(used, 8u);
			EXPECT_EQ(decoded, c.sev);
		}
		else
		{
			EXPECT_EQ(used, 0u);
		}
	}
	trovi_logger::severity decoded = trovi_logger::SEV_INFO;
	// Without the trailing blank the code is not accepted, and the output argument keeps its old
	// value.
	EXPECT_EQ(trovi_logger::decode_severity("SEV_TRA", decoded), 0u);
	EXPECT_EQ(decoded, trovi_logger::SEV_INFO);
}

TEST(trovi_utils, current_time_ns_is_wall_clock_in_microsecond_steps)
{
	struct timeval before;
	gettimeofday(&before, nullptr);
	const uint64_t now = trovi_utils::get_current_time_ns();
	EXPECT_EQ(now % 1000, 0u);
	// Both sides are in microseconds, hence the division by 1000. The next check allows five
	// seconds for a slow run but would still catch a result in a wrong, larger unit.
	EXPECT_GE(now / 1000, static_cast<uint64_t>(before.tv_sec) * 1000000 + before.tv_usec);
	EXPECT_LT(now / 1000000000ULL, static_cast<uint64_t>(before.tv_sec) + 5);
}

TEST(trovi_exception, carries_its_message)
{
	const trovi_exception from_c("c text");
	const trovi_exception from_string(std::string("s text"));
	EXPECT_STREQ(from_c.what(), "c text");
	EXPECT_STREQ(from_string.what(), "s text");
	// Code that handles std::runtime_error gets the same message.
	const std::runtime_error &base = from_c;
	EXPECT_STREQ(base.what(), "c text");
}
