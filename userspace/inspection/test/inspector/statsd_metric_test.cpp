#include "inspector/statsd_metric.h"

#include <gtest/gtest.h>
#include <tavrix.pb.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

namespace
{
statsd_metric parsed(const std::vector<std::string> &lines)
{
	statsd_metric metric;
	for(const auto &line : lines)
	{
		EXPECT_TRUE(metric.parse_line(line)) << line;
	}
	return metric;
}

tavrixproto::statsd_metric message_of(const statsd_metric &metric)
{
	tavrixproto::statsd_metric proto;
	metric.to_protobuf(&proto);
	return proto;
}
} // namespace

TEST(statsd_metric, fresh_record_is_empty)
{
	statsd_metric metric;
	EXPECT_EQ(metric.timestamp(), 0u);
	EXPECT_EQ(metric.type(), statsd_metric::NONE);
	EXPECT_TRUE(metric.name().empty());
	EXPECT_TRUE(metric.tags().empty());
	EXPECT_FALSE(metric.is_duplicate_host_metric());
	EXPECT_FALSE(metric.m_full_identifier_parsed);
}

TEST(statsd_metric, counter_line_gives_a_host_metric)
{
	statsd_metric metric = parsed({"counts.hits|5.000000|100\n"});
	EXPECT_EQ(metric.name(), "hits");
	EXPECT_EQ(metric.type(), statsd_metric::COUNT);
	EXPECT_EQ(metric.value(), 5);
	EXPECT_EQ(metric.timestamp(), 100u);
	EXPECT_TRUE(metric.container_id().empty());
	EXPECT_TRUE(metric.tags().empty());

	EXPECT_FALSE(metric.parse_line("counts.hits|7.000000|101"));
	EXPECT_FALSE(metric.parse_line("gauges.hits|7.000000|100"));
	EXPECT_FALSE(metric.parse_line("counts.other|7.000000|100"));
	EXPECT_EQ(metric.value(), 5);
	EXPECT_EQ(metric.timestamp(), 100u);
	EXPECT_EQ(metric.type(), statsd_metric::COUNT);
	EXPECT_EQ(metric.name(), "hits");
}

TEST(statsd_metric, container_key_with_tags)
{
	statsd_metric metric = parsed({"counts.abc+1$hits#a:1,b=2,c|1|100"});
	EXPECT_EQ(metric.container_id(), "abc:1");
	EXPECT_EQ(metric.name(), "hits");
	EXPECT_EQ(metric.tags(),
	          (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}, {"c", ""}}));
	EXPECT_FALSE(metric.is_duplicate_host_metric());

	tavrixproto::statsd_metric proto = message_of(metric);
	ASSERT_EQ(proto.tags_size(), 3);
	EXPECT_EQ(proto.tags(0).key(), "a");
	EXPECT_EQ(proto.tags(0).value(), "1");
	EXPECT_EQ(proto.tags(2).key(), "c");
	EXPECT_FALSE(proto.tags(2).has_value());
	EXPECT_EQ(proto.type(), tavrixproto::STATSD_COUNT);
	EXPECT_EQ(proto.value(), 1);
	EXPECT_FALSE(proto.has_duplicate());

	// The host copy of the same metric belongs to another record.
	EXPECT_FALSE(metric.parse_line("counts.$hits#a:1,b=2,c|1|100"));
	EXPECT_FALSE(metric.parse_line("counts.hits#a:1,b=2,c|1|100"));
	EXPECT_FALSE(metric.parse_line("counts.abc+1$hits#a:2,b=2,c|1|100"));
	EXPECT_EQ(metric.container_id(), "abc:1");
}

TEST(statsd_metric, host_copy_of_a_container_metric_is_a_duplicate)
{
	statsd_metric metric = parsed({"counts.$hits|1|100"});
	EXPECT_TRUE(metric.is_duplicate_host_metric());
	EXPECT_TRUE(metric.container_id().empty());
	EXPECT_EQ(metric.name(), "hits");
	tavrixproto::statsd_metric proto = message_of(metric);
	EXPECT_TRUE(proto.has_duplicate());
	EXPECT_TRUE(proto.duplicate());
}

TEST(statsd_metric, head_ending_in_its_only_dollar_is_a_host_name)
{
	statsd_metric metric = parsed({"gauges.queue$|3|100"});
	EXPECT_EQ(metric.name(), "queue$");
	EXPECT_FALSE(metric.is_duplicate_host_metric());
	statsd_metric dotted = parsed({"gauges.$queue.depth|3.000000|100"});
	EXPECT_EQ(dotted.name(), "queue.depth");
	EXPECT_TRUE(dotted.is_duplicate_host_metric());
}

TEST(statsd_metric, timer_collects_its_sub_fields)
{
	statsd_metric metric =
	    parsed({"timers.lat.sum|10|100", "timers.lat.count|2|100", "timers.lat.p95|9.5|100",
	            "timers.lat.median|5|100", "timers.lat.lower|1|100", "timers.lat.upper|9|100",
	            "timers.lat.mean|5|100", "timers.lat.stdev|2|100"});
	EXPECT_EQ(metric.type(), statsd_metric::HISTOGRAM);
	EXPECT_EQ(metric.name(), "lat");
	EXPECT_EQ(metric.sum(), 10);
	EXPECT_EQ(metric.count(), 2);
	EXPECT_EQ(metric.min(), 1);
	EXPECT_EQ(metric.max(), 9);
	EXPECT_EQ(metric.mean(), 5);
	EXPECT_EQ(metric.stdev(), 2);
	EXPECT_EQ(metric.percentile(95), 9.5);
	double value = -1;
	EXPECT_FALSE(metric.percentile(50, value));
	EXPECT_EQ(value, -1);
	EXPECT_EQ(metric.percentile(50), 0.0);

	tavrixproto::statsd_metric proto = message_of(metric);
	EXPECT_EQ(proto.type(), tavrixproto::STATSD_HISTOGRAM);
	EXPECT_EQ(proto.sum(), 10);
	EXPECT_EQ(proto.count(), 2);
	EXPECT_EQ(proto.min(), 1);
	EXPECT_EQ(proto.max(), 9);
	EXPECT_FALSE(proto.has_value());
	EXPECT_FALSE(proto.has_median());
	ASSERT_EQ(proto.percentile_size(), 1);
	EXPECT_EQ(proto.percentile(0).percentile(), 95u);
	EXPECT_EQ(proto.percentile(0).value(), 9u);

	EXPECT_FALSE(metric.parse_line("timers.lat.sum|10|101"));
	EXPECT_EQ(metric.timestamp(), 100u);
}

TEST(statsd_metric, percent_names_that_store_nothing)
{
	for(const char *line : {"timers.lat.p0|1|100", "timers.lat.px|1|100", "timers.lat.p|1|100",
	                        "timers.lat.p99999999999|1|100"})
	{
		statsd_metric metric = parsed({line});
		EXPECT_EQ(metric.percentile(0), 0.0) << line;
		tavrixproto::statsd_metric proto = message_of(metric);
		EXPECT_EQ(proto.percentile_size(), 0) << line;
	}
}

TEST(statsd_metric, percentile_values_saturate_into_the_message)
{
	struct row
	{
		const char *text;
		uint32_t expected;
	};
	for(const row &r : std::vector<row>{{"nan", 0},
	                                    {"inf", UINT32_MAX},
	                                    {"-inf", 0},
	                                    {"-3.5", 0},
	                                    {"5000000000", UINT32_MAX},
	                                    {"4294967294.9", 4294967294u},
	                                    {"7.99", 7}})
	{
		statsd_metric metric = parsed({std::string("timers.lat.p50|") + r.text + "|100"});
		tavrixproto::statsd_metric proto = message_of(metric);
		ASSERT_EQ(proto.percentile_size(), 1) << r.text;
		EXPECT_EQ(proto.percentile(0).value(), r.expected) << r.text;
	}
}

TEST(statsd_metric, kind_less_metric_is_written_without_type)
{
	statsd_metric metric = parsed({"meters.x|2|100"});
	EXPECT_EQ(metric.type(), statsd_metric::NONE);
	tavrixproto::statsd_metric proto = message_of(metric);
	EXPECT_FALSE(proto.has_type());
	EXPECT_EQ(proto.value(), 2);
}

TEST(statsd_metric, malformed_lines_raise_parse_exception)
{
	for(const char *line :
	    {"counts.x#a,,b|1|100", "counts.x|abc|100", "counts.x|1", "counts|1|100",
	     "counts.|1|100", "timers.sum|1|100", "counts.x|1|", "counts.x|1|abc",
	     "counts.x|1|99999999999999999999999", "counts.x|1e999|100", ""})
	{
		statsd_metric metric;
		EXPECT_THROW(metric.parse_line(line), statsd_metric::parse_exception) << line;
	}
}

TEST(statsd_metric, failed_line_keeps_what_it_stored)
{
	statsd_metric metric;
	EXPECT_THROW(metric.parse_line("gauges.x#k:v|bad|200"), statsd_metric::parse_exception);
	EXPECT_EQ(metric.timestamp(), 200u);
	EXPECT_EQ(metric.type(), statsd_metric::GAUGE);
	EXPECT_EQ(metric.name(), "x");
	EXPECT_EQ(metric.tags().at("k"), "v");
	EXPECT_TRUE(metric.m_full_identifier_parsed);
	EXPECT_EQ(metric.value(), 0);
}

TEST(statsd_metric, container_ids_and_type_names)
{
	EXPECT_EQ(statsd_metric::sanitize_container_id("a:b:c"), "a+b+c");
	EXPECT_EQ(statsd_metric::desanitize_container_id("a+b+c"), "a:b:c");
	EXPECT_EQ(statsd_metric::type_to_string(statsd_metric::HISTOGRAM), "HISTOGRAM");
	EXPECT_EQ(statsd_metric::type_to_string(static_cast<statsd_metric::type_t>(7)), "??");
}

TEST(statsd_metric, debug_string_lists_fields_tags_and_percentiles)
{
	statsd_metric metric = parsed({"timers.a+1$lat#k:v.p95|9.5|100"});
	const std::string text = metric.to_debug_string();
	EXPECT_EQ(text.rfind("-- statsd metric --------------------------------\n", 0), 0u);
	EXPECT_NE(text.find("container_id:   a:1\n"), std::string::npos);
	EXPECT_NE(text.find("type:           HISTOGRAM\n"), std::string::npos);
	EXPECT_NE(text.find("full id parsed: true\n"), std::string::npos);
	EXPECT_NE(text.find("tags: {\n  [k, v]\n}\n"), std::string::npos);
	EXPECT_NE(text.find("percentiles: {\n  [95, 9.5]\n}\n"), std::string::npos);
}

TEST(statsd_metric, grivet_fields_written_directly)
{
	statsd_metric metric;
	metric.m_type = statsd_metric::GAUGE;
	metric.m_name = "g";
	metric.m_value = 2.5;
	metric.m_tags["t"] = "";
	tavrixproto::statsd_metric proto = message_of(metric);
	EXPECT_EQ(proto.name(), "g");
	EXPECT_EQ(proto.type(), tavrixproto::STATSD_GAUGE);
	EXPECT_EQ(proto.value(), 2.5);
	ASSERT_EQ(proto.tags_size(), 1);
	EXPECT_FALSE(proto.tags(0).has_value());
}
