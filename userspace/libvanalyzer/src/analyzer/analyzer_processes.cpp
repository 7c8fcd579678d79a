#include "analyzer/trovi_analyzer.h"
#include "logger/trovi_logger.h"

void trovi_analyzer::emit_processes(trovi_evt *, uint64_t, bool, analyzer_emitter::flush_flags,
                                    const tracer_emitter &, uint64_t)
{
}

thread_analyzer_info *trovi_analyzer::get_main_thread_info(int64_t &) const
{
	return nullptr;
}

void trovi_analyzer::get_chosen_thread_by_container(
    const progtable_by_container_t &progtable_by_container, const std::string &container_id,
    thread_analyzer_info *&chosen, std::string &memory_cgroup)
{
	const auto &threads = progtable_by_container.at(container_id);
	// A memory cgroup of the container's own: not the root, and naming the container.
	const auto own_memory_cgroup = [&container_id](const thread_analyzer_info *thread)
	{
		const std::string cgroup = thread->get_cgroup("memory");
		return cgroup != "/" && cgroup.find(container_id) != std::string::npos
		           ? cgroup
		           : std::string();
	};
	for(thread_analyzer_info *thread : threads)
	{
		if(thread->m_vtid == 1)
		{
			chosen = thread;
			memory_cgroup = own_memory_cgroup(thread);
			if(memory_cgroup.empty())
			{
				g_logger.format(
				    trovi_logger::SEV_WARNING,
				    "container init for %s, process %s has no cgroup assigned yet "
				    "(vtid=%ld)",
				    container_id.c_str(), thread->m_comm.c_str(),
				    static_cast<long>(thread->m_vtid));
			}
			return;
		}
	}
	for(thread_analyzer_info *thread : threads)
	{
		memory_cgroup = own_memory_cgroup(thread);
		if(!memory_cgroup.empty())
		{
			chosen = thread;
			g_logger.format(
			    trovi_logger::SEV_DEBUG,
			    "Failed to find container init for %s, using process %s with correct "
			    "cgroup %s (vtid=%ld)",
			    container_id.c_str(), thread->m_comm.c_str(), memory_cgroup.c_str(),
			    static_cast<long>(thread->m_vtid));
			return;
		}
	}
	chosen = threads.empty() ? nullptr : threads.front();
	if(chosen != nullptr)
	{
		g_logger.format(
		    trovi_logger::SEV_WARNING,
		    "Failed to find container init for %s, using process which has no cgroup "
		    "assigned yet %s (vtid=%ld)",
		    container_id.c_str(), chosen->m_comm.c_str(),
		    static_cast<long>(chosen->m_vtid));
	}
}
