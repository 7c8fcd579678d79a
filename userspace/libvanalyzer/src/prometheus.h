#pragma once

#include "object_filter_config.h"
#include "proc_filter.h"
#include "promreap_conf.h"

#include <memory>
#include <string>
#include <vector>

/**
 * The Prometheus process-discovery configuration: which processes (and
 * remote endpoints) are scraped and how. Constructing one registers its
 * console commands bound to this object; the registry cannot forget a
 * command, so once the object is gone the command says so instead of
 * reading freed memory. Copies are not bound to the commands.
 */
class prometheus_conf : public proc_filter::conf
{
public:
	prometheus_conf();

	/** Registers "prometheus", "prometheus config" and "prometheus config show". */
	void init_command_line();
	/** The settings as shown by "prometheus config show". */
	std::string to_string() const;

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

	bool m_log_errors = true;
	int m_max_metrics_per_process = -1;
	int m_max_tags_per_metric = -1;
	std::vector<object_filter_config::filter_rule> m_host_rules;
	promreap_conf m_promreap_conf;
	command_target m_command_target;
};
