// A scheduler analyzer and capacity scores over an inspector without a
// capture: the tests place threads in its table and set the analyzer's
// /proc/stat figures and server programs directly.
#pragma once

#include "analyzer/sched_analyzer.h"
#include "analyzer/trovi_analyzer.h"
#include "captured_log.h"
#include "inspector/trovi.h"
#include "records/analyzer_thread.h"
#include "savefile/morv_machine_info.h"
#include "trovi_analyzer_test_access.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

namespace sched_test
{
constexpr uint64_t S = 1000000000ULL;
constexpr uint64_t MS = 1000000ULL;

class sched_fixture : public ::testing::Test
{
protected:
	explicit sched_fixture(uint32_t cpus = 2)
	    : m_cpus(cpus), m_analyzer(&m_inspector, {}, cpus),
	      m_sched(m_analyzer, &m_inspector, cpus)
	{
		m_machine.num_cpus = cpus;
		m_inspector.m_machine_info = &m_machine;
		m_sched.on_capture_start();
	}

	~sched_fixture() override { m_inspector.m_machine_info = nullptr; }

	/** A thread of the inspector's table (owned by it). */
	thread_analyzer_info *add_thread(int64_t tid, uint16_t flags = 0)
	{
		auto *thread = new thread_analyzer_info(&m_inspector, &m_analyzer, m_cpus);
		thread->m_tid = tid;
		thread->m_pid = tid;
		thread->m_ptid = 1;
		thread->m_comm = "worker";
		thread->init();
		thread->m_analysis_flags |= flags;
		EXPECT_TRUE(m_inspector.add_thread(thread));
		return thread;
	}

	trovi_proc_stat &proc_stat() { return trovi_analyzer_test_access(m_analyzer).proc_stat(); }

	// Installed first: log sinks settle their priorities on first use.
	captured_log m_log;
	uint32_t m_cpus;
	morv_machine_info m_machine{};
	trovi m_inspector;
	trovi_analyzer m_analyzer;
	trovi_sched_analyzer2 m_sched;
};
} // namespace sched_test
