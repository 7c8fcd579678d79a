#include "../event/event_records.h"
#include "capture/morv_capture.h"
#include "capture/morv_codes.h"
#include "capture/morv_driver_requests.h"
#include "dumps/cycle_writer.h"
#include "events/morv_event.h"
#include "fake_capture_driver.h"
#include "inspector/trovi.h"
#include "proc/morv_threadinfo.h"
#include "rings/morv_next.h"
#include "savefile/morv_dumper.h"
#include "savefile/morv_savefile_writer.h"
#include "test_files.h"
#include "threads/trovi_thread_manager.h"
#include "threads/trovi_threadinfo.h"
#include "trovi_log_recorder.h"
#include "trovi_nodriver_inspector.h"
#include "trovi_platform_scope.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr uint64_t S = 1000000000ull;

std::vector<uint8_t> read_enter(uint64_t ts)
{
	return encode_record(6, ts, 1, 2, int64_t{3}, 10u);
}

// Events a capture file holds, counted by reading it back.
uint64_t events_in(const std::string &path)
{
	char error[MORV_ERROR_BUF_LEN] = "";
	int32_t rc = 0;
	morv_t *reader = morv_open_offline(path.c_str(), error, &rc);
	EXPECT_NE(reader, nullptr) << path << ": " << error;
	if(reader == nullptr)
	{
		return 0;
	}
	uint64_t n = 0;
	zek_evt_hdr *record = nullptr;
	uint16_t cpu = 0;
	while(morv_next(reader, &record, &cpu) == MORV_SUCCESS)
	{
		++n;
	}
	morv_close(reader);
	return n;
}

class inspector_state : public ::testing::Test
{
protected:
	inspector_state() : m_dir(tvx_test::make_temp_dir("inspector_state")) {}
	~inspector_state() override { tvx_test::remove_tree(m_dir); }

	std::string write(const std::vector<std::vector<uint8_t>> &records)
	{
		const std::string path = m_dir + "/in" + std::to_string(m_files++) + ".scap";
		trovi_nodriver_inspector writer;
		morv_dumper *dumper =
		    morv_dump_open(&writer->m_capture->m_file, path.c_str(), 0, true);
		for(const std::vector<uint8_t> &r : records)
		{
			morv_dump(&writer->m_capture->m_file, dumper,
			          reinterpret_cast<const zek_evt_hdr *>(r.data()), 0, 0);
		}
		morv_dump_close(dumper);
		return path;
	}

	std::string m_dir;
	int m_files = 0;
};

TEST_F(inspector_state, settings_stored_before_a_live_open_reach_the_driver)
{
	fake_capture_driver driver;
	trovi inspector;
	inspector.set_statsd_port(8125);
	inspector.set_fullcapture_port_range(8000, 8100);
	inspector.open(0u);
	const std::vector<fake_request> statsd = driver.requests_numbered(23);
	ASSERT_FALSE(statsd.empty());
	EXPECT_EQ(statsd.back().arg, 8125u);
	EXPECT_FALSE(driver.requests_numbered(22).empty());
	EXPECT_TRUE(driver.requests_numbered(4).empty()); // snapshot length left at 80
	EXPECT_TRUE(inspector.m_inited);
	EXPECT_NE(inspector.get_ifaddr_list(), nullptr);
	inspector.start_dropping_mode(4);
	EXPECT_FALSE(driver.requests_numbered(3).empty());
	inspector.close();
}

// Thread lists are asked for once per second boundary of event time; the
// events carry the last nanosecond of the second before.
TEST_F(inspector_state, procinfo_requests_follow_event_seconds)
{
	fake_capture_driver driver;
	driver.m_threads_needed = 2;
	trovi inspector;
	inspector.open(0u);
	const size_t before = driver.m_proclist_capacities.size();
	struct step
	{
		uint64_t ts;
		size_t requests;
	};
	const step steps[] = {{S + S / 5, 0}, {S + 7 * S / 10, 0}, {2 * S + S / 10, 1}};
	for(const step &s : steps)
	{
		inspector.get_procs_cpu_from_driver(s.ts);
		EXPECT_EQ(driver.m_proclist_capacities.size() - before, s.requests) << s.ts;
	}
	ASSERT_NE(inspector.m_meta_event, nullptr);
	EXPECT_EQ(inspector.m_meta_event->get_ts(), 1999999999u);
	EXPECT_EQ(inspector.m_procinfo.m_count, 2);
	inspector.close();
}

TEST_F(inspector_state, a_deferred_thread_removal_waits_while_purging_is_off)
{
	for(bool purging : {true, false})
	{
		trovi_nodriver_inspector inspector;
		if(!purging)
		{
			inspector->disable_automatic_threadtable_purging();
		}
		trovi_threadinfo *t = new trovi_threadinfo(inspector.get());
		t->m_tid = t->m_pid = 0x7ffffff5;
		ASSERT_TRUE(inspector->add_thread(t));
		inspector->m_thread_to_remove = 0x7ffffff5;
		auto evt = std::make_shared<trovi_evt>(inspector.get());
		std::vector<uint8_t> record = read_enter(5);
		std::unique_ptr<uint8_t[]> owned(new uint8_t[record.size()]);
		memcpy(owned.get(), record.data(), record.size());
		evt->bind_owned(std::move(owned), 0, 0);
		inspector->m_pending_events.push(evt);
		trovi_evt *out = nullptr;
		inspector->next(&out);
		EXPECT_EQ(inspector->find_thread_test(0x7ffffff5, true) == nullptr, purging);
		EXPECT_EQ(inspector->m_thread_to_remove, purging ? -1 : 0x7ffffff5);
	}
}

// In no-driver mode a /proc entry replaces a known thread only when it was
// cloned later.
TEST_F(inspector_state, no_driver_entries_keep_the_newer_clone)
{
	struct clone_case
	{
		uint64_t stored;
		uint64_t incoming;
		uint64_t kept;
	};
	const clone_case cases[] = {{100, 50, 100}, {100, 100, 100}, {100, 200, 200}};
	for(const clone_case &c : cases)
	{
		trovi_nodriver_inspector inspector;
		inspector->m_mode = MORV_MODE_NODRIVER;
		trovi_threadinfo *t = new trovi_threadinfo(inspector.get());
		t->m_tid = t->m_pid = 0x7ffffff6;
		t->m_clone_ts = c.stored;
		ASSERT_TRUE(inspector->add_thread(t));
		std::unique_ptr<morv_threadinfo> pi(new morv_threadinfo());
		pi->tid = pi->pid = 0x7ffffff6;
		pi->clone_ts = c.incoming;
		morv_t *handle = inspector->m_capture;
		inspector->on_new_entry_from_proc(inspector.get(), handle, pi->tid, pi.get(),
		                                  nullptr);
		trovi_threadinfo *now = inspector->find_thread_test(0x7ffffff6, true);
		ASSERT_NE(now, nullptr);
		EXPECT_EQ(now->m_clone_ts, c.kept) << c.incoming;
	}
}

TEST_F(inspector_state, dumps_write_every_event_and_rotate_by_count)
{
	const std::string input =
	    write({read_enter(1), read_enter(2), read_enter(3), read_enter(4)});
	{
		trovi inspector;
		inspector.open(input);
		const std::string out = m_dir + "/whole.scap";
		inspector.autodump_start(out, false);
		trovi_evt *evt = nullptr;
		while(inspector.next(&evt) != MORV_EOF)
		{
		}
		inspector.autodump_stop();
		EXPECT_EQ(events_in(out), 4u);
	}
	trovi inspector;
	inspector.open(input);
	ASSERT_TRUE(inspector.setup_cycle_writer(m_dir + "/part", 0, 0, 0, 2, false));
	EXPECT_TRUE(inspector.m_write_cycling);
	// The dump starts in the rotation's first file.
	inspector.autodump_start(inspector.m_cycle_writer->get_current_file_name(), false);
	trovi_evt *evt = nullptr;
	int returned = 0;
	while(inspector.next(&evt) != MORV_EOF)
	{
		++returned;
	}
	inspector.autodump_stop();
	EXPECT_EQ(returned, 4);
	uint64_t total = 0;
	int files = 0;
	for(const auto &entry : std::filesystem::directory_iterator(m_dir))
	{
		if(entry.path().filename().string().rfind("part", 0) == 0)
		{
			total += events_in(entry.path().string());
			++files;
		}
	}
	EXPECT_EQ(total, 4u);
	EXPECT_EQ(files, 3); // 1, 2 + 3, 4
}
} // namespace

namespace
{
// An unreadable possible-CPU file gives 128 with one warning, and the
// value is kept: later calls read nothing.
TEST(inspector_cpus, unreadable_possible_cpus_fall_back_to_128_once)
{
	static int s_reads = 0;
	trovi_platform_scope scope;
	scope.change(
	    [](libtrovi::trovi_platform &p)
	    {
		    p.read_file = [](const char *path, char *buffer, size_t size) -> ssize_t
		    {
			    if(strcmp(path, "/sys/devices/system/cpu/possible") == 0)
			    {
				    s_reads++;
				    return -1;
			    }
			    return libtrovi::libc_platform()->read_file(path, buffer, size);
		    };
	    });
	trovi_log_recorder log;
	trovi::m_num_possible_cpus = 0;
	EXPECT_EQ(trovi::num_possible_cpus(), 128u);
	EXPECT_EQ(trovi::num_possible_cpus(), 128u);
	EXPECT_EQ(s_reads, 1);
	EXPECT_EQ(log.count("Unable to read num_possible_cpus, falling back to 128"), 1u);
	trovi::m_num_possible_cpus = 0;
}
} // namespace
