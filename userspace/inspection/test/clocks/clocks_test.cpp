/*
 * Checks that two time readers, one in nanoseconds and one in seconds, take the platform's
 * realtime clock and cut it downwards. The fixture puts a clock in place that returns a variable,
 * so a test sets the time by assigning it, and takes the clock out again after each test. The
 * second test removes it midway to compare with the system clock.
 */
#include "platform/trovi_platform.h"
#include "utils/epoch_time.h"
#include "utils/trovi_utils.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{
uint64_t s_realtime_ns = 0;

class trovi_clocks : public ::testing::Test
{
protected:
	void SetUp() override
	{
		libtrovi::trovi_platform fake = {};
		fake.realtime_ns = []() { return s_realtime_ns; };
		libtrovi::set_platform(&fake);
	}
	void TearDown() override { libtrovi::set_platform(nullptr); }
};

struct clock_case
{
	uint64_t realtime_ns;
	uint64_t current_time_ns; // cut to whole microseconds
	uint64_t epoch_seconds;   // cut to whole seconds
};

TEST_F(trovi_clocks, wall_clock_readings_are_cut_not_rounded)
{
	const clock_case cases[] = {
	    {0, 0, 0},
	    {999, 0, 0},
	    {1000, 1000, 0},
	    {1999999999, 1999999000, 1},
	    {2000000000, 2000000000, 2},
	    {1700000000123456789ull, 1700000000123456000ull, 1700000000},
	};
	for(const clock_case &c : cases)
	{
		SCOPED_TRACE(c.realtime_ns);
		s_realtime_ns = c.realtime_ns;
		EXPECT_EQ(trovi_utils::get_current_time_ns(), c.current_time_ns);
		EXPECT_EQ(get_epoch_utc_seconds_now(), c.epoch_seconds);
	}
}

TEST_F(trovi_clocks, restoring_the_table_reads_the_system_clock_again)
{
	s_realtime_ns = 5000;
	ASSERT_EQ(trovi_utils::get_current_time_ns(), 5000u);
	libtrovi::set_platform(nullptr);
	const uint64_t before = libtrovi::libc_platform()->realtime_ns();
	const uint64_t now = trovi_utils::get_current_time_ns();
	const uint64_t seconds = get_epoch_utc_seconds_now();
	const uint64_t after = libtrovi::libc_platform()->realtime_ns();
	// The two direct readings enclose both calls. The lower one is cut first, as a cut reading can
	// lie below it: 1999 ns before gives 1000 now.
	EXPECT_LE(before / 1000 * 1000, now);
	EXPECT_LE(now, after);
	EXPECT_EQ(now % 1000, 0u);
	EXPECT_LE(before / 1000000000ull, seconds);
	EXPECT_LE(seconds, after / 1000000000ull);
}
} // namespace
