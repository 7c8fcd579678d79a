#include "configuration/tvagent_configuration_plain_keys.h"

#include "config/yaml_configuration.h"
#include "configuration/tvagent_configuration.h"

#include <Poco/NumberFormatter.h>

#include <map>
#include <type_traits>

namespace
{
using C = tvagent_configuration;

template <typename T> std::string text_of(const T &value)
{
	if constexpr(std::is_same_v<T, bool>)
	{
		return value ? "true" : "false";
	}
	else if constexpr(std::is_same_v<T, double>)
	{
		return Poco::NumberFormatter::format(value);
	}
	else if constexpr(std::is_same_v<T, std::string>)
	{
		return value;
	}
	else
	{
		return std::to_string(value);
	}
}

const std::map<key_area, std::vector<plain_key>> &tables()
{
	static const std::map<key_area, std::vector<plain_key>> s_tables = {
	    {key_area::logging,
	     {{"log", "globally_readable", &C::m_log_globally_readable, false,
	       "log.globally_readable: "}}},
	    {key_area::identity, {{nullptr, "machine_id_prefix", &C::m_machine_id_prefix, ""}}},
	    {key_area::profiling,
	     {{nullptr, "go_k8s_user_events", &C::m_go_k8s_user_events, true},
	      {nullptr, "corvell_cpu_profile_enabled", &C::m_corvell_cpu_profile_enabled, false},
	      {nullptr, "corvell_mem_profile_enabled", &C::m_corvell_mem_profile_enabled, false},
	      {nullptr, "corvell_events_per_profile", &C::m_corvell_events_per_profile, 10000},
	      {nullptr, "corvell_total_profiles", &C::m_corvell_total_profiles, 30}}},
	    {key_area::tls,
	     {{nullptr, "curl_debug", &C::m_curl_debug, false, "CURL debug: "},
	      {nullptr, "ssl", &C::m_ssl, true, "ssl: "}}},
	    {key_area::command_lines,
	     {{nullptr, "dumpdir", &C::m_dumpdir, "/tmp/", "dumpdir: "},
	      {"commandlines_capture", "include_container_healthchecks",
	       &C::m_commandlines_capture_include_container_healthchecks, false}}},
	    {key_area::thresholds,
	     {{nullptr, "tracepoint_hits_threshold", &C::m_tracepoint_hits_threshold, 0},
	      {nullptr, "tracepoint_hits_seconds", &C::m_tracepoint_hits_seconds, 5},
	      {nullptr, "cpu_usage_max_sr_threshold", &C::m_cpu_usage_max_sr_threshold, 0.0},
	      {nullptr, "cpu_usage_max_sr_seconds", &C::m_cpu_usage_max_sr_seconds, 5},
	      {nullptr, "autoupdate_enabled", &C::m_autoupdate_enabled, true,
	       "autoupdate_enabled: "},
	      {nullptr, "json_parse_errors_logfile", &C::m_json_parse_errors_logfile, ""},
	      {"json_parse_errors", "events_rate", &C::m_json_parse_errors_events_rate, 0.00333},
	      {"json_parse_errors", "events_max_burst", &C::m_json_parse_errors_events_max_burst,
	       10}}},
	    {key_area::watchdog,
	     {{nullptr, "watchdog_enabled", &C::m_watchdog_enabled, true, "watchdog_enabled: "},
	      {"watchdog", "connection_manager_timeout_s",
	       &C::m_watchdog_connection_manager_timeout_s, 100,
	       "watchdog.connection_manager_timeout_s: "},
	      {"watchdog", "subprocesses_logger_timeout_s",
	       &C::m_watchdog_subprocesses_logger_timeout_s, 60,
	       "watchdog.subprocesses_logger_timeout_s: "},
	      {"watchdog", "timer_thread_timeout_s", &C::m_watchdog_timer_thread_timeout_s, 60}}},
	    {key_area::watchdog_intervals,
	     {{"watchdog", "analyzer_tid_collision_check_interval_s",
	       &C::m_watchdog_analyzer_tid_collision_check_interval_s, 600,
	       "watchdog.analyzer_tid_collision_check_interval_s: "},
	      {"watchdog", "trovi_data_handler_timeout_s",
	       &C::m_watchdog_trovi_data_handler_timeout_s, 65,
	       "watchdog.trovi_data_handler_timeout_s: "},
	      {"watchdog", "heap_profiling_interval_s", &C::m_watchdog_heap_profiling_interval_s, 0,
	       "watchdog.heap_profiling_interval_s: "},
	      {nullptr, "capture_tvagent_events", &C::m_capture_tvagent_events, false,
	       "capture_tvagent_events: "}}},
	    {key_area::user_events,
	     {{"events", "rate", &C::m_user_events_rate, 1, "User events rate: "},
	      {"events", "max_burst", &C::m_user_events_max_burst, 1000,
	       "User events max burst: "}}},
	    {key_area::java,
	     {{nullptr, "protocols_truncation_size", &C::m_protocols_truncation_size, 512,
	       "protocols_truncation_size: "},
	      {nullptr, "remotefs", &C::m_remotefs, false, "remotefs: "},
	      {"jmx", "sampling", &C::m_jmx_sampling, 1, "jmx.sampling: "}}},
	    {key_area::java_options,
	     {{nullptr, "vxjagent_opts", &C::m_vxjagent_opts, "-Xmx256m", "vxjagent_opts:"}}},
	    {key_area::velmor_capture,
	     {{nullptr, "velmor_capture_enabled", &C::m_velmor_capture_enabled, true,
	       "velmor.capture_enabled: "},
	      {"velmor capture", "max outstanding", &C::m_velmor_capture_max_outstanding, 1,
	       "velmor capture.max outstanding: "},
	      {"velmor capture", "transmit rate", &C::m_velmor_capture_transmit_rate, 1048576.0,
	       "velmor capture.transmit rate (bytes/sec): "},
	      {"velmor capture", "compression level", &C::m_velmor_capture_compression_level, -1,
	       "velmor capture.compression level: "}}},
	    {key_area::exporter,
	     {{"prometheus_exporter", "enabled", &C::m_prometheus_exporter_enabled, false,
	       "prometheus exporter enabled: "},
	      {"prometheus_exporter", "listen_url", &C::m_prometheus_exporter_listen_url,
	       "0.0.0.0:9544"},
	      {"prometheus_exporter", "connect_url", &C::m_prometheus_exporter_connect_url, ""}}},
	    {key_area::k8s,
	     {{nullptr, "k8s_local_update_frequency", &C::m_k8s_local_update_frequency, 1,
	       "K8s metadata local update frequency: "},
	      {nullptr, "k8s_cluster_update_frequency", &C::m_k8s_cluster_update_frequency, 1,
	       "K8s metadata cluster update frequency: "},
	      {nullptr, "k8s_cluster_name", &C::m_k8s_cluster_name, ""}}},
	    {key_area::mesos,
	     {{nullptr, "mesos_state_uri", &C::m_mesos_state_uri, ""},
	      {nullptr, "mesos_autodetect", &C::m_mesos_autodetect, true,
	       "Mesos autodetect enabled: "},
	      {nullptr, "mesos_timeout_ms", &C::m_mesos_timeout_ms, 10000,
	       "Mesos connection timeout [ms]: "}}},
	    {key_area::process_switches,
	     {{nullptr, "coredump", &C::m_coredump, false, "coredump enabled: "},
	      {nullptr, "mounts_limit_size", &C::m_mounts_limit_size, 15},
	      {nullptr, "auto_config", &C::m_auto_config, true},
	      {nullptr, "enable_grpc_tracing", &C::m_enable_grpc_tracing, false}}},
	    {key_area::metrics_filters,
	     {{nullptr, "metrics_excess_log", &C::m_metrics_excess_log, false,
	       "Metric filters and over limit logging:"},
	      {nullptr, "metrics_cache_size", &C::m_metrics_cache_size, 0},
	      {nullptr, "container_labels_cache_size", &C::m_container_labels_cache_size, 0},
	      {nullptr, "container_labels_excess_log", &C::m_container_labels_excess_log, false},
	      {nullptr, "k8s_labels_cache_size", &C::m_k8s_labels_cache_size, 0},
	      {nullptr, "k8s_labels_excess_log", &C::m_k8s_labels_excess_log, false}}},
	    {key_area::environment,
	     {{"environment_tracking", "enabled", &C::m_env_enabled, false},
	      {"environment_tracking", "max_per_flush", &C::m_env_max_per_flush, 3},
	      {"environment_tracking", "max_size", &C::m_env_max_size, 8192},
	      {"environment_tracking", "hash_ttl", &C::m_env_hash_ttl, 86400},
	      {"environment_tracking", "send_metrics", &C::m_env_send_metrics, true},
	      {"environment_tracking", "send_audit_tap", &C::m_env_send_audit_tap, true},
	      {nullptr, "enable_large_environments", &C::m_enable_large_environments, false},
	      {"audit_tap", "enabled", &C::m_audit_tap_enabled, false}}},
	};
	return s_tables;
}
} // namespace

void plain_key::read(tvagent_configuration &config, const yaml_configuration &files) const
{
	std::visit(
	    [&](auto member)
	    {
		    using T = std::decay_t<decltype(config.*member)>;
		    const T &fallback = std::get<T>(m_default);
		    config.*member = m_section != nullptr
		                         ? files.get_scalar<T>(m_section, m_key, fallback)
		                         : files.get_scalar<T>(m_key, fallback);
	    },
	    m_field);
}

std::string plain_key::line(const tvagent_configuration &config) const
{
	return std::string(m_print != nullptr ? m_print : "") + value_text(config);
}

std::string plain_key::value_text(const tvagent_configuration &config) const
{
	return std::visit([&](auto member) { return text_of(config.*member); }, m_field);
}

std::string plain_key::default_text() const
{
	return std::visit([](const auto &value) { return text_of(value); }, m_default);
}

plain_key::kind plain_key::value_kind() const
{
	return std::visit(
	    [](const auto &value)
	    {
		    using T = std::decay_t<decltype(value)>;
		    if constexpr(std::is_same_v<T, bool>)
		    {
			    return FLAG;
		    }
		    else if constexpr(std::is_same_v<T, double>)
		    {
			    return REAL;
		    }
		    else if constexpr(std::is_same_v<T, std::string>)
		    {
			    return TEXT;
		    }
		    else
		    {
			    return INTEGER;
		    }
	    },
	    m_default);
}

const std::vector<plain_key> &plain_keys(key_area area)
{
	return tables().at(area);
}

const std::vector<key_area> &all_key_areas()
{
	static const std::vector<key_area> s_areas = []
	{
		std::vector<key_area> areas;
		for(const auto &entry : tables())
		{
			areas.push_back(entry.first);
		}
		return areas;
	}();
	return s_areas;
}
