// Smaller services of the analyzer: the audit tap's creation, the diagnostic memory report,
// the metrics directory and the user-defined container resolver.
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
#include "procfs/procfs_parser.h"
#include "records/analyzer_thread.h"
#include "security/audit_tap.h"
#include "security/audit_tap_state.h"
#include "settings/config.h"
#include "settings/env_hash_config.h"
#include "threads/trovi_thread_manager.h"

namespace
{
void add_queues(const trovi_percpu_trlists &lists, uint64_t &length, uint64_t &capacity)
{
	for(const std::vector<trovi_trlist_entry> &queue : lists)
	{
		length += queue.size();
		capacity += queue.capacity();
	}
}
} // namespace

void trovi_analyzer::enable_audit_tap()
{
	if(m_audit_tap_state->enable_audit_tap(m_env_hash_config.get(),
	                                       m_configuration->get_machine_id()) &&
	   m_fd_listener)
	{
		std::shared_ptr<audit_tap> tap = m_audit_tap_state->tap();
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
