// The analyzer's private state, for tests and benchmarks only: the analyzer
// names this class its friend. It is defined once, here, so that no two test
// programs hold two classes of this name; a test reaches members through a
// short-lived wrapper over the analyzer it built (the analyzer stays the
// owner of everything returned).
#pragma once

#include "analyzer/delays.h"
#include "analyzer/sched_analyzer.h"
#include "analyzer/trovi_analyzer.h"
#include "commands/executed_command_lines.h"
#include "connection_table/analyzer_connection_table.h"
#include "connections/trovi_connection_manager.h"
#include "container_events/user_event_sources.h"
#include "fd_listener/trovi_analyzer_fd_listener.h"
#include "inspector/trovi.h"
#include "jmx/jmx_state.h"
#include "mounted_fs/mounted_fs_usage.h"
#include "orchestrators/k8s_state_export.h"
#include "orchestrators/legacy_k8s_client.h"
#include "orchestrators/mesos_integration.h"
#include "orchestrators/swarm_poll.h"
#include "posix_queue/posix_queue.h"
#include "process_emitter/custom_metric_targets.h"
#include "process_emitter/deprecated_program_emission.h"
#include "procfs/proc_stat_figures.h"
#include "program_aggregation/program_aggregation.h"
#include "records/host_interval_records.h"
#include "sampling/agent_cpu_figures.h"
#include "sampling/sampling_ratio_control.h"
#include "security/audit_tap_state.h"
#include "security/baseline_schedule.h"
#include "settings/config.h"
#include "statsd/statsite_link.h"
#include "tavrix.pb.h"
#include "timing/flush_log_pacing.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class trovi_analyzer_test_access
{
public:
	/**
	 * A condition of the intake, written through as the analyzer's own
	 * writers write it: the intake's summary of its conditions follows.
	 */
	template <typename T> class intake_condition
	{
	public:
		intake_condition(T &value, trovi_analyzer &analyzer) : m_value(value), m_a(analyzer)
		{
		}
		operator T() const { return m_value; }
		intake_condition &operator=(T value)
		{
			m_value = value;
			m_a.m_intake.update_intake_steps();
			return *this;
		}

	private:
		T &m_value;
		trovi_analyzer &m_a;
	};

	/** Gives the analyzer a sample when it holds none (the short constructor makes none). */
	explicit trovi_analyzer_test_access(trovi_analyzer &analyzer) : m_a(analyzer)
	{
		if(m_a.m_metrics == nullptr)
		{
			m_a.m_metrics = new tavrixproto::metrics();
		}
	}

	// The sample being built.
	tavrixproto::metrics &metrics() { return *m_a.m_metrics; }
	/** Replaces the sample by an empty one. */
	tavrixproto::metrics &new_sample()
	{
		delete m_a.m_metrics;
		m_a.m_metrics = new tavrixproto::metrics();
		return *m_a.m_metrics;
	}
	trovi_configuration &config() { return *m_a.m_configuration; }
	trovi_host_metrics &host_metrics() { return m_a.m_host_metrics; }
	trovi_counter_time_bytes &io_net() { return m_a.m_host_records->m_io_net; }
	uint64_t &server_transactions_time_ns()
	{
		return m_a.m_host_records->m_host_server_transactions_time_ns;
	}
	std::string &root_dir() { return m_a.m_root_dir; }

	// Flush timing and the agent's own load.
	intake_condition<uint64_t> next_flush_ns() { return {m_a.m_next_flush_time_ns, m_a}; }
	uint64_t &prev_flush_ns() { return m_a.m_prev_flush_time_ns; }
	uint64_t &flush_log_time_end() { return m_a.m_flush_pacing->m_flush_log_time_end; }
	uint64_t &flush_log_time_restart() { return m_a.m_flush_pacing->m_flush_log_time_restart; }
	agent_cpu_figures &cpu_figures() { return *m_a.m_cpu_figures; }
	double &my_cpuload() { return m_a.m_cpu_figures->m_my_cpuload; }
	double &prev_flush_cpu_pct() { return m_a.m_cpu_figures->m_prev_flush_cpu_pct; }

	// Sampling and drop mode.
	intake_condition<uint64_t> sampling_ratio() { return {m_a.m_sampling_ratio, m_a}; }
	uint32_t &new_sampling_ratio() { return m_a.m_sampling_control->m_new_sampling_ratio; }
	uint64_t &last_dropmode_switch()
	{
		return m_a.m_sampling_control->m_last_dropmode_switch_time;
	}
	uint32_t &seconds_above() { return m_a.m_sampling_control->m_seconds_above_thresholds; }
	uint32_t &seconds_below() { return m_a.m_sampling_control->m_seconds_below_thresholds; }
	threshold_filter<double> &cpu_usage_filter()
	{
		return m_a.m_sampling_control->m_cpu_usage_filter;
	}

	// The machine, /proc and the scheduler side.
	const morv_machine_info *&machine_info() { return m_a.m_machine_info; }
	trovi_proc_stat &proc_stat() { return m_a.m_proc_stats->m_proc_stat; }
	std::unique_ptr<trovi_procfs_parser> &procfs_parser() { return m_a.m_procfs_parser; }
	bool &skip_proc_parsing() { return m_a.m_proc_stats->m_skip_proc_parsing; }
	trovi_sched_analyzer2 &sched() { return *m_a.m_sched_analyzer2; }
	std::set<uint64_t> &server_programs()
	{
		return m_a.m_program_aggregation->m_server_programs;
	}
	/** The capacity-score and delay calculators the capture start would make. */
	void make_score_calculators(uint32_t num_cpus)
	{
		m_a.m_sched_analyzer2.reset(
		    new trovi_sched_analyzer2(m_a, m_a.m_inspector, num_cpus));
		m_a.m_score_calculator.reset(
		    new trovi_scores(m_a, m_a.m_inspector, m_a.m_sched_analyzer2.get()));
		m_a.m_delay_calculator.reset(new trovi_delays(num_cpus));
	}

	// Processes, threads and connections.
	template <typename... A> void emit_processes_deprecated(A &&...args)
	{
		m_a.m_program_aggregation->m_deprecated_programs->emit_processes_deprecated(
		    std::forward<A>(args)...);
	}
	std::vector<thread_analyzer_info *> &threads_to_remove()
	{
		return m_a.m_program_aggregation->m_threads_to_remove;
	}
	uint64_t &last_close_ns() { return m_a.m_program_aggregation->m_last_close_ns; }
	void flush_processes() { m_a.m_program_aggregation->flush_processes(); }
	// The analyzer's listener, made as the agent's analyzer makes it.
	trovi_analyzer_fd_listener *fd_listener()
	{
		if(m_a.m_fd_listener == nullptr)
		{
			m_a.m_fd_listener.reset(new trovi_analyzer_fd_listener(
			    m_a.m_inspector, &m_a, m_a.get_baseliner()));
		}
		return m_a.m_fd_listener.get();
	}
	std::unordered_map<std::string, std::vector<trovi_executed_command>> &executed_commands()
	{
		return m_a.m_commands->m_executed_commands;
	}
	trovi_event_source *&event_source() { return m_a.m_event_source; }
	uint32_t &ipv4_drops() { return m_a.m_connections->get_connection_manager()->m_n_drops; }
	/** The connection table's emissions into the sample, as the flush calls them. */
	void emit_full_connections()
	{
		m_a.m_connections->emit_full_connections(
		    *m_a.m_metrics, m_a.m_host_records->m_io_net, m_a.m_sampling_ratio);
	}
	void emit_aggregated_connections()
	{
		m_a.m_connections->emit_aggregated_connections(
		    *m_a.m_metrics, m_a.m_host_records->m_io_net, m_a.m_containers,
		    m_a.m_sampling_ratio);
	}

	std::unordered_map<uint64_t, std::string> &device_names()
	{
		return m_a.m_fs_usage->m_device_names;
	}

	// Containers.
	std::unordered_map<std::string, analyzer_container_state> &containers()
	{
		return m_a.m_containers;
	}
	analyzer_container_state &container(const std::string &id) { return m_a.m_containers[id]; }
	std::shared_ptr<label_limits> &label_filter() { return m_a.m_label_limits; }

	// Statsd, the statsite forwarder and grivets.
	libvanalyzer::statsd_emitter *statsd_emitter() const
	{
		return m_a.m_statsite->statsd_emitter().get();
	}
	std::unique_ptr<posix_queue> &forwarder_queue()
	{
		return m_a.m_statsite->m_statsite_forwarder_queue;
	}
	bool use_forwarder() const { return m_a.m_statsite->m_use_statsite_forwarder; }
	bool &capture_localhost() { return m_a.m_statsite->m_statsd_capture_localhost; }
	thread_safe_container::guarded_cache<std::string, std::string> &statsd_cache()
	{
		return m_a.m_statsite->m_agent_statsd_cache;
	}
	std::string &agent_container_id() { return m_a.m_statsite->m_agent_container_id; }
	std::vector<trovi_grivet *> &grivets() { return m_a.m_grivet_scripts.m_grivets; }
	intake_condition<bool> run_grivets() { return {m_a.m_grivet_scripts.m_run_grivets, m_a}; }
	/** Whether every event takes all the steps: a ratio above 1 or the baseliner. */
	bool intake_steps_due() const { return m_a.m_intake.intake_steps_due(); }
	/** The time from which every event takes all the steps. */
	uint64_t straight_before_ns() const { return m_a.m_intake.straight_before_ns(); }
	/** The state the intake refreshes with every event, or null. */
	const infrastructure_state *refreshed_state() const
	{
		return m_a.m_intake.refreshed_state();
	}

	// Application checks, JMX and Prometheus.
	std::shared_ptr<app_checks_proxy_interface> &app_checks_proxy()
	{
		return m_a.m_app_checks_proxy;
	}
	metric_counts &jmx_counts() { return m_a.m_jmx->m_jmx_counts; }
	metric_counts &app_check_counts() { return m_a.m_metric_targets->m_app_check_counts; }
	metric_counts &prometheus_counts() { return m_a.m_metric_targets->m_prometheus_counts; }
	std::shared_ptr<promreap_manager> &prom_manager() { return m_a.m_promreap_manager; }
	std::shared_ptr<promreap> &prom_client() { return m_a.m_promreap; }

	// Mesos.
	mesos_integration &mesos_part() { return *m_a.m_orchestrators.m_mesos_integration; }
	legacy_k8s_client &legacy_k8s() { return *m_a.m_orchestrators.m_legacy_k8s; }
	k8s_state_export &k8s_export() { return *m_a.m_orchestrators.m_k8s_export; }
	user_event_sources &user_events() { return *m_a.m_orchestrators.m_user_events; }
	swarm_poll &swarm() { return *m_a.m_orchestrators.m_swarm_poll; }
	std::unique_ptr<mesos> &mesos_client() { return mesos_part().m_mesos; }
	bool &mesos_present() { return mesos_part().m_mesos_present; }
	uint32_t &master_port() { return mesos_part().m_mesos_master_port; }
	uint32_t &slave_port() { return mesos_part().m_mesos_slave_port; }
	int64_t &master_pid() { return mesos_part().m_mesos_master_pid; }
	int64_t &slave_pid() { return mesos_part().m_mesos_slave_pid; }
	uint64_t &last_reset_ns() { return mesos_part().m_last_mesos_reset_ns; }
	std::string detect(thread_analyzer_info *process)
	{
		return mesos_part().detect_mesos(process);
	}
	bool check_server(std::string &url) { return mesos_part().check_mesos_server(url); }
	void reset_mesos(const std::string &err) { mesos_part().reset_mesos(err); }

	// Kubernetes.
	std::unique_ptr<k8s> &k8s_client() { return m_a.m_orchestrators.m_legacy_k8s->m_k8s; }
	std::unique_ptr<k8s_api_handler> &api_handler()
	{
		return m_a.m_orchestrators.m_legacy_k8s->m_k8s_api_handler;
	}
	bool &api_detected() { return m_a.m_orchestrators.m_legacy_k8s->m_k8s_api_detected; }
	uint16_t &local_frequency()
	{
		return m_a.m_orchestrators.m_k8s_export->m_local_update_frequency;
	}
	uint16_t &global_frequency()
	{
		return m_a.m_orchestrators.m_k8s_export->m_global_update_frequency;
	}
	bool &dump_local() { return m_a.m_orchestrators.m_k8s_export->m_dump_local_infra_state; }
	bool &dump_global() { return m_a.m_orchestrators.m_k8s_export->m_dump_global_infra_state; }
	void reset_k8s(time_t &last, const std::string &err)
	{
		m_a.m_orchestrators.m_legacy_k8s->reset_k8s(last, err);
	}
	template <typename T> void dump(const T &state, const std::string &name, bool &flag)
	{
		m_a.m_orchestrators.m_k8s_export->check_dump_infrastructure_state(state, name,
		                                                                  flag);
	}
	void start_infrastructure_state() { m_a.start_infrastructure_state(); }
	k8s_user_event_message_handler *user_event_handler()
	{
		return m_a.m_orchestrators.m_user_events->m_k8s_user_event_handler.get();
	}

	// Events and Swarm.
	std::unique_ptr<containerd_events> &containerd()
	{
		return m_a.m_orchestrators.m_user_events->m_containerd_events;
	}
	tavrixproto::swarm_state &swarm_state()
	{
		return *m_a.m_orchestrators.m_swarm_poll->m_swarm_state;
	}
	void make_swarm_state() { m_a.m_orchestrators.m_swarm_poll->make_swarm_state(); }
	uint64_t swarm_interval() const
	{
		return m_a.m_orchestrators.m_swarm_poll->m_swarm_runner.interval();
	}

	// Auxiliary collections.
	baseline_schedule &baseline() { return *m_a.m_baseline_schedule; }
	/** The audit tap the thread records made from now on share. */
	std::shared_ptr<audit_tap> &tap() { return m_a.m_audit_tap_state->m_audit_tap; }
	uint64_t &baseliner_disable_time() { return baseline().m_baseliner_disable_time; }
	std::shared_ptr<internal_metrics> &internals() { return m_a.m_internal_metrics; }

private:
	trovi_analyzer &m_a;
};
