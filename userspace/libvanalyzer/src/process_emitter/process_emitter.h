// Chooses the programs of a sample and writes them into it.
#pragma once

#include "analyzer/analyzer_emitter.h"
#include "analyzer/analyzer_progtable.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

class trovi_procinfo;

namespace tavrixproto
{
class metrics;
class program;
} // namespace tavrixproto

class process_emitter
{
public:
	process_emitter();

	void emit_processes(analyzer_emitter::flush_flags flags, const progtable_t &progtable,
	                    const progtable_by_container_t &progtable_by_container,
	                    const std::vector<std::string> &emitted_containers,
	                    tavrixproto::metrics &metrics, std::set<uint64_t> &emitted_uids,
	                    std::set<thread_analyzer_info *> &emitted_programs);

	void emit_process(thread_analyzer_info &representative, tavrixproto::program &program,
	                  const progtable_by_container_t &progtable_by_container,
	                  trovi_procinfo &aggregate, uint64_t total_time_ns,
	                  tavrixproto::metrics &metrics, std::set<uint64_t> &emitted_uids,
	                  bool high_priority);
};
