// An inspector fed event by event in the order its event loop takes them:
// the deferred thread and descriptor removals of the previous event first,
// then the parser's preparation and handler, then the cleanup after the
// consumers saw the event. Threads are put into the table by hand.
#pragma once

#include "capture/morv_capture.h"
#include "event_builder.h"
#include "events/morv_event.h"
#include "filter/gen_event_filter.h"
#include "filter/gen_event_filter_check.h"
#include "inspector/trovi.h"
#include "parser/trovi_parser.h"
#include "proc/morv_proc_table.h"
#include "recording_fd_listener.h"
#include "threads/trovi_thread_manager.h"
#include "threads/trovi_threadinfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

// A filter leaf that rejects the listed event types.
class reject_types_check : public gen_event_filter_check
{
public:
	explicit reject_types_check(std::set<uint16_t> types) : m_types(std::move(types)) {}
	int32_t parse_field_name(const char *, bool, bool) override { return 0; }
	void add_filter_value(const char *, uint32_t, uint32_t) override {}
	bool compare(gen_event *evt) override { return m_types.count(evt->get_type()) == 0; }

private:
	std::set<uint16_t> m_types;
};

class parser_fixture : public ::testing::Test
{
protected:
	parser_fixture() : m_inspector(new trovi())
	{
		m_inspector->m_parser->set_fd_listener(&m_listener);
	}
	~parser_fixture() override
	{
		if(m_inspector->m_capture != nullptr)
		{
			morv_close(m_inspector->m_capture);
			m_inspector->m_capture = nullptr;
		}
	}

	// A no-driver capture handle, so that missing threads are read from the
	// real /proc (or made placeholders when /proc has none).
	void open_nodriver()
	{
		morv_open_args args{};
		args.mode = MORV_MODE_NODRIVER;
		char error[MORV_ERROR_BUF_LEN] = "";
		int32_t rc = 0;
		m_inspector->m_capture = morv_open(error, &rc, args);
		ASSERT_NE(m_inspector->m_capture, nullptr) << error;
		morv_proc_free_table(&m_inspector->m_capture->m_scan);
	}

	// A main thread (tid == pid) with a working directory.
	trovi_threadinfo *add_process(int64_t pid, const std::string &cwd = "/home/user/")
	{
		auto *tinfo = new trovi_threadinfo(m_inspector.get());
		tinfo->m_tid = tinfo->m_pid = pid;
		tinfo->m_ptid = 1;
		tinfo->m_comm = tinfo->m_exe = "proc" + std::to_string(pid);
		tinfo->m_cwd = cwd;
		tinfo->m_user.set_uid(1000);
		EXPECT_TRUE(m_inspector->add_thread(tinfo));
		return tinfo;
	}

	trovi_threadinfo *thread(int64_t tid) { return m_inspector->find_thread_test(tid, true); }

	void reject_types(std::set<uint16_t> types)
	{
		m_inspector->m_filter.reset(new gen_event_filter());
		m_inspector->m_filter->add_check(new reject_types_check(std::move(types)));
	}

	// Runs one event the way the event loop does; the event stays bound to
	// the inspector's event object until the next feed.
	trovi_evt &feed(built_event rec)
	{
		EXPECT_FALSE(rec.empty());
		trovi &inspector = *m_inspector;
		if(inspector.m_automatic_threadtable_purging && inspector.m_thread_to_remove != -1)
		{
			inspector.remove_thread(inspector.m_thread_to_remove, false);
			inspector.m_thread_to_remove = -1;
		}
		if(!inspector.m_fd_removals->empty())
		{
			std::shared_ptr<trovi_threadinfo> owner = inspector.get_thread_ref(
			    inspector.m_fd_removal_thread, true, true, false);
			if(owner)
			{
				for(int64_t fd : *inspector.m_fd_removals)
				{
					owner->remove_fd(fd);
				}
			}
			inspector.m_fd_removals->clear();
		}
		m_records.push_back(std::move(rec.m_record));
		zek_evt_hdr *hdr = reinterpret_cast<zek_evt_hdr *>(m_records.back().data());
		inspector.m_last_event_ts = morv_event_get_ts(hdr);
		inspector.m_event.bind(hdr, static_cast<int16_t>(rec.m_cpu), ++m_evtnum);
		inspector.m_parser->process_event(&inspector.m_event);
		inspector.m_parser->event_cleanup(&inspector.m_event);
		return inspector.m_event;
	}

	// The record of fd in tid's process table, or null.
	trovi_fdinfo_t *fd_of(int64_t tid, int64_t fd)
	{
		trovi_threadinfo *tinfo = thread(tid);
		if(tinfo == nullptr || tinfo->get_fd_table() == nullptr)
		{
			return nullptr;
		}
		auto &table = tinfo->get_fd_table()->writable_records();
		auto it = table.find(fd);
		return it == table.end() ? nullptr : &it->second;
	}

	uint64_t m_ts = 1000000000000ull;
	uint64_t next_ts() { return m_ts += 1000; }

	// Outlives the inspector, which may still tell it of closures.
	recording_fd_listener m_listener;
	std::unique_ptr<trovi> m_inspector;
	std::vector<std::vector<uint8_t>> m_records;
	uint64_t m_evtnum = 0;
};
