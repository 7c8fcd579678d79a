#include "analyzer/trovi_analyzer.h"

#include "inspector/trovi.h"
#include "threads/trovi_thread_manager.h"

void trovi_analyzer::emit_processes(trovi_evt *, uint64_t, bool, analyzer_emitter::flush_flags,
                                    const tracer_emitter &, uint64_t)
{
}

thread_analyzer_info *trovi_analyzer::get_main_thread_info(int64_t &tid) const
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
	return dynamic_cast<thread_analyzer_info *>(thread->get_main_thread());
}

void trovi_analyzer::get_chosen_thread_by_container(const progtable_by_container_t &,
                                                    const std::string &,
                                                    thread_analyzer_info *&chosen, std::string &)
{
	chosen = nullptr;
}
