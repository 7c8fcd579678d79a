// Which programs a flush sends (forced in, top lists per host and per
// container, the fill-up) and what one program carries.

#include "emitter_fixture.h"

#include "features/feature_base.h"
#include "features/feature_manager.h"
#include "jmx/jmx_proxy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>

namespace
{
// The tests fill the program table with records whose loads, role flags and custom metrics decide
// their fate, run one flush and look at the chosen set or at the messages written. Records made
// with custom metrics are forced in by the built-in rule, while the others compete as candidates
// for the top lists and the fill-up. This helper turns a chosen set into sorted pids, so that
// comparisons do not depend on the order of the set.
std::vector<int64_t> pids_of(const process_emitter::process_set &set)
{
	std::vector<int64_t> pids;
	for(const thread_analyzer_info *t : set)
	{
		pids.push_back(t->m_pid);
	}
	std::sort(pids.begin(), pids.end());
	return pids;
}

TEST_F(emitter_fixture, reading_a_capture_file_sends_only_forced_in_programs)
{
	// Replaces the live mode set by the fixture's constructor.
	m_inspector.m_mode = MORV_MODE_CAPTURE;
	process_manager::c_process_limit.set(3);
	set_rules("process:\n  flush_filter:\n    - include: all\n");
	// Pids 1 to 5 are forced in and 101 to 105 are loaded candidates that the rule would admit.
	// With a limit of 3, three of the first group are expected; which three is left open.
	for(int pid = 1; pid <= 5; ++pid)
	{
		program(pid, true);
		program(100 + pid)->m_cpuload = 50;
	}
	const process_emitter::process_set emitted = emit();
	EXPECT_EQ(3u, emitted.size());
	for(const thread_analyzer_info *t : emitted)
	{
		EXPECT_LE(t->m_pid, 5) << "a candidate was sent";
	}
	EXPECT_EQ(3, m_metrics.programs_size());
}

TEST_F(emitter_fixture, forced_in_programs_stop_at_the_limit)
{
	for(int pid = 1; pid <= 300; ++pid)
	{
		thread_analyzer_info *t = program(pid, true);
		// Both loads are set because the CPU list orders programs by the aggregate in m_procinfo
		// but also looks at the record's own load.
		t->m_cpuload = pid;
		t->m_procinfo->m_cpuload = pid;
	}
	const process_emitter::process_set emitted = emit();
	EXPECT_EQ(250u, emitted.size());
	EXPECT_EQ(250, m_metrics.programs_size());
	// The per-host CPU list ran first: the busiest program is among them.
	const std::vector<int64_t> pids = pids_of(emitted);
	EXPECT_EQ(1, std::count(pids.begin(), pids.end(), 300));
	for(const auto &p : m_metrics.programs())
	{
		// This holds for pid 300 too, which qualifies both by its load and by its custom metrics.
		ASSERT_EQ(1, p.program_reporting_group_id_size());
	}
}

TEST_F(emitter_fixture, a_small_container_is_sent_whole_past_the_limit)
{
	// Turns the built-in rule off, so nothing is forced in and the choice is left to the lists.
	process_manager::c_always_send_app_checks.set(false);
	process_manager::c_process_limit.set(2);
	process_manager::c_top_processes_per_container.set(3);
	for(int pid = 1; pid <= 10; ++pid)
	{
		program(pid);
	}
	for(int pid = 20; pid < 23; ++pid)
	{
		m_by_container["c1"].push_back(program(pid));
	}
	m_by_container["c2"].push_back(program(30));
	// The three programs of c1 fit its list of 3 and go out together, although the limit is 2.
	// That leaves no room for pid 30 of c2. A container name without an entry in the table is
	// passed over.
	const process_emitter::process_set emitted = emit(false, {"missing", "c1", "c2"});
	EXPECT_EQ((std::vector<int64_t>{20, 21, 22}), pids_of(emitted));
}

TEST_F(emitter_fixture, fill_up_passes_take_an_eighth_of_the_room)
{
	// Without a host list the plain programs can come in only through the fill-up, whose share is
	// then easy to count.
	process_manager::c_top_processes_per_host.set(0);
	for(int pid = 1; pid <= 200; ++pid)
	{
		program(pid, true);
	}
	process_manager::c_process_limit.set(250);
	set_rules("process:\n  flush_filter:\n    - include: all\n");
	for(int pid = 1000; pid < 1100; ++pid)
	{
		thread_analyzer_info *t = program(pid);
		t->m_cpuload = 1;
		t->m_procinfo->m_cpuload = pid;
		// The servers are the ten least busy candidates, so the pass by load and the pass over
		// servers pick from different ends and cannot take the same program.
		if(pid < 1010)
		{
			t->m_analysis_flags |= thread_analyzer_info::TAF_LOCAL_IPV4_SERVER;
		}
	}
	const process_emitter::process_set emitted = emit();
	// First pass: 50 / 8 = 6 of the busiest; second: 44 / 8 = 5 of the servers.
	ASSERT_EQ(211u, emitted.size());
	const std::vector<int64_t> pids = pids_of(emitted);
	// The forced-in pids 1 to 200 sort first, so everything from index 200 on was added by the
	// fill-up: 6 + 5 = 11 programs.
	const std::vector<int64_t> added(pids.begin() + 200, pids.end());
	EXPECT_EQ((std::vector<int64_t>{1005, 1006, 1007, 1008, 1009, 1094, 1095, 1096, 1097, 1098,
	                                1099}),
	          added);
}

TEST_F(emitter_fixture, the_cpu_list_stops_at_a_record_without_own_load)
{
	process_manager::c_always_send_app_checks.set(false);
	process_manager::c_top_processes_per_host.set(3);
	// A limit of 3 also keeps the fill-up out of the result, as 3 / 8 gives it no place.
	process_manager::c_process_limit.set(3);
	const int loads[] = {0, 5, 5, 0, 5};
	for(int pid = 1; pid <= 5; ++pid)
	{
		thread_analyzer_info *t = program(pid);
		// The aggregates run from 99 down to 95, so the order follows the pids. Records 2 and 3
		// have a load of their own, yet the list ends at record 1 instead of skipping it.
		t->m_procinfo->m_cpuload = 100 - pid;
		t->m_cpuload = loads[pid - 1];
	}
	// The aggregate order is 1, 2, 3: record 1 shows no load of its own.
	EXPECT_TRUE(emit().empty());
}

TEST_F(emitter_fixture, one_program_message)
{
	thread_analyzer_info *t = program(7, true);
	t->m_exe = "abc";
	t->m_comm = "abc";
	// The empty argument is dropped and the long one is cut to 100 characters, which leaves two.
	t->m_args = {"", std::string(150, 'a'), "x"};
	t->m_container_id = "";
	t->m_procinfo->m_program_pids = {7, 8};
	// In hundredths of a percent 450 would be 45000; the message is expected to stop at 40000.
	t->m_procinfo->m_cpuload = 450;
	t->m_procinfo->m_threads_count = 3;
	t->m_analysis_flags =
	    thread_analyzer_info::TAF_UNIX_SERVER | thread_analyzer_info::TAF_REMOTE_IPV4_CLIENT;
	// Set here only to show that the flush clears this bit again.
	t->m_flags |= 0x20000;
	emit();
	ASSERT_EQ(1, m_metrics.programs_size());
	const tavrixproto::program &p = m_metrics.programs(0);
	EXPECT_EQ(2, p.pids_size());
	EXPECT_EQ(8u, p.real_pids(1));
	const tavrixproto::process_details &details = p.procinfo().details();
	EXPECT_EQ("abc", details.exe());
	ASSERT_EQ(2, details.args_size());
	EXPECT_EQ(std::string(100, 'a'), details.args(0));
	// An empty container id leaves the field unset instead of writing an empty string.
	EXPECT_FALSE(details.has_container_id());
	EXPECT_EQ(20u, p.procinfo().netrole());
	EXPECT_EQ(40000u, p.procinfo().resource_counters().cpu_pct());
	EXPECT_EQ(3u, p.procinfo().resource_counters().threads_count());
	// These counters are present even though emit() passes no emitter for Prometheus or app
	// checks.
	EXPECT_TRUE(p.procinfo().resource_counters().has_prometheus_sent());
	EXPECT_TRUE(p.procinfo().resource_counters().has_app_checks_total());
	EXPECT_EQ(0u, t->m_flags & 0x20000);
	// The id is computed from the arguments as sent, without the empty one and with the long one
	// already cut. Hashing the raw arguments would give another id.
	EXPECT_EQ(static_cast<uint64_t>(
	              process_emitter::program_id("abc", {std::string(100, 'a'), "x"}, "", "")),
	          p.tiuid());
	// The id is also kept on the main thread's record, so it must equal the one in the message.
	EXPECT_EQ(p.tiuid(), t->main_thread_ainfo()->m_tiuid);
	// The interval is over for every record.
	EXPECT_EQ(0, t->m_procinfo->m_cpuload);
}

TEST_F(emitter_fixture, without_process_metrics_only_identity_is_written)
{
	process_emitter::c_process_metrics_enabled->set(false);
	thread_analyzer_info *t = program(7, true);
	// With metrics on, this load would be reported in the resource counters; with them off, names,
	// pids, id and network role must still be there.
	t->m_procinfo->m_cpuload = 10;
	t->m_analysis_flags = thread_analyzer_info::TAF_REMOTE_IPV4_SERVER;
	emit();
	ASSERT_EQ(1, m_metrics.programs_size());
	const tavrixproto::program &p = m_metrics.programs(0);
	EXPECT_EQ(1, p.pids_size());
	EXPECT_TRUE(p.has_tiuid());
	EXPECT_EQ("prog7", p.procinfo().details().comm());
	EXPECT_EQ(2u, p.procinfo().netrole());
	EXPECT_FALSE(p.procinfo().has_resource_counters());
	EXPECT_FALSE(p.procinfo().has_tcounters());
	EXPECT_FALSE(p.procinfo().has_syscall_errors());
}

TEST_F(emitter_fixture, without_driver_no_file_times)
{
	thread_analyzer_info *t = program(7, true);
	// Time is recorded for file input and for other work, so the time counters are written and the
	// file time is absent because of the missing driver, not because the record is empty.
	t->m_procinfo->m_proc_metrics.m_io_file.add_in(1, 500, 10);
	t->m_procinfo->m_proc_metrics.m_other.add(1, 50);
	emit(true);
	ASSERT_EQ(1, m_metrics.programs_size());
	const tavrixproto::process &proc = m_metrics.programs(0).procinfo();
	ASSERT_TRUE(proc.has_tcounters());
	EXPECT_FALSE(proc.tcounters().io_file().has_time_ns_in());
	EXPECT_FALSE(proc.has_transaction_counters());
	EXPECT_FALSE(proc.resource_counters().has_fd_count());
}

TEST(process_emitter, program_id)
{
	// The hash of "abc" with factor 31 is 96354. The argument list starts at 1, so the result is
	// 31 * 96354 + 1 = 2986975. With "x", character 120, the list gives 31 * 1 + 120 = 151 and the
	// result is 2987125.
	EXPECT_EQ(2986975, process_emitter::program_id("abc", {}, "", ""));
	EXPECT_EQ(2987125, process_emitter::program_id("abc", {"x"}, "", ""));
	// The text from the colon on does not count, so a process that adds such a suffix to its name
	// keeps its id.
	EXPECT_EQ(2986975, process_emitter::program_id("abc: child", {}, "", ""));
	// Long texts wrap around in 32 bits; the id is the sign-extended result.
	const std::string exe(40, '\xff');
	uint64_t h = 0;
	for(int i = 0; i < 40; ++i)
	{
		// The byte 0xff counts as -1, the value of a signed char, and the mask keeps the low 32
		// bits after each step.
		h = (31 * h + uint64_t(-1)) & 0xffffffffu;
	}
	const uint32_t expected = static_cast<uint32_t>((31 * h + 1) & 0xffffffffu);
	EXPECT_EQ(static_cast<int64_t>(static_cast<int32_t>(expected)),
	          process_emitter::program_id(exe, {}, "", ""));
}

TEST_F(emitter_fixture, netrole_from_the_role_flags)
{
	// In the first case 20 is 16 + 4, one role bit for each flag. In the second, three flags give
	// 10 = 8 + 2, so one of them adds nothing beside the others.
	struct
	{
		uint16_t flags;
		uint32_t role;
	} cases[] = {{0x10 | 0x40, 20}, {0x8 | 0x4 | 0x20, 10}, {0, 0}, {0x4 | 0x80, 33}};
	int64_t pid = 1;
	for(const auto &c : cases)
	{
		program(pid++, true)->m_analysis_flags = c.flags;
	}
	emit();
	ASSERT_EQ(4, m_metrics.programs_size());
	for(const auto &p : m_metrics.programs())
	{
		// Pids were given out from 1 in table order, so the pid leads back to its case whatever
		// the order of the messages.
		EXPECT_EQ(cases[p.pids(0) - 1].role, p.procinfo().netrole()) << p.pids(0);
	}
}

TEST_F(emitter_fixture, jmx_metrics_are_written_with_the_custom_metrics)
{
	const std::string reply =
	    R"({"body":[{"pid":7,"name":"p7","beans":[{"name":"b","attributes":[)"
	    R"({"name":"a0","value":1},{"name":"a1","value":2},{"name":"a2","value":3}]}]}]})";
	const jmx_proxy::process_map_t metrics =
	    jmx_proxy::parse_metrics(reply.data(), reply.size(), nullptr);
	// The emitter starts with room for 100 metrics, and the reply holds three attributes for pid 7
	// and nothing for pid 8. So 97 remain after the flush.
	jmx_emitter::tally_t tally;
	jmx_emitter jmx(metrics, 1, 100, tally, nullptr);
	// The fixture only borrows the pointer, so emit() has to run while the local emitter is alive.
	m_jmx = &jmx;
	program(7, true);
	program(8, true);
	emit();
	ASSERT_EQ(2, m_metrics.programs_size());
	for(const auto &p : m_metrics.programs())
	{
		const bool java = p.pids(0) == 7;
		EXPECT_EQ(java, p.procinfo().has_protos()) << p.pids(0);
		EXPECT_EQ(java ? 3u : 0u, p.procinfo().resource_counters().jmx_sent()) << p.pids(0);
		// The total is written for pid 8 as well, although it has no JMX metrics.
		EXPECT_TRUE(p.procinfo().resource_counters().has_jmx_total()) << p.pids(0);
	}
	EXPECT_EQ(3u, std::get<0>(tally.at("")));
	EXPECT_EQ(97u, jmx.remaining());
}

TEST_F(emitter_fixture, top_files_and_devices_follow_the_file_breakdown_feature)
{
	m_top_files = 1;
	m_top_devices = 5;
	m_devices = {{1, "/dev/sda1"}};
	// Switched directly: enable and disable lock the feature for the process.
	const feature_base *known = feature_manager::instance().get_feature(FILE_BREAKDOWN);
	ASSERT_NE(nullptr, known);
	feature_base &feature = const_cast<feature_base &>(*known);
	// The feature manager is shared by the whole process, so the earlier state is kept and put
	// back after the loop.
	const bool before = feature.get_enabled();
	for(const bool breakdown : {false, true})
	{
		feature.set_enabled(breakdown);
		m_metrics.Clear();
		thread_analyzer_info *t = program(breakdown ? 2 : 1, true);
		analyzer_file_stat &busy = t->m_procinfo->m_file_stats_by_name["/busy"];
		// Ahead of "/idle" in bytes, time, errors and opens, so it takes the single file place by
		// whichever of them the list is ordered.
		busy.m_bytes = 20;
		busy.m_time_ns = 20;
		busy.m_errors = 2;
		busy.m_open_count = 2;
		t->m_procinfo->m_file_stats_by_name["/idle"].m_bytes = 1;
		t->m_procinfo->m_file_stats_by_device[1].m_bytes = 5;
		// A device without a name is left out.
		t->m_procinfo->m_file_stats_by_device[2].m_bytes = 7;
		emit();
		// Removes this round's program from the table, so the next flush sees one program again.
		// The record itself stays in m_threads.
		m_progtable.clear();
		ASSERT_EQ(1, m_metrics.programs_size());
		const tavrixproto::process &process = m_metrics.programs(0).procinfo();
		if(!breakdown)
		{
			EXPECT_EQ(0, process.top_files_size());
			EXPECT_EQ(0, process.top_devices_size());
			continue;
		}
		ASSERT_EQ(1, process.top_files_size());
		EXPECT_EQ("/busy", process.top_files(0).name());
		EXPECT_EQ(20u, process.top_files(0).bytes());
		// There is room for five devices, but only device 1 has a name in m_devices. Device 2 is
		// missing despite its higher byte count.
		ASSERT_EQ(1, process.top_devices_size());
		EXPECT_EQ("/dev/sda1", process.top_devices(0).name());
	}
	feature.set_enabled(before);
}
} // namespace
