/*
 * Checks the conversions between nanosecond or second timestamps and text, in local time and in
 * UTC. Whatever depends on the time zone runs through in_zone, which forks a child with its own TZ
 * and brings the text back over a pipe, so the test process keeps its zone. Expected timestamps
 * come from utc_ns, which does not depend on the zone.
 */
#include "trovi_exception.h"
#include "utils/epoch_time.h"
#include "utils/trovi_time_text.h"

#include "test_child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

namespace
{
// Runs fn in a child process whose TZ is zone and returns its text, so the
// zone never leaks into other tests.
std::string in_zone(const std::string &zone, const std::function<std::string()> &fn)
{
	int pipe_fds[2];
	if(pipe(pipe_fds) != 0)
	{
		ADD_FAILURE() << "pipe";
		return "";
	}
	tvx_test::test_child child = tvx_test::test_child::fork_work(
	    [&]
	    {
		    // The child only writes, so it drops its copy of the read end.
		    close(pipe_fds[0]);
		    setenv("TZ", zone.c_str(), 1);
		    // Makes the C library take up the new TZ before fn asks for local time.
		    tzset();
		    const std::string text = fn();
		    const ssize_t written = write(pipe_fds[1], text.data(), text.size());
		    // A short or failed write becomes exit code 1, which the parent checks below.
		    return written == static_cast<ssize_t>(text.size()) ? 0 : 1;
	    });
	// The parent must close its write end before reading, or the loop would never see the end of
	// the pipe.
	close(pipe_fds[1]);
	std::string text;
	char buf[256];
	ssize_t n;
	// Reads to the end before waiting. A child blocked on a full pipe could otherwise never exit.
	while((n = read(pipe_fds[0], buf, sizeof(buf))) > 0)
	{
		text.append(buf, n);
	}
	close(pipe_fds[0]);
	const int status = child.wait();
	EXPECT_TRUE(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0);
	return text;
}

// struct tm counts years from 1900 and months from 0. timegm takes the fields as UTC, whatever TZ
// says.
uint64_t utc_ns(int year, int month, int day, int hour, int minute, int second)
{
	struct tm tm = {};
	tm.tm_year = year - 1900;
	tm.tm_mon = month - 1;
	tm.tm_mday = day;
	tm.tm_hour = hour;
	tm.tm_min = minute;
	tm.tm_sec = second;
	return static_cast<uint64_t>(timegm(&tm)) * 1000000000ULL;
}

struct zone_case
{
	std::string zone;
	int32_t offset;         // seconds east of UTC
	std::string epoch_text; // ts_to_string(0) with date and nanoseconds
};

TEST(time_text, local_time_follows_the_hosts_offset)
{
	// A POSIX TZ value counts hours west of UTC, so the signs look reversed: "XXX-2" lies two
	// hours east (7200) and "EST5" five hours west (-18000). "YYY-5:30" covers an offset that is
	// not a full hour, 5 * 3600 + 30 * 60 = 19800.
	const zone_case cases[] = {
	    {"UTC", 0, "1970-01-01 00:00:00.000000000"},
	    {"XXX-2", 7200, "1970-01-01 02:00:00.000000000"},
	    {"EST5", -18000, "1969-12-31 19:00:00.000000000"},
	    {"YYY-5:30", 19800, "1970-01-01 05:30:00.000000000"},
	};
	for(const zone_case &c : cases)
	{
		SCOPED_TRACE(c.zone);
		EXPECT_EQ(in_zone(c.zone, [] { return std::to_string(gmt2local(0)); }),
		          std::to_string(c.offset));
		EXPECT_EQ(in_zone(c.zone,
		                  []
		                  {
			                  std::string text;
			                  trovi_utils::ts_to_string(0, &text, true, true);
			                  return text;
		                  }),
		          c.epoch_text);
	}
}

TEST(time_text, time_of_day_forms)
{
	// The 8 nanoseconds show that the fraction is padded with zeros to nine digits.
	const uint64_t ts = utc_ns(2021, 3, 4, 5, 6, 7) + 8;
	const std::string with_ns =
	    in_zone("UTC",
	            [ts]
	            {
		            std::string text;
		            trovi_utils::ts_to_string(ts, &text, false, true);
		            return text;
	            });
	EXPECT_EQ(with_ns, "05:06:07.000000008");
	const std::string plain = in_zone("UTC",
	                                  [ts]
	                                  {
		                                  std::string text;
		                                  trovi_utils::ts_to_string(ts, &text, true, false);
		                                  return text;
	                                  });
	EXPECT_EQ(plain, "2021-03-04 05:06:07");
}

TEST(time_text, iso_8601_is_utc_whatever_the_zone)
{
	const uint64_t ts = utc_ns(2021, 3, 4, 5, 6, 7) + 8;
	// A second zone, five hours from UTC, would shift the hour if local time were used.
	for(const char *zone : {"UTC", "EST5"})
	{
		SCOPED_TRACE(zone);
		EXPECT_EQ(in_zone(zone,
		                  [ts]
		                  {
			                  std::string text;
			                  trovi_utils::ts_to_iso_8601(ts, &text);
			                  return text;
		                  }),
		          "2021-03-04T05:06:07.000000008+0000");
	}
}

TEST(time_text, parses_iso_8601_utc)
{
	const uint64_t minute = utc_ns(2020, 1, 1, 0, 0, 0);
	const struct
	{
		const char *text;
		bool ok;
		uint64_t ns;
	} cases[] = {
	    {"2020-01-01T00:00:05.5Z", true, minute + 5500000000ULL},
	    {"2020-01-01T00:00:07", true, minute + 7000000000ULL},
	    {"2020-01-01T00:00:00.123456789Z", true, minute + 123456789ULL},
	    {"2020-01-01T00:00", false, 0},
	    {"2020-01-01T00:00:", false, 0},
	    {"2020-01-01T00:00:xZ", false, 0},
	    {"not a time", false, 0},
	};
	// A fraction is scaled by its digits, so ".5" means 500000000 ns. The final "Z" may be
	// missing, the seconds may not.
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.text);
		uint64_t ns = 42;
		EXPECT_EQ(trovi_utils::parse_iso_8601_utc_string(c.text, ns), c.ok);
		// What a rejected text leaves in ns is not checked.
		if(c.ok)
		{
			EXPECT_EQ(ns, c.ns);
		}
	}
}

TEST(time_text, epoch_seconds_of_a_formatted_utc_time)
{
	EXPECT_EQ(get_epoch_utc_seconds("2020-01-01 00:00:10", "%Y-%m-%d %H:%M:%S"),
	          utc_ns(2020, 1, 1, 0, 0, 10) / 1000000000ULL);
	// What cannot be parsed stays zero: the hour alone stands.
	EXPECT_EQ(get_epoch_utc_seconds("1970-01-01 05:xx", "%Y-%m-%d %H:%M"),
	          utc_ns(1970, 1, 1, 5, 0, 0) / 1000000000ULL);
	for(const auto &args : {std::make_pair("", "%Y"), std::make_pair("2020", "")})
	{
		try
		{
			get_epoch_utc_seconds(args.first, args.second);
			// Reached only when no exception was thrown.
			ADD_FAILURE() << "accepted an empty argument";
		}
		catch(const trovi_exception &e)
		{
			EXPECT_STREQ(e.what(),
			             "get_epoch_utc_seconds(): empty time or format string.");
		}
	}
}
} // namespace
