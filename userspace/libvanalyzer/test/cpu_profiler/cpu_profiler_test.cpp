#include "cpu_profiler/cpu_profiler.h"

#include "backtrace/backtrace_manager.h"

#include "log_capture.h"
#include "test_files.h"
#include "trovi_clock_scope.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace
{
/** Profiling settings for one test, and a temporary directory for the files. */
class cpu_profiler_test : public ::testing::Test
{
protected:
	void TearDown() override
	{
		c_tvagent_cpu_profile.set(false);
		c_tvagent_cpu_profile_seconds.set(120);
		c_tvagent_cpu_profile_total_profiles.set(30);
	}
	bool exists(unsigned index) const
	{
		struct stat st = {};
		return stat((m_prefix + std::to_string(index)).c_str(), &st) == 0;
	}

	tvx_test::temp_dir m_dir{"tvx_cpu_profiler"};
	const std::string m_prefix = m_dir.path() + "/mountedfscpu.prof.";
};
} // namespace

TEST_F(cpu_profiler_test, disabled_touches_nothing)
{
	backtrace_manager backtraces;
	trovi_clock_scope clock(1000);
	{
		cpu_profiler profiler(m_prefix, backtraces);
		profiler.tick();
		clock.set(2000);
		profiler.tick();
		EXPECT_FALSE(profiler.running());
	}
	EXPECT_TRUE(backtraces.is_enabled());
	EXPECT_FALSE(exists(0));
}

TEST_F(cpu_profiler_test, rotates_after_the_configured_seconds_and_wraps)
{
	c_tvagent_cpu_profile.set(true);
	c_tvagent_cpu_profile_total_profiles.set(3);
	backtrace_manager backtraces;
	trovi_clock_scope clock(1000);
	cpu_profiler profiler(m_prefix, backtraces);
	EXPECT_FALSE(backtraces.is_enabled());
	EXPECT_FALSE(profiler.running()) << "construction starts nothing";

	profiler.tick();
	EXPECT_TRUE(profiler.running());
	EXPECT_EQ(0u, profiler.index());
	EXPECT_TRUE(exists(0));

	clock.set(1120);
	profiler.tick();
	EXPECT_EQ(0u, profiler.index()) << "120 s are not more than 120";
	const unsigned expected[] = {1, 2, 0, 1};
	int64_t now = 1000;
	for(unsigned index : expected)
	{
		now += 121;
		clock.set(now);
		profiler.tick();
		EXPECT_EQ(index, profiler.index());
		EXPECT_TRUE(exists(index));
	}
}

TEST_F(cpu_profiler_test, total_below_one_counts_as_one)
{
	tvx_test::log_capture log;
	c_tvagent_cpu_profile.set(true);
	c_tvagent_cpu_profile_total_profiles.set(0);
	c_tvagent_cpu_profile_seconds.set(1);
	backtrace_manager backtraces;
	trovi_clock_scope clock(1000);
	cpu_profiler profiler(m_prefix, backtraces);
	profiler.tick();
	clock.set(1002);
	profiler.tick();
	EXPECT_EQ(0u, profiler.index());
	EXPECT_TRUE(profiler.running());
	EXPECT_EQ(1u, log.count("tvagent_total_profiles is 0, below 1"));
}

TEST_F(cpu_profiler_test, destruction_stops_the_running_profile)
{
	c_tvagent_cpu_profile.set(true);
	backtrace_manager backtraces;
	trovi_clock_scope clock(1000);
	{
		cpu_profiler profiler(m_prefix, backtraces);
		profiler.tick();
	}
	// A stopped profile has its header written and the library is free again.
	cpu_profiler next(m_prefix + "next.", backtraces);
	next.tick();
	EXPECT_TRUE(next.running());
	struct stat st = {};
	ASSERT_EQ(0, stat((m_prefix + "0").c_str(), &st));
	EXPECT_GT(st.st_size, 0);
}
