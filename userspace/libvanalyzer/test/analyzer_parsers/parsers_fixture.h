// The analyzer's event parsers over an inspector without a capture: tests
// put threads with their parent chains into its table and hand the parsers
// records built as a driver delivers them.
#pragma once

#include "analyzer/analyzer_parsers.h"
#include "analyzer/sched_analyzer.h"
#include "analyzer/trovi_analyzer.h"
#include "captured_log.h"
#include "event/trovi_evt.h"
#include "event_builder.h"
#include "inspector/trovi.h"
#include "records/analyzer_thread.h"
#include "records/trovi_executed_command.h"
#include "settings/config.h"
#include "trovi_analyzer_test_access.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace parsers_test
{
constexpr uint64_t S = 1000000000ULL;
constexpr uint64_t MS = 1000000ULL;

class parsers_fixture : public ::testing::Test
{
protected:
	explicit parsers_fixture(const trovi_configuration &configuration = {})
	    : m_analyzer(&m_inspector, configuration, 2), m_parsers(&m_analyzer)
	{
	}

	/** A thread of the inspector's table (owned by it). */
	thread_analyzer_info *add_thread(int64_t tid, int64_t pid, int64_t ptid,
	                                 const std::string &comm)
	{
		auto *thread = new thread_analyzer_info(&m_inspector, &m_analyzer, 2);
		thread->m_tid = tid;
		thread->m_pid = pid;
		thread->m_ptid = ptid;
		thread->m_vpid = pid;
		thread->m_comm = comm;
		thread->m_exe = comm;
		thread->m_flags = 0;
		thread->init();
		EXPECT_TRUE(m_inspector.add_thread(thread));
		return thread;
	}

	/** A chain of processes, the first the root; each the parent of the next. */
	thread_analyzer_info *add_chain(const std::vector<std::string> &comms, int64_t first_tid)
	{
		thread_analyzer_info *last = nullptr;
		int64_t parent = 0;
		int64_t tid = first_tid;
		for(const std::string &comm : comms)
		{
			last = add_thread(tid, tid, parent, comm);
			parent = tid++;
		}
		return last;
	}

	bool feed(built_event &event)
	{
		m_evt.bind(event.header(), static_cast<int16_t>(event.m_cpu), ++m_evtnum);
		return m_parsers.process_event(&m_evt);
	}

	template <typename... values>
	bool feed(uint16_t type, uint64_t ts, int64_t tid, const values &...vals)
	{
		built_event event = build_event(type, ts, static_cast<uint64_t>(tid), 0, vals...);
		return feed(event);
	}

	std::vector<trovi_executed_command> &commands(const std::string &container = "")
	{
		return trovi_analyzer_test_access(m_analyzer).executed_commands()[container];
	}

	// Installed first: log sinks settle their priorities on first use.
	captured_log m_log;
	trovi m_inspector;
	trovi_analyzer m_analyzer;
	trovi_analyzer_parsers m_parsers;
	trovi_evt m_evt{&m_inspector};
	uint64_t m_evtnum = 0;
};
} // namespace parsers_test
