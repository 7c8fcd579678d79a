#include "log_capture.h"
#include "promreap_cli.h"
#include "target_documents.h"

#include <json/reader.h>

#include <gtest/gtest.h>

#include <climits>
#include <sstream>

namespace
{
Json::Value parse(const std::string &text)
{
	Json::Value value;
	std::istringstream in(text);
	in >> value;
	return value;
}

// The words of each line, blanks collapsed.
std::vector<std::string> words_by_line(const std::string &text)
{
	std::vector<std::string> lines;
	std::istringstream in(text);
	std::string line;
	while(std::getline(in, line))
	{
		std::istringstream words(line);
		std::string word;
		std::string joined;
		while(words >> word)
		{
			joined += (joined.empty() ? "" : " ") + word;
		}
		lines.push_back(joined);
	}
	return lines;
}

promreap_stats::metric_stats raw_counts(int scraped, int job, int over_job, int global, int sent)
{
	promreap_stats::metric_stats s;
	s.raw_scraped = scraped;
	s.raw_job_filter_dropped = job;
	s.raw_over_job_limit = over_job;
	s.raw_global_filter_dropped = global;
	s.raw_sent = sent;
	return s;
}
} // namespace

TEST(promreap_cli, derived_counts)
{
	promreap_cli::target_data t;
	t.stats = raw_counts(10, 2, 1, 1, 5);
	EXPECT_EQ(10, t.get_total_scraped_metrics());
	EXPECT_EQ(5, t.get_total_sent_metrics());
	EXPECT_EQ(3, t.get_total_filtered_metrics());
	EXPECT_EQ(2, t.get_total_unsent_metrics());

	// Sums hold at the bounds instead of wrapping.
	t.stats = raw_counts(INT_MAX, 0, 0, 0, INT_MAX);
	t.stats.calc_scraped = INT_MAX;
	t.stats.calc_sent = 5;
	EXPECT_EQ(INT_MAX, t.get_total_scraped_metrics());
	EXPECT_EQ(INT_MAX, t.get_total_sent_metrics());
	t.stats = raw_counts(INT_MIN, INT_MAX, 0, INT_MAX, 0);
	EXPECT_EQ(INT_MIN, t.get_total_unsent_metrics());
	EXPECT_EQ(INT_MAX, promreap_cli::saturating_add(INT_MAX, 1));
}

TEST(promreap_cli, collect_targets_skips_incomplete_and_mistyped_members)
{
	tvx_test::log_capture log;
	const Json::Value mistyped = parse(R"({"activeTargets": [
	  {"scrapeUrl": 5, "health": "up"},
	  {"scrapeUrl": "http://x/", "health": ["up"]},
	  {"scrapeUrl": "http://y/", "health": "down", "scrapePool": {}, "lastError": 3,
	   "discoveredLabels": "none"},
	  "not an object", 7, null
	]})");
	std::vector<promreap_cli::target_data> targets;
	EXPECT_NO_THROW(promreap_cli::collect_targets(mistyped, {}, targets));
	ASSERT_EQ(1u, targets.size());
	EXPECT_EQ("http://y/", targets[0].url);
	EXPECT_EQ("", targets[0].pool);
	EXPECT_EQ("", targets[0].error);
	EXPECT_EQ(4u, log.count("target data: no URL"));
	EXPECT_EQ(1u, log.count("target data: no health"));

	for(const char *odd : {"[]", "\"text\"", "{\"activeTargets\": {}}", "null"})
	{
		targets.clear();
		EXPECT_NO_THROW(promreap_cli::collect_targets(parse(odd), {}, targets)) << odd;
		EXPECT_TRUE(targets.empty()) << odd;
	}
}

TEST(promreap_cli, targets_grouped_by_pool_in_name_order)
{
	promreap_stats::stats_map stats;
	stats["http://a:1/metrics"] = raw_counts(10, 0, 0, 0, 7);
	std::string out;
	promreap_cli::display_targets(parse(c_targets), stats, out);
	const std::vector<std::string> lines = words_by_line(out);
	const std::vector<std::string> expected = {
	    "Pool: alpha",
	    "URL Health Pod Sent/Total",
	    "http://c:1/metrics up 0/0",
	    "Pool: zeta",
	    "URL Health Pod Sent/Total",
	    "http://a:1/metrics up pod-a 7/10",
	    "http://b:1/metrics down 0/0",
	    "",
	    "Use \"prometheus target show -details\" for detailed output of individual targets"};
	EXPECT_EQ(expected, lines) << out;
	EXPECT_EQ(std::string::npos, out.find('|'));

	out.clear();
	promreap_cli::display_targets(parse("{}"), stats, out);
	EXPECT_EQ("No targets monitored. \n", out);
}

TEST(promreap_cli, details_of_one_target)
{
	promreap_stats::stats_map stats;
	stats["http://a:1/metrics"] = raw_counts(10, 2, 1, 1, 5);
	std::string out;
	promreap_cli::display_target(parse(c_targets), stats, "http://a:1/metrics", out);
	const std::vector<std::string> lines = words_by_line(out);
	ASSERT_EQ(22u, lines.size()) << out;
	EXPECT_EQ("URL http://a:1/metrics", lines[0]);
	EXPECT_EQ("Instance/Pod pod-a", lines[2]);
	EXPECT_EQ("Total Metrics Scraped 10", lines[3]);
	EXPECT_EQ("Total Metrics Sent 5", lines[4]);
	EXPECT_EQ("Total Metrics Filtered 3", lines[5]);
	EXPECT_EQ("Total Metrics Unsent 2", lines[6]);
	EXPECT_EQ("Raw Metrics:", lines[8]);
	EXPECT_EQ("Metrics Over Job Limit 1", lines[13]);
	EXPECT_EQ("Calculated Metrics:", lines[14]);
	// Healthy: the old error is not shown.
	EXPECT_EQ("Error -", lines[20]);

	out.clear();
	promreap_cli::display_target(parse(c_targets), stats, "http://b:1/metrics", out);
	EXPECT_NE(std::string::npos, out.find("refused"));
	out.clear();
	promreap_cli::display_target(parse(c_targets), stats, "http://none/", out);
	EXPECT_EQ("No targets monitored.\n", out);
}

TEST(promreap_cli, instances_once_per_url)
{
	const Json::Value twice = parse(R"({"activeTargets": [
	  {"scrapeUrl": "http://a/", "health": "up", "discoveredLabels": {"__meta_kubernetes_pod_name": "first"}},
	  {"scrapeUrl": "http://a/", "health": "up", "discoveredLabels": {"__meta_kubernetes_pod_name": "second"}}
	]})");
	std::string out;
	promreap_cli::display_target_instances(twice, {}, out);
	EXPECT_NE(std::string::npos, out.find("first"));
	EXPECT_EQ(std::string::npos, out.find("second"));
	out.clear();
	promreap_cli::display_target_instances(parse("{}"), {}, out);
	EXPECT_EQ("No targets monitored.\n", out);
}

TEST(promreap_cli, metadata_summary_takes_the_first_ten_names_by_their_counts)
{
	promreap_stats::metadata_map metadata;
	for(int i = 0; i < 12; ++i)
	{
		promreap_stats::metric_metadata m;
		m.type = "gauge";
		m.help = "help " + std::to_string(i);
		m.timeseries = i % 3;
		metadata["m" + std::string(1, static_cast<char>('a' + i))] = m;
	}
	std::string out;
	promreap_cli::display_target_metadata("h:1", metadata, out, true);
	std::vector<std::string> lines = words_by_line(out);
	ASSERT_EQ(13u, lines.size()) << out;
	EXPECT_EQ("Instance: h:1", lines[0]);
	EXPECT_EQ("Name Type #TS Description", lines[1]);
	std::vector<std::string> names;
	for(size_t i = 2; i < 12; ++i)
	{
		names.push_back(lines[i].substr(0, lines[i].find(' ')));
	}
	// ma..mj; counts 2 (mc, mf, mi), 1 (mb, me, mh), 0 (ma, md, mg, mj), names descending.
	const std::vector<std::string> expected = {"mi", "mf", "mc", "mh", "me",
	                                           "mb", "mj", "mg", "md", "ma"};
	EXPECT_EQ(expected, names);

	out.clear();
	promreap_cli::display_target_metadata("h:1", {}, out, false);
	EXPECT_EQ((std::vector<std::string>{"Instance: h:1", "Name Type #TS Description", ""}),
	          words_by_line(out));
}

TEST(promreap_cli, long_descriptions_wrap)
{
	promreap_stats::metadata_map metadata;
	metadata["m"].help = std::string(100, 'x');
	std::string out;
	promreap_cli::display_target_metadata("h", metadata, out, false);
	const std::vector<std::string> lines = words_by_line(out);
	ASSERT_EQ(5u, lines.size()) << out;
	EXPECT_EQ("m 0 " + std::string(80, 'x'), lines[2]);
	EXPECT_EQ(std::string(20, 'x'), lines[3]);
}

TEST(promreap_cli, global_unsent_counts_only_targets_over_the_global_limit)
{
	promreap_stats::stats_map stats;
	stats["a"] = raw_counts(10, 0, 0, 0, 4);
	stats["b"] = raw_counts(10, 1, 0, 1, 3);
	std::string out;
	promreap_cli::display_prometheus_stats(stats, out);
	EXPECT_EQ((std::vector<std::string>{"Total Targets 2", "Global Unsent Metrics 0", ""}),
	          words_by_line(out));
	stats["b"].over_global_limit = 5;
	out.clear();
	promreap_cli::display_prometheus_stats(stats, out);
	EXPECT_EQ("Global Unsent Metrics 5", words_by_line(out)[1]);
}
