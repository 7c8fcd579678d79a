/*
 * Checks how JSON from the Java helper becomes processes, beans and attributes, and how these are
 * written to protobuf. Filtering happens while the objects are constructed, and the metric limit
 * and the division by sampling apply later in to_protobuf. Tests therefore look at the parsed
 * objects first and the written message second. Messages about excluded or surplus metrics depend
 * on a static flag, which a scoped helper sets and restores.
 */
#include "jmx/java_process.h"

#include "limits/metric_limits.h"

#include "json_text.h"
#include "log_capture.h"

#include "tavrix.pb.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
std::shared_ptr<metric_limits> limits_of(std::vector<user_configured_filter> filters)
{
	return std::make_shared<metric_limits>(std::move(filters), 0, 0);
}

/** Opens the decision-log window of the metric filters for one test. */
class decision_log
{
public:
	// Remembers the flag's earlier state and puts it back at the end of the scope, so a test can
	// close the window in an inner block and open it afterwards.
	explicit decision_log(bool on) : m_saved(flag().load()) { flag() = on; }
	~decision_log() { flag() = m_saved; }

private:
	// The flag is a static member, shared by all metric_limits objects, so it affects every bean
	// built while it is set.
	static std::atomic<bool> &flag()
	{
		return user_configured_limits::log_flags<metric_limits>::m_log;
	}
	bool m_saved;
};

// The attributes are pasted in as raw JSON, so the caller passes a complete array with its
// brackets.
Json::Value bean_of(const std::string &attributes)
{
	return parse_json(R"({"name":"java.lang:type=Memory","attributes":)" + attributes + "}");
}
} // namespace

TEST(java_bean_attribute, reads_value_tags_and_enumerations)
{
	const java_bean_attribute a(parse_json(
	    R"({"name":"HeapUsed","alias":"heap","value":12.5,"unit":2,"scale":15,"type":2,)"
	    R"("segment_by":{"zone":"eden","a":"1"},"other":true})"));
	EXPECT_EQ("HeapUsed", a.name());
	EXPECT_EQ("heap", a.alias());
	EXPECT_DOUBLE_EQ(12.5, a.value());
	EXPECT_EQ(2, a.unit());
	EXPECT_EQ(15, a.scale());
	EXPECT_EQ(2, a.type());
	// The JSON has zone before a. The map sorts by key, which also fixes the order of the written
	// tags.
	EXPECT_EQ((std::map<std::string, std::string>{{"a", "1"}, {"zone", "eden"}}),
	          a.segment_by());

	tavrixproto::jmx_attribute out;
	a.to_protobuf(&out, 4);
	EXPECT_EQ("heap", out.alias());
	EXPECT_EQ(tavrixproto::UNIT_BYTE, out.unit());
	EXPECT_EQ(tavrixproto::SCALE_PERCENT_0_1, out.scale());
	EXPECT_DOUBLE_EQ(12.5, out.value()) << "a gauge is not divided";
	ASSERT_EQ(2, out.segment_by_size());
	EXPECT_EQ("a", out.segment_by(0).key());
	EXPECT_EQ("zone", out.segment_by(1).key());
}

TEST(java_bean_attribute, numbers_outside_their_enumerations_stay_unset)
{
	// 65551 is 65536 + 15. Cut to 16 bits it would become 15, the valid scale used in the test
	// above, so the range check has to come before any narrowing.
	const java_bean_attribute a(
	    parse_json(R"({"name":"x","value":1,"unit":4,"scale":65551,"type":3})"));
	EXPECT_EQ(0, a.unit());
	EXPECT_EQ(0, a.scale()) << "not truncated into a valid number";
	EXPECT_EQ(0, a.type());
	tavrixproto::jmx_attribute out;
	a.to_protobuf(&out, 1);
	EXPECT_FALSE(out.has_unit());
	EXPECT_FALSE(out.has_scale());
	EXPECT_FALSE(out.has_type());
	EXPECT_FALSE(out.has_alias());
}

TEST(java_bean_attribute, counter_is_divided_by_sampling)
{
	// Type 1 is the counter: 120 over a sampling of 4 gives 30. A gauge (2) and an attribute
	// without a type (0) keep 120, as does a counter with sampling 1.
	struct
	{
		int type;
		unsigned sampling;
		double expected;
	} cases[] = {{1, 4, 30}, {2, 4, 120}, {1, 1, 120}, {0, 4, 120}};
	for(const auto &c : cases)
	{
		const java_bean_attribute a(parse_json(R"({"name":"n","value":120,"type":)" +
		                                       std::to_string(c.type) + "}"));
		tavrixproto::jmx_attribute out;
		a.to_protobuf(&out, c.sampling);
		EXPECT_DOUBLE_EQ(c.expected, out.value()) << c.type << " " << c.sampling;
	}
}

TEST(java_bean_attribute, value_wins_over_subattributes)
{
	const java_bean_attribute both(
	    parse_json(R"({"name":"u","value":3,"subattributes":[{"name":"s","value":1}]})"));
	EXPECT_DOUBLE_EQ(3, both.value());
	EXPECT_TRUE(both.subattributes().empty());

	// The presence of a value decides, not its kind: the text "3" is read as 0 and still hides the
	// subattributes.
	const java_bean_attribute text(
	    parse_json(R"({"name":"u","value":"3","subattributes":[{"name":"s","value":1}]})"));
	EXPECT_DOUBLE_EQ(0, text.value());
	EXPECT_TRUE(text.subattributes().empty());

	// Without a value of its own the attribute writes none. Sampling reaches the subattributes one
	// by one: the counter gives 240 / 2 = 120, while max has no type and stays 9.
	const java_bean_attribute composite(parse_json(
	    R"({"name":"Usage","subattributes":[{"name":"used","value":240,"type":1},{"name":"max","value":9}]})"));
	ASSERT_EQ(2u, composite.subattributes().size());
	tavrixproto::jmx_attribute out;
	composite.to_protobuf(&out, 2);
	EXPECT_FALSE(out.has_value());
	ASSERT_EQ(2, out.subattributes_size());
	EXPECT_DOUBLE_EQ(120, out.subattributes(0).value());
	EXPECT_DOUBLE_EQ(9, out.subattributes(1).value());
}

TEST(java_bean_attribute, subattribute_depth_is_bounded)
{
	std::string text = R"({"name":"leaf","value":1})";
	// Wraps the leaf from the inside out, five levels deeper than allowed.
	for(unsigned i = 0; i < java_bean_attribute::MAX_SUBATTRIBUTE_DEPTH + 5; ++i)
	{
		text = R"({"name":"level","subattributes":[)" + text + "]}";
	}
	const java_bean_attribute top(parse_json(text));
	unsigned depth = 0;
	const java_bean_attribute *level = &top;
	// Follows the single child of each level. Reaching exactly the maximum shows that deeper
	// levels are cut off without an exception and without losing the levels above.
	while(!level->subattributes().empty())
	{
		level = &level->subattributes().front();
		++depth;
	}
	EXPECT_EQ(java_bean_attribute::MAX_SUBATTRIBUTE_DEPTH, depth);
}

TEST(java_bean_attribute, wrong_kinds_throw)
{
	// Unlike a value of the wrong kind, which reads as 0, a list for the tags or an object for the
	// name rejects the attribute.
	EXPECT_THROW(java_bean_attribute(parse_json(R"({"name":"x","segment_by":[1]})")),
	             Json::Exception);
	EXPECT_THROW(java_bean_attribute(parse_json(R"({"name":{"a":1}})")), Json::Exception);
}

TEST(java_bean, filters_by_name_and_alias)
{
	const Json::Value bean = bean_of(R"([{"name":"drop.me","alias":"keep.me","value":1}])");
	// Filters are tried in order, and the first that matches the name or the alias decides. In the
	// second case the alias matches keep.* before the name can reach drop.*, so the attribute
	// stays. With no match it stays too.
	struct
	{
		std::vector<user_configured_filter> filters;
		bool kept;
	} cases[] = {
	    // The name matched the earlier filter.
	    {{{"drop.*", false}, {"keep.*", true}}, false},
	    {{{"keep.*", true}, {"drop.*", false}}, true},
	    // Both match the first filter: the name's answer.
	    {{{"*.me", false}, {"*", true}}, false},
	    {{{"other", false}}, true},
	};
	for(const auto &c : cases)
	{
		const java_bean b(bean, limits_of(c.filters));
		EXPECT_EQ(c.kept ? 1u : 0u, b.attributes().size()) << c.filters.front().pattern;
		// The total counts attributes before filtering, so it is 1 even when nothing is kept.
		EXPECT_EQ(1u, b.total_metrics());
	}
}

TEST(java_bean, attribute_without_name_and_alias_is_dropped_only_with_limits)
{
	const Json::Value bean = bean_of(R"([{"value":1},{"name":"a","value":2}])");
	EXPECT_EQ(2u, java_bean(bean, nullptr).attributes().size());
	// The filter zzz matches neither attribute, so the first one is dropped for having nothing to
	// match against, not because of the pattern. It still counts in the total.
	const java_bean filtered(bean, limits_of({{"zzz", false}}));
	ASSERT_EQ(1u, filtered.attributes().size());
	EXPECT_EQ("a", filtered.attributes()[0].name());
	EXPECT_EQ(2u, filtered.total_metrics());
}

TEST(java_bean, decision_log_line_while_window_open)
{
	tvx_test::log_capture log;
	const Json::Value bean = bean_of(R"([{"name":"drop.me","alias":"x","value":1}])");
	{
		decision_log off(false);
		// Building the bean is enough to apply the filters and log, so the temporary is not used
		// further.
		java_bean(bean, limits_of({{"drop.*", false}}));
	}
	EXPECT_EQ(0u, log.count("criteria"));
	decision_log on(true);
	java_bean(bean, limits_of({{"drop.*", false}}));
	// The criteria list shows what each text matched: drop.me hit the excluding filter, marked
	// with a minus, and x hit nothing, so its brackets hold a space.
	EXPECT_EQ(1u, log.count("-[jmx] Metrics excluded: drop.me (filter: -[drop.*], criteria: "
	                        "(drop.me[-], x[ ]))"))
	    << log.joined();
}

TEST(java_bean, limit_writes_first_attributes_and_logs_rest_only_in_window)
{
	tvx_test::log_capture log;
	const java_bean b(
	    bean_of(R"([{"name":"a","value":1},{"name":"b","value":2},{"name":"c","value":3}])"),
	    nullptr);
	{
		decision_log off(false);
		tavrixproto::jmx_bean out;
		// The 2 is the limit that applies. The 1500 is merely the maximum quoted in the log
		// message, and the return value is the number of attributes written.
		EXPECT_EQ(2u, b.to_protobuf(&out, 1, 2, "process", 1500));
		EXPECT_EQ(2, out.attributes_size());
		EXPECT_EQ("java.lang:type=Memory", out.name());
	}
	EXPECT_EQ(0u, log.count("over limit"));
	decision_log on(true);
	tavrixproto::jmx_bean out;
	EXPECT_EQ(2u, b.to_protobuf(&out, 1, 2, "process", 1500));
	// The empty parentheses are the place of the alias, which attribute c does not have.
	EXPECT_EQ(1u, log.count("[jmx] metric over limit (process, 1500 max): c ()"));
	EXPECT_EQ(0u, b.to_protobuf(nullptr, 1, 2, "process", 1500));
}

TEST(java_process, keeps_beans_with_attributes_and_counts_all)
{
	const Json::Value json = parse_json(
	    R"({"pid":42,"name":"tomcat","beans":[)"
	    R"({"name":"b1","attributes":[{"name":"x.1","value":1}]},)"
	    R"({"name":"b2","attributes":[{"name":"y.1","value":1},{"name":"y.2","value":2}]}]})");
	// The filter removes the sole attribute of b1, so the whole bean goes, but x.1 still counts: 1
	// + 2 = 3 metrics in total.
	const java_process p(json, limits_of({{"x.*", false}}));
	EXPECT_EQ(42, p.pid());
	EXPECT_EQ("tomcat", p.name());
	ASSERT_EQ(1u, p.beans().size());
	EXPECT_EQ("b2", p.beans()[0].name());
	EXPECT_EQ(3u, p.total_metrics());

	tavrixproto::java_info out;
	EXPECT_EQ(1u, p.to_protobuf(&out, 1, 1, "process", 1500));
	EXPECT_EQ("tomcat", out.process_name());
	ASSERT_EQ(1, out.beans_size());
	EXPECT_EQ(1, out.beans(0).attributes_size());
	// A null target writes nothing and reports 0, so the caller's remaining limit is not reduced.
	EXPECT_EQ(0u, p.to_protobuf(nullptr, 1, 10, "process", 1500));
}

TEST(java_process, limit_spans_beans)
{
	const java_process p(
	    parse_json(
	        R"({"pid":1,"name":"j","beans":[)"
	        R"({"name":"b1","attributes":[{"name":"a","value":1},{"name":"b","value":1}]},)"
	        R"({"name":"b2","attributes":[{"name":"c","value":1},{"name":"d","value":1}]},)"
	        R"({"name":"b3","attributes":[{"name":"e","value":1}]}]})"),
	    nullptr);
	tavrixproto::java_info out;
	// The beans share one limit of 3: b1 uses two, b2 gets the last one and loses d, and b3 is not
	// added even as an empty bean.
	EXPECT_EQ(3u, p.to_protobuf(&out, 1, 3, "process", 1500));
	ASSERT_EQ(2, out.beans_size()) << "no bean after the limit";
	EXPECT_EQ(1, out.beans(1).attributes_size());
}
