/*
 * Checks what metric_limits adds to the general filter list: it refuses lists that are empty,
 * allow everything or are too long, and it bounds the cache size. The constructor reports a
 * refusal by throwing, while build() answers null for lists that would allow everything and still
 * throws for one that is too long. The helpers make lists of a given length and turn the exception
 * into its text.
 */
#include "limits/metric_limits.h"

#include "captured_log.h"
#include "trovi_exception.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Gives distinct patterns m0.*, m1.* and so on, none of which is an exclude-all, so the list keeps
// its full length.
std::vector<user_configured_filter> excludes(size_t count)
{
	std::vector<user_configured_filter> filters;
	for(size_t i = 0; i < count; ++i)
	{
		filters.push_back({"m" + std::to_string(i) + ".*", false});
	}
	return filters;
}

// An empty answer means that construction succeeded.
std::string construction_error(std::vector<user_configured_filter> filters)
{
	try
	{
		metric_limits limits(std::move(filters), 100, 60);
	}
	catch(const trovi_exception &error)
	{
		return error.what();
	}
	return "";
}

} // namespace

TEST(metric_limits, first_match_wins_for_metrics)
{
	metric_limits limits({{"foo.*", false}, {"foo.bar", true}}, 100, 60);
	std::string filter;
	int pos = 0;
	EXPECT_FALSE(limits.allow("foo.bar", filter, &pos, "statsd"));
	EXPECT_EQ("foo.*", filter);
	EXPECT_EQ(1, pos);
}

TEST(metric_limits, refused_lists)
{
	EXPECT_EQ("An attempt to create metric limits with no filters detected.",
	          construction_error({}));
	const char *allow_all = "An attempt to create metric limits with 'allow all' (empty or "
	                        "'*') first pattern detected.";
	EXPECT_EQ(allow_all, construction_error({{"*", true}, {"a", false}}));
	EXPECT_EQ(allow_all, construction_error({{"", true}}));
	EXPECT_EQ("An attempt to create metric limits with filter size (101) exceeding max allowed "
	          "(100).",
	          construction_error(excludes(101)));
	// 100 is the last accepted length.
	EXPECT_EQ("", construction_error(excludes(100)));
	// An exclude-all first rule makes the rest irrelevant, so the length no longer counts.
	auto long_list = excludes(101);
	long_list.front() = {"*", false};
	EXPECT_EQ("", construction_error(long_list));
}

TEST(metric_limits, oversized_cache_is_reduced_with_a_warning)
{
	captured_log capture;
	metric_limits limits(excludes(100), 250000, 60);
	EXPECT_EQ(metric_limits::CUSTOM_METRICS_CACHE_HARD_LIMIT, limits.cache_capacity());
	EXPECT_TRUE(
	    capture.contains("Metric limits max cache size (250000) exceeded, reduced to 100000"));

	capture.clear();
	// Exactly the hard limit is allowed and brings no warning.
	metric_limits fits(excludes(1), 100000, 60);
	EXPECT_EQ(100000u, fits.cache_capacity());
	EXPECT_FALSE(capture.contains("max cache size"));
}

TEST(metric_limits, build_answers_null_for_lists_that_allow_everything)
{
	// A reference to the static flag, which build() sets from its second argument even when it
	// returns null. The test resets it at the end because it outlives the object.
	auto &enabled = user_configured_limits::log_flags<metric_limits>::m_enable_log;
	enabled = false;
	EXPECT_EQ(nullptr, metric_limits::build({}, false, 10, 60));
	EXPECT_FALSE(enabled.load());
	EXPECT_EQ(nullptr, metric_limits::build({{"*", true}, {"x", false}}, true, 10, 60));
	EXPECT_TRUE(enabled.load());
	EXPECT_EQ(nullptr, metric_limits::build({{"", true}}, false, 10, 60));
	EXPECT_EQ(nullptr, metric_limits::build({}, true, 10, 60));

	// An include "*" is refused as the first rule only; here it follows an exclude, so the list
	// can still reject a.b.
	auto limits = metric_limits::build({{"a.*", false}, {"*", true}}, false, 10, 60);
	ASSERT_NE(nullptr, limits);
	std::string filter;
	EXPECT_FALSE(limits->allow("a.b", filter, nullptr, "promreap"));
	EXPECT_TRUE(limits->allow("b.b", filter, nullptr, "promreap"));
	EXPECT_THROW(metric_limits::build(excludes(101), false, 10, 60), trovi_exception);
	enabled = false;
}
