#include "process_emitter/process_manager.h"

object_filter_config::object_filter_config_data
    process_manager::c_process_filter("definition of process filter to be used during flush",
                                      "process", "flush_filter");
type_config<bool> process_manager::c_process_flush_filter_enabled(false,
                                                                  "enable process flush filtering",
                                                                  "process", "flush_filter_enabled",
                                                                  "");
type_config<uint32_t> process_manager::c_top_processes_per_host(
    1, "report the top N processes of each stat category before reporting whitelisted processes",
    "process", "top_n_per_host", "");
type_config<uint32_t> process_manager::c_top_processes_per_container(
    1, "report the top N processes of each stat category before reporting whitelisted processes",
    "process", "top_n_per_container", "");
type_config<uint32_t> process_manager::c_process_limit(250, "rough limit of processes to emit",
                                                       "process", "limit", "");
type_config<bool> process_manager::c_always_send_app_checks(
    true,
    "legacy config to force all processes which have app check metrics to be high priority. "
    "Users should instead define a filter which matches all processes with custom metrics.",
    "app_checks_always_send", "", "");

namespace
{
/** Every process with custom metrics, as a particular include. */
object_filter_config::filter_rule all_custom_metrics()
{
	object_filter_config::filter_rule rule;
	rule.m_name = "all custom metrics";
	rule.m_include = true;
	object_filter_config::filter_condition cond;
	cond.m_param_type = object_filter_config::filter_condition::HAS_METRICS;
	cond.m_pattern = "*";
	rule.m_cond.push_back(cond);
	return rule;
}
} // namespace

process_manager::process_manager() : m_flush_filter("process flush filter")
{
	std::vector<object_filter_config::filter_rule> rules = c_process_filter.get_value();
	if(c_always_send_app_checks.get_value())
	{
		rules.insert(rules.begin(), all_custom_metrics());
	}
	m_flush_filter.set_rules(rules);
}
