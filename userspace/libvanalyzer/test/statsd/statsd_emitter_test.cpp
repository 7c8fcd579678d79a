/*
 * Checks that the statsd emitter picks current metrics and hands them out within a limit, noting
 * how many were sent and how many there were. A scripted source takes the place of statsite: a
 * test queues the reads it should return, builds an emitter on it, calls fetch_metrics with a time
 * in nanoseconds and then emit for the host or for one container after another. Fetched metrics
 * are held between calls, and clear drops them. The results show in the protobuf messages, the log
 * and the number of reads.
 */
#include "statsd/statsd_emitter.h"

#include "feature_switch.h"
#include "limits/filter_limits.h"
#include "limits/metric_limits.h"
#include "log_capture.h"
#include "statsd/statsd_stats_source.h"

#include <gtest/gtest.h>
#include <tavrix.pb.h>

#include <deque>
#include <string>

namespace
{
// Metric timestamps are in seconds and fetch times in nanoseconds, so 100 * c_s belongs to
// timestamp 100.
constexpr uint64_t c_s = 1000000000ULL;

// Hands out prepared reads, one per call, then empty ones.
class scripted_source : public statsd_stats_source
{
public:
	statsd_metrics_by_container read_metrics(const std::shared_ptr<metric_limits> &) override
	{
		++m_reads;
		if(m_reads_left.empty())
		{
			return {};
		}
		statsd_metrics_by_container next = std::move(m_reads_left.front());
		m_reads_left.pop_front();
		return next;
	}

	std::deque<statsd_metrics_by_container> m_reads_left;
	int m_reads = 0;
};

std::vector<statsd_metric> gauges(size_t count, uint64_t timestamp, const std::string &prefix)
{
	std::vector<statsd_metric> metrics(count);
	for(size_t i = 0; i < count; ++i)
	{
		metrics[i].m_type = statsd_metric::GAUGE;
		metrics[i].m_name = prefix + std::to_string(i);
		metrics[i].m_timestamp = timestamp;
	}
	return metrics;
}

// The metric-filter family's log window, switched for one test.
class filter_log_scope
{
public:
	// The flag is shared by the whole process; the old value is read before the body changes it
	// and put back by the destructor.
	explicit filter_log_scope(bool on)
	    : m_saved(user_configured_limits::log_flags<metric_limits>::m_log.load())
	{
		user_configured_limits::log_flags<metric_limits>::m_log = on;
	}
	~filter_log_scope() { user_configured_limits::log_flags<metric_limits>::m_log = m_saved; }

private:
	bool m_saved;
};

class statsd_emitter_test : public ::testing::Test
{
protected:
	std::shared_ptr<libvanalyzer::statsd_emitter> make()
	{
		return libvanalyzer::statsd_emitter_factory::create(m_source, nullptr);
	}

	tvx_test::log_capture m_log;
	tvx_test::feature_switch m_security{SECURE, false};
	std::shared_ptr<scripted_source> m_source = std::make_shared<scripted_source>();
};
} // namespace

TEST_F(statsd_emitter_test, host_metrics_beyond_the_limit_are_dropped_once)
{
	for(bool log_on : {false, true})
	{
		filter_log_scope window(log_on);
		m_log.clear();
		// The number after the metrics is the total to report. With 120 present and a limit of
		// 100, 20 are dropped: with the window off that gives one warning and the over-limit flag,
		// with it on one line for each dropped metric and no flag.
		m_source->m_reads_left.push_back({{"", {gauges(120, 100, "m"), 120}}});
		auto emitter = make();
		emitter->fetch_metrics(100 * c_s);
		tavrixproto::host host;
		tavrixproto::statsd_info info;
		emitter->emit(&host, &info);
		EXPECT_EQ(info.statsd_metrics_size(), 100) << log_on;
		EXPECT_EQ(host.resource_counters().statsd_sent(), 100u);
		EXPECT_EQ(host.resource_counters().statsd_total(), 120u);
		EXPECT_EQ(m_log.count("statsd metrics over limit, giving up"), log_on ? 0u : 1u);
		EXPECT_EQ(m_log.count("[statsd] metric over limit (total, 100 max): "),
		          log_on ? 20u : 0u);
		EXPECT_EQ(emitter->metrics_over_max_limit(), !log_on);
		EXPECT_TRUE(m_log.contains("Added 100 statsd metrics for host="));
		emitter->clear();
		EXPECT_FALSE(emitter->metrics_over_max_limit());
	}
}

TEST_F(statsd_emitter_test, security_raises_the_limit)
{
	// Overrides the fixture's switch for this test and is undone first. At 350 all 120 metrics
	// fit.
	tvx_test::feature_switch security(SECURE, true);
	EXPECT_EQ(libvanalyzer::statsd_emitter::get_limit(), 350u);
	m_source->m_reads_left.push_back({{"", {gauges(120, 100, "m"), 120}}});
	auto emitter = make();
	emitter->fetch_metrics(100 * c_s);
	tavrixproto::host host;
	tavrixproto::statsd_info info;
	emitter->emit(&host, &info);
	EXPECT_EQ(info.statsd_metrics_size(), 120);
	EXPECT_FALSE(emitter->metrics_over_max_limit());
}

TEST_F(statsd_emitter_test, containers_share_one_budget)
{
	m_source->m_reads_left.push_back(
	    {{"a", {gauges(60, 100, "a"), 60}}, {"b", {gauges(60, 100, "b"), 60}}});
	auto emitter = make();
	emitter->fetch_metrics(100 * c_s);
	unsigned limit = libvanalyzer::statsd_emitter::get_limit();
	tavrixproto::container a;
	tavrixproto::container b;
	tavrixproto::container none;
	// Each call returns what is left for the next: 100 - 60 = 40 for b, whose 60 metrics use it
	// up, so c starts at 0.
	limit = emitter->emit("a", "web", &a, limit);
	EXPECT_EQ(limit, 40u);
	limit = emitter->emit("b", "db", &b, limit);
	EXPECT_EQ(limit, 0u);
	EXPECT_EQ(emitter->emit("c", "idle", &none, limit), 0u);
	EXPECT_EQ(a.protos().statsd().statsd_metrics_size(), 60);
	EXPECT_EQ(b.protos().statsd().statsd_metrics_size(), 40);
	EXPECT_EQ(b.resource_counters().statsd_total(), 60u);
	EXPECT_EQ(b.resource_counters().statsd_sent(), 40u);
	EXPECT_TRUE(m_log.contains("Added 60 statsd metrics for container=web (id=a)"));
	EXPECT_FALSE(none.has_protos());
	// c was not in the read, yet its counters are set to 0 and not left out.
	EXPECT_TRUE(none.resource_counters().has_statsd_total());
	EXPECT_EQ(none.resource_counters().statsd_total(), 0u);
	EXPECT_EQ(none.resource_counters().statsd_sent(), 0u);
}

TEST_F(statsd_emitter_test, stale_statsite_flush_is_read_past)
{
	m_source->m_reads_left.push_back({{"", {gauges(1, 98, "old"), 1}}});
	m_source->m_reads_left.push_back({{"", {gauges(1, 99, "new"), 1}}});
	auto emitter = make();
	// At 100.5 s a flush stamped 98 is too old and 99 is accepted, so one fetch takes two reads.
	emitter->fetch_metrics(100 * c_s + 500000000);
	tavrixproto::host host;
	tavrixproto::statsd_info info;
	emitter->emit(&host, &info);
	ASSERT_EQ(info.statsd_metrics_size(), 1);
	EXPECT_EQ(info.statsd_metrics(0).name(), "new0");
	EXPECT_EQ(m_source->m_reads, 2);

	// Held metrics that are still current are not read again.
	emitter->fetch_metrics(100 * c_s);
	EXPECT_EQ(m_source->m_reads, 2);
	// After clear nothing is held, so the same time leads to a new read, here an empty one.
	emitter->clear();
	emitter->fetch_metrics(100 * c_s);
	EXPECT_EQ(m_source->m_reads, 3);
}

TEST_F(statsd_emitter_test, nothing_read_gives_zero_counts)
{
	auto emitter = make();
	emitter->fetch_metrics(100 * c_s);
	tavrixproto::host host;
	tavrixproto::statsd_info info;
	emitter->emit(&host, &info);
	EXPECT_EQ(info.statsd_metrics_size(), 0);
	EXPECT_TRUE(host.resource_counters().has_statsd_total());
	EXPECT_EQ(host.resource_counters().statsd_sent(), 0u);
}

TEST(null_statsd_emitter, keeps_the_budget)
{
	libvanalyzer::null_statsd_emitter emitter;
	tavrixproto::container container;
	// The budget of 77 comes back untouched and no counters are set, unlike the zeros the real
	// emitter writes.
	EXPECT_EQ(emitter.emit("a", "web", &container, 77), 77u);
	EXPECT_FALSE(container.has_resource_counters());
}
