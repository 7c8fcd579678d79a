#include "../analyzer_orchestrators/trovi_analyzer_test_access.h"
#include "analyzer/app_checks_proxy_interface.h"
#include "prom_helper.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace
{
// A runner client whose Prometheus results are current for the pids given.
class current_results_proxy : public app_checks_proxy_interface
{
public:
	bool pid_has_metrics(int pid) const override { return m_current.count(pid) != 0; }
	bool prom_metrics_current(int pid, uint64_t) const override
	{
		return m_current.count(pid) != 0;
	}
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

	std::set<int> m_current;
	guarded_app_check_results m_results;
};

class app_matching_test : public testing::Test
{
protected:
	app_matching_test() : m_analyzer(&m_inspector), m_access(m_analyzer) {}
	~app_matching_test() override
	{
		prom_helper::c_use_promreap.set(m_saved_promreap);
		prom_helper::c_prom_service_discovery.set(m_saved_sd);
	}

	trovi m_inspector;
	trovi_analyzer m_analyzer;
	trovi_analyzer_test_access m_access;
	bool m_saved_promreap = prom_helper::c_use_promreap.get_value();
	bool m_saved_sd = prom_helper::c_prom_service_discovery.get_value();
};

TEST_F(app_matching_test, whether_prometheus_targets_are_scraped_again)
{
	auto proxy = std::make_shared<current_results_proxy>();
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
		EXPECT_EQ(c.expected, m_analyzer.collect_prometheus_metrics_for_pid(c.pid, 100))
		    << c.service_discovery << c.promreap << c.with_proxy << c.pid;
	}
}

TEST_F(app_matching_test, java_processes_by_command_name)
{
	EXPECT_TRUE(m_analyzer.is_java_process("java"));
	EXPECT_TRUE(m_analyzer.is_java_process("jsvc"));
	EXPECT_FALSE(m_analyzer.is_java_process("javaw"));
	std::string name = "unchanged";
	EXPECT_FALSE(m_analyzer.find_java_process_name(12, name));
	EXPECT_EQ("unchanged", name);
	m_analyzer.set_java_process_name(12, "org.example.Main");
	EXPECT_TRUE(m_analyzer.find_java_process_name(12, name));
	EXPECT_EQ("org.example.Main", name);
}
} // namespace
