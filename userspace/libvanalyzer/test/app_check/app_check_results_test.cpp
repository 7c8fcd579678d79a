// Runner replies read into results (filtered by the custom metric filter)
// and their export into the sample under a shared budget.

#include "captured_log.h"
#include "limits/metric_limits.h"
#include "settings/app_check.h"
#include "tavrix.pb.h"
#include "trovi_log_recorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace
{
// EXPECT is used because ASSERT cannot return from a function with a result. Text that does not
// parse therefore marks the test as failed and the function still returns a value.
Json::Value parse(const std::string &text)
{
	Json::Value value;
	Json::CharReaderBuilder builder;
	std::string errors;
	// newCharReader() hands over ownership of a raw pointer; the unique_ptr releases it.
	std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
	return value;
}

// An entry is an array with the name first, the value third and, optionally, an object with type
// and tags fourth. Exceptions from the constructor pass through, which the EXPECT_THROW checks
// rely on.
app_metric metric(const std::string &entry)
{
	return app_metric(parse(entry));
}

// Switches the metric filter's decision log on for one test.
class metric_log_on
{
public:
	metric_log_on() { flag().store(true); }
	// The flag is static and shared by all tests in the process, so it is put back to off here;
	// left on, it would add lines to the counts of later cases.
	~metric_log_on() { flag().store(false); }

private:
	static std::atomic<bool> &flag()
	{
		return user_configured_limits::log_flags<metric_limits>::m_log;
	}
};

// The total is taken before filtering: three of five metrics remain and total_metrics() still says
// five, so the number a process offered stays known.
TEST(app_check_results, filtered_metrics_count_towards_the_total)
{
	const std::string reply = R"({"pid": 7, "expiration_ts": 1000, "display_name": "redis",
	    "metrics": [["keep.a", 0, 1], ["drop.a", 0, 2], ["keep.b", 0, 3], ["drop.b", 0, 4],
	                ["keep.c", 0, 5]]})";
	// "drop.a" fits both patterns; the excluding rule stands first and wins over the catch-all
	// behind it.
	const auto limits = metric_limits::build({{"drop.*", false}, {"*", true}}, false, 100, 300);
	ASSERT_NE(nullptr, limits);
	const app_check_data filtered(parse(reply), limits);
	EXPECT_EQ(3u, filtered.metrics().size());
	EXPECT_EQ(5u, filtered.total_metrics());
	EXPECT_EQ(7, filtered.pid());
	EXPECT_EQ(1000u, filtered.expiration_ts());
	EXPECT_EQ("redis", filtered.name());

	// A null filter means no filtering at all, not an empty result.
	const app_check_data unfiltered(parse(reply), nullptr);
	EXPECT_EQ(5u, unfiltered.metrics().size());
	EXPECT_EQ(5u, unfiltered.total_metrics());
}

// Entries of the wrong shape are passed over and, unlike filtered ones, not counted. Here a name
// that is an object, an empty array and a bare number drop out of the metrics, a missing name and
// a bare number out of the service checks.
TEST(app_check_results, unusable_entries_are_skipped_uncounted)
{
	const app_check_data data(parse(R"({"metrics": [[{"a": 1}, 0, 1], [], 5, ["ok", 0, 1]],
	              "service_checks": [{"status": 0}, {"check": "up", "status": 0}, 7]})"),
	                          nullptr);
	ASSERT_EQ(1u, data.metrics().size());
	EXPECT_EQ("ok", data.metrics()[0].name());
	ASSERT_EQ(1u, data.service_checks().size());
	// One metric and one service check: both kinds go into the same total.
	EXPECT_EQ(2u, data.total_metrics());
	// Members missing from the reply read as zero instead of failing.
	EXPECT_EQ(0, data.pid());
	EXPECT_EQ(0u, data.expiration_ts());
}

TEST(app_check_results, metric_types_and_values)
{
	// JSON has no number for NaN, so it arrives as text and is accepted for this type; "high"
	// below is not.
	const app_metric nan = metric(R"(["m", 0, "NaN", {"type": "pr-g"}])");
	EXPECT_EQ(app_metric::type_t::PROMETHEUS_RAW, nan.type());
	EXPECT_EQ(app_metric::prometheus_type_t::GAUGE, nan.prometheus_type());
	EXPECT_TRUE(std::isnan(nan.value()));

	const app_metric twelve = metric(R"(["m", 0, 12, {"type": "pr-g"}])");
	EXPECT_DOUBLE_EQ(12.0, twelve.value());

	const app_metric rate = metric(R"(["m", 0, 2.5, {"type": "rate"}])");
	EXPECT_EQ(app_metric::type_t::RATE, rate.type());
	EXPECT_DOUBLE_EQ(2.5, rate.value());

	trovi_log_recorder log;
	// An unknown type does not lose the metric: it is kept as a gauge with its value, and the type
	// is logged once.
	const app_metric unknown = metric(R"(["m", 0, 3, {"type": "histo"}])");
	EXPECT_EQ(app_metric::type_t::GAUGE, unknown.type());
	EXPECT_DOUBLE_EQ(3.0, unknown.value());
	EXPECT_EQ(1u, log.count("[app_check] unknown metric type: histo"));

	EXPECT_THROW(metric(R"(["m", 0, "high", {"type": "gauge"}])"), Json::LogicError);
	EXPECT_THROW(metric(R"(["m", 0, "high", {"type": "pr-c"}])"), Json::LogicError);
	// A value that does not convert is not treated like an entry of the wrong shape: the exception
	// leaves the constructor, so the whole reply yields no result.
	EXPECT_THROW(
	    app_check_data(parse(R"({"metrics": [["m", 0, [1], {"type": "gauge"}]]})"), nullptr),
	    Json::LogicError);
}

// A bad bucket costs only itself. "many" is no count, so label "1" is dropped and logged with its
// text, while "0.1" stays with 5.
TEST(app_check_results, a_bucket_that_does_not_convert_is_dropped)
{
	captured_log log;
	const app_metric buckets =
	    metric(R"(["h", 0, {"0.1": 5, "1": "many"}, {"type": "buckets"}])");
	EXPECT_EQ(app_metric::type_t::BUCKETS, buckets.type());
	ASSERT_EQ(1u, buckets.buckets().size());
	EXPECT_EQ(5u, buckets.buckets().at("0.1"));
	EXPECT_EQ(1u, log.count("Cannot convert bucket value for metric"));
	EXPECT_TRUE(log.contains("\"1\": \"many\""));
}

TEST(app_check_results, tags)
{
	// A tag is split at its first colon, so "path:/a:b" keeps "/a:b" as its value. A tag without a
	// colon has an empty value, and of two tags with the same key the later one stays.
	const app_metric tagged =
	    metric(R"(["m", 0, 1, {"tags": ["env:prod", "role", "path:/a:b", "x:a", "x:b"]}])");
	const std::map<std::string, std::string> expected = {
	    {"env", "prod"}, {"role", ""}, {"path", "/a:b"}, {"x", "b"}};
	EXPECT_EQ(expected, tagged.tags());

	tavrixproto::app_metric out;
	tagged.to_protobuf(&out);
	ASSERT_EQ(4, out.tags_size());
	EXPECT_EQ("env", out.tags(0).key());
	// Tags are written in key order, env, path, role, x, which puts "role" at index 2 although it
	// came second in the reply.
	EXPECT_EQ("role", out.tags(2).key());
	// An empty value is left unset in the message rather than written as an empty string.
	EXPECT_FALSE(out.tags(2).has_value());
}

// Three metrics and one service check compete for the budget. With 2, the first two are written
// and the other two are left out; with 10, all four are written and 6 remain for the next caller.
TEST(app_check_results, export_stops_at_the_budget)
{
	const app_check_data data(parse(R"({"metrics": [["a", 0, 1], ["b", 0, 2], ["c", 0, 3]],
	    "service_checks": [{"check": "up", "status": 0}]})"),
	                          nullptr);
	struct
	{
		bool log_flag;
		uint32_t budget;
		uint32_t written;
		size_t over_limit_lines;
	} cases[] = {
	    {false, 2, 2, 0},
	    {true, 2, 2, 2},
	    {false, 0, 0, 0},
	    {false, 10, 4, 0},
	};
	for(const auto &c : cases)
	{
		// Lives for one round only, so the flag is off again before the next case.
		std::unique_ptr<metric_log_on> flag(c.log_flag ? new metric_log_on : nullptr);
		trovi_log_recorder log;
		tavrixproto::app_info info;
		uint32_t budget = c.budget;
		// The budget is passed by reference and reduced by what was written. The last argument
		// only appears in the log text: with a budget of 10 and a maximum of 2, four are still
		// written.
		EXPECT_EQ(c.written, data.to_protobuf(&info, budget, 2)) << c.budget;
		EXPECT_EQ(static_cast<int>(c.written), info.metrics_size()) << c.budget;
		EXPECT_EQ(c.budget - c.written, budget);
		EXPECT_EQ(c.over_limit_lines,
		          log.count("[app_check] metric over limit (total, 2 max): "));
		// Service checks are exported as metrics, so the list of checks stays empty.
		EXPECT_EQ(0, info.checks_size());
		EXPECT_FALSE(info.has_process_name());
	}
}

TEST(app_check_results, service_checks_become_metrics)
{
	const app_check_data data(
	    parse(R"({"service_checks": [{"check": "up", "status": 0, "tags": ["a:b"]},
	                                 {"check": "down", "status": 2, "message": "dead"}]})"),
	    nullptr);
	ASSERT_EQ(2u, data.service_checks().size());
	EXPECT_EQ("dead", data.service_checks()[1].message());
	tavrixproto::prometheus_info info;
	uint32_t budget = 10;
	ASSERT_EQ(2u, data.to_protobuf(&info, budget, 10));
	EXPECT_EQ("up", info.metrics(0).name());
	// The status is turned round for the metric: 0, which is good, becomes 1.0, and status 2
	// becomes 0.0.
	EXPECT_DOUBLE_EQ(1.0, info.metrics(0).value());
	EXPECT_FALSE(info.metrics(0).has_type());
	EXPECT_EQ("b", info.metrics(0).tags(0).value());
	EXPECT_DOUBLE_EQ(0.0, info.metrics(1).value());

	tavrixproto::app_check check;
	data.service_checks()[1].to_protobuf(&check);
	// The service check's own message keeps the severity that the 1.0 or 0.0 of the metric form
	// cannot express.
	EXPECT_EQ(tavrixproto::APP_CHECK_VALUE_CRITICAL, check.value());
}

TEST(app_check_results, bucket_and_prometheus_messages)
{
	tavrixproto::prom_metric out;
	metric(R"(["h", 0, {"b": 2, "a": 1}, {"type": "buckets"}])").to_protobuf(&out);
	ASSERT_EQ(2, out.buckets_size());
	// Buckets are written in label order, "a" before "b", whatever the order in the reply, and a
	// bucket metric carries no single value.
	EXPECT_EQ("a", out.buckets(0).label());
	EXPECT_FALSE(out.has_value());

	tavrixproto::prom_metric counter;
	metric(R"(["c", 0, 4, {"type": "pr-c"}])").to_protobuf(&counter);
	// A "pr-" type fills two fields: the general type says raw Prometheus, the second one says
	// which kind.
	EXPECT_EQ(tavrixproto::APP_METRIC_TYPE_PROMETHEUS_RAW, counter.type());
	EXPECT_EQ(tavrixproto::PROMETHEUS_TYPE_COUNTER, counter.prometheus_type());
	EXPECT_DOUBLE_EQ(4.0, counter.value());
}
} // namespace
