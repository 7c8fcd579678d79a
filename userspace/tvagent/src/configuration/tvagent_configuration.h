#pragma once

#include "config/type_config.h"
#include "containers/custom_container.h"
#include "grivet/trovi_grivet_details.h"
#include "limits/user_configured_filter.h"
#include "rules/proc_filter.h"
#include "rules/prometheus.h"
#include "settings/app_check.h"
#include "user_event/user_event.h"

#include <Poco/RegularExpression.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Poco
{
namespace Util
{
class Application;
}
} // namespace Poco

class tvagent_auto_configuration;
class yaml_configuration;
enum class key_area;

/**
 * The agent's own configuration: the install root and the paths of the
 * layered files, the layered YAML configuration read from them, the handlers
 * of the files the backend pushes, and every agent setting that is not a
 * typed setting, as plain public fields read directly by their users.
 *
 * Built and filled on one thread (construct, init(app, use_installed,
 * conf_file) once) before any other thread reads it; nothing is locked.
 */
class tvagent_configuration
{
public:
	using filter_list = std::vector<user_configured_filter>;

	/** Root of logs and other artifacts; init() makes the install root its default. */
	static type_config<std::string> c_root_dir;

	tvagent_configuration();
	~tvagent_configuration();

	tvagent_configuration(const tvagent_configuration &) = delete;
	tvagent_configuration &operator=(const tvagent_configuration &) = delete;

	/**
	 * Sets the machine id, locates the install root and the main and defaults
	 * files, then reads everything (init()). app may be null; a null or empty
	 * conf_file means no explicit main file.
	 */
	void init(Poco::Util::Application *app, bool use_installed, const std::string *conf_file);
	/**
	 * Builds the layered configuration from the located files, initialises
	 * every typed setting, reads the agent's keys and hands the process-wide
	 * services what they take from them (the JSON parse error log, the
	 * dropped-percentile user event). Throws for the few fatal configuration
	 * errors (bad log priority, bad grivet list, bad environment blacklist
	 * pattern).
	 */
	void init();

	/** The parent of the directory holding the executable (R/bin/P gives R); "." without app.
	 */
	static std::string get_install_prefix(const Poco::Util::Application *app);
	/** Same rule applied to an executable path. */
	static std::string install_prefix_of(const std::string &executable_path);

	void refresh_machine_id();
	/** The content of the first readable distribution file, or empty. */
	static std::string get_distribution();
	/** Peak resident set size in MiB; false (and an error line) when getrusage fails. */
	static bool get_memory_usage_mb(uint64_t *memory);
	/** Whether m_python_binary reports itself as Python 2.6. */
	bool check_python_version26();
	/** Whether the version text an interpreter printed names Python 2.6. */
	static bool is_python_version26(const std::string &first_line);
	static bool is_executable(const std::string &path);

	/** Case-insensitive prefix of a priority name; -1 for "none" or empty; throws otherwise. */
	static int string_to_priority(const std::string &priostr);
	/** Drops rules that cannot matter and rules beyond the hard limit. */
	static void sanitize_limits(filter_list &filters);
	void add_event_filter(std::shared_ptr<user_event_filter_t> &filter,
	                      const std::string &system, const std::string &component);
	void add_percentiles();

	/** Stores pushed content in the named automatic file; see tvagent_auto_configuration::save.
	 */
	int save_auto_config(const std::string &config_filename, const std::string &config_data,
	                     std::string &errstr);
	void set_auto_config_directory(const std::string &config_directory);

	/** Writes the configuration in use to the log, one message per item; changes nothing. */
	void print_configuration() const;

	/** The layered configuration of the last init(); null before. */
	const yaml_configuration *get_raw_config() const { return m_config.get(); }
	/** The Kubernetes config-map copy of the main file. */
	std::string configmap_file() const;

	// Logging and tracing.
	int m_log_console_priority;
	int m_log_file_priority;
	int m_log_event_priority;
	bool m_curl_debug;

	// Files and layered configuration.
	std::string m_root_dir;
	std::string m_config_file;
	std::unique_ptr<yaml_configuration> m_config;
	std::string m_defaults_file;
	std::string m_log_location;
	uint16_t m_log_rotate;
	uint16_t m_log_max_size;
	bool m_log_globally_readable;

	// Collector link.
	std::string m_customer_id;
	std::string m_collector;
	uint16_t m_collector_port;
	bool m_ssl;
	std::string m_ca_certificate;
	std::vector<std::string> m_ca_cert_paths;
	std::string m_dumpdir;

	// Runtime thresholds, watchdog and subprocesses.
	int64_t m_tracepoint_hits_threshold;
	uint32_t m_tracepoint_hits_seconds;
	double m_cpu_usage_max_sr_threshold;
	uint32_t m_cpu_usage_max_sr_seconds;
	bool m_autoupdate_enabled;
	std::string m_json_parse_errors_logfile;
	double m_json_parse_errors_events_rate;
	uint32_t m_json_parse_errors_events_max_burst;
	bool m_watchdog_enabled;
	uint64_t m_watchdog_connection_manager_timeout_s;
	uint64_t m_watchdog_subprocesses_logger_timeout_s;
	uint64_t m_watchdog_timer_thread_timeout_s;
	uint64_t m_watchdog_analyzer_tid_collision_check_interval_s;
	uint64_t m_watchdog_trovi_data_handler_timeout_s;
	uint64_t m_watchdog_heap_profiling_interval_s;
	std::map<std::string, uint64_t> m_watchdog_max_memory_usage_subprocesses;
	std::map<std::string, uint64_t> m_watchdog_subprocesses_timeout_s;
	std::map<std::string, int> m_subprocesses_priority;

	// Capture, Java and on-demand captures.
	bool m_capture_tvagent_events;
	uint16_t m_jmx_sampling;
	uint32_t m_protocols_truncation_size;
	bool m_remotefs;
	std::string m_java_binary;
	std::string m_vxjagent_opts;
	bool m_velmor_capture_enabled;
	uint32_t m_velmor_capture_max_outstanding;
	double m_velmor_capture_transmit_rate;
	int m_velmor_capture_compression_level;

	// Application metrics, scripts and Prometheus.
	std::vector<app_check> m_app_checks;
	std::string m_python_binary;
	std::vector<trovi_grivet_details> m_grivets;
	bool m_mounts_enabled;
	prometheus_conf m_prometheus_conf;
	bool m_prometheus_exporter_enabled;
	std::string m_prometheus_exporter_listen_url;
	std::string m_prometheus_exporter_connect_url;
	std::string m_prometheus_exporter_container_labels;
	std::unique_ptr<custom_container::resolver> m_custom_containers;

	// Orchestrators.
	std::set<std::string> m_k8s_extensions;
	bool m_new_k8s;
	uint16_t m_k8s_local_update_frequency;
	uint16_t m_k8s_cluster_update_frequency;
	std::string m_k8s_cluster_name;
	std::string m_mesos_state_uri;
	std::vector<std::string> m_marathon_uris;
	bool m_mesos_autodetect;
	int m_mesos_timeout_ms;
	bool m_mesos_follow_leader;
	bool m_marathon_follow_leader;
	std::pair<std::string, std::string> m_mesos_credentials;
	std::pair<std::string, std::string> m_marathon_credentials;
	std::pair<std::string, std::string> m_dcos_credentials;
	std::set<std::string> m_marathon_skip_labels;

	// Command lines and user events. Capture modes: 0 tty, 1 shell_ancestor, 2 all.
	int m_commandlines_capture_mode;
	std::set<std::string> m_commandlines_capture_valid_ancestors;
	bool m_commandlines_capture_include_container_healthchecks;
	std::shared_ptr<user_event_filter_t> m_k8s_event_filter;
	std::shared_ptr<user_event_filter_t> m_docker_event_filter;
	std::shared_ptr<user_event_filter_t> m_containerd_event_filter;

	// Name filters and limits.
	bool m_metrics_excess_log;
	filter_list m_metrics_filter;
	filter_list m_k8s_labels_filter;
	uint16_t m_k8s_labels_cache_size;
	bool m_k8s_labels_excess_log;
	uint32_t m_metrics_cache_size;
	filter_list m_container_labels_filter;
	uint16_t m_container_labels_cache_size;
	bool m_container_labels_excess_log;
	filter_list m_mounts_filter;
	uint32_t m_mounts_limit_size;

	// Process-level switches, event suppression and run mode
	// (run modes: 0 standard, 1 nodriver, 2 simpledriver).
	bool m_coredump;
	bool m_auto_config;
	bool m_enable_grpc_tracing;
	uint64_t m_msgqueue_limit;
	std::vector<std::string> m_skip_events_by_process;
	std::vector<uint16_t> m_suppressed_event_types;
	uint64_t m_user_events_rate;
	uint64_t m_user_events_max_burst;
	int m_run_mode;
	bool m_run_mode_configured;
	bool m_detect_perf_sensitive_programs;
	std::vector<std::string> m_perf_sensitive_programs;
	bool m_enable_large_environments;

	// Percentiles, process and container filters, companion profiling.
	std::set<double> m_percentiles;
	std::vector<double> m_ignored_percentiles;
	std::shared_ptr<proc_filter::group_pctl_conf> m_group_pctl_conf;
	std::shared_ptr<proc_filter::conf> m_container_filter;
	bool m_go_k8s_user_events;
	bool m_corvell_cpu_profile_enabled;
	int m_corvell_events_per_profile;
	int m_corvell_total_profiles;
	bool m_corvell_mem_profile_enabled;

	// Monitored files, environment tracking and security streams.
	uint16_t m_monitor_files_check_frequency_s;
	std::set<std::string> m_monitor_files;
	bool m_env_enabled;
	uint32_t m_env_max_per_flush;
	uint64_t m_env_max_size;
	std::unique_ptr<std::list<Poco::RegularExpression>> m_env_blacklist;
	uint64_t m_env_hash_ttl;
	bool m_env_send_metrics;
	bool m_env_send_audit_tap;
	bool m_audit_tap_enabled;
	std::unordered_map<std::string, std::unordered_map<std::string, std::string>>
	    m_secure_audit_k8s_filters;
	std::vector<std::string> m_secure_audit_k8s_active_filters;
	std::set<std::string> m_procfs_scan_procs;

	// Automatic files and identity.
	std::map<std::string, std::unique_ptr<tvagent_auto_configuration>> m_auto_configs;
	std::string m_machine_id;
	std::string m_machine_id_prefix;

private:
	void build_layered_configuration();
	void read_plain_keys(key_area area);
	void print_plain_keys(int line, key_area area) const;
	// The printout's parts, in their order.
	void print_files_and_link() const;
	void print_capture_and_watchdog() const;
	void print_percentiles() const;
	void print_java_and_captures() const;
	void print_prometheus_and_scripts() const;
	void print_orchestrators() const;
	void print_events_and_auto_config() const;
	void print_filters_and_tracking() const;
	void hand_over_process_wide_values();
	/** The warning written, and sent as a user event, when percentiles were dropped. */
	std::string ignored_percentiles_text() const;
	void read_logging_keys();
	void read_identity_keys();
	void read_priority_keys();
	void read_event_filters();
	void read_percentile_keys();
	void read_container_filter_keys();
	void read_k8s_events_and_profiling_keys();
	void read_tls_keys();
	void read_capture_and_watchdog_keys();
	void read_java_keys();
	void read_velmor_capture_keys();
	void read_app_check_and_prometheus_keys();
	void read_custom_container_keys();
	void read_exporter_and_python_keys();
	void read_grivet_keys();
	void read_orchestrator_keys();
	void read_runtime_switch_keys();
	void read_name_filter_keys();
	void read_perf_and_monitor_keys();
	void read_security_keys();

	/** The root setting's value followed by "/" and a relative path (plain text join). */
	std::string root_relative(const std::string &path) const;

	// JMX is enabled in a container started without the host's process namespace.
	bool m_jmx_without_host_pids = false;
};
