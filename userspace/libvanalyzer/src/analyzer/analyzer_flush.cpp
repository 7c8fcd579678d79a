// The interval flush: closes the current interval, builds its sample from
// the analyzer's tables and its emitters, queues it, and does the
// per-interval housekeeping.
#include "analyzer/delays.h"
#include "analyzer/sched_analyzer.h"
#include "analyzer/self_cputime_analyzer.h"
#include "analyzer/trovi_analyzer.h"
#include "capture/morv_handle_state.h"
#include "commands/executed_command_lines.h"
#include "connection_table/analyzer_connection_table.h"
#include "connections/trovi_connection_manager.h"
#include "container_events/user_event_sources.h"
#include "containers/container_start_count.h"
#include "counters/trovi_counter_time_bytes.h"
#include "counters/trovi_counters.h"
#include "counters/trovi_transaction_counters.h"
#include "discovery/prom_emitter.h"
#include "discovery/prom_stats.h"
#include "discovery/promreap_manager.h"
#include "discovery/scrape_mgr.h"
#include "docker_events/docker.h"
#include "fd/trovi_fdtable.h"
#include "fd_listener/trovi_analyzer_fd_listener.h"
#include "features/feature_manager.h"
#include "infrastructure_state/infrastructure_state.h"
#include "inspector/trovi.h"
#include "inspector/trovi_library_objects.h"
#include "internal_metrics/internal_metrics.h"
#include "jmx/jmx_proxy.h"
#include "jmx/jmx_state.h"
#include "limits/filter_limits.h"
#include "limits/metric_limits.h"
#include "logging/log_sink.h"
#include "mounted_fs/mounted_fs_usage.h"
#include "net/trovi_network_interfaces.h"
#include "orchestrators/swarm_poll.h"
#include "parser/trovi_parser.h"
#include "platform/agent_platform.h"
#include "process_emitter/app_checks_proxy_interface.h"
#include "process_emitter/custom_metric_targets.h"
#include "procfs/proc_stat_figures.h"
#include "procfs/procfs_parser.h"
#include "prom_helper.h"
#include "promreap.h"
#include "protocols/trovi_protostate.h"
#include "protocols/trovi_protostate_marker.h"
#include "records/flush_data_message.h"
#include "records/saturate_u32.h"
#include "records/trovi_delays_info.h"
#include "security/audit_tap.h"
#include "security/audit_tap_handler.h"
#include "security/aws_metadata_refresher.h"
#include "security/baseliner.h"
#include "security/secure_audit.h"
#include "security/secure_netsec.h"
#include "settings/analyzer_core_settings.h"
#include "settings/config.h"
#include "statsd/statsd_emitter.h"
#include "tavrix.pb.h"
#include "threads/trovi_thread_manager.h"
#include "timing/flush_log_pacing.h"
#include "tracing/tracer_emitter.h"
#include "transactions/trovi_transaction_table.h"
#include "utils/trovi_host.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

type_config<uint32_t> c_top_file_devices_per_host(0, "Number of file devices to report per host",
                                                  "top_file_devices", "per_host", "");

namespace
{
log_sink s_log(__FILE__, "");

type_config<bool> c_swarm_enabled(true, "set to enable swarm", "swarm_enabled", "", "");
type_config<bool> c_host_non_resource_metrics(true,
                                              "Emit metrics not related to resources for the host",
                                              "metrics", "host_non_resource_metrics_enabled", "");
type_config<std::string> c_host_custom_name("", "", "ui", "customname", "");
type_config<bool> c_host_hidden(false, "", "ui", "is_hidden", "");
type_config<std::string> c_hidden_processes("", "", "ui", "hidden_processes", "");
type_config<uint32_t> c_top_files_per_host(10, "Number of files to report per host", "top_files",
                                           "per_host", "");
const type_config_ptr<double> c_max_drops_buffer_rate =
    type_config_builder<double>(
        0.10000000149011612,
        "Max percentage of dropped events (because of full ring buffer) over the total number "
        "of processed events. Upon reaching this limit, the pelvo baseliner is disabled.",
        "pelvobaseline", "max_drops_buffer_rate_percentage", "")
        .alternate_key("pelvobasline", "max_drops_buffer_rate_percentage", "")
        .build();

constexpr uint32_t c_tid_collisions_listed = 16;
constexpr uint32_t c_tid_collisions_fatal = 64;
constexpr uint32_t c_max_sched_threads = 1000;
constexpr uint32_t c_host_external_io_cap = 2147483647;
constexpr uint32_t c_host_protocols_top = 15;

// The last aligned time queued, shared by the process's analyzers.
uint64_t s_last_queued_ts = 0;
bool s_last_queued_ts_set = false;
bool s_docker_missing_logged = false;

uint64_t wall_clock_ns()
{
	return tvagent::get_agent_platform()->realtime_ns();
}

bool is_forced(analyzer_emitter::flush_flags flags)
{
	return (flags & ~2) == analyzer_emitter::FLUSH_FORCED;
}

// Removes a main thread. The inspector would hand every descriptor of the
// leaving process to the listener, first copying each record the process
// still shares with a fork, though the listener has something to do only
// for those with a transaction or connection to close: here those alone
// are taken for a change and handed, in the table's order, and the removal
// itself goes without the listener, which then walks nothing. closing is
// the caller's room for their numbers, kept from one process to the next.
void remove_process(trovi &inspector, const trovi_fd_listener *own_listener, int64_t tid,
                    std::vector<int64_t> &closing)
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
		erase_fd_params params = {false, fd, process, table->writable(fd),
		                          inspector.m_last_event_ts};
		parser->erase_fd(&params);
	}
	parser->set_fd_listener(nullptr);
	inspector.remove_thread(tid, false);
	parser->set_fd_listener(listener);
}
} // namespace

type_config<bool> c_protocols_enabled(true, "", "protocols", "", "");

void trovi_analyzer::flush(trovi_evt *evt, uint64_t ts, bool is_eof,
                           analyzer_emitter::flush_flags flushflags)
{
	const uint64_t now = wall_clock_ns();
	tracer_emitter span("analyzer_flush", m_flush_pacing->span_timeout(now));

	if(m_initialized && flushflags != analyzer_emitter::FLUSH_FORCED_NO_EMIT)
	{
		calculate_analyzer_cpu_usage();
	}
	m_cputime_analyzer->begin_flush();
	const uint64_t flush_start = wall_clock_ns();
	if(!m_initialized || flushflags == analyzer_emitter::FLUSH_NONE)
	{
		return;
	}

	using metric_log = user_configured_limits::log_flags<metric_limits>;
	metric_log::m_log.store(user_configured_limits::_log_targets(
	    metric_log::m_enable_log.load(), metric_log::m_last, metric_log::m_running,
	    user_configured_limits::LOG_INTERVAL_SECONDS,
	    user_configured_limits::LOG_DURATION_SECONDS));

	const uint64_t d = get_sample_duration();
	for(uint32_t passes = 0;; ++passes)
	{
		if(is_forced(flushflags) ? passes != 0 : ts < m_next_flush_time_ns)
		{
			break;
		}
		if(m_next_flush_time_ns == 0)
		{
			m_prev_flush_time_ns = ts - ts % d;
			m_next_flush_time_ns = m_prev_flush_time_ns + d;
			continue;
		}
		emit_interval(evt, ts, d, is_eof, flushflags, span);
	}

	flush_after_loop(evt, ts, flushflags);

	m_prev_flush_duration_ns = wall_clock_ns() - flush_start;
	m_cputime_analyzer->end_flush();
	m_prev_flush_cpu_pct = m_cputime_analyzer->calc_flush_percent();

	const bool no_emit = flushflags == analyzer_emitter::FLUSH_FORCED_NO_EMIT;
	if(c_autodrop_enabled.get_value() && !no_emit)
	{
		adjust_sampling_ratio();
	}
	if(m_baseliner->is_baseline_runtime_enabled() &&
	   m_baseliner->is_drops_buffer_rate_critical(
	       static_cast<float>(c_max_drops_buffer_rate->get_value())))
	{
		s_log.log(
		    Poco::Message::PRIO_WARNING, __LINE__,
		    "disabling secure_profiling (baselining) because of critical drops buffer "
		    "rate.");
		m_baseliner->disable_baseline_calculation();
		m_baseliner->clear_tables();
		m_baseliner_disable_time = wall_clock_ns();
	}
	if(span.stop() > m_flush_pacing->m_flush_tracer_timeout_ns)
	{
		rearm_tracer_logging();
	}
}

void trovi_analyzer::emit_interval(trovi_evt *evt, uint64_t ts, uint64_t d, bool is_eof,
                                   analyzer_emitter::flush_flags flushflags,
                                   const tracer_emitter &span)
{
	const bool no_emit = flushflags == analyzer_emitter::FLUSH_FORCED_NO_EMIT;
	const bool capture_file = m_inspector->m_mode == MORV_MODE_CAPTURE;

	open_interval(evt, ts, d, is_eof, flushflags, span);
	if(!no_emit && !capture_file)
	{
		poll_helpers(ts, span);
	}

	emit_processes(evt, d, is_eof, flushflags, span, ts);
	if(!no_emit)
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "IPv4 table size:%ld",
		          static_cast<long>(
		              m_connections->get_connection_manager()->m_connections.size()));
	}
	{
		tracer_emitter processes_span("flush_processes", span);
		flush_processes();
	}

	emit_host_identity(flushflags);
	log_top_calls(flushflags);
	emit_host_resources(flushflags);

	if(feature_manager::instance().get_enabled(COMMAND_LINE_CAPTURE))
	{
		m_commands->emit_executed_commands(m_metrics, nullptr,
		                                   &m_commands->m_executed_commands[""]);
	}
	{
		tracer_emitter k8s_span("emit_k8s", span);
		if(!m_configuration->get_go_k8s_user_events())
		{
			emit_k8s();
		}
		emit_k8s_user_events(ts);
	}
	{
		tracer_emitter mesos_span("emit_mesos", span);
		emit_mesos();
	}
	emit_runtime_events(span);
	{
		tracer_emitter misc_span("misc_emit", span);
		emit_misc(flushflags);
	}

	m_delay_calculator->compute_host_container_delays(m_host_transaction_counters.get(),
	                                                  &m_client_tr_lists, &m_server_tr_lists,
	                                                  m_host_transaction_delays.get());
	if(c_host_non_resource_metrics.get_value())
	{
		emit_host_transactions(flushflags);
	}

	emit_security(evt, ts, is_eof, no_emit, span);
	feature_manager::instance().to_protobuf(*m_metrics->mutable_features());

	emit_internal_metrics();

	if(!no_emit)
	{
		flush_done_handler(evt);
	}
	m_statsd_emitter->clear();
	m_host_metrics.clear();
	m_host_req_metrics->clear();
}

void trovi_analyzer::open_interval(trovi_evt *evt, uint64_t ts, uint64_t d, bool is_eof,
                                   analyzer_emitter::flush_flags flushflags,
                                   const tracer_emitter &span)
{
	const bool no_emit = flushflags == analyzer_emitter::FLUSH_FORCED_NO_EMIT;
	const bool capture_file = m_inspector->m_mode == MORV_MODE_CAPTURE;

	m_prev_flush_time_ns = ts - ts % d;
	m_next_flush_time_ns = m_prev_flush_time_ns + d;

	if(m_inspector->m_mode == MORV_MODE_NODRIVER)
	{
		tracer_emitter proclist_span("refresh_proclist", span);
		m_proclist_runner.run(
		    [this]()
		    {
			    s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Refreshing proclist");
			    morv_refresh_proc_table(m_inspector->m_capture);
		    },
		    m_prev_flush_time_ns);
	}

	if(!no_emit)
	{
		m_proc_stats->refresh(*m_procfs_parser, wall_clock_ns(), capture_file, span);
	}

	if(get_thread_count() < c_max_sched_threads)
	{
		m_sched_analyzer2->flush(evt, m_prev_flush_time_ns, is_eof, flushflags);
	}

	delete m_metrics;
	m_metrics = new tavrixproto::metrics();
}

void trovi_analyzer::poll_helpers(uint64_t ts, const tracer_emitter &span)
{
	if(feature_manager::instance().get_enabled(CORVELL) && c_swarm_enabled.get_value())
	{
		m_swarm_poll->poll_swarm_state(span);
	}
	if(m_promreap != nullptr)
	{
		m_promreap->next(ts);
	}
	if(m_promreap_manager != nullptr && m_promreap_manager->m_scrape_mgr != nullptr)
	{
		m_promreap_manager->m_scrape_mgr->next(ts);
	}
	tracer_emitter statsd_span("get_statsd", span);
	inject_cached_agent_statsd_metrics();
	m_statsd_emitter->fetch_metrics(m_prev_flush_time_ns);
	m_fs_usage->receive();
}

void trovi_analyzer::emit_security(trovi_evt *evt, uint64_t ts, bool is_eof, bool no_emit,
                                   const tracer_emitter &span)
{
	if(m_secure_audit != nullptr && m_consumer_ready.load() && !no_emit)
	{
		const uint64_t start = wall_clock_ns();
		m_secure_audit->emit_commands_audit(&m_commands->m_executed_commands);
		set_internal_counter("tvagent.secure_audit.emit.ms",
		                     static_cast<int64_t>((wall_clock_ns() - start) / 1000000));
		m_secure_audit->flush(ts);
	}
	if(m_secure_netsec != nullptr && !no_emit)
	{
		tracer_emitter netsec_span("netsec", span);
		if(m_infrastructure_state != nullptr)
		{
			m_secure_netsec->set_cluster_id(
			    m_infrastructure_state->get_k8s_cluster_id());
			m_secure_netsec->set_cluster_name(
			    m_infrastructure_state->get_k8s_cluster_name());
		}
		m_secure_netsec->flush(ts);
	}
	if(feature_manager::instance().get_enabled(BASELINER))
	{
		emit_baseline(evt, is_eof, span);
	}
}

void trovi_analyzer::emit_internal_metrics()
{
	if(m_internal_metrics != nullptr)
	{
		morv_stats stats{};
		m_inspector->get_capture_stats(&stats);
		trovi_thread_manager &threads = *m_inspector->m_thread_manager;
		m_internal_metrics->emit(
		    m_metrics->mutable_protos()->mutable_statsd(), stats, m_prev_flush_cpu_pct,
		    m_sampling_ratio, m_prev_flush_duration_ns, threads.m_n_proc_lookups,
		    threads.m_n_main_thread_lookups, m_inspector->max_buf_used(),
		    static_cast<int64_t>(m_my_cpuload + 0.5),
		    m_infrastructure_state != nullptr && m_infrastructure_state->corvell_ready());
	}
}

void trovi_analyzer::emit_host_identity(analyzer_emitter::flush_flags)
{
	for(const auto &iface : *m_inspector->get_ifaddr_list()->get_ipv4_list())
	{
		auto *entry = m_metrics->add_ipv4_network_interfaces();
		entry->set_name(iface.m_name);
		entry->set_addr(ntohl(iface.m_addr));
		entry->set_netmask(ntohl(iface.m_netmask));
	}

	const uint32_t num_cpus = get_num_cpus();
	m_metrics->set_machine_id(m_configuration->get_machine_id());
	m_metrics->set_customer_id(m_configuration->get_customer_id());
	m_metrics->set_timestamp_ns(m_prev_flush_time_ns);
	m_metrics->set_sampling_ratio(static_cast<uint32_t>(m_sampling_ratio));
	tavrixproto::host *host = m_metrics->mutable_hostinfo();
	host->set_hostname(trovi_gethostname());
	host->set_num_cpus(num_cpus);
	host->set_physical_memory_size_bytes(m_machine_info->memory_size_bytes);
	if(m_container_start_count != nullptr)
	{
		const uint32_t n = m_container_start_count->get_host_container_counts();
		host->set_container_start_count(
		    n > m_last_container_count ? n - m_last_container_count : 0);
		m_last_container_count = n;
	}
	m_metrics->set_host_custom_name(c_host_custom_name.get_value());
	m_metrics->set_host_tags(get_host_tags_with_cluster());
	m_metrics->set_is_host_hidden(c_host_hidden.get_value());
	m_metrics->set_hidden_processes(c_hidden_processes.get_value());
	m_metrics->set_version(m_configuration->get_version());
	if(m_aws_metadata_refresher != nullptr)
	{
		const std::string instance_id = m_aws_metadata_refresher->get_instance_id();
		if(!instance_id.empty())
		{
			m_metrics->set_instance_id(instance_id);
		}
	}
}

void trovi_analyzer::emit_host_resources(analyzer_emitter::flush_flags flushflags)
{
	const bool no_emit = flushflags == analyzer_emitter::FLUSH_FORCED_NO_EMIT;
	tavrixproto::host *host = m_metrics->mutable_hostinfo();
	const trovi_proc_stat &stat = m_proc_stats->m_proc_stat;
	auto at = [](const std::vector<double> &values, size_t i)
	{ return i < values.size() ? values[i] : 0; };
	for(size_t i = 0; i < stat.m_loads.size(); ++i)
	{
		if(!no_emit)
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "CPU[%zu]: us=%f, sy=%f, ni=%f, id=%f, wa=%f, hi=%f, si=%f, "
			          "st=%f, ld=%f",
			          i, at(stat.m_user, i), at(stat.m_system, i), at(stat.m_nice, i),
			          at(stat.m_idle, i), at(stat.m_iowait, i), at(stat.m_irq, i),
			          at(stat.m_softirq, i), at(stat.m_steal, i), stat.m_loads[i]);
		}
		host->add_cpu_loads(static_cast<uint32_t>(stat.m_loads[i] * 100));
		host->add_cpu_steal(static_cast<uint32_t>(at(stat.m_steal, i) * 100));
		host->add_cpu_idle(static_cast<uint32_t>(at(stat.m_idle, i) * 100));
		host->add_user_cpu(static_cast<uint32_t>(at(stat.m_user, i) * 100));
		host->add_nice_cpu(static_cast<uint32_t>(at(stat.m_nice, i) * 100));
		host->add_system_cpu(static_cast<uint32_t>(at(stat.m_system, i) * 100));
		host->add_iowait_cpu(static_cast<uint32_t>(at(stat.m_iowait, i) * 100));
	}
	host->set_uptime(stat.m_uptime);

	if(m_inspector->m_mode != MORV_MODE_CAPTURE)
	{
		double loads[3];
		if(tvagent::get_agent_platform()->getloadavg(loads, 3) == 3)
		{
			host->set_system_load_1(static_cast<uint32_t>(loads[0] * 100));
			host->set_system_load_5(static_cast<uint32_t>(loads[1] * 100));
			host->set_system_load_15(static_cast<uint32_t>(loads[2] * 100));
		}
		else
		{
			s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
			          "Could not obtain load averages");
		}
		int64_t used, free, avail, swap_used, swap_total, swap_avail;
		m_procfs_parser->get_global_mem_usage_kb(&used, &free, &avail, &swap_used,
		                                         &swap_total, &swap_avail);
		m_host_metrics.m_res_memory_used_kb = used;
		m_host_metrics.m_res_memory_free_kb = free;
		m_host_metrics.m_res_memory_avail_kb = avail;
		m_host_metrics.m_swap_memory_used_kb = swap_used;
		m_host_metrics.m_swap_memory_total_kb = swap_total;
		m_host_metrics.m_swap_memory_avail_kb = swap_avail;
	}

	if(c_protocols_enabled.get_value() && m_host_metrics.m_protostate != nullptr)
	{
		trovi_protostate_marker marker;
		marker.add(m_host_metrics.m_protostate.get());
		marker.mark_top(c_host_protocols_top);
		m_host_metrics.m_protostate->to_protobuf(m_metrics->mutable_protos(),
		                                         static_cast<uint32_t>(m_sampling_ratio),
		                                         c_host_protocols_top);
	}

	auto *rc = host->mutable_resource_counters();
	rc->set_capacity_score(saturate_u32(m_host_metrics.get_capacity_score() * 100));
	rc->set_stolen_capacity_score(saturate_u32(m_host_metrics.get_stolen_score() * 100));
	rc->set_connection_queue_usage_pct(m_host_metrics.m_connection_queue_usage_pct);
	rc->set_resident_memory_usage_kb(m_host_metrics.m_res_memory_used_kb);
	rc->set_swap_memory_usage_kb(m_host_metrics.m_swap_memory_used_kb);
	rc->set_swap_memory_total_kb(m_host_metrics.m_swap_memory_total_kb);
	rc->set_swap_memory_available_kb(m_host_metrics.m_swap_memory_avail_kb);
	rc->set_major_pagefaults(m_host_metrics.m_pfmajor);
	rc->set_minor_pagefaults(m_host_metrics.m_pfminor);
	m_host_metrics.m_syscall_errors.to_protobuf(host->mutable_syscall_errors(),
	                                            static_cast<uint32_t>(m_sampling_ratio));
	if(m_inspector->m_mode != MORV_MODE_NODRIVER)
	{
		rc->set_fd_count(m_host_metrics.m_fd_count);
		rc->set_fd_usage_pct(m_host_metrics.m_fd_usage_pct);
	}
	host->set_memory_bytes_available_kb(m_host_metrics.m_res_memory_avail_kb);
	rc->set_count_processes(m_host_metrics.m_n_processes);
	rc->set_proc_start_count(m_host_metrics.m_proc_start_count);
	rc->set_threads_count(m_host_metrics.m_n_threads);

	m_fs_usage->emit_host_mounts(*m_metrics, m_inspector->m_mode == MORV_MODE_CAPTURE);
	rc->set_syscall_count(m_host_metrics.m_syscall_count.m_tot_calls);
}

void trovi_analyzer::log_top_calls(analyzer_emitter::flush_flags flushflags)
{
	const trovi_syscall_counters &calls = m_host_metrics.m_syscall_count;
	std::string line = "Top calls";
	if(flushflags == analyzer_emitter::FLUSH_FORCED_NO_EMIT)
	{
		line += " while sampling";
	}
	line += " (" + std::to_string(calls.m_tot_calls) + " total)";
	const std::map<uint64_t, uint16_t> top = calls.top_calls(5);
	const trovi_evttables *tables = trovi::get_event_info_tables();
	for(auto it = top.rbegin(); it != top.rend(); ++it)
	{
		line += ", " + std::string(tables->m_event_info[it->second].name) + "(" +
		        std::to_string(it->second) + "):" + std::to_string(it->first);
	}
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, line);
}

void trovi_analyzer::emit_runtime_events(const tracer_emitter &span)
{
	m_docker_socket_exists = access(docker::get_socket_file().c_str(), F_OK) == 0;
	// The event sources run without a configured filter too: the container
	// table follows their renames and destroys.
	if(m_docker_socket_exists)
	{
		tracer_emitter docker_span("emit_docker", span);
		m_user_events->emit_docker_events();
	}
	else if(!s_docker_missing_logged)
	{
		s_docker_missing_logged = true;
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "Docker service not running, events will not be available.");
	}
	{
		tracer_emitter containerd_span("emit_containerd", span);
		emit_containerd_events();
	}
}

void trovi_analyzer::emit_misc(analyzer_emitter::flush_flags flushflags)
{
	if(m_fd_listener != nullptr)
	{
		// The host maps start empty at every interval, written or not.
		if(feature_manager::instance().get_enabled(FILE_BREAKDOWN))
		{
			m_fd_listener->m_files_stat.emit(
			    m_metrics, static_cast<int32_t>(c_top_files_per_host.get_value()));
			m_fd_listener->m_devs_stat.emit(
			    m_metrics, m_fs_usage->m_device_names,
			    static_cast<int32_t>(c_top_file_devices_per_host.get_value()));
		}
		m_fd_listener->m_files_stat.clear();
		m_fd_listener->m_devs_stat.clear();
	}
	tavrixproto::host *host = m_metrics->mutable_hostinfo();
	auto *rc = host->mutable_resource_counters();
	m_statsd_emitter->emit(host, m_metrics->mutable_protos()->mutable_statsd());
	host->mutable_metric_limit_status()->set_statsd_over_limit(
	    m_statsd_emitter->metrics_over_max_limit());

	auto host_counts = [](metric_counts &counts, uint32_t &sent, uint32_t &total)
	{
		sent = total = 0;
		auto it = counts.find("");
		if(it != counts.end())
		{
			sent = std::get<0>(it->second);
			total = std::get<1>(it->second);
		}
		counts.clear();
	};
	uint32_t sent, total;
	host_counts(m_jmx->m_jmx_counts, sent, total);
	rc->set_jmx_sent(sent);
	rc->set_jmx_total(total);
	if(m_jmx->m_jmx_proxy != nullptr)
	{
		host->mutable_metric_limit_status()->set_jmx_over_limit(
		    m_jmx->m_jmx_proxy->metrics_over_max_limit());
		m_jmx->m_jmx_proxy->clear_stats();
	}
	host_counts(m_metric_targets->m_app_check_counts, sent, total);
	rc->set_app_checks_sent(sent);
	rc->set_app_checks_total(total);
	if(m_app_checks_proxy != nullptr)
	{
		host->mutable_metric_limit_status()->set_appchecks_over_limit(
		    m_app_checks_proxy->metrics_over_max_limit());
		m_app_checks_proxy->clear_stats();
	}
	const bool prometheus_counters = m_metric_targets->prometheus_counters_due();
	host_counts(m_metric_targets->m_prometheus_counts, sent, total);
	if(prometheus_counters)
	{
		rc->set_prometheus_sent(sent);
		rc->set_prometheus_total(total);
	}
	if(m_promreap != nullptr)
	{
		m_promreap->stats().periodic_log_summary();
	}
	if(m_promreap_manager != nullptr && m_promreap_manager->m_prom_stats != nullptr)
	{
		host->mutable_metric_limit_status()->set_prometheus_over_limit(
		    m_promreap_manager->m_prom_stats->metrics_over_max_limit());
		m_promreap_manager->m_prom_stats->log_summary();
	}

	m_grivet_scripts.emit_grivet_metrics();
	if(flushflags != analyzer_emitter::FLUSH_FORCED_NO_EMIT)
	{
		emit_user_events();
	}
	emit_percentiles_config();
}

void trovi_analyzer::emit_host_transactions(analyzer_emitter::flush_flags flushflags)
{
	tavrixproto::host *host = m_metrics->mutable_hostinfo();
	const uint32_t ratio = static_cast<uint32_t>(m_sampling_ratio);
	m_host_transaction_counters->to_protobuf(host->mutable_transaction_counters(),
	                                         host->mutable_max_transaction_counters(), ratio);
	if(m_host_transaction_delays->m_local_processing_ns != -1)
	{
		host->set_transaction_processing_delay(
		    m_host_transaction_delays->m_local_processing_ns * ratio);
		host->set_next_tiers_delay(m_host_transaction_delays->m_client_total_ns * ratio);
	}
	m_host_metrics.m_metrics.to_protobuf(host->mutable_tcounters(), ratio);
	m_host_req_metrics->to_reqprotobuf(host->mutable_reqcounters(), ratio);
	m_io_net->to_protobuf(host->mutable_external_io_net(), 1, ratio);
	if(flushflags != analyzer_emitter::FLUSH_FORCED_NO_EMIT)
	{
		const std::pair<uint32_t, uint32_t> bytes =
		    m_procfs_parser->read_network_interfaces_stats();
		if(bytes.first != 0 || bytes.second != 0)
		{
			auto *io = host->mutable_external_io_net();
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Patching host external networking, from (%u, %u) to (%u, %u)",
			          io->bytes_in(), io->bytes_out(), bytes.first, bytes.second);
			io->set_bytes_in(std::min(bytes.first, c_host_external_io_cap));
			io->set_bytes_out(std::min(bytes.second, c_host_external_io_cap));
		}
	}
	host->mutable_external_io_net()->set_time_ns_out(0);
	if(flushflags == analyzer_emitter::FLUSH_FORCED_NO_EMIT)
	{
		return;
	}

	const trovi_counters &metrics = m_host_metrics.m_metrics;
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "trovi cpu: %lf", m_my_cpuload);
	s_log.log(
	    Poco::Message::PRIO_DEBUG, __LINE__,
	    "host times: %.2lf%% file:%.2lf%%(in:%ub/%u out:%ub/%u) net:%.2lf%% other:%.2lf%%",
	    metrics.get_processing_percentage() * 100, metrics.get_file_percentage() * 100,
	    metrics.m_io_file.m_bytes_in, metrics.m_io_file.m_count_in,
	    metrics.m_io_file.m_bytes_out, metrics.m_io_file.m_count_out,
	    metrics.get_net_percentage() * 100, metrics.get_other_percentage() * 100);
	const trovi_counter_time_bidirectional *transactions =
	    m_host_transaction_counters->get_counter();
	if(transactions->m_count_in + transactions->m_count_out == 0)
	{
		return;
	}
	const double duration = static_cast<double>(get_sample_duration());
	const trovi_delays_info &delays = *m_host_transaction_delays;
	const bool has_delays = delays.m_local_processing_ns != -1;
	const auto per_sample = [duration, has_delays](double ns)
	{ return has_delays ? ns / duration : -1.0; };
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, " host h:%.2f(s:%.2f)",
	          m_host_metrics.get_capacity_score(), m_host_metrics.get_stolen_score());
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
	          "  trans)in:%lu out:%lu tin:%lf tout:%lf gin:%lf gout:%lf gloc:%lf",
	          static_cast<unsigned long>(transactions->m_count_in * m_sampling_ratio),
	          static_cast<unsigned long>(transactions->m_count_out * m_sampling_ratio),
	          static_cast<double>(transactions->m_time_ns_in) / duration,
	          static_cast<double>(transactions->m_time_ns_out) / duration,
	          per_sample(static_cast<double>(delays.m_server_total_ns)),
	          per_sample(static_cast<double>(delays.m_client_total_ns)),
	          per_sample(static_cast<double>(delays.m_local_processing_ns)));
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
	          "host transaction times: proc:%.2lf%% file:%.2lf%% net:%.2lf%% other:%.2lf%%",
	          m_host_req_metrics->get_processing_percentage() * 100,
	          m_host_req_metrics->get_file_percentage() * 100,
	          m_host_req_metrics->get_net_percentage() * 100,
	          m_host_req_metrics->get_other_percentage() * 100);
}

void trovi_analyzer::flush_after_loop(trovi_evt *evt, uint64_t ts,
                                      analyzer_emitter::flush_flags flushflags)
{
	const bool no_emit = flushflags == analyzer_emitter::FLUSH_FORCED_NO_EMIT;
	if(!no_emit)
	{
		s_log.log(
		    Poco::Message::PRIO_DEBUG, __LINE__, "# Client Transactions:%ld",
		    static_cast<long>(m_trans_table->m_n_client_transactions * m_sampling_ratio));
		s_log.log(
		    Poco::Message::PRIO_DEBUG, __LINE__, "# Server Transactions:%ld",
		    static_cast<long>(m_trans_table->m_n_server_transactions * m_sampling_ratio));
	}
	m_trans_table->m_n_client_transactions = 0;
	m_trans_table->m_n_server_transactions = 0;

	m_host_transaction_counters->clear();
	m_host_server_transactions_time_ns = 0;
	for(auto &list : m_client_tr_lists)
	{
		list.clear();
	}
	for(auto &list : m_server_tr_lists)
	{
		list.clear();
	}

	trovi_thread_manager &threads = *m_inspector->m_thread_manager;
	if(threads.m_n_main_thread_lookups > 0)
	{
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "Looked up %d main thread(s) in /proc", threads.m_n_main_thread_lookups);
	}
	if(threads.m_n_proc_lookups > 0)
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "Looked up %d thread(s) in /proc (total time %lu ns)",
		          threads.m_n_proc_lookups,
		          static_cast<unsigned long>(threads.m_n_proc_lookups_duration_ns));
	}
	threads.m_n_proc_lookups = 0;
	threads.m_n_main_thread_lookups = 0;
	threads.m_n_proc_lookups_duration_ns = 0;

	m_io_net->clear();
	if(!no_emit)
	{
		m_commands->m_executed_commands.clear();
	}
	if((m_prev_flush_time_ns / 1000000000ULL) % m_jmx->m_jmx_sampling == 0)
	{
		m_jmx->m_jmx_metrics.clear();
	}

	report_tid_collisions();

	m_connections->remove_expired_connections(ts);
	m_inspector->remove_inactive_threads();
	m_inspector->m_container_manager.remove_inactive_containers();

	if(m_audit_tap != nullptr && m_consumer_ready.load())
	{
		if(m_emit_audit_tap_envs)
		{
			m_audit_tap->emit_pending_envs(m_inspector);
		}
		const tap::AuditLog *batch = m_audit_tap->get_events();
		if(batch != nullptr)
		{
			m_audit_tap_handler->audit_tap_data_ready(ts, batch);
		}
		m_audit_tap->clear();
	}

	if(evt != nullptr)
	{
		if(!no_emit)
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "----- %lu",
			          static_cast<unsigned long>(evt->m_evtnum - m_prev_flush_evtnum));
		}
		m_prev_flush_evtnum = evt->m_evtnum;
		evt->get_thread_info(false);
	}
}

void trovi_analyzer::report_tid_collisions()
{
	std::vector<int64_t> &collisions = m_inspector->m_clone_collision_tids;
	if(collisions.empty())
	{
		return;
	}
	std::string listed;
	for(size_t i = 0; i < collisions.size() && i < c_tid_collisions_listed; ++i)
	{
		listed += std::to_string(static_cast<unsigned long>(collisions[i])) + " ";
	}
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, "%d TID collisions (%s)",
	          static_cast<int>(collisions.size()), listed.c_str());
	if(collisions.size() >= c_tid_collisions_fatal)
	{
		m_terminate = true;
	}
	collisions.clear();
}

void trovi_analyzer::flush_done_handler(const trovi_evt *evt)
{
	uint64_t events = 0;
	if(evt != nullptr)
	{
		events = evt->m_evtnum - m_prev_flush_evtnum;
		m_prev_flush_evtnum = evt->m_evtnum;
	}
	const uint64_t interval = c_flush_interval->get_value();
	const uint64_t ts_aligned = interval == 0
	                                ? m_prev_flush_time_ns
	                                : m_prev_flush_time_ns - m_prev_flush_time_ns % interval;

	morv_stats stats{};
	m_inspector->get_capture_stats(&stats);
	const uint64_t drops = stats.n_drops - m_prev_flush_drops;
	m_prev_flush_drops = stats.n_drops;

	if(evt != nullptr)
	{
		if(s_last_queued_ts_set && s_last_queued_ts == ts_aligned)
		{
			return;
		}
		s_last_queued_ts = ts_aligned;
		s_last_queued_ts_set = true;
	}

	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
	          "ts=%lu, ne=%lu, de=%lu, c=%.2lf, fp=%.2lf, sr=%lu, st=%lu, fl=%lu",
	          static_cast<unsigned long>(ts_aligned / 1000000000ULL),
	          static_cast<unsigned long>(events), static_cast<unsigned long>(drops),
	          m_my_cpuload, m_prev_flush_cpu_pct, static_cast<unsigned long>(m_sampling_ratio),
	          static_cast<unsigned long>(stats.n_tids_suppressed),
	          static_cast<unsigned long>(m_prev_flush_duration_ns / 1000000));

	auto message = std::make_shared<flush_data_message>(
	    ts_aligned, &m_consumer_ready, std::shared_ptr<tavrixproto::metrics>(m_metrics), events,
	    drops, m_my_cpuload, static_cast<uint32_t>(m_sampling_ratio), stats.n_tids_suppressed);
	m_metrics = nullptr;
	if(m_flush_queue == nullptr || !m_flush_queue->put(message, flush_queue::DEFAULT_PRIORITY))
	{
		// A full queue loses the sample; say so, but not every interval.
		m_refused_put_runner.run(
		    [ts_aligned]()
		    {
			    s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
			              "flush queue full, sample of %lu dropped",
			              static_cast<unsigned long>(ts_aligned / 1000000000ULL));
		    },
		    wall_clock_ns());
	}
}

void trovi_analyzer::flush_processes()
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
	for(const int64_t tid : main_threads)
	{
		remove_process(*m_inspector, m_fd_listener.get(), tid, closing);
	}
	m_threads_to_remove.clear();
}
