// An analyzer thread record put in the inspector's thread table, which owns
// it: there the other threads of its process find it as their main thread.
#pragma once

#include "analyzer/trovi_analyzer.h"
#include "inspector/trovi.h"
#include "records/analyzer_thread.h"
#include "threads/trovi_thread_manager.h"

#include <cstdint>
#include <memory>

/** A main thread when tid is pid. */
inline thread_analyzer_info *add_table_thread(trovi &inspector, trovi_analyzer &analyzer,
                                              int64_t tid, int64_t pid, uint64_t program_hash)
{
	auto *t = new thread_analyzer_info(&inspector, &analyzer, 1);
	t->m_tid = tid;
	t->m_pid = pid;
	t->m_program_hash = program_hash;
	inspector.m_thread_manager->store(tid, std::shared_ptr<trovi_threadinfo>(t));
	return t;
}
