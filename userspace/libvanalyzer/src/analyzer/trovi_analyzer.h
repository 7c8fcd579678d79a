// The agent's metrics analyzer: the inspector's event processor. It keeps
// the per-thread, per-program, per-container and per-connection aggregates
// of an interval, controls the sampling ratio under load and, at each
// interval boundary, queues one metrics sample for the protocol side.
// Everything runs on the capture thread; the analyzer takes no lock of its
// own. Owned components are deleted by the analyzer; the collaborators
// handed to the constructor are the creator's and outlive it.
#pragma once

#include "analyzer/analyzer_collaborators.h"
#include "containers/analyzer_container_state.h"
#include "event/trovi_evt.h"
#include "fd_listener/fd_listener_context.h"
#include "grivets/grivet_scripts.h"
#include "inspector/event_processor.h"
#include "intake/event_intake.h"
#include "orchestrators/orchestrator_polls.h"
#include "records/analyzer_emitter.h"
#include "records/analyzer_thread.h"
#include "records/host_metrics.h"
#include "sampling/sampling_context.h"
#include "security/baseliner_context.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace custom_container
{
class resolver;
}
namespace tavrixproto
{
class metrics;
} // namespace tavrixproto

class agent_cpu_figures;
class analyzer_connection_table;
class audit_tap_state;
class baseline_schedule;
class container_emission;
class container_start_count;
class custom_metric_targets;
class executed_command_lines;
class flush_log_pacing;
struct host_interval_records;
class helper_polls;
class host_sample_writer;
class jmx_state;
class k8s_limits;
class mounted_fs_usage;
class proc_stat_figures;
class program_aggregation;
class sample_handover;
class sampling_ratio_control;
class secure_profiling_handler;
class security_counter_sink;
class security_emission;
class statsite_link;
class tracer_emitter;
class trovi_analyzer_fd_listener;
class trovi_analyzer_parsers;
class trovi_baseliner;
class trovi_delays;
class trovi_procfs_parser;
class trovi_sched_analyzer2;
class trovi_scores;

class trovi_analyzer : public libtrovi::event_processor,
                       public fd_listener_context,
                       public baseliner_context,
                       public sampling_context,
                       private analyzer_collaborators
{
public:
	using analyzer_collaborators::flush_queue;
	/** The creator's analyzer: every collaborator the agent hands over. */
	trovi_analyzer(trovi *inspector,
	               std::shared_ptr<infrastructure_state> &infrastructure_state,
	               const std::string &root_dir,
	               const std::shared_ptr<internal_metrics> &internal_metrics,
	               audit_tap_handler &tap_handler, std::shared_ptr<secure_audit> &sec_audit,
	               secure_profiling_handler &sec_profiling_handler,
	               std::shared_ptr<secure_netsec> &sec_netsec, flush_queue *flush_queue,
	               std::function<bool()> force_sampling_ratio_one,
	               trovi_event_source &event_source,
	               const std::shared_ptr<metric_limits> &the_metric_limits,
	               const std::shared_ptr<label_limits> &the_label_limits,
	               const std::shared_ptr<k8s_limits> &the_k8s_limits,
	               std::shared_ptr<app_checks_proxy_interface> app_checks_proxy,
	               std::shared_ptr<promreap> prom, const aws_metadata_refresher *aws_refresher,
	               std::shared_ptr<promreap_manager> prom_manager);
	/** Without an event source or flush queue, for its records' own use; inspector may be null.
	 */
	explicit trovi_analyzer(trovi *inspector);
	trovi_analyzer(trovi *inspector, const trovi_configuration &configuration,
	               uint32_t num_cpus = 1);
	~trovi_analyzer() override;
	trovi_analyzer(const trovi_analyzer &) = delete;
	trovi_analyzer &operator=(const trovi_analyzer &) = delete;

	// The inspector's event processor.
	void on_capture_start() override;
	void process_event(trovi_evt *evt, libtrovi::event_return ret) override;
	void add_grivet_metric(statsd_metric *metric) override;
	/** The thread-record factory: every record of the inspector is the analyzer's. */
	thread_analyzer_info *build_threadinfo(trovi *inspector) override;

	// Accessors and small operations.
	const infrastructure_state *infra_state() const { return m_infrastructure_state.get(); }
	infrastructure_state *mutable_infra_state() override
	{
		return m_infrastructure_state.get();
	}
	void set_infra_state(infrastructure_state *state);
	/** The infrastructure state as the rules ask it (its interface only). */
	infrastructure_state_iface *infra_iface() const override;
	/** The settings for change; refused once the inspector's capture is open. */
	trovi_configuration *get_configuration();
	const trovi_configuration *get_configuration_read_only() const override
	{
		return m_configuration.get();
	}
	bool should_terminate() const { return m_terminate; }
	const std::vector<std::regex> *get_environment_blacklist() const
	{
		return m_environment_blacklist.get();
	}
	uint32_t get_thread_memory_id() const { return m_thread_memory_id; }
	uint64_t get_num_dropped_ipv4_connections() const;
	uint32_t get_thread_count() const;
	uint64_t get_prev_flush_time_ns() const { return m_prev_flush_time_ns; }
	bool has_statsite_proxy() const override;
	void set_env_hash_ttl(uint64_t seconds);
	void dump_infrastructure_state_on_next_flush();
	void rearm_tracer_logging();
	/** Called by the drop-event parser for every program start. */
	bool detect_and_match_stress_tool(const std::string &comm);
	env_hash_config *get_env_hash_config() override { return m_env_hash_config.get(); }

	// Event intake and sampling-ratio control.
	uint64_t get_sample_duration() const;
	void set_last_dropmode_switch_time(uint64_t ts);
	void simulate_drop_mode(bool enter);
	void adjust_sampling_ratio();
	uint64_t get_sampling_ratio() const { return m_sampling_ratio; }
	/** A ratio below 1 (a drop event's 0) is taken as 1: nothing is sampled at 0. */
	void set_sampling_ratio(uint64_t ratio);

	// The interval flush.
	void flush(trovi_evt *evt, uint64_t ts, bool is_eof,
	           analyzer_emitter::flush_flags flushflags);

	// The components the core hands out: each one's header says what it
	// holds and who may change it.
	program_aggregation &programs() { return *m_program_aggregation; }
	custom_metric_targets &metric_targets() { return *m_metric_targets; }
	jmx_state &jmx() { return *m_jmx; }
	/** The IPv4 connection table, made at capture start. */
	analyzer_connection_table &connections() { return *m_connections; }
	executed_command_lines &commands() { return *m_commands; }
	container_emission &containers_emission() { return *m_container_emission; }
	statsite_link &statsite() { return *m_statsite; }
	grivet_scripts &grivets() { return m_grivet_scripts; }
	mounted_fs_usage &fs_usage() { return *m_fs_usage; }
	security_counter_sink &security_counters() { return *m_security_counters; }
	trovi_baseliner *get_baseliner() { return m_baseliner.get(); }
	const proc_stat_figures &proc_stat() const { return *m_proc_stats; }

	// The connection lookup of the records below; Java names for the baseliner.
	trovi_connection *get_connection(morv_ipv4_tuple &tuple, uint64_t ts) override;
	void remove_ipv4_connection(const morv_ipv4_tuple &tuple) override;
	void release_ipv4_connection(trovi_connection &connection) override;
	bool find_java_process_name(int pid, std::string &name) const override;

	// statsd, the audit tap, the baseliner's fingerprints, containers, reports.
	/** first: statsite's input, second: its output; with forwarder, its queue opens. */
	void set_statsd_iofds(const std::pair<FILE *, FILE *> &iofds, bool forwarder);
	void inject_statsd_metric(const std::string &container_id, bool loopback, const char *data,
	                          uint32_t len) override;
	void enable_audit_tap();
	/** Makes the security counter sink the baseliner's fingerprint handler and counter sink. */
	void enable_secure_profiling();
	/** Takes ownership of the user-defined container resolver (null removes it). */
	void set_custom_container_resolver(std::unique_ptr<custom_container::resolver> resolver);
	bool resolve_custom_container(trovi_container_manager *manager, trovi_threadinfo *thread,
	                              bool query_os_for_missing_info) override;
	/** The report's length, or -1 when a line failed or did not fit in size. */
	int32_t generate_memory_report(char *buffer, size_t size, bool per_thread);
	void set_metrics_dir(const std::string &dir);
	std::string get_metrics_dir();

	std::unique_ptr<trovi_transaction_table> m_trans_table;
	trovi_transaction_table *get_transaction_table() override { return m_trans_table.get(); }

private:
	friend class trovi_analyzer_test_access;

	void emit_interval(trovi_evt *evt, uint64_t ts, uint64_t sample_duration, bool is_eof,
	                   analyzer_emitter::flush_flags flushflags, const tracer_emitter &span);
	/** The interval's boundaries, the /proc/stat reading, the scheduler flush, a new sample. */
	void open_interval(trovi_evt *evt, uint64_t ts, uint64_t sample_duration, bool is_eof,
	                   analyzer_emitter::flush_flags flushflags, const tracer_emitter &span);
	void flush_after_loop(trovi_evt *evt, uint64_t ts,
	                      analyzer_emitter::flush_flags flushflags);
	/** The steps before the time charge: one is due, or the thread is not at hand. */
	void run_event_steps(trovi_evt *evt, libtrovi::event_return ret);
	/** A capture time-out or the end of the capture. */
	void process_no_event(libtrovi::event_return ret);
	/** Confirms or forces the sampling ratio and flushes once the boundary is reached. */
	void pace_intervals(trovi_evt *evt, uint64_t ts, libtrovi::event_return ret);
	uint32_t get_num_cpus() override;
	std::vector<int64_t> get_n_tracepoint_diff() override;
	void on_baseliner_disabled() override;
	void on_baseline_runtime_changed() override;
	/** What the intake reads of the core; its parsers' types are never straight. */
	event_intake_links intake_links();
	void start_infrastructure_state();
	/** The host's figures, the settings and the pacing both constructors make first. */
	void make_interval_records();
	/** The components both constructors make last (possible_cpus: the tracepoint history). */
	void make_components(size_t possible_cpus);

	// Components made by the constructor.
	std::unique_ptr<trovi_configuration> m_configuration;
	tavrixproto::metrics *m_metrics = nullptr;
	std::unique_ptr<trovi_analyzer_parsers> m_parser;
	std::unique_ptr<trovi_baseliner> m_baseliner;
	std::unique_ptr<trovi_analyzer_fd_listener> m_fd_listener;
	std::unique_ptr<container_start_count> m_container_start_count;
	std::string m_root_dir;
	std::string m_metrics_dir;
	std::mutex m_metrics_dir_mutex;
	/** The capture-less analyzer's CPU count. */
	uint32_t m_num_cpus = 1;
	std::unique_ptr<env_hash_config> m_env_hash_config;
	std::unique_ptr<std::vector<std::regex>> m_environment_blacklist;

	// Components made by on_capture_start.
	std::unique_ptr<trovi_procfs_parser> m_procfs_parser;
	std::unique_ptr<trovi_sched_analyzer2> m_sched_analyzer2;
	std::unique_ptr<trovi_scores> m_score_calculator;
	std::unique_ptr<trovi_delays> m_delay_calculator;
	std::unique_ptr<analyzer_connection_table> m_connections;

	// Components made later.
	grivet_scripts m_grivet_scripts{m_inspector, m_metrics,
	                                [this] { m_intake.update_intake_steps(); }};
	std::unique_ptr<audit_tap_state> m_audit_tap_state;
	std::unique_ptr<statsite_link> m_statsite;
	std::unique_ptr<custom_container::resolver> m_custom_container;

	// Interval state.
	trovi_host_metrics m_host_metrics;
	std::unique_ptr<host_interval_records> m_host_records;
	std::unordered_map<std::string, analyzer_container_state> m_containers;

	// Flush and sampling state.
	uint64_t m_next_flush_time_ns = 0;
	uint64_t m_prev_flush_time_ns = 0;
	/** The ratio in force; the control asks for the next one. */
	uint64_t m_sampling_ratio = 1;
	/** By value, for the hook; after every member it links. */
	event_intake m_intake{intake_links()};
	/** The drop mode under load; the short constructor's never forces ratio 1. */
	std::unique_ptr<sampling_ratio_control> m_sampling_control;
	std::unique_ptr<flush_log_pacing> m_flush_pacing;
	std::atomic<bool> m_consumer_ready{false};
	bool m_initialized = false;
	bool m_terminate = false;
	uint32_t m_thread_memory_id = 0;

	// Components that own their state (each header says what and who changes it).
	std::unique_ptr<executed_command_lines> m_commands;
	std::unique_ptr<proc_stat_figures> m_proc_stats;
	std::unique_ptr<jmx_state> m_jmx;
	std::unique_ptr<mounted_fs_usage> m_fs_usage;
	std::unique_ptr<custom_metric_targets> m_metric_targets;
	std::unique_ptr<security_counter_sink> m_security_counters;
	std::unique_ptr<baseline_schedule> m_baseline_schedule;
	std::unique_ptr<host_sample_writer> m_host_sample;
	std::unique_ptr<sample_handover> m_sample_handover;
	std::unique_ptr<security_emission> m_security_emission;
	std::unique_ptr<helper_polls> m_helper_polls;
	std::unique_ptr<container_emission> m_container_emission;
	std::unique_ptr<program_aggregation> m_program_aggregation;
	std::unique_ptr<agent_cpu_figures> m_cpu_figures;

	/** The orchestrator components and the runtime and orchestrator user events. */
	orchestrator_polls m_orchestrators;
};
