#pragma once

#include "promreap_stats.h"

#include <json/value.h>

#include <string>
#include <vector>

/**
 * The console's text tables of the scrape statistics and of the
 * companion's target list, and the one-off scrape of a target. Each
 * function appends to out. The target list is the "data" object of the
 * companion's reply; a member of the wrong type counts as absent.
 */
namespace promreap_cli
{
/** One target as displayed. */
struct target_data
{
	std::string url;
	std::string health;
	std::string pool;
	std::string pod;
	std::string error;
	promreap_stats::metric_stats stats;

	int32_t get_total_scraped_metrics() const;
	int32_t get_total_sent_metrics() const;
	int32_t get_total_filtered_metrics() const;
	/** Scraped minus filtered minus sent; over-job-limit counts are not subtracted. */
	int32_t get_total_unsent_metrics() const;
};

/** Bounds of the one-off scrape, which runs under the console registry's lock. */
constexpr long c_scrape_timeout_ms = 5000;
constexpr size_t c_scrape_body_limit = 16 * 1024 * 1024;

void collect_targets(const Json::Value &targets, const promreap_stats::stats_map &stats,
                     std::vector<target_data> &out);
std::string target_details_table(const target_data &target);

void display_targets(const Json::Value &targets, const promreap_stats::stats_map &stats,
                     std::string &out);
void display_target_instances(const Json::Value &targets, const promreap_stats::stats_map &stats,
                              std::string &out);
void display_target(const Json::Value &targets, const promreap_stats::stats_map &stats,
                    const std::string &url, std::string &out);
void display_target_metadata(const std::string &instance,
                             const promreap_stats::metadata_map &metadata, std::string &out,
                             bool summary);
void display_prometheus_stats(const promreap_stats::stats_map &stats, std::string &out);
/**
 * One GET of url, the body appended whatever the status. ca names a CA
 * file or directory; skip_verify accepts any server certificate. Bounded
 * by c_scrape_timeout_ms and c_scrape_body_limit (a longer body is cut,
 * with a line that says so).
 */
void get_target_scrape(const std::string &url, const std::string &ca, bool skip_verify,
                       std::string &out);

/** Adds a and b, held at the int32 bounds instead of wrapping. */
int32_t saturating_add(int32_t a, int32_t b);
} // namespace promreap_cli
