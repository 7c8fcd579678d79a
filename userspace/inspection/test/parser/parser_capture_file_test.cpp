// Events written to a capture file by the capture library's writer and read
// back through the inspector's event loop, so the parser's removals run at
// the moments the loop applies them.
#include "capture/morv_capture.h"
#include "capture/morv_codes.h"
#include "event_builder.h"
#include "event_types.h"
#include "filter/trovi_filter_check_list.h"
#include "format/trovi_evt_formatter.h"
#include "inspector/trovi.h"
#include "parser/trovi_parser.h"
#include "recording_fd_listener.h"
#include "savefile/morv_dumper.h"
#include "savefile/morv_savefile_writer.h"
#include "test_files.h"
#include "threads/trovi_thread_manager.h"
#include "threads/trovi_threadinfo.h"
#include "trovi_nodriver_inspector.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
class parser_capture_file : public ::testing::Test
{
protected:
	parser_capture_file() : m_dir(tvx_test::make_temp_dir("parser_capture")) {}
	~parser_capture_file() override { tvx_test::remove_tree(m_dir); }

	// The file's process list holds one main thread per (pid, comm), without
	// a clone time.
	std::string write(std::vector<built_event> events,
	                  const std::vector<std::pair<int64_t, std::string>> &processes = {})
	{
		const std::string path = m_dir + "/events.scap";
		trovi_nodriver_inspector writer;
		for(const auto &process : processes)
		{
			auto *tinfo = new trovi_threadinfo(writer.operator->());
			tinfo->m_tid = tinfo->m_pid = process.first;
			tinfo->m_ptid = 0;
			tinfo->m_comm = process.second;
			tinfo->m_exe = "/bin/" + process.second;
			tinfo->m_cwd = "/";
			tinfo->m_user.set_uid(0);
			tinfo->m_clone_ts = 0;
			EXPECT_TRUE(writer->add_thread(tinfo));
		}
		morv_dumper *dumper =
		    morv_dump_open(&writer->m_capture->m_file, path.c_str(), 0, true);
		EXPECT_NE(dumper, nullptr) << morv_getlasterr(writer->m_capture);
		if(!processes.empty())
		{
			writer->m_thread_manager->dump_threads_to_file(dumper);
		}
		for(built_event &e : events)
		{
			EXPECT_EQ(
			    morv_dump(&writer->m_capture->m_file, dumper, e.header(), e.m_cpu, 0),
			    MORV_SUCCESS);
		}
		morv_dump_close(dumper);
		return path;
	}

	std::string m_dir;
};

TEST_F(parser_capture_file, a_replayed_sequence_keeps_the_tables_and_tells_the_listener)
{
	uint64_t ts = 1700000000000000000ull;
	std::vector<built_event> events;
	events.push_back(build_event(2, ++ts, 100, 1, "/etc/hosts", uint32_t(1), uint32_t(0)));
	events.push_back(build_event(3, ++ts, 100, 1, int64_t(3), "/etc/hosts", uint32_t(1),
	                             uint32_t(0), uint32_t(0)));
	events.push_back(build_event(366, ++ts, 100, 1, int64_t(3)));
	events.push_back(build_event(367, ++ts, 100, 1, int64_t(5), int64_t(3)));
	events.push_back(build_event(4, ++ts, 100, 1, int64_t(3)));
	events.push_back(build_event(5, ++ts, 100, 1, int64_t(0)));
	// Short records of an old writer: skipped by their handlers.
	events.push_back(build_event(3, ++ts, 100, 1, int64_t(6)));
	events.push_back(build_event(95, ++ts, 100, 1, int64_t(0)));
	events.push_back(build_event(1, ++ts, 100, 1, uint16_t(1)));
	const std::string path = write(std::move(events));

	trovi inspector;
	recording_fd_listener listener;
	inspector.m_parser->set_fd_listener(&listener);
	inspector.open(path);
	trovi_evt *evt = nullptr;
	size_t seen = 0;
	std::vector<bool> dup_had_record;
	int32_t rc;
	while((rc = inspector.next(&evt)) == MORV_SUCCESS)
	{
		++seen;
		if(evt->get_type() == 367)
		{
			dup_had_record.push_back(evt->m_fdinfo != nullptr);
		}
	}
	EXPECT_EQ(seen, 9u) << rc << inspector.m_last_error;
	EXPECT_EQ(dup_had_record, (std::vector<bool>{true}));
	trovi_threadinfo *tinfo = inspector.find_thread_test(100, true);
	ASSERT_NE(tinfo, nullptr);
	trovi_fdtable *table = tinfo->get_fd_table();
	ASSERT_NE(table, nullptr);
	EXPECT_EQ(table->records().count(3), 0u) << "the close took effect at the next event";
	ASSERT_EQ(table->records().count(5), 1u);
	EXPECT_EQ(table->records().at(5).tostring(), "/etc/hosts");
	EXPECT_EQ(listener.ops(), (std::vector<std::string>{"on_file_open", "on_erase_fd"}));
	inspector.m_parser->set_fd_listener(nullptr);
}

// A record without a clone time (a placeholder, or a process list without
// clone times) is as old as can be: a child's own clone exit on its tid
// replaces it.
TEST_F(parser_capture_file, a_record_without_a_clone_time_is_stale_at_a_child_clone_exit)
{
	const uint64_t t0 = 1700000000000000000ull;
	std::vector<built_event> events;
	events.push_back(build_event(1, t0, 1, 0, uint16_t(1)));
	events.push_back(build_event(
	    CLONE_X, t0 + 3000000000ull, 100, 0, int64_t(0), "/bin/new", event_bytes("", 0),
	    int64_t(100), int64_t(100), int64_t(1), "/", int64_t(1024), uint64_t(0), uint64_t(0),
	    uint32_t(0), uint32_t(0), uint32_t(0), "new", event_bytes("", 0), uint32_t(0),
	    uint32_t(0), uint32_t(0), int64_t(100), int64_t(100)));
	events.push_back(build_event(1, t0 + 3000001000ull, 100, 0, uint16_t(1)));
	const std::string path = write(std::move(events), {{1, "init"}, {100, "old"}});

	trovi inspector;
	inspector.open(path);
	trovi_filter_check_list checks;
	trovi_evt_formatter formatter(&inspector, "%proc.name", checks);
	trovi_evt *evt = nullptr;
	std::string name;
	while(inspector.next(&evt) == MORV_SUCCESS)
	{
		if(evt->get_tid() == 100 && evt->get_type() == 1)
		{
			ASSERT_TRUE(formatter.tostring(evt, &name));
		}
	}
	EXPECT_EQ(name, "new");
}
} // namespace
