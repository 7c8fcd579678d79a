#include "../analyzer_orchestrators/trovi_analyzer_test_access.h"
#include "analyzer/app_checks_proxy_interface.h"
#include "analyzer/trovi_analyzer.h"
#include "analyzer_thread.h"
#include "app_check.h"
#include "event/trovi_evt.h"
#include "events/morv_event.h"
#include "inspector/trovi.h"
#include "prometheus.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr uint64_t c_second = 1000000000ULL;

// A runner client that holds no results.
class empty_proxy : public app_checks_proxy_interface
{
public:
	bool pid_has_metrics(int) const override { return false; }
	bool prom_metrics_current(int, uint64_t) const override { return false; }
	bool app_metrics_current(int, uint64_t, const std::string &) const override
	{
		return false;
	}
	guarded_app_check_results &get_results() override { return m_results; }
	void send_get_metrics_cmd(const std::vector<app_process> &,
	                          const std::vector<prom_process> &,
	                          const prometheus_conf &) override
	{
	}
	void refresh_metrics(uint64_t, bool) override {}

	guarded_app_check_results m_results;
};

class aggregation_test : public testing::Test
{
protected:
	aggregation_test() : m_analyzer(&m_inspector), m_access(m_analyzer) {}

	thread_analyzer_info *add(int64_t pid, uint64_t program_hash, const std::string &container)
	{
		std::unique_ptr<thread_analyzer_info> t(
		    new thread_analyzer_info(&m_inspector, &m_analyzer, 1));
		t->m_tid = pid;
		t->m_pid = pid;
		t->m_program_hash = program_hash;
		t->m_container_id = container;
		m_owned.push_back(std::move(t));
		return m_owned.back().get();
	}

	void aggregate(thread_analyzer_info *t, const trovi_evt *evt = nullptr)
	{
		m_analyzer.aggregate_processes_into_programs(
		    *t, evt, c_second, analyzer_emitter::FLUSH_NORMAL, m_progtable, m_by_container,
		    m_java, m_app_processes, m_prom, m_main_threads, m_no_stress_tool);
	}

	trovi m_inspector;
	trovi_analyzer m_analyzer;
	trovi_analyzer_test_access m_access;
	std::vector<std::unique_ptr<thread_analyzer_info>> m_owned;
	progtable_t m_progtable;
	progtable_by_container_t m_by_container;
	std::vector<thread_analyzer_info *> m_java;
	std::vector<app_process> m_app_processes;
	std::vector<prom_process> m_prom;
	uint64_t m_main_threads = 0;
	bool m_no_stress_tool = true;
};

TEST_F(aggregation_test, one_program_lists_its_representative_only_when_it_is_in_the_container)
{
	for(bool container_first : {false, true})
	{
		m_progtable.clear();
		m_by_container.clear();
		thread_analyzer_info *host = add(100, 7, "");
		thread_analyzer_info *contained = add(200, 7, "c1");
		aggregate(container_first ? contained : host);
		aggregate(container_first ? host : contained);

		thread_analyzer_info *representative = container_first ? contained : host;
		thread_analyzer_info *other = container_first ? host : contained;
		ASSERT_EQ(1u, m_progtable.size());
		EXPECT_EQ(representative, *m_progtable.begin());
		EXPECT_EQ(container_first ? 1u : 0u, m_by_container.count("c1"));
		EXPECT_NE(0, representative->m_analysis_flags &
		                 thread_analyzer_info::TAF_PROGRAM_LEADER);
		EXPECT_EQ(0, other->m_analysis_flags & thread_analyzer_info::TAF_PROGRAM_LEADER);
		EXPECT_EQ(representative->m_pid, other->m_program_pid);
	}
	EXPECT_EQ(4u, m_main_threads);
}

TEST_F(aggregation_test, an_old_last_event_gets_only_the_rest_of_its_interval)
{
	m_access.prev_flush_ns() = 10 * c_second;
	thread_analyzer_info *t = add(100, 7, "");
	// 3.2 durations before the flush: 0.2 s remain of the interval it fell in.
	t->m_lastevent_ts = 10 * c_second - 3200000000ULL;
	t->m_lastevent_category = 12;
	aggregate(t);
	EXPECT_EQ(200000000ULL, t->m_metrics.m_processing.m_time_ns);
	EXPECT_EQ(10 * c_second, t->m_lastevent_ts);
	EXPECT_NE(0, t->m_analysis_flags & thread_analyzer_info::TAF_TIME_ACCOUNTED);

	// Within the interval, the whole gap counts.
	thread_analyzer_info *recent = add(101, 8, "");
	recent->m_lastevent_ts = 10 * c_second - 300000000ULL;
	recent->m_lastevent_category = 12;
	aggregate(recent);
	EXPECT_EQ(300000000ULL, recent->m_metrics.m_processing.m_time_ns);
}

TEST_F(aggregation_test, closed_threads_are_queued_for_removal)
{
	thread_analyzer_info *open = add(100, 7, "");
	thread_analyzer_info *closed = add(101, 8, "");
	closed->m_flags |= ZEK_CL_CLOSED;
	aggregate(open);
	aggregate(closed);
	ASSERT_EQ(1u, m_access.threads_to_remove().size());
	EXPECT_EQ(closed, m_access.threads_to_remove().front());
	// Closed threads still count in their program.
	EXPECT_EQ(2u, m_progtable.size());
}

TEST_F(aggregation_test, the_thread_of_the_flushing_exit_stays_queued_for_nothing)
{
	thread_analyzer_info *exiting = add(100, 7, "");
	thread_analyzer_info *other = add(101, 8, "");
	exiting->m_flags |= ZEK_CL_CLOSED;
	other->m_flags |= ZEK_CL_CLOSED;
	zek_evt_hdr header{};
	header.type = 16;
	trovi_evt evt(nullptr);
	evt.m_pevt = &header;
	evt.m_tinfo = exiting;
	aggregate(exiting, &evt);
	aggregate(other, &evt);
	ASSERT_EQ(1u, m_access.threads_to_remove().size());
	EXPECT_EQ(other, m_access.threads_to_remove().front());
}

app_check check(const std::string &yaml)
{
	return YAML::Load(yaml).as<app_check>();
}

TEST_F(aggregation_test, two_global_checks_match_a_program_once)
{
	const std::vector<app_check> checks = {
	    check("{name: first, pattern: {comm: redis}}"),
	    check("{name: second, pattern: {comm: redis-server}}"),
	    check("{name: other, pattern: {comm: nginx}}"),
	};
	thread_analyzer_info *t = add(100, 7, "");
	t->m_comm = "redis-server";
	m_analyzer.match_checks_list(t, t, checks, "global list");
	ASSERT_EQ(2u, t->m_app_checks_found.size());
	EXPECT_EQ("first", t->m_app_checks_found[0].check().name());
	EXPECT_EQ("second", t->m_app_checks_found[1].check().name());
	EXPECT_EQ((std::set<std::string>{"first", "second"}), t->m_app_check_names);

	// A second process of the program finds the names already taken.
	thread_analyzer_info *sibling = add(101, 7, "");
	sibling->m_comm = "redis-server";
	m_analyzer.match_checks_list(sibling, t, checks, "global list");
	EXPECT_TRUE(sibling->m_app_checks_found.empty());
}

TEST_F(aggregation_test, a_check_of_the_process_own_configuration_skips_the_global_list)
{
	m_access.app_checks_proxy() = std::make_shared<empty_proxy>();
	m_analyzer.set_app_checks({check("{name: global, pattern: {comm: redis}}")});
	m_access.prev_flush_ns() = 20 * c_second;
	m_access.next_flush_ns() = 21 * c_second;
	thread_analyzer_info *own = add(100, 7, "");
	own->m_comm = "redis-server";
	own->m_vpid = 100;
	own->m_env = {"VELMOR_AGENT_CONF=app_checks: [{name: own, pattern: {comm: redis}}]"};
	thread_analyzer_info *plain = add(101, 8, "");
	plain->m_comm = "redis-server";
	plain->m_vpid = 101;
	aggregate(own);
	aggregate(plain);
	ASSERT_EQ(1u, own->m_app_checks_found.size());
	EXPECT_EQ("own", own->m_app_checks_found[0].check().name());
	ASSERT_EQ(1u, plain->m_app_checks_found.size());
	EXPECT_EQ("global", plain->m_app_checks_found[0].check().name());
	// Neither has current results: both are asked for.
	EXPECT_EQ(2u, m_app_processes.size());
	EXPECT_TRUE(own->m_app_checks_matched);
}

TEST_F(aggregation_test, a_mesos_check_waits_for_the_mesos_uri)
{
	const std::vector<app_check> checks = {
	    check("{name: mesos-slave, check_module: mesos_slave, pattern: {comm: mesos-agent}}")};
	thread_analyzer_info *t = add(100, 7, "");
	t->m_comm = "mesos-agent";
	for(int attempt = 0; attempt < 2; ++attempt)
	{
		m_analyzer.match_checks_list(t, t, checks, "global list");
		EXPECT_TRUE(t->m_app_checks_found.empty());
		EXPECT_TRUE(t->m_app_check_names.empty());
	}
	m_access.config().set_mesos_state_uri("http://127.0.0.1:5050/master/state");
	m_analyzer.match_checks_list(t, t, checks, "global list");
	ASSERT_EQ(1u, t->m_app_checks_found.size());
	EXPECT_TRUE(t->m_app_checks_found[0].to_json().isMember("conf_vals"));
}
} // namespace
