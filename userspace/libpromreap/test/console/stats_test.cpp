#include "agent-prom.pb.h"
#include "agent_platform_scope.h"
#include "commands/command_line_manager.h"
#include "fake_k8s_api.h"
#include "log_capture.h"
#include "prom_helper.h"
#include "promreap.h"
#include "target_documents.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
constexpr uint64_t c_second = 1000000000ULL;

uint64_t &now_ns()
{
	static uint64_t s_now = 5000 * c_second;
	return s_now;
}

uint64_t fake_realtime()
{
	return now_ns();
}

const tvagent::agent_platform &clock_table()
{
	static tvagent::agent_platform s_table = []
	{
		tvagent::agent_platform t{};
		t.realtime_ns = fake_realtime;
		return t;
	}();
	return s_table;
}

std::string json_response(const std::string &body)
{
	return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
	       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

const char *const c_targets_response = R"({"status": "success", "data": {"activeTargets": [
  {"scrapePool": "p", "scrapeUrl": "http://t:1/metrics", "health": "up"}]}})";
const char *const c_metadata = R"({"status": "success", "data": [
  {"target": {"instance": "t:1", "job": "p"}, "metric": "a", "type": "gauge", "help": "A", "unit": ""},
  {"target": {"instance": "t:1"}, "metric": "b", "type": 7, "help": "B"},
  {"target": {"instance": ""}, "metric": "c"},
  {"target": "t:1", "metric": "d"},
  {"metric": ""}
]})";

std::string run(const std::string &line)
{
	const command_line_permissions all = {AGENT_STATUS, AGENT_INTERNAL_DIAGNOSTICS,
	                                      NETWORK_CALLS_TO_REMOTE_PODS, VIEW_CONFIGURATION,
	                                      VIEW_SENSITIVE_CONFIGURATION};
	return command_line_manager::instance()->handle(all, line).second;
}

class stats_fixture : public ::testing::Test
{
protected:
	stats_fixture() : m_clock(clock_table()) {}

	promreap &make(bool service_discovery)
	{
		promreap_conf conf;
		conf.m_prom_service_discovery = service_discovery;
		m_client =
		    std::make_unique<promreap>(nullptr, conf, false, nullptr, nullptr, nullptr);
		m_client->stats().set_web_address("127.0.0.1", m_web.port());
		return *m_client;
	}

	agent_platform_scope m_clock;
	tvx_test::log_capture m_log;
	tvx_test::fake_k8s_api m_web;
	std::unique_ptr<promreap> m_client;
};

agent_promreap::ScrapeResult named(std::initializer_list<const char *> names)
{
	agent_promreap::ScrapeResult r;
	for(const char *name : names)
	{
		r.add_samples()->set_metric_name(name);
	}
	return r;
}
} // namespace

TEST_F(stats_fixture, first_summary_at_once_then_per_interval)
{
	promreap_stats &stats = make(false).stats();
	stats.periodic_log_summary();
	EXPECT_EQ(1u, m_log.count("Prometheus timeseries statistics, 0 endpoints"));
	stats.set_stats("http://e/", 100, 10, 0, 5, 0, 0, 0, 0);
	stats.add_stats("http://e/", 5, 80, 0);
	now_ns() += 59 * c_second;
	stats.periodic_log_summary();
	EXPECT_EQ(1u, m_log.count("Prometheus timeseries statistics"));
	now_ns() += 2 * c_second;
	stats.periodic_log_summary();
	EXPECT_TRUE(
	    m_log.contains("endpoint http://e/: 5 timeseries (after filter) not sent because "
	                   "of prometheus metric limit (5 over limit)"));
	EXPECT_TRUE(m_log.contains("Prometheus metrics limit ("));
	EXPECT_TRUE(m_log.contains("reached. 5 timeseries not sent"));
	EXPECT_TRUE(stats.get_stats().empty());
}

TEST_F(stats_fixture, job_limit_and_masked_endpoints)
{
	promreap_stats &stats = make(false).stats();
	stats.set_stats("http://u:pw-secret@e/", 10, 0, 3, 0, 0, 0, 0, 0);
	stats.add_stats("http://u:pw-secret@e/", 0, 7, 0);
	stats.log_summary();
	EXPECT_TRUE(m_log.contains("because of job sample limit (3 over limit)"));
	EXPECT_TRUE(m_log.contains("Prometheus job sample limit reached. 3 timeseries not sent"));
	EXPECT_FALSE(m_log.contains("pw-secret"));
}

TEST_F(stats_fixture, series_counted_per_base_name_in_runs)
{
	m_web.answer("/api/v1/targets", {json_response(c_targets_response)});
	m_web.answer("/api/v1/targets/metadata", {json_response(c_metadata)});
	promreap_stats &stats = make(true).stats();
	stats.enable_gather_stats(true);
	stats.gather_target_stats();
	auto metadata = stats.get_metadata();
	ASSERT_EQ(1u, metadata.count("t:1"));
	EXPECT_EQ("gauge", metadata["t:1"]["a"].type);
	EXPECT_EQ("", metadata["t:1"]["b"].type);
	EXPECT_EQ("B", metadata["t:1"]["b"].help);
	EXPECT_TRUE(m_log.contains("metric metadata is missing target or instance"));
	EXPECT_TRUE(m_log.contains("metric metadata is missing metric name"));

	stats.process_scrape("t:1", std::make_shared<agent_promreap::ScrapeResult>(
	                                named({"a_sum", "a_count", "a_bucket", "a_bucket", "b"})));
	metadata = stats.get_metadata();
	EXPECT_EQ(4, metadata["t:1"]["a"].timeseries);
	EXPECT_EQ(1, metadata["t:1"]["b"].timeseries);
	stats.process_scrape(
	    "t:1", std::make_shared<agent_promreap::ScrapeResult>(named({"a", "b", "a"})));
	EXPECT_EQ(1, stats.get_metadata()["t:1"]["a"].timeseries);
	stats.process_scrape("other:1",
	                     std::make_shared<agent_promreap::ScrapeResult>(named({"a"})));
	EXPECT_TRUE(m_log.contains("No metadata (yet) for instance other:1"));
}

TEST_F(stats_fixture, commands_outside_service_discovery)
{
	make(false);
	const std::string only =
	    "Target data is currently only supported with Prometheus service discovery enabled "
	    "(Promreap v2)\n";
	EXPECT_EQ(only, run("prometheus target show"));
	EXPECT_EQ(only, run("prometheus metadata show"));
	EXPECT_FALSE(m_client->stats().gather_stats_enabled());
	EXPECT_EQ("Valid options are : -url <url> : retrieve a specific target\n -ca : CA file or "
	          "directory for https target\n -skiptls : Skip certificate validation\n",
	          run("prometheus target scrape -foo bar"));
	EXPECT_NE(std::string::npos, run("prometheus stats show").find("Total Targets"));
}

TEST_F(stats_fixture, target_show_switches_gathering_on_then_shows_the_companion_list)
{
	m_web.answer("/api/v1/targets", {json_response(c_targets_response)});
	m_web.answer("/api/v1/targets/metadata", {json_response(c_metadata)});
	promreap_stats &stats = make(true).stats();
	EXPECT_EQ("Data collection in progress. Please try again in a few seconds\n",
	          run("prometheus target show"));
	EXPECT_TRUE(stats.gather_stats_enabled());
	EXPECT_EQ("Data collection in progress. Please try again in a few seconds\n",
	          run("prometheus target show"));
	EXPECT_NE(std::string::npos, run("prometheus target show -bogus x").find("Valid options"));

	stats.periodic_gather_stats();
	ASSERT_TRUE(m_log.contains("local target data parse successful"));
	EXPECT_NE(std::string::npos, run("prometheus target show").find("http://t:1/metrics"));
	EXPECT_NE(std::string::npos,
	          run("prometheus target show -url http://t:1/metrics").find("Total Metrics Sent"));
	EXPECT_EQ("No metadata for instance nowhere:1\n",
	          run("prometheus metadata show -url nowhere:1"));
	const std::string summary = run("prometheus metadata show");
	EXPECT_NE(std::string::npos, summary.find("Instance: t:1"));
	EXPECT_NE(std::string::npos, summary.find("prometheus metadata show -details"));
}

TEST_F(stats_fixture, broken_or_silent_web_interface_keeps_the_last_documents)
{
	promreap_stats &stats = make(true).stats();
	stats.enable_gather_stats(true);
	m_web.answer("/api/v1/targets", {json_response(c_targets_response)});
	m_web.answer("/api/v1/targets/metadata", {json_response("{\"data\": 5}")});
	stats.gather_target_stats();
	ASSERT_NE(std::string::npos, run("prometheus target show").find("http://t:1/metrics"));

	m_web.answer("/api/v1/targets", {json_response("{not json")});
	stats.gather_target_stats();
	EXPECT_TRUE(m_log.contains("local target data parse failed"));
	EXPECT_EQ("Data collection in progress. Please try again in a few seconds\n",
	          run("prometheus target show"));

	// A failing reply is logged by its status, never by its page.
	m_web.answer("/api/v1/targets",
	             {"HTTP/1.1 500 Oops\r\nContent-Length: 11\r\nConnection: close\r\n\r\n"
	              "secret-page"});
	stats.gather_target_stats();
	EXPECT_TRUE(
	    m_log.contains("Gather target stats exception: /api/v1/targets: HTTP status 500"));
	EXPECT_FALSE(m_log.contains("secret-page"));

	m_web.answer("/api/v1/targets", {json_response(c_targets_response)});
	stats.gather_target_stats();
	m_web.hold("/api/v1/targets");
	m_log.clear();
	stats.gather_target_stats();
	m_web.release("/api/v1/targets");
	EXPECT_TRUE(m_log.contains("Gather target stats exception"));
	EXPECT_NE(std::string::npos, run("prometheus target show").find("http://t:1/metrics"));
}

TEST_F(stats_fixture, a_document_nested_too_deep_is_refused_as_unparsable)
{
	promreap_stats &stats = make(true).stats();
	stats.enable_gather_stats(true);
	std::string deep_object;
	for(int i = 0; i < 100; ++i)
	{
		deep_object += "{\"a\": ";
	}
	deep_object += "1" + std::string(100, '}');
	for(const std::string &deep : {std::string(100, '[') + std::string(100, ']'), deep_object})
	{
		ASSERT_TRUE(stats.parse_target_data(c_targets));
		EXPECT_FALSE(stats.parse_target_data(deep));
		EXPECT_EQ("Data collection in progress. Please try again in a few seconds\n",
		          run("prometheus target show"));
		EXPECT_FALSE(stats.parse_target_metadata(deep));
	}
}

TEST_F(stats_fixture, commands_outlive_the_client)
{
	make(false);
	m_client.reset();
	EXPECT_EQ("Prometheus scraping is not running\n", run("prometheus stats show"));
	make(false);
	EXPECT_NE(std::string::npos, run("prometheus stats show").find("Total Targets"));
}
