#include "analyzer/trovi_analyzer.h"

void trovi_analyzer::emit_processes(trovi_evt *, uint64_t, bool, analyzer_emitter::flush_flags,
                                    const tracer_emitter &, uint64_t)
{
}

thread_analyzer_info *trovi_analyzer::get_main_thread_info(int64_t &) const
{
	return nullptr;
}

void trovi_analyzer::get_chosen_thread_by_container(const progtable_by_container_t &,
                                                    const std::string &,
                                                    thread_analyzer_info *&chosen, std::string &)
{
	chosen = nullptr;
}
