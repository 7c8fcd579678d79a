#include "program_aggregation/program_aggregation.h"

#include "config/type_config.h"
#include "connection_table/analyzer_connection_table.h"
#include "connections/trovi_connection_manager.h"
#include "containers/analyzer_container_state.h"
#include "containers/container_emission.h"
#include "containers/container_emitter.h"
#include "containers/trovi_container_manager.h"
#include "counters/syscall_time.h"
#include "counters/trovi_counter_time_bidirectional.h"
#include "counters/trovi_counter_time_bytes.h"
#include "counters/trovi_counters.h"
#include "counters/trovi_transaction_counters.h"
#include "discovery/promreap_manager.h"
#include "event/trovi_evt.h"
#include "event_source/trovi_event_source.h"
#include "fd/trovi_fdtable.h"
#include "fd_listener/trovi_analyzer_fd_listener.h"
#include "features/feature_manager.h"
#include "inspector/trovi.h"
#include "internal_metrics/internal_metrics.h"
#include "jmx/jmx_emitter.h"
#include "jmx/jmx_state.h"
#include "limits/metric_forwarding_configuration.h"
#include "logger/trovi_logger.h"
#include "logging/log_sink.h"
#include "mounted_fs/mounted_fs_usage.h"
#include "orchestrators/k8s_state_export.h"
#include "orchestrators/mesos_integration.h"
#include "parser/trovi_parser.h"
#include "platform/agent_platform.h"
#include "process_emitter/app_check_emitter.h"
#include "process_emitter/app_checks_proxy_interface.h"
#include "process_emitter/custom_metric_requests.h"
#include "process_emitter/custom_metric_targets.h"
#include "process_emitter/deprecated_program_emission.h"
#include "process_emitter/environment_emitter.h"
#include "process_emitter/process_emitter.h"
#include "process_emitter/process_manager.h"
#include "process_emitter/promreap_emitter.h"
#include "procfs/proc_stat_figures.h"
#include "prom_helper.h"
#include "promreap.h"
#include "records/analyzer_thread.h"
#include "records/host_interval_records.h"
#include "records/host_metrics.h"
#include "records/trovi_procinfo.h"
#include "rules/proc_filter.h"
#include "rules/prometheus.h"
#include "rules/stress_tool_matcher.h"
#include "savefile/morv_machine_info.h"
#include "security/audit_tap.h"
#include "security/audit_tap_state.h"
#include "security/userdb.h"
#include "settings/analyzer_core_settings.h"
#include "settings/app_check.h"
#include "settings/config.h"
#include "settings/env_hash_config.h"
#include "tavrix.pb.h"
#include "threads/trovi_thread_manager.h"
#include "tracing/tracer_emitter.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace
{
log_sink s_log(__FILE__, "");

log_sink s_agg_log(__FILE__, "aggregation");

constexpr uint64_t c_name_refresh_age_ns = 1000000000ULL;
constexpr uint64_t c_name_refresh_interval_ns = 300000000000ULL;
constexpr uint64_t c_probe_age_ns = 10000000000ULL;
constexpr uint32_t c_processing_category = 12;
constexpr uint16_t c_procexit_event = 16;
constexpr uint16_t c_procexit_event_other = 186;
constexpr uint64_t c_ns_per_s = 1000000000ULL;
constexpr uint64_t c_mesos_detection_period_s = 5;
// Capacity scores cost too much past this many threads.
constexpr size_t c_max_scored_threads = 1000;

type_config<bool> c_smart_container_reporting(false,
                                              "Set to true to get different container sorting "
                                              "behavior",
                                              "smart_container_reporting", "", "");
type_config<bool> c_emit_full_connections(false,
                                          "incoming connections are aggregated in protobuf "
                                          "samples",
                                          "emitfullconnections_enabled", "", "");
type_config<bool> c_username_lookups(false, "", "username_lookups", "", "");

/**
 * Gives the configured percentiles, if any, to every figure set of the
 * container, once: new estimators would drop the samples its earlier
 * threads and programs put in this interval.
 */
void give_percentiles(const trovi_configuration &configuration, analyzer_container_state &container)
{
	const std::set<double> &percentiles = configuration.get_percentiles();
	if(!percentiles.empty() &&
	   container.m_transaction_counters.get_counter()->m_percentile_in == nullptr)
	{
		container.set_percentiles(percentiles);
	}
}

double seconds(uint64_t ns)
{
	return static_cast<double>(ns) / 1e9;
}

/** The three debug lines of a server program. */
void log_server_program(const thread_analyzer_info &program, const trovi_procinfo &procinfo)
{
	const trovi_counter_time_bidirectional *own = procinfo.m_transaction_counters.get_counter();
	const trovi_delays_info &delays = procinfo.m_transaction_delays;
	const trovi_counters &metrics = procinfo.m_proc_metrics;
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
	          " %s (%lu)%lu h:%.2f(s:%.2f) cpu:%.2f %%f:%u %%c:%u", program.m_comm.c_str(),
	          static_cast<unsigned long>(program.m_tid),
	          static_cast<unsigned long>(procinfo.m_program_pids.size()),
	          procinfo.m_capacity_score, procinfo.m_stolen_capacity_score, procinfo.m_cpuload,
	          procinfo.m_fd_usage_pct, procinfo.m_connection_queue_usage_pct);
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
	          "  trans)in:%lu out:%lu tin:%lf tout:%lf gin:%lf gout:%lf gloc:%lf",
	          static_cast<unsigned long>(own->m_count_in),
	          static_cast<unsigned long>(own->m_count_out), seconds(own->m_time_ns_in),
	          seconds(own->m_time_ns_out), seconds(delays.m_server_total_ns),
	          seconds(delays.m_client_total_ns),
	          delays.m_local_processing_ns < 0
	              ? -1.0
	              : seconds(static_cast<uint64_t>(delays.m_local_processing_ns)));
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
	          "  time)proc:%.2lf%% file:%.2lf%%(in:%ub/%u out:%ub/%u) net:%.2lf%% "
	          "other:%.2lf%%",
	          metrics.get_processing_percentage() * 100, metrics.get_file_percentage() * 100,
	          metrics.m_io_file.m_bytes_in, metrics.m_io_file.m_count_in,
	          metrics.m_io_file.m_bytes_out, metrics.m_io_file.m_count_out,
	          metrics.get_net_percentage() * 100, metrics.get_other_percentage() * 100);
}

// Removes a main thread. The inspector would hand every descriptor of the
// leaving process to the listener, though the listener has something to do
// only for those with a transaction or connection to close: here those
// alone are handed, in the table's order, as the inspector's walk hands
// them (a record still shared with a fork as a passing copy), and the
// removal itself goes without the listener, which then walks nothing.
// closing and scratch are the caller's room for their numbers and that
// copy, kept from one process to the next.
void remove_process(trovi &inspector, const trovi_fd_listener *own_listener, int64_t tid,
                    std::vector<int64_t> &closing, trovi_fdinfo_t &scratch)
{
	trovi_parser *parser = inspector.get_parser();
	trovi_fd_listener *listener = parser->m_fd_listener;
	trovi_threadinfo *process = inspector.m_thread_manager->find_record(tid, true);
	trovi_fdtable *table = process == nullptr ? nullptr : process->get_fd_table();
	// A process with children stays, its descriptors untold.
	if(listener == nullptr || listener != own_listener || table == nullptr ||
	   process->m_nchilds != 0)
	{
		inspector.remove_thread(tid, false);
		return;
	}
	closing.clear();
	for(const auto &entry : table->records())
	{
		if(trovi_analyzer_fd_listener::erase_changes(entry.second))
		{
			closing.push_back(entry.first);
		}
	}
	for(const int64_t fd : closing)
	{
		table->change_leaving(fd, scratch,
		                      [&](int64_t number, trovi_fdinfo_t &record)
		                      {
			                      erase_fd_params params = {false, number, process,
			                                                &record,
			                                                inspector.m_last_event_ts};
			                      parser->erase_fd(&params);
		                      });
	}
	parser->set_fd_listener(nullptr);
	inspector.remove_thread(tid, false);
	parser->set_fd_listener(listener);
}
} // namespace

program_aggregation::program_aggregation(program_aggregation_links links)
    : program_aggregation_links(std::move(links)),
      m_process_manager(std::make_unique<process_manager>()),
      m_deprecated_programs(
          std::make_unique<deprecated_program_emission>(deprecated_program_emission::links{
              m_inspector, m_event_source, m_process_manager, m_metrics})),
      m_metric_requests(std::make_unique<custom_metric_requests>(custom_metric_requests::links{
          m_inspector, m_prev_flush_time_ns, m_configuration, m_procfs_parser, m_jmx,
          m_metric_targets, m_app_checks_proxy, m_promreap})),
      m_userdb(std::make_unique<userdb>())
{
}

program_aggregation::~program_aggregation() = default;

void program_aggregation::emit_processes(trovi_evt *evt, uint64_t sample_duration, bool,
                                         analyzer_emitter::flush_flags flags,
                                         const tracer_emitter &parent_span, uint64_t ts)
{
	tracer_emitter span("emit_processes", parent_span);
	const bool no_emit = flags == analyzer_emitter::FLUSH_FORCED_NO_EMIT;
	const uint64_t now_s = m_prev_flush_time_ns / c_ns_per_s;
	progtable_t progtable(0);
	progtable_by_container_t progtable_by_container(0);
	std::vector<thread_analyzer_info *> java_processes;
	std::vector<app_process> app_processes;
	std::vector<prom_process> prom_processes;
	uint64_t main_thread_count = 0;
	bool no_stress_tool = true;
	{
		tracer_emitter init_span("init", span);
		m_server_programs.clear();
		progtable.reserve(deprecated_program_emission::top_in_sample());
		progtable_by_container.reserve(10);
	}

	if(!no_emit)
	{
		if(m_jmx->m_jmx_proxy)
		{
			tracer_emitter jmx_span("jmx_metrics", span);
			jmx_proxy::process_map_t answer =
			    m_jmx->m_jmx_proxy->read_metrics(m_metric_limits);
			// No answer this time: the last one stays usable.
			if(!answer.empty())
			{
				m_jmx->m_jmx_metrics = std::move(answer);
			}
		}
		if(m_app_checks_proxy)
		{
			m_app_checks_proxy->refresh_metrics(now_s, false);
		}
	}

	threadinfo_map_t &table = m_inspector->m_thread_manager->m_threadtable;
	{
		tracer_emitter stats_span("stats", span);
		if(!no_emit)
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "thread table size:%d",
			          static_cast<int>(table.size()));
		}
		if(m_connections)
		{
			trovi_connection_manager &ipv4_connections =
			    *m_connections->get_connection_manager();
			if(!no_emit && ipv4_connections.m_n_drops != 0)
			{
				s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
				          "IPv4 table size:%ld",
				          static_cast<long>(ipv4_connections.m_connections.size()));
			}
			ipv4_connections.m_n_drops = 0;
		}
	}

	if(!m_inspector->is_capture() && !no_emit && !m_proc_stats->m_skip_proc_parsing &&
	   m_procfs_parser)
	{
		// The per-process CPU loads of this interval are read against it.
		tracer_emitter jiffies_span("jiffies", span);
		m_procfs_parser->m_global_jiffies.set();
	}

	{
		tracer_emitter agg_span("aggregate_metrics", span);
		// A copy of the table, with the exited records a new thread of their
		// tid displaced: finding a main thread may add to the table. The
		// walk removes nothing (exited threads go in flush_processes), so
		// the records stay where the table and its retired list hold them.
		m_inspector->m_thread_manager->flush_records(m_flush_records);
		// A serial of its own for every walk begun, so that nothing a walk
		// left off (by an exception) is taken for this one's.
		++m_walk_serial;
		for(trovi_threadinfo *record : m_flush_records)
		{
			aggregate_processes_into_programs(
			    *record, evt, sample_duration, flags, progtable, progtable_by_container,
			    java_processes, app_processes, prom_processes, main_thread_count,
			    no_stress_tool);
		}
		// flush_processes frees the closed threads.
		m_flush_records.clear();
		m_last_close_ns = m_prev_flush_time_ns;
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "Aggregation complete\nprocesses: %zu\n\\ main threads: %lu\n  \\ "
		          "programs: %zu\n  \\ containers: %zu\n  \\ java processes: %zu\n  \\ "
		          "app_check processes: %zu\n  \\ prometheus processes: %zu",
		          table.size(), static_cast<unsigned long>(main_thread_count),
		          progtable.size(), progtable_by_container.size(), java_processes.size(),
		          app_processes.size(), prom_processes.size());
	}

	// Nothing in the way any more: back to the full driver.
	if(m_inspector->m_mode == MORV_MODE_NODRIVER && m_event_source != nullptr &&
	   m_event_source->current_state() == trovi_handle::STATE_NODRIVER &&
	   feature_manager::instance().get_enabled(FULL_SYSCALLS) && no_stress_tool)
	{
		m_event_source->request_state_change(trovi_handle::STATE_FULL);
	}

	if(m_internal_metrics)
	{
		tracer_emitter internal_span("internal_metrics", span);
		::set_internal_counter(m_internal_metrics, "tvagent.analyzer.processes",
		                       static_cast<int64_t>(main_thread_count));
		::set_internal_counter(m_internal_metrics, "tvagent.analyzer.threads",
		                       static_cast<int64_t>(table.size()));
		::set_internal_counter(
		    m_internal_metrics, "tvagent.analyzer.threads.dropped",
		    static_cast<int64_t>(m_inspector->m_thread_manager->m_n_drops));
		::set_internal_counter(m_internal_metrics, "tvagent.analyzer.containers",
		                       static_cast<int64_t>(m_containers.size()));
		::set_internal_counter(m_internal_metrics, "tvagent.analyzer.javaprocs",
		                       static_cast<int64_t>(java_processes.size()));
		::set_internal_counter(m_internal_metrics, "tvagent.analyzer.appchecks",
		                       static_cast<int64_t>(app_processes.size()));
		::set_internal_counter(m_internal_metrics, "tvagent.analyzer.mesos.autodetect",
		                       m_configuration->get_mesos_autodetect_enabled() ? 1 : 0);
		m_internal_metrics->update_subprocess_metrics(m_procfs_parser.get());
	}

	{
		tracer_emitter walk_span("walk_progtable", span);
		const bool scores = table.size() < c_max_scored_threads;
		for(thread_analyzer_info *program : progtable)
		{
			add_program_to_totals(program, scores, no_emit);
		}
	}

	if(const std::shared_ptr<audit_tap> &tap = m_audit_tap_state->tap())
	{
		tracer_emitter tap_span("tap", span);
		tap->emit_connections(m_connections->get_connection_manager(),
		                      c_username_lookups.get_value() ? m_userdb.get() : nullptr,
		                      m_infra_iface());
	}

	if(feature_manager::instance().get_enabled(NETWORK_BREAKDOWN))
	{
		if(c_emit_full_connections.get_value())
		{
			tracer_emitter connections_span("emit_full_connections", span);
			m_connections->emit_full_connections(*m_metrics, m_host_records.m_io_net,
			                                     m_sampling_ratio);
		}
		else
		{
			tracer_emitter connections_span("emit_aggregated_connections", span);
			m_connections->emit_aggregated_connections(
			    *m_metrics, m_host_records.m_io_net, m_containers, m_sampling_ratio);
		}
	}

	std::vector<std::string> emitted_containers;
	{
		tracer_emitter container_span("emit_container", span);
		if(c_smart_container_reporting.get_value())
		{
			update_percentile_data_serialization(progtable_by_container);
			container_emitter<container_emission, analyzer_emitter::flush_flags>
			    emitter(*m_container_emission, progtable_by_container, flags,
			            emitted_containers);
			emitter.emit_containers();
			m_container_emission->coalesce_unemitted_stats(emitted_containers);
			m_k8s_export->gather_k8s_infrastructure_state(flags, emitted_containers);
			m_container_emission->clean_containers(progtable_by_container);
		}
		else
		{
			emitted_containers = m_container_emission->emit_containers_deprecated(
			    progtable_by_container, flags);
		}
	}

	if(m_fs_usage->m_mounted_fs_request_runner)
	{
		m_fs_usage->m_mounted_fs_request_runner->run(
		    [this, &span, &progtable_by_container]() {
			    m_fs_usage->mounted_fs_request(span, progtable_by_container,
			                                   m_next_flush_time_ns);
		    },
		    m_prev_flush_time_ns);
	}

	std::set<uint64_t> emitted_uids;
	process_emitter::process_set emitted_programs;
	std::unique_ptr<app_check_emitter> app_checks;
	{
		tracer_emitter emit_span("actually_emit", span);
		const metric_forwarding_configuration &limits =
		    metric_forwarding_configuration::s_instance;
		std::unique_ptr<jmx_emitter> jmx;
		if(m_jmx->m_jmx_proxy)
		{
			jmx.reset(new jmx_emitter(m_jmx->m_jmx_metrics, m_jmx->m_jmx_sampling,
			                          static_cast<unsigned>(limits.get_jmx_limit()),
			                          m_jmx->m_jmx_counts, m_jmx->m_jmx_proxy));
		}
		std::unique_ptr<promreap_emitter> promreap;
		std::unique_ptr<promreap_v2_emitter> promreap_v2;
		if(!no_emit)
		{
			if(m_app_checks_proxy)
			{
				app_checks.reset(new app_check_emitter(
				    m_app_checks_proxy->get_results(),
				    static_cast<uint32_t>(limits.get_app_checks_limit()),
				    m_metric_targets->m_prom_conf,
				    m_metric_targets->m_app_check_counts,
				    m_metric_targets->m_prometheus_counts, m_prev_flush_time_ns));
			}
			if(m_promreap)
			{
				promreap.reset(new promreap_emitter(
				    m_metric_targets->m_prom_conf, m_promreap,
				    m_metric_targets->m_prometheus_counts, m_prev_flush_time_ns));
			}
			if(m_promreap_manager != nullptr &&
			   m_promreap_manager->m_prom_emitter != nullptr)
			{
				promreap_v2.reset(new promreap_v2_emitter(
				    m_promreap_manager->m_prom_emitter,
				    m_metric_targets->m_prometheus_counts, ts));
			}
		}
		environment_emitter env_emitter(m_prev_flush_time_ns, *m_env_hash_config,
		                                *m_metrics);
		const bool nodriver = m_inspector->m_mode == MORV_MODE_NODRIVER;
		process_emitter proc_emitter(
		    *m_process_manager, *m_inspector,
		    analyzer_connection_table::is_simple_driver(m_event_source), nodriver,
		    emit_span, c_top_files_per_program.get_value(), m_fs_usage->m_device_names,
		    c_username_lookups.get_value(), m_env_hash_config->m_send_metrics,
		    c_top_file_devices_per_program.get_value(), *m_procfs_parser,
		    static_cast<uint32_t>(m_sampling_ratio),
		    m_machine_info != nullptr ? m_machine_info->num_cpus : m_num_cpus, env_emitter,
		    jmx.get(), app_checks.get(), promreap.get(), promreap_v2.get());
		if(m_process_manager->get_flush_filter_enabled())
		{
			proc_emitter.emit_processes(flags, progtable, progtable_by_container,
			                            emitted_containers, *m_metrics, emitted_uids,
			                            emitted_programs);
		}
		else
		{
			m_deprecated_programs->emit_processes_deprecated(
			    emitted_uids, flags, progtable, progtable_by_container,
			    emitted_containers, emit_span, env_emitter, proc_emitter);
		}
	}

	{
		tracer_emitter userdb_span("userdb_lookup", span);
		for(const uint64_t uid : emitted_uids)
		{
			tavrixproto::id_map *entry = m_metrics->add_userdb();
			entry->set_id(uid);
			entry->set_name(m_userdb->lookup(static_cast<int64_t>(uid)));
		}
	}

	{
		tracer_emitter counts_span("app_check_stats", span);
		const bool prometheus_counts = m_metric_targets->prometheus_counters_due();
		for(tavrixproto::container &container : *m_metrics->mutable_containers())
		{
			tavrixproto::resource_categories *counters =
			    container.mutable_resource_counters();
			const std::tuple<uint32_t, uint32_t> &jmx =
			    m_jmx->m_jmx_counts[container.id()];
			counters->set_jmx_sent(std::get<0>(jmx));
			counters->set_jmx_total(std::get<1>(jmx));
			const std::tuple<uint32_t, uint32_t> &checks =
			    m_metric_targets->m_app_check_counts[container.id()];
			counters->set_app_checks_sent(std::get<0>(checks));
			counters->set_app_checks_total(std::get<1>(checks));
			if(prometheus_counts)
			{
				const std::tuple<uint32_t, uint32_t> &prometheus =
				    m_metric_targets->m_prometheus_counts[container.id()];
				counters->set_prometheus_sent(std::get<0>(prometheus));
				counters->set_prometheus_total(std::get<1>(prometheus));
			}
		}
		if(app_checks)
		{
			app_checks->log_result();
			m_app_checks_proxy->set_metrics_over_max_limit(
			    app_checks->is_app_metrics_over_limit());
		}
	}

	if(!no_emit)
	{
		m_metric_requests->send_metric_requests(span, java_processes, app_processes,
		                                        prom_processes);
	}
}

void program_aggregation::add_program_to_totals(thread_analyzer_info *program, bool scores,
                                                bool no_emit)
{
	trovi_procinfo *procinfo = program->m_procinfo.get();
	analyzer_container_state *container =
	    program->m_container_id.empty() ? nullptr : &m_containers[program->m_container_id];
	if(container != nullptr)
	{
		give_percentiles(*m_configuration, *container);
	}

	m_host_records.m_host_transaction_counters.add(&procinfo->m_external_transaction_counters);
	if(container != nullptr)
	{
		container->m_transaction_counters.add(&procinfo->m_transaction_counters);
		if(c_top_files_per_container.get_value() != 0)
		{
			for(const auto &file : procinfo->m_file_stats_by_name)
			{
				container->m_files_stat[file.first].aggregate(file.second);
			}
		}
		if(c_top_file_devices_per_container.get_value() != 0)
		{
			for(const auto &device : procinfo->m_file_stats_by_device)
			{
				container->m_devs_stat[device.first].aggregate(device.second);
			}
		}
	}

	const trovi_counter_time_bidirectional *own =
	    procinfo->m_transaction_counters.get_counter();
	const bool server = own->m_count_in != 0;
	if(server)
	{
		m_server_programs.insert(program->m_tid);
		m_host_records.m_host_server_transactions_time_ns +=
		    procinfo->m_external_transaction_counters.get_counter()->m_time_ns_in;
	}

	if(procinfo->m_proc_metrics.get_total_count() != 0)
	{
		m_compute_program_delays(program, container, &procinfo->m_transaction_delays);
		// The processing time stands for the CPU the program used.
		procinfo->m_proc_metrics.m_processing.clear_values();
		procinfo->m_proc_metrics.m_processing.add(
		    1, static_cast<uint64_t>(procinfo->m_cpuload * 10000000.0 /
		                             static_cast<double>(m_sampling_ratio)));
		std::pair<float, float> score;
		if(scores && server &&
		   m_process_capacity_score(
		       program, &procinfo->m_transaction_delays,
		       static_cast<uint32_t>(procinfo->m_server_transaction_threads), score))
		{
			procinfo->m_capacity_score = score.first;
			procinfo->m_stolen_capacity_score = score.second;
			if(score.first != -1)
			{
				m_host_metrics.add_capacity_score(score.first, score.second);
				if(container != nullptr)
				{
					container->m_metrics.add_capacity_score(score.first,
					                                        score.second);
				}
			}
		}
		else
		{
			procinfo->m_capacity_score = -1;
			procinfo->m_stolen_capacity_score = 0;
		}
		if(server && !no_emit && s_log.is_enabled(Poco::Message::PRIO_DEBUG))
		{
			log_server_program(*program, *procinfo);
		}
	}

	if(server)
	{
		m_host_records.m_host_req_metrics.add(&procinfo->m_proc_metrics);
		if(container != nullptr)
		{
			container->m_req_metrics.add(&procinfo->m_proc_metrics);
		}
	}
	m_host_metrics.add(procinfo);
	if(container != nullptr)
	{
		container->m_metrics.add(procinfo);
	}
}

bool program_aggregation::aggregate_processes_into_programs(
    trovi_threadinfo &thread, const trovi_evt *evt, uint64_t sample_duration,
    analyzer_emitter::flush_flags flags, progtable_t &progtable,
    progtable_by_container_t &progtable_by_container,
    std::vector<thread_analyzer_info *> &java_processes, std::vector<app_process> &app_processes,
    std::vector<prom_process> &prom_processes, uint64_t &main_thread_count, bool &no_stress_tool)
{
	auto *tinfo = analyzer_record(&thread);
	if(tinfo == nullptr)
	{
		return true;
	}
	auto *main_tinfo = analyzer_record(thread.get_main_thread());
	const uint64_t now = m_prev_flush_time_ns;
	const bool capture = m_inspector->is_capture();
	const bool main_thread = thread.is_main_thread();
	const bool closed = (thread.m_flags & ZEK_CL_CLOSED) != 0;

	// The exit that triggered this flush still needs its thread, and is yet
	// to be charged the time up to it.
	const bool own_exit =
	    closed && evt != nullptr && evt->m_tinfo == &thread &&
	    (evt->get_type() == c_procexit_event || evt->get_type() == c_procexit_event_other);
	// Queued before any reason to skip the thread, so that an exited thread
	// leaves the table at the flush after its interval, reported or not.
	if(closed && !own_exit)
	{
		m_threads_to_remove.push_back(tinfo);
	}

	analyzer_container_state *container = nullptr;
	if(!thread.m_container_id.empty())
	{
		container = &m_containers[thread.m_container_id];
		const auto info =
		    m_inspector->m_container_manager.get_container(thread.m_container_id);
		bool generic = false;
		if(info &&
		   !container->should_report_container(m_configuration.get(), *info,
		                                       m_infrastructure_state.get(), now, generic))
		{
			s_agg_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			              "Not reporting thread %ld in container %s",
			              static_cast<long>(thread.m_tid),
			              thread.m_container_id.c_str());
			return true;
		}
		give_percentiles(*m_configuration, *container);
	}

	if(main_thread)
	{
		++main_thread_count;
	}

	// A name read at the process start can be the parent's: refresh it now
	// and then, and let the checks match the new name.
	if(m_inspector->is_live() && main_thread && !closed && main_tinfo != nullptr &&
	   m_procfs_parser && now > main_tinfo->m_clone_ts + c_name_refresh_age_ns &&
	   now > main_tinfo->m_last_app_check_match_ns + c_name_refresh_interval_ns)
	{
		const std::string comm = m_procfs_parser->read_process_name(main_tinfo->m_pid);
		if(!comm.empty())
		{
			main_tinfo->m_comm = comm;
		}
		std::vector<std::string> cmdline =
		    m_procfs_parser->read_process_cmdline(main_tinfo->m_pid);
		if(!cmdline.empty())
		{
			main_tinfo->m_exe = cmdline.front();
			main_tinfo->m_args.assign(cmdline.begin() + 1, cmdline.end());
		}
		main_tinfo->compute_program_hash();
		main_tinfo->m_app_checks_matched = false;
		main_tinfo->m_last_app_check_match_ns = now;
		s_agg_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		              "Reset app check procs for %ld, size %ld",
		              static_cast<long>(main_tinfo->m_pid),
		              static_cast<long>(main_tinfo->m_app_checks_found.size()));
		main_tinfo->m_app_checks_found.clear();
	}

	if((now / c_ns_per_s) % c_mesos_detection_period_s == 0 && main_thread && !capture &&
	   m_configuration->get_mesos_state_uri().empty() &&
	   m_configuration->get_mesos_autodetect_enabled())
	{
		m_mesos_integration->note_mesos_process(main_tinfo);
	}

	// Ahead of the rest of the interval's time: the transactions it
	// completes go into the sets tested below, and neither step reads
	// what the other writes.
	if(main_thread)
	{
		if(flags == analyzer_emitter::FLUSH_NORMAL)
		{
			tinfo->flush_inactive_transactions(now, 100000000ULL, false);
		}
		else
		{
			tinfo->flush_inactive_transactions(now, 5000000ULL, true);
		}
	}

	// A thread without an event since the last walk mostly has its sets
	// clear: then they are neither charged, added nor cleared. Tested only
	// then, since a busy thread's would not be.
	const bool sets_clear =
	    thread.m_lastevent_ts <= m_last_close_ns && tinfo->interval_sets_clear();
	if(now != 0)
	{
		// Only the rest of the interval the last event fell in is this thread's;
		// an exited thread's time ended with its exit.
		const uint64_t last = thread.m_lastevent_ts;
		uint64_t delta = (!closed || own_exit) && now > last ? now - last : 0;
		if(delta > sample_duration && sample_duration != 0)
		{
			delta = sample_duration * (last / sample_duration + 1) - last;
		}
		thread.m_lastevent_ts = now;
		// Without a call in the sets the time would be neither added nor kept.
		if(!sets_clear)
		{
			trovi_evt::category category;
			if(thread.m_lastevent_category == c_processing_category)
			{
				category.m_category = c_processing_category;
				category.m_subcategory = trovi_evt::SC_NONE;
			}
			else
			{
				category.m_category = thread.m_lastevent_category;
				category.m_subcategory = trovi_evt::SC_UNKNOWN;
			}
			add_syscall_time(&tinfo->m_metrics, &category, delta, 0, false);
		}
		tinfo->m_analysis_flags |= thread_analyzer_info::TAF_TIME_ACCOUNTED;
	}

	tinfo->m_cpuload = 0;
	if(flags != analyzer_emitter::FLUSH_FORCED_NO_EMIT && main_thread && !capture && !closed &&
	   m_procfs_parser)
	{
		if(!m_proc_stats->m_skip_proc_parsing)
		{
			tinfo->m_cpuload = m_procfs_parser->get_process_cpu_load_auto(
			    thread.m_pid, &tinfo->m_prev_proc_jiffies);
		}
		if(m_inspector->m_mode == MORV_MODE_NODRIVER)
		{
			tinfo->m_proc_file_stats = m_procfs_parser->read_proc_file_stats(
			    thread.m_pid, &tinfo->m_proc_file_stats);
			if(m_event_source != nullptr &&
			   m_event_source->current_state() == trovi_handle::STATE_NODRIVER &&
			   stress_tool_matcher::match(thread.m_comm))
			{
				no_stress_tool = false;
			}
		}
	}

	// The process's threads share the program key (their main thread's
	// hash), the pid and the descriptor table's usage: after its first
	// thread of the walk, the others join the same representative, which
	// holds that pid and usage already. A hash the walk refreshed looks the
	// program up anew.
	const bool process_folded = main_tinfo != nullptr &&
	                            main_tinfo->m_walk_serial == m_walk_serial &&
	                            main_tinfo->m_walk_program_hash == main_tinfo->m_program_hash;
	thread_analyzer_info *representative = nullptr;
	bool leader = false;
	if(process_folded)
	{
		representative = main_tinfo->m_walk_representative;
	}
	else
	{
		const auto inserted = progtable.insert(tinfo);
		representative = *inserted.first;
		leader = inserted.second;
		if(main_tinfo != nullptr)
		{
			main_tinfo->m_walk_serial = m_walk_serial;
			main_tinfo->m_walk_program_hash = main_tinfo->m_program_hash;
			main_tinfo->m_walk_representative = representative;
		}
	}
	if(leader)
	{
		if(container != nullptr)
		{
			progtable_by_container[thread.m_container_id].push_back(tinfo);
		}
		tinfo->m_analysis_flags |= thread_analyzer_info::TAF_PROGRAM_LEADER;
		tinfo->m_program_pid = thread.m_pid;
		tinfo->add_all_metrics(tinfo, sets_clear);
	}
	else
	{
		tinfo->m_analysis_flags &= ~thread_analyzer_info::TAF_PROGRAM_LEADER;
		tinfo->m_program_pid = representative->m_pid;
		representative->add_all_metrics(tinfo, sets_clear, process_folded);
		tinfo->clear_all_metrics(sets_clear);
	}

	if(main_thread && !closed && m_next_flush_time_ns > thread.m_clone_ts + c_probe_age_ns &&
	   thread.m_vpid > 0)
	{
		m_metric_requests->probe_process(tinfo, representative, java_processes,
		                                 app_processes, prom_processes);
	}
	return true;
}

thread_analyzer_info *program_aggregation::get_main_thread_info(int64_t &tid) const
{
	if(tid == -1 || m_inspector == nullptr || !m_inspector->m_thread_manager)
	{
		return nullptr;
	}
	const std::shared_ptr<trovi_threadinfo> &thread =
	    m_inspector->m_thread_manager->find_thread(tid, true);
	if(!thread)
	{
		// The process is gone: forget it.
		tid = -1;
		return nullptr;
	}
	return analyzer_record(thread->get_main_thread());
}

void program_aggregation::flush_processes()
{
	// Threads before main threads: a main thread with threads left in the
	// table would stay. A removal frees its record, so only tids go on.
	std::vector<int64_t> main_threads;
	main_threads.reserve(m_threads_to_remove.size());
	// Those a new thread of their tid already displaced go with their list.
	const auto retired = m_inspector->m_thread_manager->take_retired();
	for(thread_analyzer_info *thread : m_threads_to_remove)
	{
		if(m_inspector->m_thread_manager->find_record(thread->m_tid, true) != thread)
		{
			continue;
		}
		if(thread->is_main_thread())
		{
			main_threads.push_back(thread->m_tid);
		}
		else
		{
			m_inspector->remove_thread(thread->m_tid, false);
		}
	}
	std::vector<int64_t> closing;
	trovi_fdinfo_t scratch;
	for(const int64_t tid : main_threads)
	{
		remove_process(*m_inspector, m_fd_listener.get(), tid, closing, scratch);
	}
	m_threads_to_remove.clear();
}

void program_aggregation::set_percentiles()
{
	const std::set<double> &percentiles = m_configuration->get_percentiles();
	if(percentiles.empty())
	{
		return;
	}
	m_host_records.m_host_transaction_counters.set_percentiles(percentiles, nullptr);
	m_host_records.m_host_transaction_counters.set_serialize_pctl_data(true);
	m_host_metrics.set_percentiles(percentiles);
	m_host_metrics.set_serialize_pctl_data(true);
	if(m_host_metrics.m_protostate != nullptr)
	{
		m_host_metrics.m_protostate->set_percentiles(percentiles);
		m_host_metrics.m_protostate->set_serialize_pctl_data(true);
	}
	m_host_records.m_host_req_metrics.set_percentiles(percentiles, nullptr);
	m_host_records.m_host_req_metrics.set_serialize_pctl_data(true);
	m_host_records.m_io_net.set_percentiles(percentiles, nullptr);
	m_host_records.m_io_net.set_serialize_pctl_data(true);
	auto group_pctl = m_configuration->get_group_pctl_conf();
	if(group_pctl != nullptr)
	{
		m_pctl_serialization_runner.interval(group_pctl->get_check_interval() *
		                                     1000000000ULL);
	}
}

void program_aggregation::update_percentile_data_serialization(const progtable_by_container_t &)
{
	const auto group_pctl = m_configuration->get_group_pctl_conf();
	if(group_pctl == nullptr || m_inspector == nullptr)
	{
		return;
	}
	m_pctl_serialization_runner.run(
	    [this, &group_pctl]()
	    {
		    s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		              "Performing percentile data serialization check for containers");
		    const auto known = m_inspector->m_container_manager.get_containers();
		    uint32_t enabled_count = 0;
		    for(auto &entry : m_containers)
		    {
			    const auto container = known.find(entry.first);
			    if(container == known.end())
			    {
				    continue;
			    }
			    const bool enabled =
			        enabled_count < group_pctl->get_max_containers() &&
			        group_pctl->match(nullptr, nullptr, container->second.get(),
			                          m_infra_iface());
			    entry.second.set_serialize_pctl_data(enabled);
			    if(enabled)
			    {
				    s_log.log(
				        Poco::Message::PRIO_DEBUG, __LINE__,
				        "Percentile data serialization enabled for container: %s",
				        entry.first.c_str());
				    ++enabled_count;
			    }
		    }
	    },
	    m_prev_flush_time_ns);
}
