/*
 * Pins two decisions of process matching: whether the Prometheus metrics of a pid are collected
 * again, and which processes count as Java. The first test walks a table of switch settings
 * against a recording proxy, the second asks for command names and stored Java names.
 */
#include "jmx/jmx_state.h"
#include "process_emitter/custom_metric_targets.h"
#include "prom_helper.h"
#include "recording_proxy.h"
#include "trovi_analyzer_test_access.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace
{
class app_matching_test : public testing::Test
{
protected:
	app_matching_test() : m_analyzer(&m_inspector), m_access(m_analyzer) {}
	~app_matching_test() override
	{
		// The switches are shared by the whole test binary, so the last case's values would
		// otherwise leak into later tests.
		prom_helper::c_use_promreap.set(m_saved_promreap);
		prom_helper::c_prom_service_discovery.set(m_saved_sd);
	}

	// Declared ahead of the analyzer, which is built on its address and must be destroyed first.
	trovi m_inspector;
	trovi_analyzer m_analyzer;
	trovi_analyzer_test_access m_access;
	bool m_saved_promreap = prom_helper::c_use_promreap.get_value();
	bool m_saved_sd = prom_helper::c_prom_service_discovery.get_value();
};

TEST_F(app_matching_test, whether_prometheus_targets_are_scraped_again)
{
	auto proxy = std::make_shared<recording_proxy>();
	// Pid 7 alone has current results; pid 8 counts as stale by being absent.
	proxy->m_current.insert(7);
	const struct
	{
		bool service_discovery;
		bool promreap;
		bool with_proxy;
		uint64_t pid;
		bool expected;
	} cases[] = {
	    {true, true, true, 8, false},  // discovery decides first
	    {false, true, false, 8, true}, // the companion decides, even without a proxy
	    {false, false, false, 8, false},
	    {false, false, true, 7, false}, // results still current
	    {false, false, true, 8, true},
	};
	for(const auto &c : cases)
	{
		prom_helper::c_prom_service_discovery.set(c.service_discovery);
		prom_helper::c_use_promreap.set(c.promreap);
		m_access.app_checks_proxy() = c.with_proxy ? proxy : nullptr;
		EXPECT_EQ(
		    c.expected,
		    m_analyzer.metric_targets().collect_prometheus_metrics_for_pid(c.pid, 100))
		    << c.service_discovery << c.promreap << c.with_proxy << c.pid;
	}
}

TEST_F(app_matching_test, java_processes_by_command_name)
{
	EXPECT_TRUE(jmx_state::is_java_process("java"));
	EXPECT_TRUE(jmx_state::is_java_process("jsvc"));
	EXPECT_FALSE(jmx_state::is_java_process("javaw"));
	std::string name = "unchanged";
	// A failed lookup must leave the caller's string as it was.
	EXPECT_FALSE(m_analyzer.find_java_process_name(12, name));
	EXPECT_EQ("unchanged", name);
	m_analyzer.jmx().set_java_process_name(12, "org.example.Main");
	EXPECT_TRUE(m_analyzer.find_java_process_name(12, name));
	EXPECT_EQ("org.example.Main", name);
}
} // namespace
