#include "statsd/statsite_proxy.h"

#include "limits/metric_limits.h"
#include "log_capture.h"
#include "statsd_test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace
{
using statsd_test::proxy_pipes;
using statsd_test::setting_scope;

std::vector<std::string> names_of(const statsd_metrics_by_container &metrics,
                                  const std::string &container)
{
	std::vector<std::string> names;
	auto it = metrics.find(container);
	if(it != metrics.end())
	{
		for(const statsd_metric &metric : std::get<0>(it->second))
		{
			names.push_back(metric.name());
		}
	}
	return names;
}

uint32_t total_of(const statsd_metrics_by_container &metrics, const std::string &container)
{
	auto it = metrics.find(container);
	return it == metrics.end() ? 0 : std::get<1>(it->second);
}

class statsite_proxy_test : public ::testing::Test
{
protected:
	tvx_test::log_capture m_log;
	proxy_pipes m_pipes;
	statsite_proxy m_proxy{m_pipes.streams()};
};
} // namespace

TEST_F(statsite_proxy_test, container_lines_go_out_prefixed_then_as_host_copies)
{
	const std::string lines = "a:1|c\nb:2|g";
	m_proxy.send_container_metric("abc:1", lines.data(), lines.size());
	EXPECT_EQ(m_pipes.written(), "abc+1$a:1|c\nabc+1$b:2|g\n$a:1|c\n$b:2|g\n");
}

TEST_F(statsite_proxy_test, host_line_gets_its_line_feed_once)
{
	m_proxy.send_metric("a:1|c", 5);
	m_proxy.send_metric("b:1|c\n", 6);
	EXPECT_EQ(m_pipes.written(), "a:1|c\nb:1|c\n");
}

TEST_F(statsite_proxy_test, empty_send_is_logged_and_dropped)
{
	m_proxy.send_metric("", 0);
	m_proxy.send_metric(nullptr, 3);
	EXPECT_EQ(m_pipes.written(), "");
	EXPECT_EQ(m_log.count("Cannot send metrics (file or buf is null)"), 2u);
}

TEST_F(statsite_proxy_test, format_check_drops_malformed_payloads)
{
	setting_scope<bool> check("statsite_check_format", true);
	for(const std::string text : {"a:1|c", "a:1|c\nb:2|g|@0.5\n"})
	{
		m_proxy.send_metric(text.data(), text.size());
	}
	for(const std::string text : {"a|1|c", "a:1|c|#x:y", "a:1|c\n\nb:2|g", "a:1"})
	{
		m_proxy.send_metric(text.data(), text.size());
		EXPECT_TRUE(m_log.contains("Invalid buffer format. Dropping. " + text)) << text;
	}
	EXPECT_EQ(m_pipes.written(), "a:1|c\na:1|c\nb:2|g|@0.5\n");
}

TEST_F(statsite_proxy_test, writes_to_a_gone_statsite_raise_no_signal)
{
	m_pipes.close_input();
	// Were SIGPIPE raised, the default action would end this test program.
	m_proxy.send_metric("a:1|c", 5);
	m_proxy.send_metric("a:1|c", 5);
	sigset_t pending;
	sigpending(&pending);
	EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
	EXPECT_EQ(m_log.count("Cannot write to statsite: Broken pipe"), 1u);
}

TEST_F(statsite_proxy_test, one_read_is_one_statsite_flush)
{
	m_pipes.statsite_writes("counts.a|1|100\ncounts.b|2|100\ncounts.c|3|101\n");
	statsd_metrics_by_container first = m_proxy.read_metrics(nullptr);
	EXPECT_EQ(names_of(first, ""), (std::vector<std::string>{"a", "b"}));
	EXPECT_EQ(total_of(first, ""), 2u);

	statsd_metrics_by_container second = m_proxy.read_metrics(nullptr);
	EXPECT_EQ(names_of(second, ""), (std::vector<std::string>{"c"}));
	EXPECT_EQ(std::get<0>(second.at("")).front().timestamp(), 101u);
	EXPECT_TRUE(m_log.contains("Adding last sample"));

	EXPECT_TRUE(m_proxy.read_metrics(nullptr).empty());
}

TEST_F(statsite_proxy_test, refused_names_count_in_the_total)
{
	auto limits = metric_limits::build({{"b", false}, {"*", true}}, false, 100, 300);
	ASSERT_NE(limits, nullptr);
	m_pipes.statsite_writes("counts.a|1|100\ncounts.b|2|100\ncounts.c|3|101\n");
	statsd_metrics_by_container metrics = m_proxy.read_metrics(limits);
	EXPECT_EQ(names_of(metrics, ""), (std::vector<std::string>{"a"}));
	EXPECT_EQ(total_of(metrics, ""), 2u);
}

TEST_F(statsite_proxy_test, containers_timers_and_host_copies_are_grouped)
{
	m_pipes.statsite_writes("timers.abc+1$lat.sum|10|100\n"
	                        "timers.abc+1$lat.p95|9.5|100\n"
	                        "timers.$lat.sum|10|100\n"
	                        "gauges.q|3|100\n");
	statsd_metrics_by_container metrics = m_proxy.read_metrics(nullptr);
	ASSERT_EQ(names_of(metrics, "abc:1"), (std::vector<std::string>{"lat"}));
	const statsd_metric &timer = std::get<0>(metrics.at("abc:1")).front();
	EXPECT_EQ(timer.sum(), 10);
	EXPECT_EQ(timer.percentile(95), 9.5);
	EXPECT_EQ(names_of(metrics, ""), (std::vector<std::string>{"lat", "q"}));
	EXPECT_TRUE(std::get<0>(metrics.at("")).front().is_duplicate_host_metric());
}

TEST_F(statsite_proxy_test, unparsable_line_is_logged_and_skipped)
{
	m_pipes.statsite_writes("counts.a|1|100\ncounts|1|100\ncounts.b|2|100\n");
	statsd_metrics_by_container metrics = m_proxy.read_metrics(nullptr);
	EXPECT_EQ(names_of(metrics, ""), (std::vector<std::string>{"a", "b"}));
	EXPECT_TRUE(m_log.contains("Parser exception on statsd, buffer: counts|1|100"));
}

TEST_F(statsite_proxy_test, no_data_waiting_does_not_block)
{
	EXPECT_TRUE(m_proxy.read_metrics(nullptr).empty());
	// A line whose rest has not arrived is kept, not taken half.
	m_pipes.statsite_writes("counts.a|1|1");
	EXPECT_TRUE(m_proxy.read_metrics(nullptr).empty());
	m_pipes.statsite_writes("00\n");
	statsd_metrics_by_container metrics = m_proxy.read_metrics(nullptr);
	ASSERT_EQ(names_of(metrics, ""), (std::vector<std::string>{"a"}));
	EXPECT_EQ(std::get<0>(metrics.at("")).front().timestamp(), 100u);
}

TEST_F(statsite_proxy_test, last_line_without_line_feed_at_the_end_of_the_stream)
{
	m_pipes.statsite_writes("counts.a|1|100");
	m_pipes.close_statsite();
	statsd_metrics_by_container metrics = m_proxy.read_metrics(nullptr);
	EXPECT_EQ(names_of(metrics, ""), (std::vector<std::string>{"a"}));
	EXPECT_EQ(total_of(metrics, ""), 1u);
}

TEST_F(statsite_proxy_test, long_line_is_read_in_steps_and_warned_once)
{
	const std::string name(680, 'n');
	m_pipes.statsite_writes("counts." + name + "|1|100\n");
	statsd_metrics_by_container metrics = m_proxy.read_metrics(nullptr);
	EXPECT_EQ(names_of(metrics, ""), (std::vector<std::string>{name}));
	EXPECT_EQ(m_log.count("Trace longer than warning size: "), 1u);
}

TEST_F(statsite_proxy_test, endless_line_is_dropped_at_its_bound)
{
	std::string endless = "counts.";
	endless += std::string(statsite_proxy::c_max_line_length, 'x');
	endless += "|1|100\ncounts.b|2|100\n";
	m_pipes.statsite_writes(endless.substr(0, 60000));
	EXPECT_TRUE(m_proxy.read_metrics(nullptr).empty());
	m_pipes.statsite_writes(endless.substr(60000));
	statsd_metrics_by_container metrics = m_proxy.read_metrics(nullptr);
	EXPECT_EQ(names_of(metrics, ""), (std::vector<std::string>{"b"}));
	EXPECT_EQ(m_log.count("Parser exception on statsd, buffer: counts.xxx"), 1u);
}

TEST(statsite_proxy, missing_output_stream_gives_nothing)
{
	tvx_test::log_capture log;
	statsite_proxy proxy({nullptr, nullptr});
	EXPECT_TRUE(proxy.read_metrics(nullptr).empty());
	EXPECT_TRUE(log.contains("Cannot read metrics (file is null)"));
	proxy.send_metric("a:1|c", 5);
	EXPECT_TRUE(log.contains("Cannot send metrics (file or buf is null)"));
}
