// An analyzer built as the agent builds it, over a real trovi object that
// reads a capture file written by the test: a real flush queue of capacity
// 2, an event source whose capture mode the test chooses, and the wall
// clock and CPU-time calls of the agent platform under the test's control.
#pragma once

#include "agent_platform_scope.h"
#include "analyzer/sched_analyzer.h"
#include "analyzer/trovi_analyzer.h"
#include "capture/morv_capture.h"
#include "capture/morv_handle.h"
#include "captured_log.h"
#include "discovery/promreap_manager.h"
#include "event_builder.h"
#include "event_source/trovi_event_source.h"
#include "infrastructure_state/infrastructure_state.h"
#include "inspector/trovi.h"
#include "internal_metrics/internal_metrics.h"
#include "promreap.h"
#include "records/analyzer_thread.h"
#include "records/flush_data_message.h"
#include "savefile/morv_dumper.h"
#include "savefile/morv_savefile_writer.h"
#include "security/audit_tap_handler.h"
#include "security/secure_profiling_handler.h"
#include "tavrix.pb.h"
#include "test_files.h"
#include "threads/trovi_thread_manager.h"
#include "threads/trovi_threadinfo.h"
#include "trovi_analyzer_test_access.h"
#include "trovi_nodriver_inspector.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

constexpr uint64_t S = 1000000000ULL;
constexpr uint64_t MS = 1000000ULL;
// An epoch time on a whole second.
constexpr uint64_t T0 = 1700000000ULL * S;

/** The event source's handle: a capture mode the test sets. */
class chosen_mode_handle : public trovi_handle
{
public:
	explicit chosen_mode_handle(trovi_handle::state *mode) : trovi_handle(nullptr), m_mode(mode)
	{
	}
	state current_state() const override { return *m_mode; }

private:
	trovi_handle::state *m_mode;
};

class null_tap_handler : public audit_tap_handler
{
public:
	void audit_tap_data_ready(uint64_t, const tap::AuditLog *) override {}
};

class null_profiling_handler : public secure_profiling_handler
{
public:
	void secure_profiling_data_ready(uint64_t, const secure::profiling::fingerprint *) override
	{
	}
};

/** The wall clock and the CPU-time readings the analyzer sees. */
struct test_clock
{
	static inline uint64_t s_now = T0;
	static inline long s_thread_us = 0;
	static uint64_t realtime_ns() { return s_now; }
	static int getrusage(int, rusage *usage)
	{
		*usage = {};
		usage->ru_utime.tv_sec = s_thread_us / 1000000;
		usage->ru_utime.tv_usec = s_thread_us % 1000000;
		return 0;
	}
	static tvagent::agent_platform table()
	{
		tvagent::agent_platform p{};
		p.realtime_ns = realtime_ns;
		p.getrusage = getrusage;
		return p;
	}
};

class analyzer_fixture : public ::testing::Test
{
protected:
	analyzer_fixture() : m_platform(m_table) { test_clock::s_now = T0; }
	~analyzer_fixture() override
	{
		m_analyzer.reset();
		m_infra.reset();
		m_source.reset();
		m_inspector.reset();
	}

	/** A main thread of the file's process list. */
	void process(int64_t pid, const std::string &comm)
	{
		auto *tinfo = new trovi_threadinfo(m_writer.operator->());
		tinfo->m_tid = tinfo->m_pid = pid;
		tinfo->m_ptid = 1;
		tinfo->m_comm = comm;
		tinfo->m_exe = "/bin/" + comm;
		tinfo->m_cwd = "/";
		EXPECT_TRUE(m_writer->add_thread(tinfo));
	}

	void event(built_event e)
	{
		ASSERT_FALSE(e.empty());
		m_events.push_back(std::move(e));
	}

	std::string write_file()
	{
		const std::string path = m_dir.path() + "/run.scap";
		morv_dumper *dumper =
		    morv_dump_open(&m_writer->m_capture->m_file, path.c_str(), 0, true);
		EXPECT_NE(dumper, nullptr);
		m_writer->m_thread_manager->dump_threads_to_file(dumper);
		if(m_events.empty())
		{
			event(build_event(0, T0, 1, 0, uint16_t(39), uint16_t(39)));
		}
		for(built_event &e : m_events)
		{
			EXPECT_EQ(
			    morv_dump(&m_writer->m_capture->m_file, dumper, e.header(), e.m_cpu, 0),
			    0);
		}
		morv_dump_close(dumper);
		return path;
	}

	/** Opens the file and builds the analyzer; start runs the capture start. */
	void open(bool start = true)
	{
		const std::string path = write_file();
		m_inspector.reset(new trovi());
		if(m_with_state)
		{
			infrastructure_state::parameters params;
			params.root_dir = m_dir.path();
			m_infra = std::make_shared<infrastructure_state>(
			    std::move(params), m_inspector.get(), nullptr, nullptr, false);
		}
		m_source.reset(new trovi_event_source(std::make_unique<chosen_mode_handle>(&m_mode),
		                                      false, {}, {}, 0, "", false, "", "", ""));
		m_analyzer.reset(new trovi_analyzer(
		    m_inspector.get(), m_infra, m_root_dir, m_internal_metrics, m_tap, m_audit,
		    m_profiling, m_netsec, &m_queue, [this]() { return m_force_ratio_one; },
		    *m_source, nullptr, nullptr, nullptr, nullptr, m_prom, nullptr,
		    m_prom_manager));
		m_inspector->m_event_processor = m_analyzer.get();
		m_inspector->open(path);
		if(start)
		{
			m_analyzer->on_capture_start();
		}
		m_access.reset(new trovi_analyzer_test_access(*m_analyzer));
	}

	/** The next event of the file, or null at its end. */
	trovi_evt *next_event()
	{
		trovi_evt *evt = nullptr;
		int32_t rc;
		while((rc = m_inspector->next(&evt)) != MORV_EOF)
		{
			if(rc == MORV_SUCCESS)
			{
				return evt;
			}
		}
		return nullptr;
	}

	/** The analyzer's record of thread tid, or null. */
	thread_analyzer_info *analyzer_thread(int64_t tid)
	{
		return dynamic_cast<thread_analyzer_info *>(
		    m_inspector->get_thread_ref(tid, false, true, false).get());
	}

	/** The messages queued so far, in order. */
	std::vector<std::shared_ptr<flush_data_message>> queued()
	{
		std::vector<std::shared_ptr<flush_data_message>> out;
		std::shared_ptr<flush_data_message> item;
		while(m_queue.get(&item, 0))
		{
			out.push_back(item);
		}
		return out;
	}

	tvagent::agent_platform m_table = test_clock::table();
	agent_platform_scope m_platform;
	captured_log m_log;
	tvx_test::temp_dir m_dir{"analyzer"};
	trovi_nodriver_inspector m_writer;
	std::vector<built_event> m_events;
	trovi_handle::state m_mode = trovi_handle::STATE_FULL;
	std::string m_root_dir = "/opt/agent";
	bool m_force_ratio_one = false;
	/** open() builds an infrastructure state over the inspector, as the agent does. */
	bool m_with_state = false;
	std::shared_ptr<infrastructure_state> m_infra;
	std::shared_ptr<internal_metrics> m_internal_metrics = std::make_shared<internal_metrics>();
	null_tap_handler m_tap;
	null_profiling_handler m_profiling;
	std::shared_ptr<secure_audit> m_audit;
	std::shared_ptr<secure_netsec> m_netsec;
	std::shared_ptr<promreap> m_prom;
	std::shared_ptr<promreap_manager> m_prom_manager;
	trovi_analyzer::flush_queue m_queue{2};
	std::unique_ptr<trovi> m_inspector;
	std::unique_ptr<trovi_event_source> m_source;
	std::unique_ptr<trovi_analyzer> m_analyzer;
	std::unique_ptr<trovi_analyzer_test_access> m_access;
};
