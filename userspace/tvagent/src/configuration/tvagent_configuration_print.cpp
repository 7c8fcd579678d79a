// The configuration printout: what an operator reads at the head of the log
// to see which files, values and derived settings are in force. Neither the
// customer key nor any password is ever written.

#include "configuration/tvagent_configuration.h"

#include "auto_config/tvagent_auto_configuration.h"
#include "config/configuration_manager.h"
#include "config/yaml_configuration.h"
#include "configuration/tvagent_configuration_log.h"
#include "configuration/tvagent_configuration_plain_keys.h"
#include "event/trovi_event_names.h"
#include "promreap_conf.h"
#include "uri/uri.h"

#include <Poco/NumberFormatter.h>

#include <sstream>

namespace
{
const log_sink &s_log = g_tvagent_configuration_log;

const char *bool_text(bool value)
{
	return value ? "true" : "false";
}

// A value can be as long as its file (a certificate pasted in place of its
// path): each line shows its start and says how long it was.
const size_t c_shown_bytes = 4096;

std::string cut(std::string text)
{
	if(text.size() <= c_shown_bytes)
	{
		return text;
	}
	const size_t size = text.size();
	size_t end = c_shown_bytes;
	// Not inside a UTF-8 sequence.
	while(end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
	{
		--end;
	}
	text.resize(end);
	return text + "... (" + std::to_string(size) + " bytes)";
}

/** Builds, cuts and writes a line only when the sink accepts the priority. */
template <typename F> void emit(int line, Poco::Message::Priority priority, F build)
{
	if(s_log.is_enabled(priority))
	{
		s_log.log(priority, line, cut(build()));
	}
}

template <typename F> void info(int line, F build)
{
	emit(line, Poco::Message::PRIO_INFORMATION, build);
}

void info_text(int line, const std::string &text)
{
	info(line, [&] { return text; });
}

std::string join_doubles(const std::vector<double> &values)
{
	std::ostringstream os;
	for(size_t i = 0; i < values.size(); ++i)
	{
		os << (i ? "," : "") << values[i];
	}
	return os.str();
}

void log_configuration_line(const std::string &line)
{
	info_text(__LINE__, line);
}
} // namespace

std::string tvagent_configuration::ignored_percentiles_text() const
{
	return "Percentiles ignored (max allowed 4): [" + join_doubles(m_ignored_percentiles) + "]";
}

void tvagent_configuration::print_plain_keys(int line, key_area area) const
{
	for(const plain_key &key : plain_keys(area))
	{
		if(key.printed())
		{
			info(line, [&] { return key.line(*this); });
		}
	}
}

// Files, identity, collector link and audit streams.
void tvagent_configuration::print_files_and_link() const
{
	info(__LINE__, [] { return "Distribution: " + get_distribution(); });
	info(__LINE__, [&] { return "machine id: " + m_machine_id_prefix + m_machine_id; });
	info(__LINE__, [&] { return "rootdir: " + c_root_dir.get_value(); });
	info(__LINE__, [&] { return "conffile: " + m_config_file; });
	info(__LINE__, [&] { return "log.location: " + m_log_location; });
	print_plain_keys(__LINE__, key_area::logging);
	info(__LINE__, [&] { return "collector: " + m_collector; });
	info(__LINE__, [&] { return "collector_port: " + std::to_string(m_collector_port); });
	info(__LINE__, [&] { return "log.file_priority: " + std::to_string(m_log_file_priority); });
	info(__LINE__,
	     [&] { return "log.console_priority: " + std::to_string(m_log_console_priority); });
	info(__LINE__,
	     [&] { return "log.event_priority: " + std::to_string(m_log_event_priority); });
	print_plain_keys(__LINE__, key_area::tls);
	info(__LINE__, [&] { return "ca_certificate: " + m_ca_certificate; });
	if(!m_ca_cert_paths.empty())
	{
		info(__LINE__,
		     [&]
		     {
			     std::string text = "ca_cert_paths:";
			     for(const std::string &path : m_ca_cert_paths)
			     {
				     text += " " + path;
			     }
			     return text;
		     });
	}
	info_text(__LINE__, "secure_audit_streams: ");
	info_text(__LINE__, "secure_audit_streams.k8s_active_filters:");
	for(const std::string &name : m_secure_audit_k8s_active_filters)
	{
		info(__LINE__, [&] { return "  - " + name; });
	}
	info_text(__LINE__, "secure_audit_streams.k8s_filters:");
	for(const auto &filter : m_secure_audit_k8s_filters)
	{
		info(__LINE__, [&] { return "  " + filter.first + ":"; });
		for(const auto &pair : filter.second)
		{
			info(__LINE__, [&] { return "    " + pair.first + " : " + pair.second; });
		}
	}
}

// Command lines, thresholds, watchdog and user events.
void tvagent_configuration::print_capture_and_watchdog() const
{
	print_plain_keys(__LINE__, key_area::command_lines);
	info(__LINE__,
	     [&] {
		     return "commandlines_capture.capture_mode: " +
		            std::to_string(m_commandlines_capture_mode);
	     });
	info(__LINE__,
	     [&]
	     {
		     return std::string("Will") +
		            (m_commandlines_capture_include_container_healthchecks ? "" : " not") +
		            " include container health checks in collected commandlines";
	     });
	info(__LINE__,
	     [&]
	     {
		     std::string text = "commandlines_capture.valid_ancestors: ";
		     for(const std::string &ancestor : m_commandlines_capture_valid_ancestors)
		     {
			     text += ancestor + " ";
		     }
		     return text;
	     });
	info(__LINE__,
	     [&] {
		     return std::string("absorb_event_bursts: ") +
		            bool_text(m_detect_perf_sensitive_programs);
	     });
	if(m_tracepoint_hits_threshold > 0)
	{
		info(__LINE__,
		     [&]
		     {
			     return "tracepoint_hits_threshold: " +
			            std::to_string(m_tracepoint_hits_threshold) +
			            " seconds=" + std::to_string(m_tracepoint_hits_seconds);
		     });
	}
	if(m_cpu_usage_max_sr_threshold > 0)
	{
		info(__LINE__,
		     [&]
		     {
			     return "cpu_usage_max_sr_threshold: " +
			            Poco::NumberFormatter::format(m_cpu_usage_max_sr_threshold) +
			            " seconds=" + std::to_string(m_cpu_usage_max_sr_seconds);
		     });
	}
	print_plain_keys(__LINE__, key_area::thresholds);
	if(!m_json_parse_errors_logfile.empty())
	{
		info(__LINE__, [&]
		     { return "Will log json parse errors to; " + m_json_parse_errors_logfile; });
	}
	print_plain_keys(__LINE__, key_area::watchdog);
	for(const auto &limit : m_watchdog_max_memory_usage_subprocesses)
	{
		info(__LINE__,
		     [&]
		     {
			     return "watchdog.max_memory_usage_subprocesses." + limit.first + ": " +
			            std::to_string(limit.second);
		     });
	}
	print_plain_keys(__LINE__, key_area::watchdog_intervals);
	print_plain_keys(__LINE__, key_area::user_events);
}

// Percentiles, with the warning when some were dropped.
void tvagent_configuration::print_percentiles() const
{
	if(!m_percentiles.empty())
	{
		info(__LINE__,
		     [&]
		     {
			     return "Percentiles: [" +
			            join_doubles(std::vector<double>(m_percentiles.begin(),
			                                             m_percentiles.end())) +
			            "]";
		     });
		const bool group_enabled = m_group_pctl_conf && m_group_pctl_conf->get_enabled();
		info(__LINE__,
		     [&] { return std::string("Group Percentiles: ") + bool_text(group_enabled); });
		if(group_enabled)
		{
			info(__LINE__,
			     [&] {
				     return "  Check interval: " +
				            std::to_string(m_group_pctl_conf->get_check_interval());
			     });
			info(__LINE__,
			     [&] {
				     return "  Max containers: " +
				            std::to_string(m_group_pctl_conf->get_max_containers());
			     });
		}
	}
	else
	{
		info_text(__LINE__, "Percentiles: false");
	}
	if(!m_ignored_percentiles.empty())
	{
		emit(__LINE__, Poco::Message::PRIO_WARNING,
		     [&] { return ignored_percentiles_text(); });
	}
}

// Java, JMX and on-demand captures.
void tvagent_configuration::print_java_and_captures() const
{
	print_plain_keys(__LINE__, key_area::java);
	info(__LINE__,
	     [&] { return std::string("java detected: ") + bool_text(!m_java_binary.empty()); });
	info(__LINE__, [&] { return "java_binary: " + m_java_binary; });
	print_plain_keys(__LINE__, key_area::java_options);
	if(m_jmx_without_host_pids)
	{
		emit(__LINE__, Poco::Message::PRIO_WARNING,
		     []
		     {
			     return std::string("Velmor Agent container has been launched without "
			                        "`--pid host` parameter, JMX "
			                        "metrics will not be available");
		     });
	}
	print_plain_keys(__LINE__, key_area::velmor_capture);
}

// Prometheus, the exporter, the interpreter and container support.
void tvagent_configuration::print_prometheus_and_scripts() const
{
	const promreap_conf &scrape = m_prometheus_conf.promreap();
	info(__LINE__,
	     [&]
	     {
		     return std::string("prometheus autodetection enabled: ") +
		            bool_text(m_prometheus_conf.get_enabled());
	     });
	info(__LINE__,
	     [&]
	     {
		     return std::string("prometheus service discovery enabled: ") +
		            bool_text(scrape.m_prom_service_discovery);
	     });
	if(m_prometheus_conf.get_enabled())
	{
		info(__LINE__,
		     [&] {
			     return std::string("prometheus histograms enabled: ") +
			            bool_text(scrape.m_histograms);
		     });
	}
	print_plain_keys(__LINE__, key_area::exporter);
	if(m_prometheus_exporter_enabled)
	{
		info(__LINE__,
		     [&]
		     {
			     return "prometheus exporter listen address: " +
			            uri::hide_credentials(m_prometheus_exporter_listen_url);
		     });
		if(!m_prometheus_exporter_connect_url.empty())
		{
			info(__LINE__,
			     [&]
			     {
				     return "external prometheus exporter address: " +
				            uri::hide_credentials(
				                m_prometheus_exporter_connect_url);
			     });
		}
		else
		{
			info_text(__LINE__, "internal prometheus exporter started as subprocess");
		}
		info(__LINE__,
		     [&] {
			     return "prometheus exporter container labels: " +
			            m_prometheus_exporter_container_labels;
		     });
	}
	info(__LINE__, [&] { return "python binary: " + m_python_binary; });
	info(__LINE__, [&]
	     { return std::string("Kernel supports containers: ") + bool_text(m_mounts_enabled); });
}

// Kubernetes, Mesos and Marathon.
void tvagent_configuration::print_orchestrators() const
{
	if(!m_k8s_extensions.empty())
	{
		info(__LINE__,
		     [&]
		     {
			     std::string text = "K8S extensions:\n";
			     for(const std::string &extension : m_k8s_extensions)
			     {
				     text += extension + "\n";
			     }
			     return text;
		     });
	}
	if(m_new_k8s)
	{
		info_text(__LINE__, "Use new K8s integration");
		print_plain_keys(__LINE__, key_area::k8s);
	}
	if(!m_k8s_cluster_name.empty())
	{
		info(__LINE__, [&] { return "K8s cluster name: " + m_k8s_cluster_name; });
	}
	if(!m_mesos_state_uri.empty())
	{
		info(__LINE__,
		     [&] {
			     return "Mesos state API server: " +
			            uri::hide_credentials(m_mesos_state_uri);
		     });
	}
	for(const std::string &address : m_marathon_uris)
	{
		const std::string hidden = uri::hide_credentials(address);
		info(__LINE__, [&] { return "Marathon groups API server: " + hidden; });
		info(__LINE__, [&] { return "Marathon apps API server: " + hidden; });
	}
	if(m_marathon_uris.empty())
	{
		info_text(__LINE__, "Marathon API server not configured.");
	}
	print_plain_keys(__LINE__, key_area::mesos);
	info(__LINE__,
	     [&] {
		     return std::string("Mesos leader following enabled: ") +
		            bool_text(m_mesos_follow_leader);
	     });
	info(__LINE__,
	     [&]
	     {
		     return std::string("Marathon leader following enabled: ") +
		            bool_text(m_marathon_follow_leader);
	     });
	if(!m_mesos_credentials.first.empty())
	{
		info_text(__LINE__, "Mesos credentials provided.");
	}
	if(!m_marathon_credentials.first.empty())
	{
		info_text(__LINE__, "Marathon credentials provided.");
	}
	if(!m_dcos_credentials.first.empty())
	{
		info_text(__LINE__, "DC/OS Enterprise credentials provided.");
	}
}

// Process switches, event suppression, user event filters, automatic files.
void tvagent_configuration::print_events_and_auto_config() const
{
	print_plain_keys(__LINE__, key_area::process_switches);
	info(__LINE__, [&] { return "POSIX queue limit: " + std::to_string(m_msgqueue_limit); });
	if(!m_skip_events_by_process.empty())
	{
		info_text(__LINE__, "Will ignore all events for the following processes:");
		for(const std::string &name : m_skip_events_by_process)
		{
			info(__LINE__, [&] { return "  " + name; });
		}
	}
	else
	{
		info_text(__LINE__, "Will not ignore any events by process name");
	}
	if(!m_suppressed_event_types.empty())
	{
		emit(__LINE__, Poco::Message::PRIO_WARNING,
		     [&]
		     {
			     std::string list;
			     for(uint16_t type : m_suppressed_event_types)
			     {
				     // Enter events only: an exit event shares its enter event's
				     // name.
				     if(type % 2 == 0)
				     {
					     list += trovi_utils::event_name_by_id(type) + "(" +
					             std::to_string(type) + "), ";
				     }
			     }
			     if(list.size() >= 2)
			     {
				     list.erase(list.size() - 2);
			     }
			     return "Will ignore all events for the following types: " + list;
		     });
	}
	else
	{
		info_text(__LINE__, "Will not ignore any events by type");
	}
	info(__LINE__,
	     [&] {
		     return std::string("K8s events channel: ") +
		            (m_go_k8s_user_events ? "Go" : "legacy");
	     });
	info(__LINE__,
	     [&]
	     {
		     return m_k8s_event_filter
		                ? "K8s events filter:" + m_k8s_event_filter->to_string()
		                : std::string("K8s events not enabled.");
	     });
	info(__LINE__,
	     [&]
	     {
		     return m_docker_event_filter
		                ? "Docker events filter:" + m_docker_event_filter->to_string()
		                : std::string("Docker events not enabled.");
	     });
	info(__LINE__,
	     [&]
	     {
		     return m_containerd_event_filter
		                ? "ContainerD events filter:" +
		                      m_containerd_event_filter->to_string()
		                : std::string("ContainerD events not enabled.");
	     });
	if(m_auto_config)
	{
		info_text(__LINE__, "Auto config enabled. File types and digests:");
		for(const auto &entry : m_auto_configs)
		{
			info(__LINE__,
			     [&] {
				     return "    " + entry.first +
				            ": file digest: " + entry.second->digest();
			     });
		}
	}
	else
	{
		info_text(__LINE__, "Auto config disabled");
	}
}

// Metric filters, monitored files and environment tracking.
void tvagent_configuration::print_filters_and_tracking() const
{
	print_plain_keys(__LINE__, key_area::metrics_filters);
	info(__LINE__,
	     [&]
	     {
		     std::string text = "Metrics filters:";
		     for(const user_configured_filter &filter : m_metrics_filter)
		     {
			     text += std::string("\n") +
			             (filter.included ? "include: " : "exclude: ") + filter.pattern;
		     }
		     return text;
	     });
	info_text(__LINE__, m_metrics_excess_log ? "Metrics filter log enabled"
	                                         : "Metrics filter log disabled");
	info(__LINE__,
	     [&]
	     {
		     return m_metrics_cache_size != 0 ? "Metrics cache enabled, size: " +
		                                            std::to_string(m_metrics_cache_size)
		                                      : std::string("Metrics cache disabled");
	     });
	info(__LINE__,
	     [&]
	     {
		     return "Monitor file frequency: " +
		            std::to_string(m_monitor_files_check_frequency_s) + " seconds";
	     });
	if(!m_monitor_files.empty())
	{
		info_text(__LINE__, "Files to monitor:");
		for(const std::string &path : m_monitor_files)
		{
			info(__LINE__, [&] { return "   " + path; });
		}
	}
	if(m_env_enabled)
	{
		info(__LINE__,
		     [&]
		     {
			     return "Environment variable reporting enabled, maximum " +
			            std::to_string(m_env_max_per_flush) + " envs per flush, " +
			            std::to_string(m_env_max_size) +
			            " bytes per env, hash ttl: " + std::to_string(m_env_hash_ttl) +
			            " seconds";
		     });
		if(m_env_send_metrics)
		{
			info_text(__LINE__, "Sending environment variables in metrics");
		}
		if(m_env_send_audit_tap)
		{
			info_text(__LINE__, "Sending environment variables in audit tap");
		}
	}
}

void tvagent_configuration::print_configuration() const
{
	print_files_and_link();
	print_capture_and_watchdog();
	print_percentiles();
	print_java_and_captures();
	print_prometheus_and_scripts();
	print_orchestrators();
	print_events_and_auto_config();
	print_filters_and_tracking();
	configuration_manager::instance()->print_config(log_configuration_line);
	if(!m_config)
	{
		return;
	}
	for(const std::string &text : m_config->infos())
	{
		emit(__LINE__, Poco::Message::PRIO_DEBUG, [&] { return text; });
	}
	for(const std::string &text : m_config->warnings())
	{
		emit(__LINE__, Poco::Message::PRIO_WARNING, [&] { return text; });
	}
	for(const std::string &text : m_config->errors())
	{
		emit(__LINE__, Poco::Message::PRIO_CRITICAL, [&] { return text; });
	}
}
