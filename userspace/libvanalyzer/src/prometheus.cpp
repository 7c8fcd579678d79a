#include "prometheus.h"

#include "commands/command_line_manager.h"
#include "promreap_stats.h"

#include <sstream>

prometheus_conf::prometheus_conf() : proc_filter::conf("Prometheus autodetection")
{
	init_command_line();
}

void prometheus_conf::init_command_line()
{
	command_line_manager *manager = command_line_manager::instance();
	manager->register_folder("prometheus", promreap_stats::c_prometheus_folder_description);
	manager->register_folder("prometheus config",
	                         "Commands to manage Prometheus configuration.");
	command_line_manager::command_info info;
	info.permissions = {AGENT_STATUS};
	info.short_description = "Displays Agent Prometheus configuration information";
	m_command_target.m_self = std::make_shared<const prometheus_conf *>(this);
	std::weak_ptr<const prometheus_conf *> target = m_command_target.m_self;
	info.handler = [target](const command_line_manager::argument_list &)
	{
		const auto self = target.lock();
		return self ? (*self)->to_string()
		            : std::string("Prometheus configuration is not available");
	};
	manager->register_command("prometheus config show", info);
}

std::string prometheus_conf::to_string() const
{
	std::ostringstream os;
	os << std::boolalpha << "enabled: " << m_enabled << "\n"
	   << "log_errors: " << m_log_errors << "\n"
	   << "max_metrics_per_process: " << m_max_metrics_per_process << "\n"
	   << "max_tags_per_metric: " << m_max_tags_per_metric << "\n"
	   << "interval: " << m_promreap_conf.m_interval << "\n"
	   << "histograms: " << m_promreap_conf.m_histograms << "\n"
	   << "ingest_raw: " << m_promreap_conf.m_ingest_raw << "\n"
	   << "ingest_calculated: " << m_promreap_conf.m_ingest_calculated << "\n"
	   << "metric_expiration: " << m_promreap_conf.m_metric_expiration << "\n"
	   << "prom_service_discovery: " << m_promreap_conf.m_prom_service_discovery << "\n"
	   << "process_filter:";
	for(const auto &rule : m_rules)
	{
		os << "\n" << rule.to_string();
	}
	os << "\nremote_services:";
	for(const auto &rule : m_host_rules)
	{
		os << "\n" << rule.to_string();
	}
	return os.str();
}
