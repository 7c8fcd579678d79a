// The feature manager's tables and the features it declares itself. The
// order of the definitions below is the order of static construction.
#include "features/feature_tables.h"
#include "features/commandline_capture_feature.h"
#include "features/config_placeholder.h"
#include "features/feature_base.h"
#include "features/feature_manager.h"

#include <common.pb.h>

#include <chrono>

namespace
{
using fm = feature_manager;
using status = tavrixproto::feature_status;

// The values the modes impose; static, so they live until exit like the tables.
const config_placeholder_impl<unsigned int> s_zero(0);
const config_placeholder_impl<unsigned int> s_60000(60000);
const config_placeholder_impl<unsigned int> s_120000(120000);
const config_placeholder_impl<unsigned int> s_120(120);
const config_placeholder_impl<unsigned int> s_300(300);
const config_placeholder_impl<unsigned int> s_20000(20000);
const config_placeholder_impl<bool> s_true(true);
const config_placeholder_impl<bool> s_false(false);
const config_placeholder_impl<std::chrono::microseconds>
    s_250000_us(std::chrono::microseconds(250000));
} // namespace

type_config<std::string> c_feature_mode("monitor", "the agent mode to execute in.", "feature",
                                        "mode", "");

// Imposed by the lighter modes; the scraping side and the emitters look it up by key.
type_config<bool> c_10s_flush_enable(false, "enable the ten-second flush", "10s_flush_enable", "",
                                     "");

const std::vector<fm::agent_variant_container> feature_manager::variant_definitions = {
    {fm::AGENT_VARIANT_CLASSIC, "classic"},
    {fm::AGENT_VARIANT_TANDEM, "tandem"},
    {fm::AGENT_VARIANT_BANTAM, "bantam"},
};

const std::vector<fm::agent_mode_container> feature_manager::mode_definitions = {
    {fm::AGENT_MODE_NONE, "none", {}, {}},
    {fm::AGENT_MODE_MONITOR,
     "monitor",
     {STATSD, JMX, APP_CHECKS, CORVELL, DRIVER, FULL_SYSCALLS, NETWORK_BREAKDOWN, PROTOCOL_STATS,
      HTTP_STATS, FULL_MONITOR, MONITOR},
     {{"http.url_table_size", &s_zero}}},
    {fm::AGENT_MODE_MONITOR_LIGHT,
     "monitor_light",
     {FULL_MONITOR, MONITOR},
     {{"http.url_table_size", &s_zero}}},
    {fm::AGENT_MODE_TROUBLESHOOTING_LIGHT,
     "troubleshooting_light",
     {STATSD, JMX, APP_CHECKS, CORVELL, DRIVER, FULL_SYSCALLS, FULL_MONITOR, MONITOR},
     {{"http.url_table_size", &s_zero}}},
    {fm::AGENT_MODE_TROUBLESHOOTING,
     "troubleshooting",
     {STATSD, JMX, APP_CHECKS, CORVELL, DRIVER, FULL_SYSCALLS, NETWORK_BREAKDOWN, FILE_BREAKDOWN,
      PROTOCOL_STATS, HTTP_STATS, MYSQL_STATS, POSTGRES_STATS, MONGODB_STATS, FULL_MONITOR,
      MONITOR},
     {}},
    {fm::AGENT_MODE_ESSENTIALS,
     "essentials",
     {CORVELL, DRIVER, FULL_SYSCALLS, FULL_MONITOR},
     {{"10s_flush_enable", &s_true},
      {"procfs_scanner.enabled", &s_true},
      {"procfs_scanner.cpu_scan_interval_ms", &s_60000},
      {"procfs_scanner.mem_scan_interval_ms", &s_60000}}},
    {fm::AGENT_MODE_BANTAM,
     "bantam",
     {DRIVER, SECURE, MEMDUMP, FULL_SYSCALLS},
     {{"security.actions_enabled", &s_true},
      {"security.k8s_audit_server_enabled", &s_false},
      {"trovi.thread_purge_interval_s", &s_120},
      {"trovi.thread_timeout_s", &s_300},
      {"trovi_event_source.delay_us", &s_250000_us},
      {"max_thread_table_size", &s_20000}}},
    {fm::AGENT_MODE_TANDEM, "tandem", {DRIVER, SECURE, FULL_SYSCALLS}, {}},
    {fm::AGENT_MODE_PROMETHEUS_ONLY,
     "prometheus_only",
     {PROMETHEUS, STATSD, JMX, APP_CHECKS, CORVELL, FULL_MONITOR, MONITOR},
     {{"metrics.process_metrics_enabled", &s_false},
      {"metrics.host_non_resource_metrics_enabled", &s_false},
      {"metrics.container_non_resource_metrics_enabled", &s_false}}},
    {fm::AGENT_MODE_SECURE_LIGHT,
     "secure_light",
     {DRIVER, SECURE, FULL_SYSCALLS},
     {{"10s_flush_enable", &s_true},
      {"60s_flush_enable", &s_true},
      {"procfs_scanner.enabled", &s_true},
      {"procfs_scanner.cpu_scan_interval_ms", &s_120000},
      {"procfs_scanner.mem_scan_interval_ms", &s_120000}}},
};

// clang-format off
const fm::agent_feature_container feature_manager::feature_configs[FEATURE_COUNT] = {
    {PROMETHEUS, "prometheus", {false, "enable prom", "prometheus", "enabled"}},
    {STATSD, "statsd", {true, "enable statsd", "statsd", "enabled"}},
    {JMX, "jmx", {true, "enable jmx", "jmx", "enabled"}},
    {APP_CHECKS, "app checks", {true, "enable app_checks", "app_checks_enabled"}},
    {CORVELL, "corvell", {true, "enable corvell", "corvell_enabled"}},
    {DRIVER, "driver", {true, "enable driver. Note feature.full_syscalls", "feature", "driver"}},
    {SECURE, "secure", {false, "enable secure", "security", "enabled"}},
    {COMMAND_LINE_CAPTURE, "command line capture", {false, "enable command line capture", "commandlines_capture", "enabled"}},
    {BASELINER, "baseliner", {false, "enable baseliner", "pelvobaseline", "enabled"}},
    {MEMDUMP, "memdump", {false, "enable memdumper", "memdump", "enabled"}},
    {SECURE_AUDIT, "secure audit", {false, "enable secure audit", "secure_audit_streams", "enabled"}},
    {FULL_SYSCALLS, "full syscalls", {true, "enable collection of complete syscalls. Note feature.driver", "feature", "full_syscalls"}},
    {NETWORK_BREAKDOWN, "network breakdown", {true, "enable collection of network stats by remote endpoint.", "feature", "network_breakdown"}},
    {FILE_BREAKDOWN, "file breakdown", {true, "enable collection of file stats on a per-file basis", "feature", "file_breakdown"}},
    {PROTOCOL_STATS, "protocol stats", {true, "enable collection of protocol stats", "feature", "protocol_stats"}},
    {HTTP_STATS, "http stats", {true, "enable collection of http stats", "feature", "http_stats"}},
    {MYSQL_STATS, "mysql stats", {true, "enable collection of mysql stats", "feature", "mysql_stats"}},
    {POSTGRES_STATS, "postgres stats", {true, "enable collection of postgres stats", "feature", "postgres_stats"}},
    {MONGODB_STATS, "mongodb stats", {true, "enable collection of mongodb stats", "feature", "mongodb_stats"}},
    {FULL_MONITOR, "full monitor", {true, "Required for usage of the monitor product", "full_monitor", "enabled"}},
    {NETWORK_TOPOLOGY, "network topology", {false, "enable network topology", "network_topology", "enabled"}},
    {K8S_METADATA, "k8s metadata", {false, "enable Kubernetes metadata message", "k8s_metadata", "enabled"}},
    {DRIFT_KILLER, "drift killer", {false, "enable synchronous termination of detected drifting processes", "drift_killer", "enabled"}},
    {MONITOR, "monitor stats", {true, "enable metrics", "feature", "monitor"}},
    {LIVE_LOGS, "live logs", {true, "enable collection of live logs from pod containers", "live_logs", "enabled"}},
    {K8S_STATE_BE_PUSH, "k8s state be push", {false, "enable backend push of Kubernetes state", "k8s_state_be_push", "enabled"}},
};
// clang-format on

namespace
{
feature_base s_prometheus_feature(PROMETHEUS, &status::set_prometheus_enabled, {MONITOR});
feature_base s_jmx_feature(JMX, &status::set_jmx_enabled, {MONITOR});
feature_base s_app_checks_feature(APP_CHECKS, &status::set_app_checks_enabled, {MONITOR});
feature_base s_corvell_feature(CORVELL, &status::set_corvell_enabled, {});
feature_base s_driver_feature(DRIVER, &status::set_driver_enabled, {});
feature_base s_full_syscalls_feature(FULL_SYSCALLS, &status::set_full_syscalls_enabled, {DRIVER});
feature_base s_baseliner_feature(BASELINER, &status::set_baseliner_enabled,
                                 {DRIVER, FULL_SYSCALLS});
feature_base s_memdump_feature(MEMDUMP, &status::set_memdump_enabled, {});
feature_base s_network_breakdown_feature(NETWORK_BREAKDOWN, &status::set_network_breakdown_enabled,
                                         {FULL_SYSCALLS});
feature_base s_file_breakdown_feature(FILE_BREAKDOWN, &status::set_file_breakdown_enabled,
                                      {FULL_SYSCALLS});
feature_base s_live_logs_feature(LIVE_LOGS, &status::set_live_logs_enabled, {});
feature_base s_k8s_state_be_push_feature(K8S_STATE_BE_PUSH, &status::set_k8s_state_be_push_enabled,
                                         {CORVELL});
commandline_capture_feature_class s_commandline_capture_feature;
} // namespace
