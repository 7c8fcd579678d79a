// A runner client for the emission tests: its results are current for the
// pids the test names, and it records what the analyzer asks of it.
#pragma once

#include "process_emitter/app_checks_proxy_interface.h"
#include "rules/prometheus.h"
#include "settings/app_check.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

class recording_proxy : public app_checks_proxy_interface
{
public:
	/** One send_get_metrics_cmd call: how many checks and scrape targets it carried. */
	struct request
	{
		size_t app_processes;
		size_t prom_processes;
	};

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
	void send_get_metrics_cmd(const std::vector<app_process> &processes,
	                          const std::vector<prom_process> &prom_procs,
	                          const prometheus_conf &) override
	{
		m_requests.push_back({processes.size(), prom_procs.size()});
	}
	void refresh_metrics(uint64_t, bool) override { ++m_refreshes; }

	std::set<int> m_current;
	guarded_app_check_results m_results;
	std::vector<request> m_requests;
	unsigned m_refreshes = 0;
};
