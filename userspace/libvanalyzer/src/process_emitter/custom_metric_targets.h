// Which application checks and Prometheus targets the program aggregation
// hands on: the global check list, the orchestrator values made by the
// first Mesos or Marathon check and shared by every later one, the
// Prometheus rules, whether a process's targets need scraping again, and
// the sent and offered counts per container of both. Owned by the analyzer
// core; the agent's configuration sets the list, the flush matches and
// counts. The collaborators' links are the core's (a test may replace
// them). Capture thread only.
#pragma once

#include "process_emitter/metric_counts.h"
#include "rules/prometheus.h"
#include "settings/app_check.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class app_checks_proxy_interface;
class infrastructure_state_iface;
class mesos;
class promreap;
class thread_analyzer_info;
class trovi;
class trovi_configuration;
struct prom_process;
struct promreap_manager;

class custom_metric_targets
{
public:
	struct links
	{
		trovi *inspector;
		const trovi_configuration &configuration;
		const std::shared_ptr<app_checks_proxy_interface> &app_checks_proxy;
		const std::shared_ptr<promreap> &prom;
		const std::shared_ptr<promreap_manager> &prom_manager;
		/** The Mesos client, for the Marathon addresses it found (may give null). */
		std::function<const mesos *()> mesos_client;
		std::function<infrastructure_state_iface *()> infra_iface;
	};

	explicit custom_metric_targets(links links);
	~custom_metric_targets();

	void set_app_checks(const std::vector<app_check> &checks) { m_app_checks = checks; }
	/** Records in the thread the checks of the list that match it and its program has not. */
	void match_checks_list(thread_analyzer_info *thread, thread_analyzer_info *representative,
	                       const std::vector<app_check> &checks, const char *source);
	/** Whether the Prometheus targets of pid are to be scraped again at now_s. */
	bool collect_prometheus_metrics_for_pid(uint64_t pid, uint64_t now_s) const;
	void match_prom_checks(thread_analyzer_info *thread, thread_analyzer_info *representative,
	                       std::vector<prom_process> &targets, bool remote);
	/** Whether this interval writes Prometheus sent and total counts (host and containers). */
	bool prometheus_counters_due() const;

	std::vector<app_check> m_app_checks;
	std::shared_ptr<mesos_conf_vals> m_mesos_conf_vals;
	std::shared_ptr<marathon_conf_vals> m_marathon_conf_vals;
	prometheus_conf m_prom_conf;
	metric_counts m_app_check_counts;
	metric_counts m_prometheus_counts;

private:
	links m_links;
};
