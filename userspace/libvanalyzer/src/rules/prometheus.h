#pragma once

#include "prom_process.h"
#include "promreap_conf.h"
#include "rules/object_filter_config.h"
#include "rules/proc_filter.h"
#include "settings/app_check.h"
#include "threads/trovi_thread_manager.h"

#include <json/json.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class infrastructure_state_iface;
class thread_analyzer_info;
class trovi_container_info;

/**
 * The Prometheus process-discovery configuration: which processes (and
 * remote endpoints) are scraped and how. Filled once at configuration and
 * validated; afterwards read on the analyzer's thread, which matches
 * processes into scrape targets. Constructing one registers its console
 * commands bound to this object; the registry cannot forget a command, so
 * once the object is gone the command says so instead of reading freed
 * memory. Copies are not bound to the commands.
 */
class prometheus_conf : public proc_filter::conf
{
public:
	/** The working record of one rule match. */
	struct prom_params_t
	{
		std::set<uint16_t> m_ports;
		std::string m_path;
		std::map<std::string, std::string> m_options;
		std::map<std::string, std::string> m_tags;
	};

	prometheus_conf();

	/**
	 * The include decision of the first matching "process_filter" rule,
	 * appending its target to procs. With use_host_filter the
	 * "remote_services" rules apply instead: every matching rule adds its
	 * target and the result is false. Sets mtinfo's target-found flag.
	 */
	bool match_and_fill(thread_analyzer_info *tinfo, thread_analyzer_info *mtinfo,
	                    const trovi_container_info *container,
	                    const infrastructure_state_iface *infra,
	                    std::vector<prom_process> &procs, bool use_host_filter) const;
	/** The target parameters of one matching rule; false: not scanned. */
	bool get_rule_params(const object_filter_config::filter_rule &rule,
	                     thread_analyzer_info *tinfo, const trovi_container_info *container,
	                     const infrastructure_state_iface *infra, bool use_host_filter,
	                     prom_params_t &params) const;
	/**
	 * The text with each {token} replaced by a container label
	 * ("container.label.<name>") or a tag of the entity or its ancestors;
	 * a token that yields nothing gives an empty string.
	 */
	static std::string subst_tokens(const std::string &text,
	                                const trovi_container_info *container,
	                                const infrastructure_state_iface *infra,
	                                const std::pair<std::string, std::string> &entity);
	/**
	 * Leaves each port of a container to its oldest process and drops ports
	 * whose Prometheus results are still current at flush_ns; targets left
	 * without ports go. The caller holds the lock of results.
	 */
	static void filter_prom_procs(std::vector<prom_process> &procs,
	                              const threadinfo_map_t &threads,
	                              const app_check_results_t &results, uint64_t flush_ns);
	/** Names of the annotations and tags of both rule lists. */
	void register_annotations(const std::function<void(const std::string &)> &fn) const;
	/** May disable the configuration and raise the interval; then the scraping settings. */
	void validate_config(const std::string &root_dir);
	/** The scraping settings for the scraper. */
	void to_json(Json::Value &object) const;

	/** Registers "prometheus", "prometheus config" and "prometheus config show". */
	void init_command_line();
	/** Appends the table shown by "prometheus config show". */
	void show_config(std::string &output) const;

	bool log_errors() const { return m_log_errors; }
	void set_log_errors(bool value) { m_log_errors = value; }
	int max_metrics_per_proc() const { return m_max_metrics_per_process; }
	void set_max_metrics_per_proc(int value) { m_max_metrics_per_process = value; }
	int max_tags_per_metric() const { return m_max_tags_per_metric; }
	void set_max_tags_per_metric(int value) { m_max_tags_per_metric = value; }
	const std::vector<object_filter_config::filter_rule> &host_rules() const
	{
		return m_host_rules;
	}
	void set_host_rules(std::vector<object_filter_config::filter_rule> rules)
	{
		m_host_rules = std::move(rules);
	}
	promreap_conf &promreap() { return m_promreap_conf; }
	const promreap_conf &promreap() const { return m_promreap_conf; }

private:
	/** The object the console command shows; not shared by copies. */
	struct command_target
	{
		command_target() = default;
		command_target(const command_target &) {}
		command_target &operator=(const command_target &) { return *this; }
		std::shared_ptr<const prometheus_conf *> m_self;
	};

	void fill_host_option(const trovi_container_info *container,
	                      const infrastructure_state_iface *infra,
	                      const std::pair<std::string, std::string> &entity, int64_t pid,
	                      const std::set<uint16_t> &ports,
	                      std::map<std::string, std::string> &options) const;

	bool m_log_errors = true;
	int m_max_metrics_per_process = -1;
	int m_max_tags_per_metric = -1;
	std::vector<object_filter_config::filter_rule> m_host_rules;
	promreap_conf m_promreap_conf;
	command_target m_command_target;
};
