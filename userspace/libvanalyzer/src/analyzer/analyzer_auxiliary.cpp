// Smaller services of the analyzer: the baseliner's emission schedule, the audit tap's creation,
// the diagnostic memory report, the metrics directory and the user-defined container resolver.
#include "analyzer/trovi_analyzer.h"

#include "analyzer/memory_report.h"
#include "config/type_config.h"
#include "connection_table/analyzer_connection_table.h"
#include "connections/trovi_connection_manager.h"
#include "containers/custom_container.h"
#include "containers/trovi_container_info.h"
#include "containers/trovi_container_manager.h"
#include "fd/trovi_partial_transaction.h"
#include "fd_listener/trovi_analyzer_fd_listener.h"
#include "inspector/trovi.h"
#include "internal_metrics/internal_metrics.h"
#include "logging/log_sink.h"
#include "platform/agent_platform.h"
#include "procfs/procfs_parser.h"
#include "records/analyzer_thread.h"
#include "security/audit_tap.h"
#include "security/baseliner.h"
#include "settings/analyzer_core_settings.h"
#include "settings/config.h"
#include "settings/env_hash_config.h"
#include "threads/trovi_thread_manager.h"
#include "tracing/tracer_emitter.h"

namespace
{
log_sink s_log(__FILE__, "");

type_config<uint64_t> c_baseliner_autodisable_interval_ns(
    1800000000000ull,
    "time after which we should try to re-enable the pelvo baseliner that has been previously "
    "disabled for performance reasons",
    "pelvobaseline", "autodisable_interval", "");
type_config<bool> c_audit_tap_emit_local_connections(false, "Track local connections", "audit_tap",
                                                     "emit_local_connections", "");
type_config<bool> c_audit_tap_emit_pending_connections(false, "Track pending connections",
                                                       "audit_tap", "emit_pending_connections", "");
type_config<bool> c_audit_tap_emit_opened_files(false, "Track opened files", "audit_tap",
                                                "emit_opened_files", "");

constexpr uint64_t c_ns_per_s = 1000000000ull;

void add_queues(const trovi_percpu_trlists &lists, uint64_t &length, uint64_t &capacity)
{
	for(const std::vector<trovi_trlist_entry> &queue : lists)
	{
		length += queue.size();
		capacity += queue.capacity();
	}
}
} // namespace

void trovi_analyzer::emit_baseline(trovi_evt *evt, bool is_eof, const tracer_emitter &parent)
{
	tracer_emitter span("secure_profiling", parent);
	bool emitted = false;
	if(m_baseliner->is_baseline_runtime_enabled())
	{
		if(is_eof)
		{
			m_baseliner->emit_as_protobuf(0);
		}
		else if(evt != nullptr &&
		        evt->get_ts() >
		            m_baseliner_disable_time + c_baseliner_report_interval.get_value())
		{
			// The first due call only starts the clock of the emissions.
			if(m_baseliner_disable_time != 0)
			{
				const tvagent::agent_platform *platform =
				    tvagent::get_agent_platform();
				const uint64_t start = platform->monotonic_ns();
				m_baseliner->emit_as_protobuf(evt->get_ts());
				const int64_t took_ms = static_cast<int64_t>(
				    (platform->monotonic_ns() - start) / 1000000);
				if(m_internal_metrics)
				{
					m_internal_metrics->set_counter(
					    "tvagent.secure_profiling.emit.ms", took_ms);
				}
				m_baseliner->flush(evt->get_ts());
				emitted = true;
			}
			m_baseliner_disable_time = evt->get_ts();
		}
	}
	else if(m_baseliner->should_start_baseline_calculation())
	{
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "starting secure_profiling (baselining)");
		m_baseliner->start_baseline_calculation();
	}
	else if(m_baseliner->is_baseline_runtime_start_init())
	{
		// Switched off for load: it stays off while the ratio is too high.
		if(m_sampling_ratio > c_baseliner_max_sampling_ratio.get_value())
		{
			if(evt != nullptr)
			{
				m_baseliner_disable_time = evt->get_ts();
			}
		}
		else if(evt != nullptr &&
		        evt->get_ts() > m_baseliner_disable_time +
		                            c_baseliner_autodisable_interval_ns.get_value())
		{
			s_log.log(
			    Poco::Message::PRIO_INFORMATION, __LINE__,
			    "enabling secure_profiling (baselining) creation after a %llus pause",
			    static_cast<unsigned long long>(
			        c_baseliner_autodisable_interval_ns.get_value() / c_ns_per_s));
			m_baseliner->clear_tables();
			m_baseliner->enable_baseline_calculation();
			m_baseliner_disable_time = evt->get_ts();
			m_baseliner->load_tables(evt->get_ts());
		}
	}
	if(m_internal_metrics)
	{
		m_internal_metrics->set_counter(
		    "tvagent.secure_profiling.baseliner_runtime_enabled",
		    m_baseliner->is_baseline_runtime_enabled() ? 1 : 0);
		if(!emitted)
		{
			m_internal_metrics->set_counter("tvagent.secure_profiling.n_sent_protobufs",
			                                0);
			m_internal_metrics->set_counter("tvagent.secure_profiling.fl.ms", 0);
			m_internal_metrics->set_counter("tvagent.secure_profiling.emit.ms", 0);
		}
	}
}

void trovi_analyzer::enable_audit_tap()
{
	m_audit_tap_pending_connections = c_audit_tap_emit_pending_connections.get_value();
	m_audit_tap =
	    std::make_shared<audit_tap>(m_env_hash_config.get(), m_configuration->get_machine_id(),
	                                c_audit_tap_emit_local_connections.get_value());
	if(c_audit_tap_emit_opened_files.get_value() && m_fd_listener)
	{
		std::shared_ptr<audit_tap> tap = m_audit_tap;
		m_fd_listener->m_on_file_open_callbacks.emplace_back(
		    [tap](bool write, thread_analyzer_info *thread, uint64_t ts,
		          const std::string &path, uint32_t flags)
		    { tap->register_file_access(write, thread, ts, path, flags); });
	}
}

int32_t trovi_analyzer::generate_memory_report(char *buffer, size_t size, bool per_thread)
{
	memory_report_writer out(buffer, size);
	trovi_thread_manager *threads =
	    m_inspector != nullptr ? m_inspector->m_thread_manager.get() : nullptr;
	const size_t thread_count = threads != nullptr ? threads->m_threadtable.size() : 0;
	out.line("threads: %d\n", static_cast<int>(thread_count));
	out.line(
	    "connections: %d\n",
	    static_cast<int>(
	        m_connections ? m_connections->get_connection_manager()->m_connections.size() : 0));
	memory_report_totals totals;
	if(threads != nullptr)
	{
		for(auto &entry : threads->m_threadtable)
		{
			if(out.failed())
			{
				break;
			}
			auto *thread = dynamic_cast<thread_analyzer_info *>(entry.second.get());
			if(thread == nullptr || !thread->is_main_thread())
			{
				continue;
			}
			main_thread_analyzer_info *main = thread->main_thread_ainfo();
			if(main != nullptr)
			{
				add_queues(main->m_server_transactions, totals.queued_server,
				           totals.server_capacity);
				add_queues(main->m_client_transactions, totals.queued_client,
				           totals.client_capacity);
			}
			trovi_fdtable *fds = thread->get_fd_table();
			if(per_thread)
			{
				out.line("    tid: %d comm: %s nfds:%d\n",
				         static_cast<int>(thread->m_tid), thread->m_comm.c_str(),
				         static_cast<int>(fds ? fds->size() : 0));
			}
			if(fds == nullptr)
			{
				continue;
			}
			fds->for_each(
			    [&totals](int64_t, const trovi_fdinfo_t &fd)
			    {
				    totals.add_fd(fd.m_type);
				    if(fd.m_usrstate)
				    {
					    totals.add_transaction(fd.m_usrstate->m_type);
				    }
			    });
		}
	}
	totals.write(out);
	return out.result();
}

void trovi_analyzer::set_metrics_dir(const std::string &dir)
{
	std::lock_guard<std::mutex> lock(m_metrics_dir_mutex);
	m_metrics_dir = dir;
}

std::string trovi_analyzer::get_metrics_dir()
{
	std::lock_guard<std::mutex> lock(m_metrics_dir_mutex);
	return m_metrics_dir;
}

void trovi_analyzer::set_custom_container_resolver(
    std::unique_ptr<custom_container::resolver> resolver)
{
	m_custom_container = std::move(resolver);
}

bool trovi_analyzer::resolve_custom_container(trovi_container_manager *manager,
                                              trovi_threadinfo *thread,
                                              bool query_os_for_missing_info)
{
	return m_custom_container != nullptr &&
	       m_custom_container->resolve(manager, thread, query_os_for_missing_info);
}
