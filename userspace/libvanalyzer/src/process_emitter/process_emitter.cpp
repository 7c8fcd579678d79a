#include "process_emitter/process_emitter.h"

process_emitter::process_emitter() = default;

void process_emitter::emit_processes(analyzer_emitter::flush_flags, const progtable_t &,
                                     const progtable_by_container_t &,
                                     const std::vector<std::string> &, tavrixproto::metrics &,
                                     std::set<uint64_t> &, std::set<thread_analyzer_info *> &)
{
}

void process_emitter::emit_process(thread_analyzer_info &, tavrixproto::program &,
                                   const progtable_by_container_t &, trovi_procinfo &, uint64_t,
                                   tavrixproto::metrics &, std::set<uint64_t> &, bool)
{
}
