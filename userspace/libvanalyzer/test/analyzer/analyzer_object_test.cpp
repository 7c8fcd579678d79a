/*
 * Drives a trovi_analyzer through single public calls and checks what they leave behind in the
 * log, the internal metrics and the private state reached through m_access. Most fixture tests
 * call open() first; one builds its own inspector, source and analyzer to reach a start without
 * machine information. Time stands still unless a test moves test_clock, so deadlines can be
 * compared exactly. The last three tests exercise scheduling and CPU time helpers that need no
 * analyzer.
 */
#include "analyzer_fixture.h"

#include "rules/stress_tool_matcher.h"
#include "sampling/self_cputime_analyzer.h"
#include "security/baseline_schedule.h"
#include "security/security_counter_sink.h"
#include "settings/env_hash_config.h"
#include "timing/periodic_runner.h"
#include "trovi_exception.h"

namespace
{
class object_test : public analyzer_fixture
{
protected:
	trovi_analyzer_test_access &a() { return *m_access; }
};

TEST_F(object_test, the_configuration_is_refused_once_the_capture_is_open)
{
	open();
	try
	{
		m_analyzer->get_configuration();
		FAIL() << "no error";
	}
	catch(const trovi_exception &e)
	{
		EXPECT_STREQ(
		    e.what(),
		    "Attempting to get the configuration while the inspector is capturing");
	}
	EXPECT_NE(m_analyzer->get_configuration_read_only(), nullptr);
}

TEST_F(object_test, capture_start_without_machine_information_fails)
{
	// This inspector has opened no capture, so it has no machine information to give. The analyzer
	// is built last because it takes the inspector's pointer and a reference to the source.
	m_inspector.reset(new trovi());
	m_source.reset(new trovi_event_source(std::make_unique<chosen_mode_handle>(&m_mode), false,
	                                      {}, {}, 0, "", false, "", "", ""));
	m_analyzer.reset(new trovi_analyzer(
	    m_inspector.get(), m_infra, "/opt/agent", m_internal_metrics, m_tap, m_audit,
	    m_profiling, m_netsec, &m_queue, [] { return false; }, *m_source, nullptr, nullptr,
	    nullptr, nullptr, nullptr, nullptr, nullptr));
	// Nothing is capturing yet, so the mutable configuration is still handed out, unlike in the
	// test above.
	EXPECT_NE(m_analyzer->get_configuration(), nullptr);
	EXPECT_THROW(m_analyzer->on_capture_start(), trovi_exception);
	EXPECT_TRUE(m_log.contains("analyzer: machine info missing, analyzer can't start"));
	// One analyzer serves one capture: later calls return at once.
	EXPECT_NO_THROW(m_analyzer->on_capture_start());
}

TEST_F(object_test, environment_ttl_leaves_out_one_flush_interval)
{
	open(false);
	// What the environment emitter and the audit tap read.
	const env_hash_config &config = *m_analyzer->get_env_hash_config();
	// config is read again after each set, so the setter has to change this same object. 86400 s
	// less one flush interval of 1 s gives 86399 s, while 0 must stay 0 and not wrap around below
	// zero.
	EXPECT_EQ(config.m_env_hash_ttl, 86400 * S);
	m_analyzer->set_env_hash_ttl(86400);
	EXPECT_EQ(config.m_env_hash_ttl, 86399 * S);
	m_analyzer->set_env_hash_ttl(0);
	EXPECT_EQ(config.m_env_hash_ttl, 0u);
}

TEST_F(object_test, security_counters_reach_the_internal_metrics)
{
	open(false);
	// Each argument has its own number, so a mix-up in the order would show: the eighth must
	// arrive as resolved_client.
	m_analyzer->security_counters().set_secure_netsec_sent_counters(1, 2, 3, 4, 5, 6, 7, 8);
	EXPECT_EQ(m_internal_metrics->get_counter("tvagent.secure_netsec.connection_count"), 1);
	EXPECT_EQ(m_internal_metrics->get_counter("tvagent.secure_netsec.connection_dropped_count"),
	          2);
	EXPECT_EQ(m_internal_metrics->get_counter("tvagent.secure_netsec.resolved_client"), 8);
	m_analyzer->security_counters().set_secure_audit_sent_counters(1, 2, 3, 4, 5, 6, 7, 8, 9,
	                                                               10, 11);
	EXPECT_EQ(m_internal_metrics->get_counter("tvagent.secure_audit.k8s_drop"), 7);
	EXPECT_EQ(m_internal_metrics->get_counter("tvagent.secure_audit.file_accesses_drop"), 8);
	EXPECT_EQ(m_internal_metrics->get_counter("tvagent.secure_audit.k8s_enrich_errors"), 11);
}

TEST_F(object_test, stress_tools_switch_the_capture_off_on_an_exact_name_only)
{
	open();
	// get_configuration() throws once the capture is open, hence the cast on the read-only
	// pointer.
	trovi_configuration *config =
	    const_cast<trovi_configuration *>(m_analyzer->get_configuration_read_only());
	config->set_detect_stress_tools(true);
	stress_tool_matcher::set_comm_list({});
	EXPECT_FALSE(m_analyzer->detect_and_match_stress_tool("stress"));
	stress_tool_matcher::set_comm_list({"stress-ng", "stress"});
	// This name is a prefix of "stress-ng" and itself starts with "stress"; neither kind of
	// partial match may count.
	EXPECT_FALSE(m_analyzer->detect_and_match_stress_tool("stress-n"));
	EXPECT_FALSE(m_log.contains("Requesting change state to 2"));
	EXPECT_TRUE(m_analyzer->detect_and_match_stress_tool("stress"));
	EXPECT_EQ(m_log.count("Requesting change state to 2"), 1u);
	config->set_detect_stress_tools(false);
	EXPECT_FALSE(m_analyzer->detect_and_match_stress_tool("stress"));
	// The list is static and outlasts the test, so it is emptied for the tests that follow.
	stress_tool_matcher::set_comm_list({});
}

TEST_F(object_test, tracer_logging_rearms_only_after_the_cooldown)
{
	open(false);
	m_analyzer->rearm_tracer_logging();
	const uint64_t end = a().flush_log_time_end();
	EXPECT_EQ(end, T0 + 10 * S);
	EXPECT_EQ(a().flush_log_time_restart(), T0 + 600 * S);
	// 20 s later the 10 s logging window is over but the 600 s cooldown is not, so a second call
	// must leave the old end in place.
	test_clock::s_now += 20 * S;
	m_analyzer->rearm_tracer_logging();
	EXPECT_EQ(a().flush_log_time_end(), end);
}

TEST(baseliner_start_delay, stays_within_the_report_interval_and_survives_short_ones)
{
	// The delay runs from 1 s up to the whole interval. An interval of 0 must still give 1 s.
	EXPECT_EQ(baseline_schedule::baseliner_start_delay_s(0, 900), 1u);
	EXPECT_EQ(baseline_schedule::baseliner_start_delay_s(899, 900), 900u);
	EXPECT_EQ(baseline_schedule::baseliner_start_delay_s(12345, 0), 1u);
}

TEST(periodic_runner, runs_once_per_interval)
{
	periodic_runner runner(10 * S);
	int runs = 0;
	EXPECT_TRUE(runner.run([&runs] { ++runs; }, 20 * S));
	// Exactly 10 s after the first run is too early; one nanosecond more is enough.
	EXPECT_FALSE(runner.run([&runs] { ++runs; }, 30 * S));
	EXPECT_TRUE(runner.run([&runs] { ++runs; }, 30 * S + 1));
	EXPECT_EQ(runs, 2);
}

TEST(self_cputime_analyzer, splits_flush_and_other_time)
{
	agent_platform_scope scope(test_clock::table());
	self_cputime_analyzer cpu;
	EXPECT_EQ(cpu.calc_flush_percent(), 0);
	test_clock::s_thread_us = 1000;
	cpu.read_cputime();
	test_clock::s_thread_us = 4000;
	cpu.begin_flush();
	test_clock::s_thread_us = 5000;
	cpu.end_flush();
	// 1000 to 4000 us is other time and 4000 to 5000 us is flush time: 1000 / (3000 + 1000) =
	// 0.25. The result is a fraction of one, despite the name.
	EXPECT_DOUBLE_EQ(cpu.calc_flush_percent(), 0.25);
}
} // namespace
