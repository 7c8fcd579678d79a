// The interval flush: closes the current interval, builds its sample from
// the analyzer's tables and its emitters, queues it, and does the
// per-interval housekeeping.
#include "analyzer/delays.h"
#include "analyzer/sched_analyzer.h"
#include "analyzer/trovi_analyzer.h"
#include "commands/executed_command_lines.h"
#include "connection_table/analyzer_connection_table.h"
#include "connections/trovi_connection_manager.h"
#include "counters/trovi_counter_time_bytes.h"
#include "counters/trovi_counters.h"
#include "counters/trovi_transaction_counters.h"
#include "features/feature_manager.h"
#include "helper_polls/helper_polls.h"
#include "host_sample/host_sample_writer.h"
#include "inspector/trovi.h"
#include "inspector/trovi_library_objects.h"
#include "jmx/jmx_state.h"
#include "limits/filter_limits.h"
#include "limits/metric_limits.h"
#include "logging/log_sink.h"
#include "platform/agent_platform.h"
#include "procfs/proc_stat_figures.h"
#include "procfs/procfs_parser.h"
#include "program_aggregation/program_aggregation.h"
#include "records/host_interval_records.h"
#include "records/sample_handover.h"
#include "records/trovi_delays_info.h"
#include "sampling/agent_cpu_figures.h"
#include "security/audit_tap_state.h"
#include "security/baseline_schedule.h"
#include "security/baseliner.h"
#include "security/security_emission.h"
#include "settings/analyzer_core_settings.h"
#include "settings/config.h"
#include "statsd/statsd_emitter.h"
#include "statsd/statsite_link.h"
#include "tavrix.pb.h"
#include "threads/trovi_thread_manager.h"
#include "timing/flush_log_pacing.h"
#include "tracing/tracer_emitter.h"
#include "transactions/trovi_transaction_table.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

type_config<uint32_t> c_top_file_devices_per_host(0, "Number of file devices to report per host",
                                                  "top_file_devices", "per_host", "");

namespace
{
log_sink s_log(__FILE__, "");

type_config<bool> c_host_non_resource_metrics(true,
                                              "Emit metrics not related to resources for the host",
                                              "metrics", "host_non_resource_metrics_enabled", "");
const type_config_ptr<double> c_max_drops_buffer_rate =
    type_config_builder<double>(
        0.10000000149011612,
        "Max percentage of dropped events (because of full ring buffer) over the total number "
        "of processed events. Upon reaching this limit, the pelvo baseliner is disabled.",
        "pelvobaseline", "max_drops_buffer_rate_percentage", "")
        .alternate_key("pelvobasline", "max_drops_buffer_rate_percentage", "")
        .build();

constexpr uint32_t c_max_sched_threads = 1000;

uint64_t wall_clock_ns()
{
	return tvagent::get_agent_platform()->realtime_ns();
}

bool is_forced(analyzer_emitter::flush_flags flags)
{
	return (flags & ~2) == analyzer_emitter::FLUSH_FORCED;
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
		m_cpu_figures->calculate_analyzer_cpu_usage();
	}
	m_cpu_figures->begin_flush();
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
			m_intake.update_intake_steps();
			continue;
		}
		emit_interval(evt, ts, d, is_eof, flushflags, span);
	}

	flush_after_loop(evt, ts, flushflags);

	m_sample_handover->m_prev_flush_duration_ns = wall_clock_ns() - flush_start;
	m_cpu_figures->end_flush();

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
		m_baseline_schedule->on_baseliner_disabled();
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
		m_helper_polls->poll_helpers(ts, span);
	}

	m_program_aggregation->emit_processes(evt, d, is_eof, flushflags, span, ts);
	if(!no_emit)
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "IPv4 table size:%ld",
		          static_cast<long>(
		              m_connections->get_connection_manager()->m_connections.size()));
	}
	{
		tracer_emitter processes_span("flush_processes", span);
		m_program_aggregation->flush_processes();
	}

	m_host_sample->emit_host_identity(flushflags, get_num_cpus());
	m_host_sample->log_top_calls(flushflags);
	m_host_sample->emit_host_resources(flushflags);

	if(feature_manager::instance().get_enabled(COMMAND_LINE_CAPTURE))
	{
		m_commands->emit_executed_commands(m_metrics, nullptr,
		                                   &m_commands->m_executed_commands[""]);
	}
	m_orchestrators.emit(ts, m_configuration->get_go_k8s_user_events(), *m_metrics, span);
	{
		tracer_emitter misc_span("misc_emit", span);
		m_host_sample->emit_misc(flushflags);
	}

	m_delay_calculator->compute_host_container_delays(
	    &m_host_records->m_host_transaction_counters, &m_host_records->m_client_tr_lists,
	    &m_host_records->m_server_tr_lists, &m_host_records->m_host_transaction_delays);
	if(c_host_non_resource_metrics.get_value())
	{
		m_host_sample->emit_host_transactions(flushflags, d);
	}

	m_security_emission->emit_security(evt, ts, is_eof, no_emit, span);
	feature_manager::instance().to_protobuf(*m_metrics->mutable_features());

	m_host_sample->emit_internal_metrics();

	if(!no_emit)
	{
		m_sample_handover->flush_done_handler(evt);
	}
	m_statsite->statsd_emitter()->clear();
	m_host_metrics.clear();
	m_host_records->m_host_req_metrics.clear();
}

void trovi_analyzer::open_interval(trovi_evt *evt, uint64_t ts, uint64_t d, bool is_eof,
                                   analyzer_emitter::flush_flags flushflags,
                                   const tracer_emitter &span)
{
	const bool no_emit = flushflags == analyzer_emitter::FLUSH_FORCED_NO_EMIT;
	const bool capture_file = m_inspector->m_mode == MORV_MODE_CAPTURE;

	m_prev_flush_time_ns = ts - ts % d;
	m_next_flush_time_ns = m_prev_flush_time_ns + d;
	m_intake.update_intake_steps();

	if(m_inspector->m_mode == MORV_MODE_NODRIVER)
	{
		m_helper_polls->refresh_proclist(span);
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

	m_host_records->m_host_transaction_counters.clear();
	m_host_records->m_host_server_transactions_time_ns = 0;
	for(auto &list : m_host_records->m_client_tr_lists)
	{
		list.clear();
	}
	for(auto &list : m_host_records->m_server_tr_lists)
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

	m_host_records->m_io_net.clear();
	if(!no_emit)
	{
		m_commands->m_executed_commands.clear();
	}
	if((m_prev_flush_time_ns / 1000000000ULL) % m_jmx->m_jmx_sampling == 0)
	{
		m_jmx->m_jmx_metrics.clear();
	}

	m_host_sample->report_tid_collisions();

	m_connections->remove_expired_connections(ts);
	m_inspector->remove_inactive_threads();
	m_inspector->m_container_manager.remove_inactive_containers();

	if(m_consumer_ready.load())
	{
		m_audit_tap_state->flush(ts, m_inspector, m_audit_tap_handler);
	}

	if(evt != nullptr)
	{
		if(!no_emit)
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "----- %lu",
			          static_cast<unsigned long>(
			              evt->m_evtnum - m_sample_handover->m_prev_flush_evtnum));
		}
		m_sample_handover->m_prev_flush_evtnum = evt->m_evtnum;
		evt->get_thread_info(false);
	}
}
