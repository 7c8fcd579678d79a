#pragma once

#include <cstdint>
#include <map>
#include <string>

/**
 * The counters of one target's latest emission: what the companion
 * scraped, what filters and limits took away and what was sent.
 */
struct target_stats
{
	int32_t scraped = 0;
	int32_t job_filter_dropped = 0;
	int32_t over_job_limit = 0;
	int32_t global_filter_dropped = 0;
	int32_t sent = 0;
	int32_t over_global_limit = 0;
	int32_t stale_removed = 0;
	std::map<std::string, uint64_t> timeseries_count;

	/** Dropped by the job's and the agent's filters; saturates. */
	int32_t get_total_filtered_metrics() const;
	/** Scraped less both filters and sent; saturates. */
	int32_t get_total_unsent_metrics() const;
};

namespace target_counts
{
/** a - b, or a + b, held within the 32-bit range. */
int32_t difference(int64_t a, int64_t b);
int32_t sum(int64_t a, int64_t b);
/**
 * A meta sample's value as a count: NaN, infinite, negative or beyond the
 * 32-bit range means the companion gave none (0).
 */
int32_t from_double(double value);
} // namespace target_counts
