/*
 * Does the counter arithmetic in 64 bits and clamps the results to 32 bits, so an extreme count
 * saturates instead of wrapping.
 */
#include "discovery/target_stats.h"

#include <cmath>
#include <limits>

namespace
{
int32_t clamp(int64_t value)
{
	if(value > std::numeric_limits<int32_t>::max())
	{
		return std::numeric_limits<int32_t>::max();
	}
	if(value < std::numeric_limits<int32_t>::min())
	{
		return std::numeric_limits<int32_t>::min();
	}
	return static_cast<int32_t>(value);
}
} // namespace

namespace target_counts
{
// Both operands are within 32 bits at every caller, so 64 bits never overflow.
int32_t difference(int64_t a, int64_t b)
{
	return clamp(a - b);
}

int32_t sum(int64_t a, int64_t b)
{
	return clamp(a + b);
}

int32_t from_double(double value)
{
	// Casting an out-of-range double to int32_t is undefined, so the range is tested first; a
	// fraction is cut off, 12.9 giving 12.
	if(!std::isfinite(value) || value < 0 ||
	   value > static_cast<double>(std::numeric_limits<int32_t>::max()))
	{
		return 0;
	}
	return static_cast<int32_t>(value);
}
} // namespace target_counts

int32_t target_stats::get_total_filtered_metrics() const
{
	return target_counts::sum(job_filter_dropped, global_filter_dropped);
}

int32_t target_stats::get_total_unsent_metrics() const
{
	// The cast widens the whole chain: 500 scraped, 100 and 50 filtered and 300 sent give 50.
	const int64_t unsent =
	    static_cast<int64_t>(scraped) - job_filter_dropped - global_filter_dropped - sent;
	return target_counts::difference(unsent, 0);
}
