/*
 * Builds two arrays indexed by feature number, one of dependency lists and one of status setters,
 * then declares thirteen features and a group of configuration settings as static objects. The
 * features take their dependencies and setter from the arrays under the same number, so both must
 * follow the numbering of feature_name. All of it takes effect through static construction, with
 * no function to call.
 */
#include "feature_stand_ins.h"

#include "config/type_config.h"

#include <deque>

namespace feature_stand_ins
{
using status = tavrixproto::feature_status;

// clang-format off
const std::list<feature_name> DEPENDENCIES[FEATURE_COUNT] = {
    {MONITOR}, {}, {MONITOR}, {MONITOR}, {}, {}, {DRIVER, FULL_SYSCALLS}, {},
    {DRIVER, FULL_SYSCALLS}, {}, {SECURE, FULL_MONITOR}, {DRIVER}, {FULL_SYSCALLS},
    {FULL_SYSCALLS}, {FULL_SYSCALLS}, {PROTOCOL_STATS}, {PROTOCOL_STATS}, {PROTOCOL_STATS},
    {PROTOCOL_STATS}, {}, {SECURE, FULL_MONITOR}, {}, {}, {}, {}, {CORVELL},
};

// Position is the only link between a setter and its feature: entry 6, set_secure_enabled, goes
// with DEPENDENCIES[6], which is {DRIVER, FULL_SYSCALLS}. An entry left out shifts the later ones
// and still compiles, with a null pointer in the last place.
const feature_base::flag_setter SETTERS[FEATURE_COUNT] = {
    &status::set_prometheus_enabled, &status::set_statsd_enabled, &status::set_jmx_enabled,
    &status::set_app_checks_enabled, &status::set_corvell_enabled, &status::set_driver_enabled,
    &status::set_secure_enabled, &status::set_commandline_capture_enabled,
    &status::set_baseliner_enabled, &status::set_memdump_enabled,
    &status::set_secure_audit_enabled, &status::set_full_syscalls_enabled,
    &status::set_network_breakdown_enabled, &status::set_file_breakdown_enabled,
    &status::set_protocol_stats_enabled, &status::set_http_stats_enabled,
    &status::set_mysql_stats_enabled, &status::set_postgres_stats_enabled,
    &status::set_mongodb_stats_enabled, &status::set_full_monitor_enabled,
    &status::set_network_topology_enabled, &status::set_k8s_metadata_enabled,
    &status::set_drift_killer_enabled, &status::set_monitor_enabled,
    &status::set_live_logs_enabled, &status::set_k8s_state_be_push_enabled,
};
// clang-format on

namespace
{
// The features declared by other components, on the process-wide manager.
struct foreign_features
{
	foreign_features()
	{
		for(feature_name name : {STATSD, SECURE, SECURE_AUDIT, PROTOCOL_STATS, HTTP_STATS,
		                         MYSQL_STATS, POSTGRES_STATS, MONGODB_STATS, FULL_MONITOR,
		                         NETWORK_TOPOLOGY, K8S_METADATA, DRIFT_KILLER, MONITOR})
		{
			m_features.emplace_back(name, SETTERS[name], DEPENDENCIES[name]);
		}
	}
	// A deque builds each feature in place and does not move the earlier ones as it grows, so
	// their addresses stay valid.
	std::deque<feature_base> m_features;
};
// Has to stay below DEPENDENCIES: the lists are built at run time in order of definition, and the
// constructor copies from them.
foreign_features s_foreign_features;

// Each setting gives its default first and its key names after the description.
type_config<unsigned int> c_url_table_size(1024,
                                           "Maximum number of URLs tracked for each protocol state",
                                           "http", "url_table_size", "");
type_config<bool> c_actions(false, "", "security", "actions_enabled", "");
type_config<bool> c_audit_server(true, "", "security", "k8s_audit_server_enabled", "");
type_config<bool> c_procfs(false, "", "procfs_scanner", "enabled", "");
// The two scan intervals are in milliseconds, so 30000 is 30 seconds.
type_config<unsigned int> c_cpu_scan(30000, "", "procfs_scanner", "cpu_scan_interval_ms", "");
type_config<unsigned int> c_mem_scan(30000, "", "procfs_scanner", "mem_scan_interval_ms", "");
type_config<bool> c_process_metrics(true, "", "metrics", "process_metrics_enabled", "");
type_config<bool> c_host_metrics(true, "", "metrics", "host_non_resource_metrics_enabled", "");
type_config<bool> c_container_metrics(true, "", "metrics", "container_non_resource_metrics_enabled",
                                      "");
type_config<bool> c_flush_60s(false, "", "60s_flush_enable", "", "");
} // namespace
} // namespace feature_stand_ins
