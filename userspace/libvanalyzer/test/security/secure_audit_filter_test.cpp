// The activity audit filter: counts per window, process marks, thresholds
// and the cache size floor.
#include "log_capture.h"
#include "security/secure_audit_filter.h"
#include "security_fixture.h"

#include <gtest/gtest.h>

namespace
{
constexpr uint64_t T0 = 1700000000ULL * 1000000000ULL; // a real time: both windows open

class audit_filter : public ::testing::Test
{
protected:
	// The settings are global, so a threshold left behind would change the following tests.
	void TearDown() override { tvx_test::load_settings(""); }

	/** Drops the command repeatedly until one is discarded, n times. */
	void drop_commands(secure_audit_filter &filter, int drops)
	{
		// Advances only when a command is discarded. With the default threshold the first ten
		// calls pass, so two drops take twelve calls. With the filter disabled the loop would
		// never end.
		for(int dropped = 0; dropped < drops;)
		{
			dropped +=
			    filter.discard_activity_audit_command("c", "/", "ls", "bash", 7, T0)
			        ? 1
			        : 0;
		}
	}

	// As a fixture member it already records when a test constructs its filter, whose constructor
	// may log warnings.
	tvx_test::log_capture m_log;
};

TEST_F(audit_filter, eleventh_command_is_dropped_and_keys_are_separate)
{
	secure_audit_filter filter;
	for(int i = 0; i < 10; ++i)
	{
		EXPECT_FALSE(filter.discard_activity_audit_command("c", "/", "ls", "bash", 7, T0));
	}
	EXPECT_TRUE(filter.discard_activity_audit_command("c", "/", "ls", "bash", 7, T0));
	// Container and directory are part of the key, so changing either one starts a new count from
	// zero.
	EXPECT_FALSE(filter.discard_activity_audit_command("d", "/", "ls", "bash", 7, T0));
	EXPECT_FALSE(filter.discard_activity_audit_command("c", "/tmp", "ls", "bash", 7, T0));
}

TEST_F(audit_filter, two_dropped_commands_drop_the_process_connections_and_files)
{
	// A single dropped command does not mark the process, the second one does. Connections and
	// files are then refused although none was seen before.
	struct
	{
		int drops;
		bool dropped;
	} cases[] = {{1, false}, {2, true}};
	for(const auto &c : cases)
	{
		secure_audit_filter filter;
		drop_commands(filter, c.drops);
		EXPECT_EQ(c.dropped, filter.discard_activity_audit_connection("c", "bash", 7, T0))
		    << c.drops;
		EXPECT_EQ(c.dropped, filter.discard_activity_audit_file("c", "bash", 7, T0))
		    << c.drops;
		// The mark belongs to pid 7; another pid with the same container and name is unaffected.
		EXPECT_FALSE(filter.discard_activity_audit_connection("c", "bash", 8, T0));
	}
}

TEST_F(audit_filter, threshold_zero_drops_every_command_never_a_connection)
{
	tvx_test::load_settings("secure_audit_filter:\n  commands_threshold: 0\n"
	                        "  connections_threshold: 0\n  files_threshold: 0\n");
	secure_audit_filter filter;
	for(int i = 0; i < 5; ++i)
	{
		EXPECT_TRUE(filter.discard_activity_audit_command("c", "/", "ls", "bash", 7, T0));
	}
	// The five dropped commands would mark the process under the default settings. With these two
	// thresholds at zero, its connections and files still pass.
	EXPECT_FALSE(filter.discard_activity_audit_connection("c", "bash", 7, T0));
	EXPECT_FALSE(filter.discard_activity_audit_file("c", "bash", 7, T0));
}

TEST_F(audit_filter, disabled_filter_drops_nothing_moves_nothing_logs_nothing)
{
	// A threshold of zero drops every command when the filter is on, so the results below show
	// that the switch takes precedence.
	tvx_test::load_settings(
	    "secure_audit_filter:\n  enabled: false\n  commands_threshold: 0\n");
	secure_audit_filter filter;
	EXPECT_FALSE(filter.discard_activity_audit_command("c", "/", "ls", "bash", 7, T0));
	EXPECT_FALSE(filter.discard_activity_audit_connection("c", "bash", 7, T0));
	EXPECT_FALSE(filter.discard_activity_audit_file("c", "bash", 7, T0));
	EXPECT_TRUE(m_log.lines().empty());
}

TEST_F(audit_filter, window_switch_empties_the_caches)
{
	tvx_test::load_settings(
	    "secure_audit_filter:\n  sliding_window: 60\n  commands_threshold: 1\n");
	secure_audit_filter filter;
	// With a threshold of one, the first command passes and a repeat is dropped. At exactly 50 s
	// the count still holds; one nanosecond later the same command passes again, because its count
	// is gone.
	EXPECT_FALSE(filter.discard_activity_audit_command("c", "/", "ls", "bash", 7, T0));
	EXPECT_TRUE(
	    filter.discard_activity_audit_command("c", "/", "ls", "bash", 7, T0 + 50000000000ULL));
	m_log.clear();
	EXPECT_FALSE(
	    filter.discard_activity_audit_command("c", "/", "ls", "bash", 7, T0 + 50000000001ULL))
	    << "more than 50 s after the start: a new window";
	EXPECT_TRUE(m_log.contains("secure_audit_filter - switching to next filtering window"));
}

TEST_F(audit_filter, first_window_logs_zero_statistics)
{
	secure_audit_filter filter;
	// The first call opens a window and logs the statistics of the one before it. Nothing was
	// counted then, so the share 0/0 has to be printed as 0.00%.
	filter.discard_activity_audit_command("c", "/", "ls", "bash", 7, T0);
	EXPECT_TRUE(m_log.contains("secure_audit_filter - stats for last 480 min"));
	EXPECT_TRUE(m_log.contains(
	    "secure_audit_filter - cmds (0/0 - 0.00%) - cache usage (0/10000 - 0.00%)"));
}

TEST_F(audit_filter, cache_size_below_one_becomes_one_with_a_warning)
{
	tvx_test::load_settings("secure_audit_filter:\n  commands_max_lru: 0\n"
	                        "  commands_threshold: 1\n");
	secure_audit_filter filter;
	EXPECT_TRUE(m_log.contains("secure_audit_filter.commands_max_lru 0 is below 1, using 1"));
	// With room for one entry, b evicts a, so a starts over and passes a second time. The fourth
	// call finds a still cached, at its threshold of one, and is dropped.
	EXPECT_FALSE(filter.discard_activity_audit_command("c", "/", "a", "bash", 7, T0));
	EXPECT_FALSE(filter.discard_activity_audit_command("c", "/", "b", "bash", 7, T0));
	EXPECT_FALSE(filter.discard_activity_audit_command("c", "/", "a", "bash", 7, T0))
	    << "one entry: b pushed a out";
	EXPECT_TRUE(filter.discard_activity_audit_command("c", "/", "a", "bash", 7, T0));
}
} // namespace
