/*
 * Drives the baseliner with hand-built events and checks which of them reach the fingerprint. A
 * test describes processes and queues events, run() passes them through a baseliner, and report()
 * returns the fingerprint, from which values() picks one sub-category of a program's startup or
 * regular half. Programs are looked up by name, so events of different processes end up in the
 * entry of the program they run. The later tests cover the edges: damaged events, switched-off
 * calculation, a full program table and cleared tables.
 */
#include "baseliner_fixture.h"
#include "ipv4_address.h"

#include "events/zek_event_info.h"

#include <arpa/inet.h>

#include <algorithm>

namespace
{
using namespace baseliner_test;
using strings = std::vector<std::string>;

constexpr int64_t PID = 100;

// Provides one process, "srv", to all tests; the two readers below are fixed to that program and
// to the startup half unless told otherwise.
class baseliner_events : public baseliner_fixture
{
protected:
	baseliner_events() { process(PID, "srv"); }

	// Sends the enter and the exit event as a pair. Result, path and flags are all carried by the
	// exit event, so that one decides what is recorded.
	void unlinkat(int64_t res, const std::string &path, uint32_t flags, uint64_t ts)
	{
		event(build_event(UNLINKAT_E, ts, PID, 0));
		event(build_event(UNLINKAT_X, ts, PID, 0, res, int64_t(-100), path, flags));
	}

	strings files(const secure::profiling::fingerprint &fp, const std::string &sub,
	              bool startup = true)
	{
		return values(fp, "srv", "files", startup, sub);
	}
	strings dirs(const secure::profiling::fingerprint &fp, const std::string &sub,
	             bool startup = true)
	{
		return values(fp, "srv", "dirs", startup, sub);
	}
};

TEST_F(baseliner_events, unlinkat_removing_a_directory_records_dirs_only)
{
	// The flag value 0x200 makes this the removal of a directory. The directory itself and its
	// parent then go to "dirs", and "files" must stay empty, as no file was touched.
	unlinkat(0, "/var/cache/d", 0x200, at(1));
	const auto &fp = report(run());
	EXPECT_EQ(dirs(fp, "rw"), (strings{"/var/cache/", "/var/cache/d"}));
	EXPECT_TRUE(files(fp, "rw").empty());
}

TEST_F(baseliner_events, unlinkat_of_a_file_records_the_file_and_its_directory)
{
	// Same call and result without the flag: now the path is a file, and only its parent counts as
	// a directory.
	unlinkat(0, "/var/cache/f", 0, at(1));
	const auto &fp = report(run());
	EXPECT_EQ(files(fp, "rw"), strings{"/var/cache/f"});
	EXPECT_EQ(dirs(fp, "rw"), strings{"/var/cache/"});
}

TEST_F(baseliner_events, a_failed_rename_records_both_paths_as_failed)
{
	event(build_event(RENAME_E, at(1), PID, 0));
	// A negative result sends both paths to "failed". They appear under "files" and, together with
	// their parents, under "dirs", while "rw" gets nothing because nothing was changed.
	event(build_event(RENAME_X, at(1), PID, 0, int64_t(-2), "/a/old", "/b/new"));
	const auto &fp = report(run());
	EXPECT_EQ(files(fp, "failed"), (strings{"/a/old", "/b/new"}));
	EXPECT_EQ(dirs(fp, "failed"), (strings{"/a/", "/a/old", "/b/", "/b/new"}));
	EXPECT_TRUE(dirs(fp, "rw").empty());
}

TEST_F(baseliner_events, mkdir_records_the_directory_and_its_parent)
{
	event(build_event(MKDIR_E, at(1), PID, 0, uint32_t(0755)));
	// The path is in the exit event only, so the enter event alone could not be recorded.
	event(build_event(MKDIR_X, at(1), PID, 0, int64_t(0), "/srv/data"));
	const auto &fp = report(run());
	EXPECT_EQ(dirs(fp, "rw"), (strings{"/srv/", "/srv/data"}));
	EXPECT_TRUE(files(fp, "rw").empty());
}

TEST_F(baseliner_events, opens_record_the_file_and_its_directory_by_mode)
{
	// Four opens for four outcomes: read, write, failure and a read after the startup phase. Each
	// adds the file and the directory around it.
	open_file(PID, 3, "/etc/passwd", 1, at(1));
	open_file(PID, 4, "/var/log/app.log", 2 | 4, at(2));
	// The result outweighs the mode: this open asked for reading, but with a negative result the
	// path goes to "failed" and not to "r".
	open_file(PID, -13, "/root/secret", 1, at(3));
	// At 31 seconds the startup phase of 30 is over, so the path is found in the regular half
	// only.
	open_file(PID, 5, "/etc/late", 1, at(31 * S));
	const auto &fp = report(run());
	EXPECT_EQ(files(fp, "r"), strings{"/etc/passwd"});
	EXPECT_EQ(dirs(fp, "r"), strings{"/etc/"});
	EXPECT_EQ(files(fp, "rw"), strings{"/var/log/app.log"});
	EXPECT_EQ(files(fp, "failed"), strings{"/root/secret"});
	EXPECT_EQ(dirs(fp, "failed"), strings{"/root/"});
	EXPECT_EQ(files(fp, "r", false), strings{"/etc/late"});
}

TEST_F(baseliner_events, a_bound_tcp_port_is_recorded_for_ipv4_and_ipv6)
{
	process(200, "srv6");
	// The bind event names just a descriptor and an address; the socket event before it is what
	// tells that the descriptor is TCP.
	socket(PID, 4, 2, 1, at(1));
	bind(PID, 4, ipv4_address(ipv4("0.0.0.0"), 8080), at(2));
	socket(200, 4, 10, 1, at(3));
	bind(200, 4, ipv6_address(8080), at(4));
	socket(PID, 5, 2, 1, at(5));
	// Port 0 asks the system to choose a port, so there is no number to record yet, and the list
	// for "srv" holds 8080 alone.
	bind(PID, 5, ipv4_address(ipv4("0.0.0.0"), 0), at(6));
	const auto &fp = report(run());
	EXPECT_EQ(values(fp, "srv", "bound_ports", true, "l_tcp"), strings{"8080"});
	EXPECT_EQ(values(fp, "srv6", "bound_ports", true, "l_tcp"), strings{"8080"});
}

TEST_F(baseliner_events, an_outgoing_tcp_connection_records_port_peer_and_subnet)
{
	socket(PID, 4, 2, 1, at(1));
	// The address is still empty on entry; the full tuple comes with the exit event.
	event(build_event(CONNECT_E, at(2), PID, 0, int64_t(4), event_bytes(std::string())));
	event(
	    build_event(CONNECT_X, at(2), PID, 0, int64_t(0),
	                event_bytes(ipv4_tuple(ipv4("192.168.0.2"), 40000, ipv4("10.1.2.3"), 443)),
	                int64_t(4)));
	const auto &fp = report(run());
	EXPECT_EQ(values(fp, "srv", "server_ports", true, "r_tcp"), strings{"443"});
	EXPECT_EQ(values(fp, "srv", "ip_endpoints", true, "s_tcp"), strings{"10.1.2.3"});
	EXPECT_EQ(values(fp, "srv", "c_subnet_endpoints", true, "s_tcp"), strings{"10.1.2.0"});
}

TEST_F(baseliner_events, an_accepted_connection_records_local_port_and_client)
{
	// No socket or bind is needed first: the accept event brings the new descriptor and both ends
	// of the connection. Here the local port 80 is recorded, and the peer is a client, "c_tcp",
	// where the outgoing case has "s_tcp".
	event(build_event(ACCEPT_E, at(1), PID, 0));
	event(build_event(ACCEPT_X, at(1), PID, 0, int64_t(7),
	                  event_bytes(ipv4_tuple(ipv4("172.16.5.9"), 50000, ipv4("10.0.0.1"), 80)),
	                  uint8_t(0), uint32_t(0), uint32_t(0)));
	const auto &fp = report(run());
	EXPECT_EQ(values(fp, "srv", "server_ports", true, "l_tcp"), strings{"80"});
	EXPECT_EQ(values(fp, "srv", "ip_endpoints", true, "c_tcp"), strings{"172.16.5.9"});
	EXPECT_EQ(values(fp, "srv", "c_subnet_endpoints", true, "c_tcp"), strings{"172.16.5.0"});
}

// System calls are not split by phase: the second one comes at 40 seconds and is still found in
// the startup half, and the regular half stays empty.
TEST_F(baseliner_events, system_calls_go_to_the_startup_half_by_type_or_generic_id)
{
	open_file(PID, 3, "/etc/hosts", 1, at(1));
	event(build_event(0, at(40 * S), PID, 0, uint16_t(39), uint16_t(39)));
	const auto &fp = report(run());
	const strings calls = values(fp, "srv", "syscalls", true, "p");
	EXPECT_NE(std::find(calls.begin(), calls.end(), "open"), calls.end());
	// The expected name is taken from the same table the baseliner's ids refer to, so it does not
	// depend on the numbering of one architecture.
	EXPECT_NE(std::find(calls.begin(), calls.end(), g_syscall_info_table[39].name),
	          calls.end());
	EXPECT_TRUE(values(fp, "srv", "syscalls", false, "p").empty());
}

TEST_F(baseliner_events, a_cut_parameter_records_nothing)
{
	// An unlinkat whose flags parameter has no bytes, as a damaged capture
	// file holds it: whether a directory went is unknown.
	event(build_event(UNLINKAT_E, at(1), PID, 0));
	built_event cut =
	    build_event(UNLINKAT_X, at(1), PID, 0, int64_t(0), int64_t(-100), "/x/z", uint32_t(0));
	const uint16_t no_bytes = 0;
	// The parameter lengths follow the event header as 16-bit numbers. Index 3 belongs to the
	// flags, after result, directory descriptor and path; a length of 0 makes that parameter empty
	// while the others stay readable.
	memcpy(cut.m_record.data() + sizeof(zek_evt_hdr) + 3 * sizeof(uint16_t), &no_bytes,
	       sizeof(no_bytes));
	event(std::move(cut));
	// An intact event after the damaged one shows that only the damaged one is skipped and
	// recording goes on.
	open_file(PID, 3, "/etc/hosts", 1, at(2));
	const auto &fp = report(run());
	EXPECT_EQ(files(fp, "r"), strings{"/etc/hosts"});
	EXPECT_TRUE(files(fp, "rw").empty());
	EXPECT_TRUE(dirs(fp, "rw").empty());
}

TEST_F(baseliner_events, nothing_is_recorded_before_the_start_or_after_disabling)
{
	open_file(PID, 3, "/etc/passwd", 1, at(1));
	// The events pass through before the calculation is started. Starting it afterwards must not
	// bring them back.
	trovi_baseliner &waiting = run(false);
	waiting.start_baseline_calculation();
	waiting.emit_as_protobuf(0);
	const secure::profiling::fingerprint *fp = waiting.get_fingerprint(0);
	// The fingerprint has to exist, otherwise the empty list below would prove nothing.
	ASSERT_NE(fp, nullptr);
	EXPECT_TRUE(values(*fp, "srv", "files", true, "r").empty());

	trovi_baseliner &stopped = open();
	stopped.start_baseline_calculation();
	stopped.disable_baseline_calculation();
	EXPECT_FALSE(stopped.is_baseline_runtime_enabled());
	trovi_evt *evt = nullptr;
	// Passes the events by hand, because here they have to arrive after the calculation was
	// disabled.
	while(m_inspector->next(&evt) != MORV_EOF)
	{
		stopped.process_event(evt);
	}
	// Enabled again before the report: what came in while it was disabled is not made up for.
	stopped.enable_baseline_calculation();
	stopped.emit_as_protobuf(0);
	EXPECT_TRUE(values(*stopped.get_fingerprint(0), "srv", "files", true, "r").empty());
}

TEST_F(baseliner_events, a_new_process_of_a_new_program_is_an_executed_program_of_its_parent)
{
	clone(PID, 101, "worker", at(1));
	// A child that runs the parent's own program is no new program, so only "worker" is listed for
	// "srv". What the child does later is credited to "worker".
	clone(PID, 102, "srv", at(2));
	open_file(101, 3, "/etc/worker.conf", 1, at(3));
	const auto &fp = report(run());
	EXPECT_EQ(values(fp, "srv", "executed_programs", true, "p"), strings{"worker"});
	EXPECT_EQ(values(fp, "worker", "files", true, "r"), strings{"/etc/worker.conf"});
}

TEST_F(baseliner_events, the_1025th_program_is_not_created)
{
	// Together with "srv" from the fixture these 1023 make 1024 programs, which fills the table
	// exactly.
	for(int64_t pid = 1000; pid < 1000 + 1023; ++pid)
	{
		process(pid, "p" + std::to_string(pid));
	}
	clone(PID, 101, "late", at(1));
	open_file(101, 3, "/etc/late.conf", 1, at(2));
	trovi_baseliner &baseliner = run();
	EXPECT_EQ(baseliner.program_count(), 1024u);
	const auto &fp = report(baseliner);
	EXPECT_EQ(program(fp, "late"), nullptr);
	// A program that could not be created is not listed for its parent either, so no entry refers
	// to a program missing from the report.
	EXPECT_TRUE(values(fp, "srv", "executed_programs", true, "p").empty());
}

TEST_F(baseliner_events, a_program_started_by_execve_into_a_full_table_records_nothing)
{
	for(int64_t pid = 1000; pid < 1000 + 1023; ++pid)
	{
		process(pid, "p" + std::to_string(pid));
	}
	open_file(PID, 3, "/etc/before", 1, at(1));
	// The length is needed because the arguments contain zero bytes: "tool" and "-v" with their
	// terminators make 5 + 3 = 8 bytes, and without it the string would end after "tool".
	const std::string args("tool\0-v\0", 8);
	event(build_event(292, at(2), PID, 0, "/srv/bin/tool"));
	event(build_event(293, at(2), PID, 0, int64_t(0), "/srv/bin/tool", event_bytes(args),
	                  int64_t(PID), int64_t(PID), int64_t(1), "/", uint64_t(512), uint64_t(9),
	                  uint64_t(8), uint32_t(7), uint32_t(6), uint32_t(5), "tool",
	                  event_bytes("", 0), event_bytes("", 0), int32_t(0), int64_t(PID),
	                  int32_t(1000), uint32_t(1), uint64_t(0), uint64_t(0), uint64_t(0),
	                  uint32_t(0)));
	open_file(PID, 4, "/etc/after", 1, at(3));
	const auto &fp = report(run());
	// Confirms that the execve was recognised, so the missing "tool" comes from the full table and
	// not from an event that was ignored.
	EXPECT_EQ(m_listener.count("on_execve"), 1u);
	EXPECT_EQ(program(fp, "tool"), nullptr);
	// After the execve the process no longer runs "srv". With no place for "tool", its later open
	// is dropped rather than credited to the program it ran before.
	EXPECT_EQ(files(fp, "r"), strings{"/etc/before"});
}

TEST_F(baseliner_events, a_report_without_programs_or_containers_is_null_but_has_ids)
{
	// Removes the process that the fixture's constructor added, leaving no program to report.
	m_writer->m_thread_manager->clear();
	trovi_baseliner &baseliner = run();
	baseliner.emit_as_protobuf(0);
	// Emitting with nothing to tell leaves a null fingerprint, so callers of get_fingerprint()
	// have to check for it.
	EXPECT_EQ(baseliner.get_fingerprint(5), nullptr);

	recording_profiling_handler handler;
	baseliner.set_data_handler(&handler);
	// The handler still gets one report, with ids and a time but no programs, so the receiver
	// hears from the machine even then. The timestamp 7 is handed on as given.
	baseliner.flush(7);
	ASSERT_EQ(handler.m_reports.size(), 1u);
	const secure::profiling::fingerprint &fp = handler.m_reports[0];
	EXPECT_EQ(fp.machine_id(), "00:11:22:33:44:55");
	EXPECT_EQ(fp.customer_id(), "customer");
	EXPECT_NE(fp.timestamp_ns(), 0u);
	EXPECT_EQ(fp.progs_size(), 0);
	EXPECT_EQ(handler.m_ts, (std::vector<uint64_t>{7}));
}

TEST_F(baseliner_events, cleared_tables_leave_no_program_behind_on_the_threads)
{
	open_file(PID, 3, "/etc/a", 1, at(1));
	trovi_baseliner &baseliner = run();
	trovi_threadinfo *tinfo = m_inspector->find_thread_test(PID, true);
	ASSERT_NE(tinfo, nullptr);
	// Has to be set before the tables are cleared, or the null check after it would pass without
	// showing anything.
	ASSERT_NE(tinfo->m_blprogram, nullptr);
	// Threads remember their program between events. Clearing must reset that link too, otherwise
	// a thread would go on with a program that no table holds any more.
	baseliner.clear_tables();
	EXPECT_EQ(tinfo->m_blprogram, nullptr);
	EXPECT_EQ(baseliner.program_count(), 0u);
}
} // namespace
