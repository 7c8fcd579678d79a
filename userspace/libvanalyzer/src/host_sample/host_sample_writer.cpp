// The host's fields of the sample, written step by step inside the flush.
#include "host_sample/host_sample_writer.h"

#include "container_events/user_event_sources.h"
#include "containers/container_start_count.h"
#include "counters/trovi_counter_time_bytes.h"
#include "counters/trovi_counters.h"
#include "counters/trovi_transaction_counters.h"
#include "discovery/prom_stats.h"
#include "discovery/promreap_manager.h"
#include "fd_listener/trovi_analyzer_fd_listener.h"
#include "features/feature_manager.h"
#include "grivets/grivet_scripts.h"
#include "infrastructure_state/infrastructure_state.h"
#include "inspector/trovi.h"
#include "inspector/trovi_library_objects.h"
#include "internal_metrics/internal_metrics.h"
#include "jmx/jmx_proxy.h"
#include "jmx/jmx_state.h"
#include "logging/log_sink.h"
#include "mounted_fs/mounted_fs_usage.h"
#include "net/trovi_network_interfaces.h"
#include "orchestrators/k8s_state_export.h"
#include "platform/agent_platform.h"
#include "process_emitter/app_checks_proxy_interface.h"
#include "process_emitter/custom_metric_targets.h"
#include "procfs/proc_stat_figures.h"
#include "procfs/procfs_parser.h"
#include "promreap.h"
#include "protocols/trovi_protostate.h"
#include "protocols/trovi_protostate_marker.h"
#include "records/host_interval_records.h"
#include "records/host_metrics.h"
#include "records/saturate_u32.h"
#include "records/trovi_delays_info.h"
#include "savefile/morv_machine_info.h"
#include "security/aws_metadata_refresher.h"
#include "settings/analyzer_core_settings.h"
#include "settings/config.h"
#include "statsd/statsd_emitter.h"
#include "tavrix.pb.h"
#include "threads/trovi_thread_manager.h"
#include "utils/trovi_host.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace
{
log_sink s_log(__FILE__, "");

type_config<std::string> c_host_custom_name("", "", "ui", "customname", "");
type_config<bool> c_host_hidden(false, "", "ui", "is_hidden", "");
type_config<std::string> c_hidden_processes("", "", "ui", "hidden_processes", "");
type_config<uint32_t> c_top_files_per_host(10, "Number of files to report per host", "top_files",
                                           "per_host", "");

constexpr uint32_t c_tid_collisions_listed = 16;
constexpr uint32_t c_tid_collisions_fatal = 64;
constexpr uint32_t c_host_external_io_cap = 2147483647;
constexpr uint32_t c_host_protocols_top = 15;
} // namespace

void host_sample_writer::emit_host_identity(analyzer_emitter::flush_flags, uint32_t num_cpus)
{
	for(const auto &iface : *m_inspector->get_ifaddr_list()->get_ipv4_list())
	{
		auto *entry = m_metrics->add_ipv4_network_interfaces();
		entry->set_name(iface.m_name);
		entry->set_addr(ntohl(iface.m_addr));
		entry->set_netmask(ntohl(iface.m_netmask));
	}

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
	m_metrics->set_host_tags(m_k8s_export->get_host_tags_with_cluster());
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

void host_sample_writer::log_top_calls(analyzer_emitter::flush_flags flushflags)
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

void host_sample_writer::emit_host_resources(analyzer_emitter::flush_flags flushflags)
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

void host_sample_writer::emit_misc(analyzer_emitter::flush_flags flushflags)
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
		m_user_events->emit_user_events();
	}
	emit_percentiles_config();
}

void host_sample_writer::emit_host_transactions(analyzer_emitter::flush_flags flushflags,
                                                uint64_t sample_duration)
{
	tavrixproto::host *host = m_metrics->mutable_hostinfo();
	const uint32_t ratio = static_cast<uint32_t>(m_sampling_ratio);
	m_host_records.m_host_transaction_counters.to_protobuf(
	    host->mutable_transaction_counters(), host->mutable_max_transaction_counters(), ratio);
	if(m_host_records.m_host_transaction_delays.m_local_processing_ns != -1)
	{
		host->set_transaction_processing_delay(
		    m_host_records.m_host_transaction_delays.m_local_processing_ns * ratio);
		host->set_next_tiers_delay(
		    m_host_records.m_host_transaction_delays.m_client_total_ns * ratio);
	}
	m_host_metrics.m_metrics.to_protobuf(host->mutable_tcounters(), ratio);
	m_host_records.m_host_req_metrics.to_reqprotobuf(host->mutable_reqcounters(), ratio);
	m_host_records.m_io_net.to_protobuf(host->mutable_external_io_net(), 1, ratio);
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
	    m_host_records.m_host_transaction_counters.get_counter();
	if(transactions->m_count_in + transactions->m_count_out == 0)
	{
		return;
	}
	const double duration = static_cast<double>(sample_duration);
	const trovi_delays_info &delays = m_host_records.m_host_transaction_delays;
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
	          m_host_records.m_host_req_metrics.get_processing_percentage() * 100,
	          m_host_records.m_host_req_metrics.get_file_percentage() * 100,
	          m_host_records.m_host_req_metrics.get_net_percentage() * 100,
	          m_host_records.m_host_req_metrics.get_other_percentage() * 100);
}

void host_sample_writer::emit_internal_metrics()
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

void host_sample_writer::report_tid_collisions()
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

void host_sample_writer::emit_percentiles_config()
{
	for(double percentile : m_configuration->get_percentiles())
	{
		m_metrics->add_config_percentiles(static_cast<uint32_t>(std::lround(percentile)));
	}
}
