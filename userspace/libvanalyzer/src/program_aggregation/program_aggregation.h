// The flush's processes and programs: the walk of the thread table that
// charges each thread the rest of the interval and folds it into its
// program, the programs' sums into the host's and their containers'
// figures (delays and capacity scores included), the connection, container
// and program emission in their order, the user names, the custom-metric
// counts and requests, the removal of the threads that exited once the
// sample is written, and the percentile set-up of the host's and
// containers' figures. Owned by the analyzer core, whose flush calls
// emit_processes and flush_processes. It owns, and alone changes, the
// process manager, the older program emission, the custom-metric requests,
// the interval's server programs, the exited threads waiting for removal,
// the walk's copy of the table, the user-name cache and the pace of the
// containers' percentile check; everything else it reads and writes through
// the links below, the core's members (it adds to the host's and
// containers' figures, which the core clears). Capture thread only.
#pragma once

#include "records/analyzer_emitter.h"
#include "records/analyzer_progtable.h"
#include "timing/periodic_runner.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavrixproto
{
class metrics;
}

class analyzer_connection_table;
class analyzer_container_state;
class app_checks_proxy_interface;
class app_process;
class audit_tap_state;
class container_emission;
class custom_metric_requests;
class custom_metric_targets;
class deprecated_program_emission;
struct host_interval_records;
struct env_hash_config;
class infrastructure_state;
class infrastructure_state_iface;
class internal_metrics;
class jmx_state;
class k8s_state_export;
class mesos_integration;
class metric_limits;
struct morv_machine_info;
class mounted_fs_usage;
class proc_stat_figures;
class process_manager;
struct prom_process;
class promreap;
struct promreap_manager;
class thread_analyzer_info;
class tracer_emitter;
class trovi;
class trovi_analyzer_fd_listener;
class trovi_configuration;
struct trovi_delays_info;
class trovi_event_source;
class trovi_evt;
class trovi_host_metrics;
class trovi_procfs_parser;
class trovi_threadinfo;
class userdb;

/** The analyzer core's members the programs are aggregated and emitted with, by reference. */
struct program_aggregation_links
{
	trovi *const &m_inspector;
	trovi_event_source *const &m_event_source;
	/** The sample being written (replaced at each interval). */
	tavrixproto::metrics *const &m_metrics;
	const std::unique_ptr<trovi_configuration> &m_configuration;
	const std::shared_ptr<infrastructure_state> &m_infrastructure_state;
	const std::shared_ptr<internal_metrics> &m_internal_metrics;
	const std::shared_ptr<metric_limits> &m_metric_limits;
	const std::shared_ptr<app_checks_proxy_interface> &m_app_checks_proxy;
	const std::shared_ptr<promreap> &m_promreap;
	const std::shared_ptr<promreap_manager> &m_promreap_manager;
	const std::unique_ptr<audit_tap_state> &m_audit_tap_state;
	const morv_machine_info *const &m_machine_info;
	/** The CPU count of the capture-less analyzer, without machine information. */
	const uint32_t &m_num_cpus;
	const uint64_t &m_prev_flush_time_ns;
	const uint64_t &m_next_flush_time_ns;
	const uint64_t &m_sampling_ratio;
	const std::unique_ptr<trovi_procfs_parser> &m_procfs_parser;
	const std::unique_ptr<proc_stat_figures> &m_proc_stats;
	const std::unique_ptr<trovi_analyzer_fd_listener> &m_fd_listener;
	const std::unique_ptr<analyzer_connection_table> &m_connections;
	const std::unique_ptr<env_hash_config> &m_env_hash_config;
	const std::unique_ptr<jmx_state> &m_jmx;
	const std::unique_ptr<mounted_fs_usage> &m_fs_usage;
	const std::unique_ptr<custom_metric_targets> &m_metric_targets;
	const std::unique_ptr<container_emission> &m_container_emission;
	const std::unique_ptr<mesos_integration> &m_mesos_integration;
	const std::unique_ptr<k8s_state_export> &m_k8s_export;
	std::unordered_map<std::string, analyzer_container_state> &m_containers;
	trovi_host_metrics &m_host_metrics;
	/** The host's interval records the programs are added to. */
	host_interval_records &m_host_records;
	std::function<infrastructure_state_iface *()> m_infra_iface;
	/** The program's transaction delays, with the host's and its container's lists (null
	 *  without a container); nothing before the capture start makes the calculator. */
	std::function<void(thread_analyzer_info *program, analyzer_container_state *container,
	                   trovi_delays_info *delays)>
	    m_compute_program_delays;
	/** The program's capacity and stolen-capacity scores; false without a calculator. */
	std::function<bool(thread_analyzer_info *program, trovi_delays_info *delays,
	                   uint32_t num_server_threads, std::pair<float, float> &score)>
	    m_process_capacity_score;
};

class program_aggregation : private program_aggregation_links
{
public:
	explicit program_aggregation(program_aggregation_links links);
	~program_aggregation();
	program_aggregation(const program_aggregation &) = delete;
	program_aggregation &operator=(const program_aggregation &) = delete;

	void emit_processes(trovi_evt *evt, uint64_t sample_duration, bool is_eof,
	                    analyzer_emitter::flush_flags flags, const tracer_emitter &parent_span,
	                    uint64_t ts);
	/** Folds one thread of the table into its program; always true. */
	bool aggregate_processes_into_programs(trovi_threadinfo &thread, const trovi_evt *evt,
	                                       uint64_t sample_duration,
	                                       analyzer_emitter::flush_flags flags,
	                                       progtable_t &progtable,
	                                       progtable_by_container_t &progtable_by_container,
	                                       std::vector<thread_analyzer_info *> &java_processes,
	                                       std::vector<app_process> &app_processes,
	                                       std::vector<prom_process> &prom_processes,
	                                       uint64_t &main_thread_count, bool &no_stress_tool);
	/** Removes the threads that exited in the interval, after its sample. */
	void flush_processes();
	/** The main thread of tid's process; a tid whose process is gone becomes -1. */
	thread_analyzer_info *get_main_thread_info(int64_t &tid) const;
	/** The programs with incoming transactions in the interval. */
	uint32_t num_server_programs() const { return m_server_programs.size(); }
	/** Gives the configured percentiles to the host's figures and paces the containers'
	 *  check by the group percentile settings. */
	void set_percentiles();
	/** Now and then, which containers' percentile data the sample carries (the group
	 *  percentile rules, up to their container count). */
	void update_percentile_data_serialization(
	    const progtable_by_container_t &progtable_by_container);
	/** The older process emission, when the process flush filter is off. */
	deprecated_program_emission &deprecated_programs() { return *m_deprecated_programs; }

private:
	friend class trovi_analyzer_test_access;

	/** Adds one program's figures to the host's and its container's; scores when asked. */
	void add_program_to_totals(thread_analyzer_info *program, bool scores, bool no_emit);

	/** Which programs a flush emits, by the process flush filter and its limits. */
	std::unique_ptr<process_manager> m_process_manager;
	std::unique_ptr<deprecated_program_emission> m_deprecated_programs;
	std::unique_ptr<custom_metric_requests> m_metric_requests;
	periodic_runner m_pctl_serialization_runner{0};
	std::set<uint64_t> m_server_programs;
	// User names of the emitted processes, cached across flushes.
	std::unique_ptr<userdb> m_userdb;
	std::vector<thread_analyzer_info *> m_threads_to_remove;
	// The flush's walk of the thread table, empty between flushes (kept for its capacity).
	std::vector<trovi_threadinfo *> m_flush_records;
	// Where the last walk closed the threads' intervals: a thread whose last
	// event is no later had none since.
	uint64_t m_last_close_ns = 0;
	// The serial of the latest walk begun: a main thread's record remembers
	// the walk that last folded its process (thread_analyzer_info::m_walk_serial).
	uint64_t m_walk_serial = 1;
};
