// Per-endpoint statistics: latest record only, the over-limit flag and the
// periodic summary.
#include "discovery/prom_stats.h"
#include "discovery_fixture.h"

using namespace discovery_test;

namespace
{
// Fields without a parameter keep the defaults of target_stats.
target_stats counts(int scraped, int job, int global, int sent, int over_global)
{
	target_stats s;
	s.scraped = scraped;
	s.job_filter_dropped = job;
	s.global_filter_dropped = global;
	s.sent = sent;
	s.over_global_limit = over_global;
	return s;
}
} // namespace

TEST(prom_stats_store, latest_record_per_endpoint_and_a_sticky_flag)
{
	prom_stats stats(conf());
	// The 5 over the limit raises the flag. The next record for the same endpoint replaces the
	// counts but does not lower the flag; that takes clear().
	stats.update_stats("u", "j", counts(1, 0, 0, 1, 5));
	EXPECT_TRUE(stats.metrics_over_max_limit());
	stats.update_stats("u", "j", counts(2, 0, 0, 2, 0));
	EXPECT_TRUE(stats.metrics_over_max_limit());
	stats.update_stats("u", "k", counts(3, 0, 0, 3, 0));
	EXPECT_EQ(2, stats.get_target_stats("u", "j").sent);
	EXPECT_EQ(2u, stats.get_all_stats().size());
	// An unknown endpoint yields zero counts rather than an error.
	EXPECT_EQ(0, stats.get_target_stats("x", "j").sent);
	stats.clear();
	EXPECT_FALSE(stats.metrics_over_max_limit());
	EXPECT_TRUE(stats.get_all_stats().empty());
}

TEST(prom_stats_store, summaries_are_due_once_per_interval)
{
	// While the scope lives, the time comes from now_ns(), which the loop sets.
	agent_platform_scope clock(clock_table());
	tvx_test::log_capture log;
	prom_stats stats(conf());
	const uint64_t start = now_ns();
	struct
	{
		uint64_t at_s;
		bool logs;
	} calls[] = {{0, true}, {30, false}, {61, true}};
	// The first call logs at once, 30 seconds later is too early, and 61 is past the interval.
	// Logging also empties the store, so the record from second 30 stays until the call at 61.
	for(const auto &call : calls)
	{
		SCOPED_TRACE(call.at_s);
		now_ns() = start + call.at_s * c_second;
		stats.update_stats("u", "j", counts(100, 10, 5, 60, 25));
		log.clear();
		stats.log_summary();
		EXPECT_EQ(call.logs, log.contains("Prometheus timeseries statistics, 1 endpoints"));
		EXPECT_EQ(call.logs, stats.get_all_stats().empty());
	}
	// The clock value is shared by the whole test program, so it goes back to where it was.
	now_ns() = start;
}

TEST(prom_stats_store, summary_lines_name_the_limit)
{
	tvx_test::log_capture log;
	set_prometheus_limit(500);
	prom_stats stats(conf());
	// The counts add up: 100 scraped less 10 and 5 filtered leaves 85, of which 60 were sent and
	// 25 were over the limit.
	stats.update_stats("http://a", "j", counts(100, 10, 5, 60, 25));
	stats.update_stats("http://b", "j", counts(4, 0, 0, 4, 0));
	// Calling the implementation directly leaves out the interval check, so this test needs no
	// settable clock.
	stats.log_summary_imp();
	EXPECT_TRUE(
	    log.contains("endpoint http://a: 25 timeseries (after filter) not sent because of "
	                 "prometheus metric limit (25 over limit)"));
	EXPECT_TRUE(log.contains("Prometheus metrics limit (500) reached. 25 timeseries not sent"));
	EXPECT_TRUE(log.contains("endpoint http://b: 4 total timeseries sent"));
	EXPECT_TRUE(log.contains("endpoint http://b: RAW: scraped 4, sent 4, dropped by: job "
	                         "filter 0, global filter 0"));
}
