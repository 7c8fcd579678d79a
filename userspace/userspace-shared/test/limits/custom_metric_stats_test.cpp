#include "limits/custom_metric_stats.h"

#include <gtest/gtest.h>

namespace
{
/** A source that keeps the base's operations, as the statsd and Prometheus sources do. */
class limited_source : public custom_metric_stats
{
};
} // namespace

TEST(custom_metric_stats, over_limit_flag_is_raised_and_cleared_per_interval)
{
	limited_source source;
	custom_metric_stats &stats = source;
	EXPECT_FALSE(stats.metrics_over_max_limit());
	const bool steps[] = {true, true, false, true};
	for(bool over : steps)
	{
		stats.set_metrics_over_max_limit(over);
		EXPECT_EQ(stats.metrics_over_max_limit(), over);
	}
	stats.clear_stats();
	EXPECT_FALSE(stats.metrics_over_max_limit());
}
