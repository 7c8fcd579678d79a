// The freshest result of each check on a program's processes, exported under
// the flush's budgets, with the counts per process, container and host.

#include "captured_log.h"
#include "config/type_config.h"
#include "limits/metric_forwarding_configuration.h"
#include "process_emitter/app_check_emitter.h"
#include "prom_helper.h"
#include "records/trovi_procinfo.h"
#include "rules/prometheus.h"
#include "setting_scope.h"
#include "settings/app_check.h"
#include "tavrix.pb.h"
#include "threads/trovi_threadinfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
// In seconds, like the expirations in the results. The emitter itself takes nanoseconds, hence the
// multiplication in emitter().
constexpr uint64_t FLUSH_S = 1000000;

// Builds a result through the JSON form that app_check_data parses. Without a prefix the metrics
// are named after the pid, such as m100_0, so a test can tell from the output whose result was
// exported.
std::shared_ptr<app_check_data> result(int pid, uint64_t expiration, int metrics,
                                       int32_t type = app_check_data::APPCHECK,
                                       const std::string &prefix = "")
{
	Json::Value reply(Json::objectValue);
	reply["pid"] = pid;
	reply["expiration_ts"] = Json::UInt64(expiration);
	reply["metrics"] = Json::Value(Json::arrayValue);
	for(int i = 0; i < metrics; ++i)
	{
		Json::Value entry(Json::arrayValue);
		entry.append((prefix.empty() ? "m" + std::to_string(pid) : prefix) + "_" +
		             std::to_string(i));
		entry.append(0);
		entry.append(i);
		reply["metrics"].append(entry);
	}
	auto data = std::make_shared<app_check_data>(reply, nullptr);
	data->set_type(type);
	return data;
}

class app_check_emitter_fixture : public ::testing::Test
{
protected:
	app_check_emitter_fixture() : m_thread(nullptr) { m_thread.m_tid = m_thread.m_pid = 100; }
	// The setting is static and one test changes it, so it is put back to keep that change from
	// reaching other tests.
	~app_check_emitter_fixture() override { prom_helper::c_use_promreap.set(true); }

	void add(int pid, const std::string &check, std::shared_ptr<app_check_data> data)
	{
		(*m_results.lock())[pid][check] = std::move(data);
	}

	// One emitter stands for one flush: its budget is shared by the emit() calls made on it, so a
	// new budget needs a new emitter. The counts are written to the fixture's maps, where the
	// tests read them.
	app_check_emitter emitter(uint32_t limit)
	{
		return app_check_emitter(m_results, limit, m_prom_conf, m_app_counts, m_prom_counts,
		                         FLUSH_S * 1000000000ULL);
	}

	// The container id is set on every call, so leaving the argument out returns the shared thread
	// to being a host process.
	tavrixproto::process emit(app_check_emitter &e, std::set<int64_t> pids,
	                          const std::string &container = "")
	{
		trovi_procinfo procinfo;
		procinfo.m_program_pids = std::move(pids);
		m_thread.m_container_id = container;
		tavrixproto::process process;
		tavrixproto::metrics metrics;
		e.emit_apps(procinfo, m_thread, process, metrics);
		return process;
	}

	app_check_emitter::results_t m_results;
	prometheus_conf m_prom_conf;
	metric_counts m_app_counts;
	metric_counts m_prom_counts;
	trovi_threadinfo m_thread;
};

// Pid 100 expires in 30 s and pid 200 in 10 s, so the single metric of pid 100 is exported and the
// two of pid 200 are logged as duplicates, without adding to the sent count.
TEST_F(app_check_emitter_fixture, the_latest_expiration_wins_and_the_rest_are_duplicates)
{
	captured_log log;
	add(100, "redis", result(100, FLUSH_S + 30, 1));
	add(200, "redis", result(200, FLUSH_S + 10, 2));
	app_check_emitter e = emitter(100);
	const tavrixproto::process process = emit(e, {100, 200});
	ASSERT_EQ(1, process.protos().app().metrics_size());
	EXPECT_EQ("m100_0", process.protos().app().metrics(0).name());
	EXPECT_EQ(1u, log.count("Skipping duplicate app metrics for 100(200),redis:exp in 10"));
	EXPECT_EQ(1u, log.count("Found app metrics for 100(100),redis, exp in 30"));
	EXPECT_EQ(1u, process.resource_counters().app_checks_sent());
}

TEST_F(app_check_emitter_fixture, equal_expirations_go_to_the_higher_pid)
{
	add(100, "redis", result(100, FLUSH_S + 5, 1));
	add(200, "redis", result(200, FLUSH_S + 5, 1));
	app_check_emitter e = emitter(100);
	const tavrixproto::process process = emit(e, {100, 200});
	ASSERT_EQ(1, process.protos().app().metrics_size());
	EXPECT_EQ("m200_0", process.protos().app().metrics(0).name());
}

TEST_F(app_check_emitter_fixture, any_expiration_orders_without_overflow)
{
	// Far-future and zero expirations: the far one is the freshest.
	add(100, "a", result(100, 0, 1));
	// Comparing through a signed difference would break here: UINT64_MAX minus 0 becomes -1 and
	// would make the freshest result look the oldest.
	add(200, "a", result(200, UINT64_MAX, 1));
	add(300, "a", result(300, FLUSH_S + 1, 1));
	app_check_emitter e = emitter(100);
	const tavrixproto::process process = emit(e, {100, 200, 300});
	ASSERT_EQ(1, process.protos().app().metrics_size());
	EXPECT_EQ("m200_0", process.protos().app().metrics(0).name());
}

TEST_F(app_check_emitter_fixture, the_budget_is_shared_by_the_flush)
{
	captured_log log;
	add(100, "a", result(100, FLUSH_S + 5, 2));
	add(200, "b", result(200, FLUSH_S + 5, 2));
	// The limit of 3 covers both processes: the first uses 2, which leaves 1 for the second,
	// although it has 2.
	app_check_emitter e = emitter(3);
	const tavrixproto::process first = emit(e, {100}, "c1");
	m_thread.m_pid = 200;
	const tavrixproto::process second = emit(e, {200});
	EXPECT_EQ(2, first.protos().app().metrics_size());
	EXPECT_EQ(1, second.protos().app().metrics_size());
	EXPECT_TRUE(e.is_app_metrics_over_limit());
	e.log_result();
	EXPECT_EQ(1u,
	          log.count("App checks metrics limit (3) reached, 3 sent of 4 filtered, 4 total"));
	// Each pair holds sent and total. The empty key sums the whole host, 3 of 4, while "c1" has
	// its own 2 of 2. The second process has no container and therefore adds no third key.
	EXPECT_EQ((std::tuple<uint32_t, uint32_t>(2, 2)), m_app_counts["c1"]);
	EXPECT_EQ((std::tuple<uint32_t, uint32_t>(3, 4)), m_app_counts[""]);
	EXPECT_EQ(2u, m_app_counts.size());
}

TEST_F(app_check_emitter_fixture, a_limit_of_zero_exports_nothing_and_logs_no_line)
{
	captured_log log;
	add(100, "a", result(100, FLUSH_S + 5, 2));
	app_check_emitter e = emitter(0);
	const tavrixproto::process process = emit(e, {100});
	EXPECT_EQ(0, process.protos().app().metrics_size());
	// The counter is present even when its value is zero, so a consumer sees that nothing was
	// sent.
	EXPECT_TRUE(process.resource_counters().has_app_checks_sent());
	EXPECT_TRUE(e.is_app_metrics_over_limit());
	e.log_result();
	EXPECT_FALSE(log.contains("Appcheck metrics"));
	EXPECT_FALSE(log.contains("App checks metrics limit"));
}

TEST_F(app_check_emitter_fixture, prometheus_results_follow_the_ten_second_flush)
{
	captured_log log;
	// With this setting on, Prometheus results go to prom_info instead of the prometheus message,
	// and the summary uses the "Aggregated" wording.
	setting_scope<bool> flush_10s("10s_flush_enable", "", true);
	add(100, "prom", result(100, FLUSH_S + 5, 2, app_check_data::PROMETHEUS));
	app_check_emitter e = emitter(10);
	const tavrixproto::process process = emit(e, {100});
	EXPECT_EQ(2, process.protos().prom_info().metrics_size());
	EXPECT_FALSE(process.protos().has_prometheus());
	e.log_result();
	EXPECT_TRUE(log.contains("Aggregated 0 Appcheck metrics of 0 filtered, 0 total"));
	EXPECT_TRUE(log.contains("Aggregated 2 Prometheus metrics of 2 filtered, 2 total"));
}

TEST_F(app_check_emitter_fixture, with_promreap_the_process_prometheus_counts_stay)
{
	add(100, "prom", result(100, FLUSH_S + 5, 2, app_check_data::PROMETHEUS));
	for(bool use_promreap : {true, false})
	{
		prom_helper::c_use_promreap.set(use_promreap);
		// Entries from the first round would otherwise remain and hide whether the second round
		// wrote them.
		m_prom_counts.clear();
		app_check_emitter e = emitter(10);
		const tavrixproto::process process = emit(e, {100}, "c1");
		// With promreap in use, the counters of the process and of its container are withheld,
		// while the host total under the empty key and the metrics themselves are still filled.
		EXPECT_EQ(!use_promreap, process.resource_counters().has_prometheus_sent());
		EXPECT_EQ(!use_promreap, m_prom_counts.count("c1") != 0);
		EXPECT_EQ(2u, std::get<0>(m_prom_counts[""])) << use_promreap;
		EXPECT_EQ(2, process.protos().prometheus().metrics_size());
	}
}

TEST_F(app_check_emitter_fixture, two_checks_in_name_order_and_no_results)
{
	// Added in reverse order, so the result shows that checks are exported by name and not by
	// insertion.
	add(100, "b", result(100, FLUSH_S + 5, 1, app_check_data::APPCHECK, "b"));
	add(100, "a", result(100, FLUSH_S + 5, 1, app_check_data::APPCHECK, "a"));
	app_check_emitter e = emitter(10);
	const tavrixproto::process process = emit(e, {100});
	ASSERT_EQ(2, process.protos().app().metrics_size());
	EXPECT_EQ("a_0", process.protos().app().metrics(0).name());
	EXPECT_EQ("b_0", process.protos().app().metrics(1).name());

	// A pid without results still gets its counters, set to zero, and the emitter can be used
	// again after an earlier process.
	const tavrixproto::process none = emit(e, {999});
	EXPECT_TRUE(none.resource_counters().has_app_checks_sent());
	EXPECT_EQ(0u, none.resource_counters().app_checks_total());
}
} // namespace
