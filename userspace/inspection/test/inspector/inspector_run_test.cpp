#include "../event/event_records.h"
#include "capture/morv_capture.h"
#include "capture/morv_codes.h"
#include "capture/morv_driver_requests.h"
#include "events/morv_event.h"
#include "events/zek_event_info.h"
#include "fake_capture_driver.h"
#include "inspector/event_processor.h"
#include "inspector/trovi.h"
#include "inspector/trovi_library_objects.h"
#include "morv_platform_scope.h"
#include "net/trovi_network_interfaces.h"
#include "parser/trovi_parser.h"
#include "platform/trovi_platform.h"
#include "proc/morv_proclist.h"
#include "savefile/morv_dumper.h"
#include "savefile/morv_savefile_writer.h"
#include "test_files.h"
#include "threads/trovi_thread_manager.h"
#include "threads/trovi_threadinfo.h"
#include "trovi_nodriver_inspector.h"
#include "trovi_platform_scope.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr uint16_t CONTAINER_OLD = 228;
constexpr uint16_t CONTAINER_JSON = 272;
constexpr uint16_t USER_ADDED = 354;
constexpr uint16_t USER_DELETED = 356;
constexpr uint16_t GROUP_ADDED = 358;
constexpr uint16_t SWITCH = 146;
constexpr uint16_t PLAIN = 148;

// Records what the inspector tells its consumer.
class recording_processor : public libtrovi::event_processor
{
public:
	void on_capture_start() override { m_starts++; }
	void process_event(trovi_evt *evt, libtrovi::event_return ret) override
	{
		m_calls.push_back({evt != nullptr ? static_cast<int>(evt->get_type()) : -1, ret});
	}
	void add_grivet_metric(statsd_metric *) override {}

	struct call
	{
		int type;
		libtrovi::event_return ret;
	};
	int m_starts = 0;
	std::vector<call> m_calls;
};

std::vector<uint8_t> plain(uint64_t ts)
{
	return encode_record(PLAIN, ts, 1, 1, 2u);
}

std::vector<uint8_t> user_added(uint64_t ts)
{
	return encode_record(USER_ADDED, ts, 1, 6, 1234u, 1234u, "tester", "/home/tester",
	                     "/bin/sh", "");
}

std::vector<uint8_t> group_added(uint64_t ts)
{
	return encode_record(GROUP_ADDED, ts, 1, 3, 4321u, "testers", "");
}

std::vector<uint8_t> container_old(uint64_t ts)
{
	return encode_record(CONTAINER_OLD, ts, 1, 4, "abc123", 0u, "box", "img");
}

std::shared_ptr<trovi_evt> synthetic(const std::vector<uint8_t> &record, trovi *inspector = nullptr)
{
	auto evt = std::make_shared<trovi_evt>();
	evt->m_inspector = inspector;
	std::unique_ptr<uint8_t[]> owned(new uint8_t[record.size()]);
	memcpy(owned.get(), record.data(), record.size());
	evt->bind_owned(std::move(owned), 0, 0);
	return evt;
}

class capture_files : public ::testing::Test
{
protected:
	capture_files() : m_dir(tvx_test::make_temp_dir("inspector_run")) {}
	~capture_files() override { tvx_test::remove_tree(m_dir); }

	// A capture file of the given events after an empty state.
	std::string write(const std::vector<std::vector<uint8_t>> &records)
	{
		const std::string path = m_dir + "/capture" + std::to_string(m_files++) + ".scap";
		trovi_nodriver_inspector writer;
		morv_dumper *dumper =
		    morv_dump_open(&writer->m_capture->m_file, path.c_str(), 0, true);
		EXPECT_NE(dumper, nullptr) << morv_getlasterr(writer->m_capture);
		for(const std::vector<uint8_t> &r : records)
		{
			EXPECT_EQ(morv_dump(&writer->m_capture->m_file, dumper,
			                    reinterpret_cast<const zek_evt_hdr *>(r.data()), 0, 0),
			          MORV_SUCCESS);
		}
		morv_dump_close(dumper);
		return path;
	}

	std::string m_dir;
	int m_files = 0;
};

std::string thrown(const std::function<void()> &fn)
{
	try
	{
		fn();
	}
	catch(const std::exception &e)
	{
		return e.what();
	}
	return "(nothing thrown)";
}

TEST_F(capture_files, initial_state_records_are_consumed_by_init)
{
	const std::string path =
	    write({container_old(10), user_added(20), group_added(30), plain(40), plain(50)});
	trovi inspector;
	recording_processor processor;
	inspector.m_event_processor = &processor;
	inspector.open(path);
	EXPECT_EQ(processor.m_starts, 1);
	ASSERT_EQ(processor.m_calls.size(), 3u);
	EXPECT_EQ(processor.m_calls[0].type, CONTAINER_OLD);
	EXPECT_EQ(processor.m_calls[1].type, USER_ADDED);
	EXPECT_EQ(processor.m_calls[2].type, GROUP_ADDED);
	EXPECT_GT(inspector.m_file_size, 0);

	trovi_evt *evt = nullptr;
	ASSERT_EQ(inspector.next(&evt), MORV_SUCCESS);
	EXPECT_EQ(evt->get_type(), PLAIN);
	EXPECT_EQ(evt->get_ts(), 40u);
	EXPECT_EQ(evt->m_evtnum, 4u); // counted from zero before the state records
	ASSERT_EQ(inspector.next(&evt), MORV_SUCCESS);
	EXPECT_EQ(evt->get_ts(), 50u);
	EXPECT_EQ(inspector.next(&evt), MORV_EOF);
	EXPECT_EQ(evt, nullptr);
	EXPECT_EQ(processor.m_calls.back().ret, libtrovi::ER_EOF);
	EXPECT_EQ(processor.m_calls.back().type, -1);
	EXPECT_EQ(inspector.get_read_progress(), 100.0);
}

TEST_F(capture_files, settings_stored_before_opening_a_file)
{
	const std::string path = write({plain(1)});
	{
		trovi inspector;
		inspector.set_snaplen(1000);
		inspector.open(path);
		EXPECT_EQ(inspector.m_snaplen, 1000u);
		EXPECT_TRUE(inspector.m_inited);
		EXPECT_EQ(thrown([&] { inspector.set_statsd_port(8125); }),
		          "set_statsd_port called on a trace file");
		EXPECT_EQ(thrown([&] { inspector.set_fullcapture_port_range(1, 2); }),
		          "set_fullcapture_port_range called on a trace file");
		inspector.set_snaplen(2000); // ignored, not live
		EXPECT_EQ(inspector.m_snaplen, 1000u);
	}
	trovi inspector;
	inspector.set_statsd_port(8125);
	EXPECT_EQ(thrown([&] { inspector.open(path); }), "set_statsd_port called on a trace file");
	EXPECT_NE(inspector.m_capture, nullptr);
	EXPECT_FALSE(inspector.m_inited);
}

TEST_F(capture_files, a_descriptor_open_reports_no_progress)
{
	const std::string path = write({plain(1)});
	const int fd = ::open(path.c_str(), O_RDONLY);
	ASSERT_GE(fd, 0);
	trovi inspector;
	inspector.fdopen(fd);
	EXPECT_EQ(inspector.m_file_size, 0);
	EXPECT_EQ(inspector.get_read_progress(), 0.0);
	std::string text = "x";
	EXPECT_EQ(inspector.get_read_progress_with_str(&text), 0.0);
	EXPECT_EQ(text, "");
}

TEST_F(capture_files, missing_files_throw_the_capture_library_error)
{
	trovi inspector;
	try
	{
		inspector.open(m_dir + "/none.scap");
		FAIL() << "opened a missing file";
	}
	catch(const morv_open_exception &e)
	{
		EXPECT_NE(e.m_rc, MORV_SUCCESS);
		EXPECT_NE(std::string(e.what()), "");
	}
	EXPECT_EQ(inspector.m_capture, nullptr);
	char error[256];
	EXPECT_EQ(trovi::get_file_size(m_dir + "/none.scap", error), -1);
	EXPECT_EQ(std::string(error),
	          "Could not determine capture file size: No such file or directory");
}

TEST_F(capture_files, the_first_event_time_skips_container_json_and_added_records)
{
	struct first_case
	{
		uint16_t type;
		bool sets;
	};
	const first_case cases[] = {{CONTAINER_JSON, false}, {USER_ADDED, false},
	                            {GROUP_ADDED, false},    {USER_DELETED, true},
	                            {CONTAINER_OLD, true},   {PLAIN, true}};
	for(const first_case &c : cases)
	{
		trovi inspector;
		std::vector<uint8_t> record;
		switch(c.type)
		{
		case CONTAINER_JSON:
			record = encode_record(c.type, 77, 1, 1, "{}");
			break;
		case USER_ADDED:
			record = user_added(77);
			break;
		case USER_DELETED:
			record = encode_record(c.type, 77, 1, 6, 1u, 1u, "a", "/", "/bin/sh", "");
			break;
		case GROUP_ADDED:
			record = group_added(77);
			break;
		case CONTAINER_OLD:
			record = container_old(77);
			break;
		default:
			record = plain(77);
			break;
		}
		inspector.m_pending_events.push(synthetic(record));
		trovi_evt *evt = nullptr;
		inspector.next(&evt);
		EXPECT_EQ(inspector.m_first_event_ts, c.sets ? 77u : 0u) << c.type;
	}
}

// Meta event first, then the queue in its order, then the capture.
TEST_F(capture_files, sources_in_order_of_precedence)
{
	const std::string path = write({plain(100), plain(200)});
	trovi inspector;
	inspector.open(path);
	std::shared_ptr<trovi_evt> meta = synthetic(plain(1));
	inspector.add_meta_event(meta.get());
	inspector.m_pending_events.push(synthetic(plain(2)));
	inspector.m_pending_events.push(synthetic(plain(3)));
	std::vector<uint64_t> seen;
	trovi_evt *evt = nullptr;
	while(inspector.next(&evt) == MORV_SUCCESS)
	{
		seen.push_back(evt->get_ts());
	}
	EXPECT_EQ(seen, (std::vector<uint64_t>{1, 2, 3, 100, 200}));
	EXPECT_EQ(inspector.m_event_count, 5u);
	EXPECT_EQ(inspector.m_last_event_ts, 200u);
}

TEST_F(capture_files, filtered_events_reach_nobody_unless_internal)
{
	struct filter_case
	{
		bool internal_mode;
		uint16_t type;
		bool delivered;
	};
	const filter_case cases[] = {
	    {false, CONTAINER_OLD, false},
	    {true, CONTAINER_OLD, true},
	    {true, CONTAINER_JSON, false},
	};
	for(const filter_case &c : cases)
	{
		trovi inspector;
		recording_processor processor;
		inspector.m_event_processor = &processor;
		inspector.set_internal_events_mode(c.internal_mode);
		inspector.set_drop_event_flags(ZEK_EF_MODIFIES_STATE);
		inspector.m_pending_events.push(
		    synthetic(c.type == CONTAINER_OLD ? container_old(5)
		                                      : encode_record(c.type, 5, 1, 1, "{}")));
		trovi_evt *evt = nullptr;
		const int32_t rc = inspector.next(&evt);
		ASSERT_NE(evt, nullptr);
		EXPECT_EQ(evt->get_type(), c.type);
		EXPECT_EQ(rc, c.delivered ? MORV_SUCCESS : MORV_TIMEOUT) << c.type;
		EXPECT_EQ(processor.m_calls.size(), c.delivered ? 1u : 0u) << c.type;
	}
}

// The loop reads the drop settings once per change, not per event: a
// change while a file is read holds from the next event on.
TEST_F(capture_files, drop_flags_changed_while_reading_hold_from_the_next_event)
{
	const std::string path = write({plain(1), plain(2), plain(3), plain(4)});
	trovi inspector;
	inspector.open(path);
	struct step
	{
		uint32_t flags;
		int32_t rc;
	};
	// The drop events carry ZEK_EF_SKIPPARSERRESET.
	const step steps[] = {{0, MORV_SUCCESS},
	                      {ZEK_EF_SKIPPARSERRESET, MORV_TIMEOUT},
	                      {ZEK_EF_CREATES_FD, MORV_SUCCESS},
	                      {0, MORV_SUCCESS}};
	for(const step &s : steps)
	{
		inspector.set_drop_event_flags(s.flags);
		trovi_evt *evt = nullptr;
		EXPECT_EQ(inspector.next(&evt), s.rc) << s.flags;
		ASSERT_NE(evt, nullptr);
		EXPECT_EQ(evt->is_filtered_out(), s.rc != MORV_SUCCESS) << s.flags;
	}
	trovi_evt *evt = nullptr;
	EXPECT_EQ(inspector.next(&evt), MORV_EOF);
}

TEST_F(capture_files, switch_events_leave_the_thread_times)
{
	constexpr uint16_t READ_ENTER = 6;
	struct switch_case
	{
		uint16_t type;
		bool stamps;
	};
	for(const switch_case &c :
	    {switch_case{SWITCH, false}, switch_case{152, false}, switch_case{READ_ENTER, true}})
	{
		trovi_nodriver_inspector inspector;
		trovi_threadinfo *t = new trovi_threadinfo(inspector.get());
		t->m_tid = t->m_pid = 31337;
		t->m_comm = "worker";
		t->m_lastevent_ts = 5;
		t->m_prevevent_ts = 1;
		ASSERT_TRUE(inspector->add_thread(t));
		std::vector<uint8_t> record =
		    c.type == SWITCH ? encode_record(SWITCH, 900, 31337, 1, int64_t{1})
		    : c.type == 152  ? encode_record(152, 900, 31337, 6, int64_t{1}, uint64_t{0},
		                                     uint64_t{0}, 0u, 0u, 0u)
		                     : encode_record(READ_ENTER, 900, 31337, 2, int64_t{-1}, 10u);
		inspector->m_pending_events.push(synthetic(record, inspector.get()));
		trovi_evt *evt = nullptr;
		ASSERT_EQ(inspector->next(&evt), MORV_SUCCESS) << c.type;
		trovi_threadinfo *after = inspector->find_thread_test(31337, true);
		ASSERT_NE(after, nullptr);
		if(c.stamps)
		{
			EXPECT_EQ(after->m_lastevent_ts, 900u);
		}
		else
		{
			EXPECT_EQ(after->m_lastevent_ts, 5u) << c.type;
			EXPECT_EQ(after->m_prevevent_ts, 1u) << c.type;
		}
	}
}

// The owner of deferred descriptor removals has gone: the list is dropped
// and the event still comes out.
TEST_F(capture_files, removals_of_a_vanished_thread_are_dropped)
{
	trovi inspector;
	inspector.m_fd_removal_thread = 0x7ffffff0;
	inspector.m_fd_removals->push_back(3);
	inspector.m_pending_events.push(synthetic(plain(9)));
	trovi_evt *evt = nullptr;
	EXPECT_EQ(inspector.next(&evt), MORV_SUCCESS);
	ASSERT_NE(evt, nullptr);
	EXPECT_EQ(evt->get_ts(), 9u);
	EXPECT_TRUE(inspector.m_fd_removals->empty());
}

TEST_F(capture_files, dumps_need_a_capture_and_replace_an_open_one)
{
	trovi closed;
	for(const std::function<void()> &call :
	    std::vector<std::function<void()>>{
	        [&] { closed.autodump_start(m_dir + "/d.scap", false); },
	        [&] { closed.autodump_next_file(); }, [&] { closed.autodump_stop(); }})
	{
		EXPECT_EQ(thrown(call), "inspector not opened yet");
	}

	trovi_nodriver_inspector inspector;
	const std::string first = m_dir + "/first.scap";
	const std::string second = m_dir + "/second.scap";
	inspector->autodump_start(first, false);
	EXPECT_TRUE(inspector->m_dumping);
	const std::vector<uint8_t> record = plain(1);
	ASSERT_EQ(morv_dump(&inspector->m_capture->m_file, inspector->m_dumper,
	                    reinterpret_cast<const zek_evt_hdr *>(record.data()), 0, 0),
	          MORV_SUCCESS);
	inspector->autodump_start(second, false);
	EXPECT_TRUE(inspector->m_dumping);
	// The first dump was closed, so it is complete on disk.
	char error[MORV_ERROR_BUF_LEN] = "";
	int32_t rc = 0;
	morv_t *reader = morv_open_offline(first.c_str(), error, &rc);
	EXPECT_NE(reader, nullptr) << error;
	morv_close(reader);
	inspector->autodump_stop();
	EXPECT_FALSE(inspector->m_dumping);
	EXPECT_EQ(inspector->m_dumper, nullptr);

	EXPECT_NE(thrown([&] { inspector->autodump_start(m_dir + "/no/such/dir/x.scap", false); }),
	          "(nothing thrown)");
	EXPECT_FALSE(inspector->m_dumping);
	EXPECT_EQ(inspector->m_dumper, nullptr);
}

TEST(inspector_settings, suppressed_names_are_capped_at_32)
{
	trovi inspector;
	for(int i = 0; i < 32; ++i)
	{
		EXPECT_TRUE(inspector.suppress_events_comm("comm" + std::to_string(i)));
	}
	EXPECT_FALSE(inspector.suppress_events_comm("one-too-many"));
	EXPECT_EQ(inspector.m_suppressed_comms.size(), 32u);
	morv_open_args args{};
	inspector.add_suppressed_comms(args);
	int names = 0;
	for(; names < 32 && args.suppressed_comms[names] != nullptr; ++names)
	{
	}
	EXPECT_EQ(names, 32);
	EXPECT_EQ(inspector.m_suppressed_comm_ptrs.size(), 32u); // no null after 32 names

	trovi few;
	few.suppress_events_comm("b");
	few.suppress_events_comm("a");
	few.add_suppressed_comms(args);
	EXPECT_STREQ(args.suppressed_comms[0], "a");
	EXPECT_STREQ(args.suppressed_comms[1], "b");
	EXPECT_EQ(args.suppressed_comms[2], nullptr);
}

TEST(inspector_settings, a_simple_consumer_drops_the_flagged_system_calls)
{
	for(bool simple : {false, true})
	{
		trovi inspector;
		if(simple)
		{
			inspector.set_simple_consumer();
		}
		morv_open_args args{};
		inspector.fill_syscalls_of_interest(&args);
		int flagged = 0;
		for(uint32_t id = 0; id < ZEK_SYSCALL_MAX; ++id)
		{
			const bool skip = (g_infotables.m_syscall_info_table[id].flags &
			                   ZEK_EF_SIMPLE_CONSUMER_SKIP) != 0;
			flagged += skip ? 1 : 0;
			EXPECT_EQ(args.syscalls_of_interest[id], !(simple && skip)) << id;
		}
		EXPECT_GT(flagged, 0);
	}
}

TEST(inspector_settings, close_forgets_the_system_calls_and_reopening_closes_first)
{
	trovi inspector;
	inspector.open_nodriver();
	EXPECT_FALSE(inspector.m_syscalls_of_interest.empty());
	EXPECT_NE(inspector.m_interfaces, nullptr);
	morv_t *first = inspector.m_capture;
	inspector.open_nodriver();
	EXPECT_NE(inspector.m_capture, nullptr);
	(void)first;
	inspector.close();
	EXPECT_TRUE(inspector.m_syscalls_of_interest.empty());
	EXPECT_EQ(inspector.m_capture, nullptr);
	EXPECT_EQ(inspector.m_interfaces, nullptr);
}

TEST(inspector_settings, cgroup_mounts_below_a_host_root_or_from_the_mount_table)
{
	{
		morv_platform_scope root;
		root.set_host_root("/host");
		EXPECT_EQ(*trovi::lookup_cgroup_dir("cpu_under_root"),
		          "/host/cgroup/cpu_under_root");
	}
	static int s_reads = 0;
	trovi_platform_scope scope;
	scope.change(
	    [](libtrovi::trovi_platform &p)
	    {
		    p.read_file = [](const char *path, char *buffer, size_t size) -> ssize_t
		    {
			    if(strcmp(path, "/proc/mounts") != 0)
			    {
				    return libtrovi::libc_platform()->read_file(path, buffer, size);
			    }
			    s_reads++;
			    const char text[] =
			        "proc /proc proc rw 0 0\n"
			        "cgroup /sys/fs/cgroup/memory cgroup rw,nosuid,memory 0 0\n"
			        "cgroup /sys/fs/cgroup/cpu,cpuacct cgroup rw,cpu,cpuacct 0 0\n";
			    memcpy(buffer, text, sizeof(text) - 1);
			    return sizeof(text) - 1;
		    };
	    });
	EXPECT_EQ(*trovi::lookup_cgroup_dir("cpuacct"), "/sys/fs/cgroup/cpu,cpuacct");
	EXPECT_EQ(*trovi::lookup_cgroup_dir("memory"), "/sys/fs/cgroup/memory");
	EXPECT_EQ(*trovi::lookup_cgroup_dir("cpuacct"), "/sys/fs/cgroup/cpu,cpuacct");
	EXPECT_EQ(s_reads, 2);
	EXPECT_EQ(*trovi::lookup_cgroup_dir("blkio"), "");
	EXPECT_EQ(*trovi::lookup_cgroup_dir("blkio"), "");
	EXPECT_EQ(s_reads, 4);
	EXPECT_EQ(*trovi::lookup_cgroup_dir("mem"), "");
}

// The driver's thread list as procinfo events: entries with both times 0
// are skipped except the last, and the callback goes once the list is used.
TEST(inspector_procinfo, one_event_per_busy_entry_and_the_last)
{
	trovi_nodriver_inspector inspector;
	std::vector<uint8_t> storage(sizeof(morv_proclist_info) + 3 * sizeof(morv_proclist_entry));
	morv_proclist_info *list = reinterpret_cast<morv_proclist_info *>(storage.data());
	list->n_entries = 3;
	list->max_entries = 3;
	list->entries[0] = {0x7ffffff1, 0, 0};
	list->entries[1] = {0x7ffffff2, 5, 1};
	list->entries[2] = {0x7ffffff3, 0, 0};
	trovi::procinfo_block &block = inspector->m_procinfo;
	block.m_list = list;
	block.m_count = 3;
	block.m_index = -1;
	inspector->add_meta_event_callback(trovi::schedule_next_threadinfo_evt, &block);
	trovi::schedule_next_threadinfo_evt(inspector.get(), &block);

	std::vector<std::vector<uint64_t>> seen;
	trovi_evt *evt = nullptr;
	for(int i = 0; i < 4; ++i)
	{
		ASSERT_EQ(inspector->next(&evt), MORV_SUCCESS);
		if(evt->get_type() != 234)
		{
			break;
		}
		uint64_t usr = 0;
		uint64_t sys = 0;
		memcpy(&usr, evt->get_param(0)->m_val, sizeof(usr));
		memcpy(&sys, evt->get_param(1)->m_val, sizeof(sys));
		seen.push_back({evt->get_tid(), usr, sys});
	}
	EXPECT_EQ(seen,
	          (std::vector<std::vector<uint64_t>>{{0x7ffffff2, 5, 1}, {0x7ffffff3, 0, 0}}));
	EXPECT_EQ(inspector->m_meta_event_callback, nullptr);
}

TEST(inspector_live, snaplen_reaches_the_driver_and_time_outs_give_no_event)
{
	fake_capture_driver driver;
	trovi inspector;
	recording_processor processor;
	inspector.m_event_processor = &processor;
	inspector.set_snaplen(1000);
	inspector.open(0u);
	EXPECT_TRUE(inspector.is_live());
	EXPECT_EQ(processor.m_starts, 1);
	std::vector<fake_request> snaplens = driver.requests_numbered(4);
	ASSERT_FALSE(snaplens.empty());
	EXPECT_EQ(snaplens.back().arg, 1000u);
	inspector.set_snaplen(2000);
	snaplens = driver.requests_numbered(4);
	EXPECT_EQ(snaplens.back().arg, 2000u);

	trovi_evt *evt = &inspector.m_event;
	EXPECT_EQ(inspector.next(&evt), MORV_TIMEOUT);
	EXPECT_EQ(evt, nullptr);
	ASSERT_FALSE(processor.m_calls.empty());
	EXPECT_EQ(processor.m_calls.back().ret, libtrovi::ER_TIMEOUT);
	EXPECT_EQ(processor.m_calls.back().type, -1);
	inspector.close();
}
} // namespace
