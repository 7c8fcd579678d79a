#include "statsd/statsite_proxy.h"

#include "limits/metric_limits.h"
#include "log_capture.h"
#include "statsd_test_support.h"
#include "utils/trovi_strings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <pthread.h>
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
		EXPECT_TRUE(m_log.contains("Invalid buffer format. Dropping. " +
		                           trovi_utils::escape_control(text)))
		    << text;
	}
	EXPECT_EQ(m_pipes.written(), "a:1|c\na:1|c\nb:2|g|@0.5\n");
}

TEST(statsite_proxy, format_check_takes_the_whole_text_line_by_line)
{
	for(const std::string text :
	    {"a:1|c", "a:1|c\n", "a:1|c\nb:2|g|@0.5", "a:1|c\nb:2|g\n", "a\r\x1b:1|c"})
	{
		EXPECT_TRUE(statsite_proxy::validate_buffer(text.data(), text.size())) << text;
	}
	for(const std::string text : {"", "\n", "a:1|c\n\n", "\na:1|c", "a:1|c\n\nb:2|g", "a|1|c",
	                              "a:1", "a:1|c|d|e", "a:1|c|#x:y", "a:1|c\nb:2"})
	{
		EXPECT_FALSE(statsite_proxy::validate_buffer(text.data(), text.size())) << text;
	}
}

TEST_F(statsite_proxy_test, format_check_of_a_large_payload_keeps_to_the_stack)
{
	std::string text;
	for(int i = 0; i < 100000; ++i)
	{
		text += "a:1|c\n";
	}
	struct
	{
		std::string text;
		bool valid = false;
		bool refused = false;
	} run;
	run.text = std::move(text);
	// On a thread with a stack of 256 KiB: the check must not need more for
	// any size of payload.
	pthread_attr_t attributes;
	ASSERT_EQ(pthread_attr_init(&attributes), 0);
	ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 << 10), 0);
	pthread_t thread;
	ASSERT_EQ(pthread_create(
	              &thread, &attributes,
	              [](void *arg) -> void *
	              {
		              auto *r = static_cast<decltype(run) *>(arg);
		              r->valid =
		                  statsite_proxy::validate_buffer(r->text.data(), r->text.size());
		              r->text += "bad\n";
		              r->refused =
		                  !statsite_proxy::validate_buffer(r->text.data(), r->text.size());
		              return nullptr;
	              },
	              &run),
	          0);
	pthread_join(thread, nullptr);
	pthread_attr_destroy(&attributes);
	EXPECT_TRUE(run.valid);
	EXPECT_TRUE(run.refused);
}

TEST_F(statsite_proxy_test, refused_lines_are_counted)
{
	setting_scope<bool> check("statsite_check_format", true);
	for(const std::string text : {"a|1|c", "a:1|c\nb\nc:2|g\n", "a:1|c"})
	{
		m_proxy.send_metric(text.data(), text.size());
	}
	EXPECT_EQ(m_proxy.refused_lines(), 4u);
	EXPECT_EQ(m_pipes.written(), "a:1|c\n");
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

TEST_F(statsite_proxy_test, a_nul_byte_stays_inside_its_line)
{
	const std::string name("nul\0x", 5);
	m_pipes.statsite_writes("counts." + name + "|1|100\ncounts.ok|2|100\n");
	statsd_metrics_by_container metrics = m_proxy.read_metrics(nullptr);
	EXPECT_EQ(names_of(metrics, ""), (std::vector<std::string>{name, "ok"}));
	EXPECT_EQ(total_of(metrics, ""), 2u);
}

TEST_F(statsite_proxy_test, peer_text_is_logged_with_its_control_bytes_escaped)
{
	setting_scope<bool> check("statsite_check_format", true);
	setting_scope<uint64_t> warn("statsite_buffer_warning_length", 0);
	const std::string bad_datagram = "bad\x1b[2J\r\nFAKE LOG LINE";
	m_proxy.send_metric(bad_datagram.data(), bad_datagram.size());
	m_pipes.statsite_writes("counts.cr\rFAKE LOG LINE|1\n"
	                        "counts.osc\x1b]0;title\x07|1|100\n"
	                        "counts." +
	                        std::string(400, '\x01') +
	                        "|1|100\n"
	                        "counts.late\x1b[31m|1|101\n");
	m_proxy.read_metrics(nullptr);
	EXPECT_TRUE(
	    m_log.contains("Invalid buffer format. Dropping. bad\\x1b[2J\\r\\nFAKE LOG LINE"));
	EXPECT_TRUE(
	    m_log.contains("Parser exception on statsd, buffer: counts.cr\\rFAKE LOG LINE|1"));
	EXPECT_TRUE(m_log.contains("Received from statsite: counts.osc\\x1b]0;title\\x07|1|100"));
	EXPECT_TRUE(m_log.contains("Trace longer than warning size: counts.\\x01"));
	EXPECT_TRUE(m_log.contains("m_metric name: late\\x1b[31m"));
	for(const std::string &line : m_log.lines())
	{
		EXPECT_TRUE(std::none_of(line.begin(), line.end(),
		                         [](char c) { return (c >= 0 && c < 0x20) || c == 0x7f; }))
		    << line;
	}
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
