// The host's part of the interval's sample: its identity, its resources and
// their counters, the statsd, JMX, application-check and Prometheus counts,
// the file and device tops, the transactions, the agent's internal metrics,
// and the top-calls and thread-collision lines of the log. Owned by the
// analyzer core, whose flush calls each step in its order; it owns only the
// container start count last seen and reads everything else through the
// links below, the core's members, which the core alone changes (the writer
// clears what it has written: the file tops, the check counts, the helpers'
// statistics, the thread collisions). Capture thread only.
#pragma once

#include "records/analyzer_emitter.h"

#include <cstdint>
#include <memory>

namespace tavrixproto
{
class metrics;
}
namespace libvanalyzer
{
class statsd_emitter;
}

class app_checks_proxy_interface;
class aws_metadata_refresher;
class container_start_count;
class custom_metric_targets;
class grivet_scripts;
struct host_interval_records;
class infrastructure_state;
class internal_metrics;
class jmx_state;
class k8s_state_export;
class mounted_fs_usage;
class proc_stat_figures;
class promreap;
struct promreap_manager;
class trovi;
class trovi_analyzer_fd_listener;
class trovi_configuration;
class trovi_host_metrics;
class trovi_procfs_parser;
class user_event_sources;
struct morv_machine_info;

/** The analyzer core's members the host's fields are written from, by reference. */
struct host_sample_links
{
	trovi *const &m_inspector;
	tavrixproto::metrics *const &m_metrics;
	const std::unique_ptr<trovi_configuration> &m_configuration;
	const morv_machine_info *const &m_machine_info;
	const aws_metadata_refresher *const &m_aws_metadata_refresher;
	const std::unique_ptr<container_start_count> &m_container_start_count;
	const std::unique_ptr<k8s_state_export> &m_k8s_export;
	const uint64_t &m_prev_flush_time_ns;
	const uint64_t &m_sampling_ratio;
	const std::unique_ptr<proc_stat_figures> &m_proc_stats;
	const std::unique_ptr<trovi_procfs_parser> &m_procfs_parser;
	trovi_host_metrics &m_host_metrics;
	const std::unique_ptr<mounted_fs_usage> &m_fs_usage;
	const std::unique_ptr<trovi_analyzer_fd_listener> &m_fd_listener;
	const std::shared_ptr<libvanalyzer::statsd_emitter> &m_statsd_emitter;
	const std::unique_ptr<jmx_state> &m_jmx;
	const std::unique_ptr<custom_metric_targets> &m_metric_targets;
	const std::shared_ptr<app_checks_proxy_interface> &m_app_checks_proxy;
	const std::shared_ptr<promreap> &m_promreap;
	const std::shared_ptr<promreap_manager> &m_promreap_manager;
	grivet_scripts &m_grivet_scripts;
	const std::unique_ptr<user_event_sources> &m_user_events;
	/** Written out, not changed (the counters' output takes them non-const). */
	host_interval_records &m_host_records;
	const double &m_my_cpuload;
	const double &m_prev_flush_cpu_pct;
	const uint64_t &m_prev_flush_duration_ns;
	const std::shared_ptr<internal_metrics> &m_internal_metrics;
	const std::shared_ptr<infrastructure_state> &m_infrastructure_state;
	/** Set when the thread collisions reach the fatal count. */
	bool &m_terminate;
};

class host_sample_writer : private host_sample_links
{
public:
	explicit host_sample_writer(const host_sample_links &links) : host_sample_links(links) {}
	host_sample_writer(const host_sample_writer &) = delete;
	host_sample_writer &operator=(const host_sample_writer &) = delete;

	/** The network interfaces, the machine, the customer, the host's names and tags. */
	void emit_host_identity(analyzer_emitter::flush_flags flushflags, uint32_t num_cpus);
	/** The CPU, memory, load, protocol and descriptor figures, and the mounts. */
	void emit_host_resources(analyzer_emitter::flush_flags flushflags);
	/** Logs the interval's five most frequent calls. */
	void log_top_calls(analyzer_emitter::flush_flags flushflags);
	/** The file tops, statsd, the check and Prometheus counts, grivets, user events. */
	void emit_misc(analyzer_emitter::flush_flags flushflags);
	void emit_host_transactions(analyzer_emitter::flush_flags flushflags,
	                            uint64_t sample_duration);
	void emit_internal_metrics();
	/** Logs and clears the inspector's thread-id collisions; too many end the agent. */
	void report_tid_collisions();
	void emit_percentiles_config();

private:
	uint32_t m_last_container_count = 0;
};
