// Reaches the analyzer's orchestrator members for the tests of this folder
// (the analyzer names this class its friend), and builds a capture-less
// analyzer whose sample exists.
#pragma once

#include "analyzer/delays.h"
#include "analyzer/sched_analyzer.h"
#include "analyzer/trovi_analyzer.h"
#include "connections/trovi_connection_manager.h"
#include "inspector/trovi.h"
#include "tavrix.pb.h"

#include <memory>
#include <utility>

class trovi_analyzer_test_access
{
public:
	explicit trovi_analyzer_test_access(trovi_analyzer &analyzer) : a(analyzer)
	{
		if(a.m_metrics == nullptr)
		{
			a.m_metrics = new tavrixproto::metrics();
		}
	}

	tavrixproto::metrics &metrics() { return *a.m_metrics; }
	void new_sample()
	{
		delete a.m_metrics;
		a.m_metrics = new tavrixproto::metrics();
	}
	trovi_configuration &config() { return *a.m_configuration; }

	// Mesos.
	std::unique_ptr<mesos> &mesos_client() { return a.m_mesos; }
	bool &mesos_present() { return a.m_mesos_present; }
	uint32_t &master_port() { return a.m_mesos_master_port; }
	uint32_t &slave_port() { return a.m_mesos_slave_port; }
	int64_t &master_pid() { return a.m_mesos_master_pid; }
	uint64_t &prev_flush_ns() { return a.m_prev_flush_time_ns; }
	uint64_t &next_flush_ns() { return a.m_next_flush_time_ns; }
	uint64_t &last_reset_ns() { return a.m_last_mesos_reset_ns; }
	std::string detect(thread_analyzer_info *process) { return a.detect_mesos(process); }
	bool check_server(std::string &url) { return a.check_mesos_server(url); }
	void reset_mesos(const std::string &err) { a.reset_mesos(err); }

	// Kubernetes.
	std::unique_ptr<k8s> &k8s_client() { return a.m_k8s; }
	std::unique_ptr<k8s_api_handler> &api_handler() { return a.m_k8s_api_handler; }
	bool &api_detected() { return a.m_k8s_api_detected; }
	uint16_t &local_frequency() { return a.m_local_update_frequency; }
	uint16_t &global_frequency() { return a.m_global_update_frequency; }
	bool &dump_local() { return a.m_dump_local_infra_state; }
	bool &dump_global() { return a.m_dump_global_infra_state; }
	void reset_k8s(time_t &last, const std::string &err) { a.reset_k8s(last, err); }
	template <typename T> void dump(const T &state, const std::string &name, bool &flag)
	{
		a.check_dump_infrastructure_state(state, name, flag);
	}

	// Events and Swarm.
	std::unique_ptr<containerd_events> &containerd() { return a.m_containerd_events; }
	tavrixproto::swarm_state &swarm_state() { return *a.m_swarm_state; }
	void make_swarm_state() { a.m_swarm_state.reset(new tavrixproto::swarm_state()); }
	uint64_t swarm_interval() const { return a.m_swarm_runner.interval(); }
	std::string &root_dir() { return a.m_root_dir; }
	k8s_user_event_message_handler *user_event_handler()
	{
		return a.m_k8s_user_event_handler.get();
	}
	void start_infrastructure_state() { a.start_infrastructure_state(); }

	// Processes.
	template <typename... A> void emit_processes_deprecated(A &&...args)
	{
		a.emit_processes_deprecated(std::forward<A>(args)...);
	}

	std::vector<thread_analyzer_info *> &threads_to_remove() { return a.m_threads_to_remove; }
	std::unique_ptr<trovi_procfs_parser> &procfs_parser() { return a.m_procfs_parser; }
	bool &skip_proc_parsing() { return a.m_skip_proc_parsing; }
	trovi_event_source *&event_source() { return a.m_event_source; }
	uint32_t &ipv4_drops() { return a.m_ipv4_connections->m_n_drops; }
	metric_counts &jmx_counts() { return a.m_jmx_counts; }
	metric_counts &app_check_counts() { return a.m_app_check_counts; }
	metric_counts &prometheus_counts() { return a.m_prometheus_counts; }
	std::shared_ptr<promreap_manager> &prom_manager() { return a.m_promreap_manager; }
	trovi_host_metrics &host_metrics() { return a.m_host_metrics; }
	uint64_t &server_transactions_time_ns() { return a.m_host_server_transactions_time_ns; }
	int64_t &slave_pid() { return a.m_mesos_slave_pid; }
	analyzer_container_state &container(const std::string &id) { return a.m_containers[id]; }
	/** The capacity-score and delay calculators the capture start would make. */
	void make_score_calculators(uint32_t num_cpus)
	{
		a.m_sched_analyzer2.reset(new trovi_sched_analyzer2(a, a.m_inspector, num_cpus));
		a.m_score_calculator.reset(
		    new trovi_scores(a, a.m_inspector, a.m_sched_analyzer2.get()));
		a.m_delay_calculator.reset(new trovi_delays(num_cpus));
	}

	// Application checks.
	std::shared_ptr<app_checks_proxy_interface> &app_checks_proxy()
	{
		return a.m_app_checks_proxy;
	}

	// Containers.
	std::unordered_map<std::string, analyzer_container_state> &containers()
	{
		return a.m_containers;
	}

	// Auxiliary collections.
	uint64_t &baseliner_disable_time() { return a.m_baseliner_disable_time; }
	std::shared_ptr<internal_metrics> &internals() { return a.m_internal_metrics; }

	trovi_analyzer &a;
};
