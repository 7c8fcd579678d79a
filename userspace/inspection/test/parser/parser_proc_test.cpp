#include "event_types.h"
#include "parser_fixture.h"

#include "events/zek_flag_names.h"
#include "inspector/event_processor.h"
#include "platform/trovi_platform.h"
#include "threads/trovi_thread_manager.h"
#include "trovi_log_recorder.h"

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>

namespace
{
constexpr uint32_t NO_ID = 0xFFFFFFFF;

using parser_proc = parser_fixture;

struct clone_values
{
	int64_t header_tid;
	int64_t res;
	int64_t pid;  // p4
	int64_t ptid; // p5
	uint32_t flags;
	int64_t vtid;
	int64_t vpid;
};

built_event clone_exit(const clone_values &v, uint64_t ts)
{
	const std::string args("-c\0run\0", 7);
	return build_event(CLONE_X, ts, v.header_tid, 0, v.res, "/bin/child", event_bytes(args),
	                   v.header_tid, v.pid, v.ptid, "/", int64_t(1024), uint64_t(1),
	                   uint64_t(2), uint32_t(30), uint32_t(40), uint32_t(50), "child",
	                   event_bytes("", 0), v.flags, uint32_t(1000), uint32_t(1000), v.vtid,
	                   v.vpid);
}

// An execve exit of tid's process (tid, pid, ptid 55, fdlimit 512).
built_event execve_exit(int64_t tid, uint64_t ts)
{
	const std::string args("tool\0-v\0", 8);
	const std::string env("A=1\0", 4);
	return build_event(293, ts, tid, 0, int64_t(0), "/srv/bin/tool", event_bytes(args), tid,
	                   tid, int64_t(55), "/srv", uint64_t(512), uint64_t(9), uint64_t(8),
	                   uint32_t(7), uint32_t(6), uint32_t(5), "tool", event_bytes("", 0),
	                   event_bytes(env), int32_t(34816), tid, int32_t(1000), uint32_t(1),
	                   uint64_t(0x1), uint64_t(0x3), uint64_t(0x7), uint32_t(0));
}

// rec with its last bytes cut off, as a record whose last parameters
// reach past its end.
built_event cut(built_event rec, uint32_t bytes)
{
	rec.header()->len -= bytes;
	return rec;
}

// The parameter the debug lines of log say a record lacks, -1 for none.
int64_t lacking_parameter(const trovi_log_recorder &log)
{
	const std::string mark("lacks parameter ");
	for(const auto &line : log.lines())
	{
		const size_t at = line.first.find(mark);
		if(line.second == trovi_logger::SEV_DEBUG && at != std::string::npos)
		{
			return std::stoll(line.first.substr(at + mark.size()));
		}
	}
	return -1;
}

TEST_F(parser_proc, the_parent_exit_creates_the_child_and_the_child_exit_sets_its_virtual_ids)
{
	trovi_threadinfo *parent = add_process(100);
	trovi_fdinfo_t file;
	file.m_type = MORV_FD_FILE_V2;
	file.add_filename("/var/log/app");
	parent->add_fd(3, file);
	feed(clone_exit({100, 101, 100, 1, 0, 100, -1}, next_ts()));
	trovi_threadinfo *child = thread(101);
	ASSERT_NE(child, nullptr);
	EXPECT_EQ(child->m_ptid, 100);
	EXPECT_EQ(child->m_pid, 101);
	EXPECT_EQ(child->m_comm, "child");
	EXPECT_EQ(child->m_exe, "/bin/child");
	EXPECT_EQ(child->m_args, (std::vector<std::string>{"-c", "run"}));
	EXPECT_EQ(child->m_cwd, "/home/user/");
	EXPECT_EQ(child->m_fdlimit, 1024);
	EXPECT_EQ(child->m_vmrss_kb, 40u);
	EXPECT_EQ(child->m_flags & ZEK_CL_CLONE_INVERTED, 0u);
	ASSERT_NE(fd_of(101, 3), nullptr);
	EXPECT_EQ(fd_of(101, 3)->tostring(), "/var/log/app");
	EXPECT_NE(fd_of(101, 3)->m_flags & trovi_fdinfo_t::FLAGS_IS_CLONED, 0u);
	EXPECT_EQ(fd_of(100, 3)->m_flags & trovi_fdinfo_t::FLAGS_IS_CLONED, 0u);
	EXPECT_EQ(m_listener.count("on_clone"), 1u);

	child->m_comm = "renamed";
	feed(clone_exit({101, 0, 101, 100, 0, 7, 7}, next_ts()));
	EXPECT_EQ(thread(101), child);
	EXPECT_EQ(child->m_vtid, 7);
	EXPECT_EQ(child->m_vpid, 7);
	EXPECT_EQ(child->m_comm, "renamed");
	EXPECT_EQ(m_listener.count("on_clone"), 1u);
}

struct child_first_case
{
	uint32_t flags;
	int64_t expected_ptid;
	int64_t expected_pid;
};

TEST_F(parser_proc, the_child_exit_first_creates_an_inverted_record_the_parent_leaves_alone)
{
	const child_first_case cases[] = {
	    {0, 100, 101},                 // a process: parent tid p5
	    {ZEK_CL_CLONE_THREAD, 90, 90}, // a thread: parent tid and pid p4
	};
	for(const child_first_case &c : cases)
	{
		m_inspector.reset(new trovi());
		m_inspector->m_parser->set_fd_listener(&m_listener);
		m_listener.m_calls.clear();
		add_process(100);
		add_process(90);
		feed(clone_exit({101, 0, 90, 100, c.flags, 101, -1}, next_ts()));
		trovi_threadinfo *child = thread(101);
		ASSERT_NE(child, nullptr) << c.flags;
		EXPECT_NE(child->m_flags & ZEK_CL_CLONE_INVERTED, 0u);
		EXPECT_EQ(child->m_ptid, c.expected_ptid);
		EXPECT_EQ(child->m_pid, c.expected_pid);
		child->m_comm = "kept";
		feed(clone_exit({c.expected_ptid, 101, 90, 1, c.flags, c.expected_ptid, -1},
		                next_ts()));
		EXPECT_EQ(thread(101), child);
		EXPECT_EQ(child->m_comm, "kept");
		EXPECT_EQ(m_listener.count("on_clone"), 1u);
	}
}

TEST_F(parser_proc, a_child_in_a_pid_namespace_reported_with_a_result_does_nothing)
{
	add_process(100);
	feed(clone_exit({100, 101, 100, 1, ZEK_CL_CHILD_IN_PIDNS, 100, -1}, next_ts()));
	EXPECT_EQ(thread(101), nullptr);
	EXPECT_EQ(m_listener.count("on_clone"), 0u);
}

TEST_F(parser_proc, a_stale_record_of_the_child_tid_is_replaced)
{
	add_process(100);
	trovi_threadinfo *stale = add_process(101);
	stale->m_comm = "stale";
	feed(clone_exit({100, 101, 100, 1, 0, 100, -1}, next_ts()));
	ASSERT_NE(thread(101), nullptr);
	EXPECT_EQ(thread(101)->m_comm, "child");
	EXPECT_EQ(m_inspector->m_clone_collision_tids, (std::vector<int64_t>{101}));
}

TEST_F(parser_proc, a_record_cloned_more_than_two_seconds_before_is_replaced_from_the_child)
{
	add_process(100);
	feed(clone_exit({100, 101, 100, 1, 0, 100, -1}, next_ts()));
	trovi_threadinfo *first = thread(101);
	ASSERT_NE(first, nullptr);
	first->m_comm = "first";
	// Within two seconds the child's exit is the same clone.
	feed(clone_exit({101, 0, 101, 100, 0, 101, -1}, next_ts()));
	EXPECT_EQ(thread(101)->m_comm, "first");
	m_ts += 2000000001ull;
	feed(clone_exit({101, 0, 101, 100, 0, 101, -1}, next_ts()));
	ASSERT_NE(thread(101), nullptr);
	EXPECT_EQ(thread(101)->m_comm, "child");
	EXPECT_NE(thread(101)->m_flags & ZEK_CL_CLONE_INVERTED, 0u);
}

TEST_F(parser_proc, a_thread_shares_its_process_table_and_copies_none)
{
	trovi_threadinfo *parent = add_process(100);
	trovi_fdinfo_t file;
	file.m_type = MORV_FD_FILE_V2;
	parent->add_fd(3, file);
	feed(clone_exit({100, 102, 100, 1, ZEK_CL_CLONE_THREAD | ZEK_CL_CLONE_FILES, 100, -1},
	                next_ts()));
	trovi_threadinfo *child = thread(102);
	ASSERT_NE(child, nullptr);
	EXPECT_EQ(child->m_pid, 100);
	EXPECT_TRUE(child->m_fdtable.records().empty());
	EXPECT_EQ(child->get_fd(3), parent->get_fd(3)) << "lookups go to the main thread";
}

TEST_F(parser_proc, a_forked_child_and_its_parent_each_see_only_their_own_opens_and_closes)
{
	for(const bool child_first : {true, false})
	{
		m_inspector.reset(new trovi());
		m_inspector->m_parser->set_fd_listener(&m_listener);
		trovi_threadinfo *parent = add_process(100);
		for(const auto &open : {std::make_pair(3, "/a"), std::make_pair(4, "/b")})
		{
			trovi_fdinfo_t file;
			file.m_type = MORV_FD_FILE_V2;
			file.add_filename(open.second);
			parent->add_fd(open.first, file);
		}
		feed(clone_exit({100, 101, 100, 1, 0, 100, -1}, next_ts()));
		// Each side opens one number and closes one of the fork's.
		const int64_t first = child_first ? 101 : 100;
		const int64_t second = child_first ? 100 : 101;
		for(const auto &side : {std::make_tuple(first, 5, "/first", 3),
		                        std::make_tuple(second, 6, "/second", 4)})
		{
			const int64_t tid = std::get<0>(side);
			feed(build_event(OPEN_X, next_ts(), tid, 0, int64_t(std::get<1>(side)),
			                 std::get<2>(side), uint32_t(1), uint32_t(0), uint32_t(0)));
			feed(build_event(CLOSE_E, next_ts(), tid, 0, int64_t(std::get<3>(side))));
			feed(build_event(CLOSE_X, next_ts(), tid, 0, int64_t(0)));
			// The close takes effect at the next event.
			feed(build_event(1, next_ts(), tid, 0, uint16_t(1)));
		}
		const struct
		{
			int64_t tid;
			int64_t fd;
			const char *name; // null: not open
		} expected[] = {
		    {first, 3, nullptr},  {first, 4, "/b"},       {first, 5, "/first"},
		    {first, 6, nullptr},  {second, 3, "/a"},      {second, 4, nullptr},
		    {second, 5, nullptr}, {second, 6, "/second"},
		};
		for(const auto &e : expected)
		{
			const trovi_fdinfo_t *rec = fd_of(e.tid, e.fd);
			ASSERT_EQ(rec != nullptr, e.name != nullptr)
			    << child_first << e.tid << e.fd;
			if(rec != nullptr)
			{
				EXPECT_EQ(rec->tostring(), e.name);
				const bool forked_copy = e.tid == 101 && e.fd < 5;
				EXPECT_EQ((rec->m_flags & trovi_fdinfo_t::FLAGS_IS_CLONED) != 0,
				          forked_copy)
				    << child_first << e.tid << e.fd;
			}
		}
	}
}

TEST_F(parser_proc, a_placeholder_parent_is_read_again)
{
	open_nodriver();
	const int64_t self = libtrovi::get_platform()->getpid();
	struct placeholder_case
	{
		int64_t parent;
		bool known_after_reading;
	};
	// The test process is in /proc; a tid beyond pid_max never is.
	const placeholder_case cases[] = {{self, true}, {4194400, false}};
	for(const placeholder_case &c : cases)
	{
		auto *placeholder = new trovi_threadinfo(m_inspector.get());
		placeholder->m_tid = placeholder->m_pid = c.parent;
		placeholder->m_comm = placeholder->m_exe = "<NA>";
		placeholder->m_user.set_uid(NO_ID);
		ASSERT_TRUE(m_inspector->add_thread(placeholder));
		const int64_t child_tid = c.parent + 1000000;
		feed(clone_exit({c.parent, child_tid, c.parent, 1, 0, c.parent, -1}, next_ts()));
		trovi_threadinfo *parent = thread(c.parent);
		trovi_threadinfo *child = thread(child_tid);
		ASSERT_NE(parent, nullptr);
		ASSERT_NE(child, nullptr);
		EXPECT_NE(parent, placeholder) << "the parent was read again";
		EXPECT_EQ(child->m_comm, "child");
		if(c.known_after_reading)
		{
			EXPECT_NE(parent->m_comm, "<NA>");
			EXPECT_NE(parent->m_comm, "child");
		}
		else
		{
			EXPECT_EQ(parent->m_comm, "child")
			    << "the child's names stand for the parent";
			EXPECT_EQ(parent->m_exe, "/bin/child");
		}
		EXPECT_EQ(m_inspector->m_clone_collision_tids.back(), child_tid);
		m_inspector->remove_thread(child_tid, true);
		m_inspector->remove_thread(c.parent, true);
	}
}

TEST_F(parser_proc, a_clone_the_table_refuses_still_reaches_the_listener)
{
	add_process(100);
	m_inspector->m_thread_manager->set_max_thread_table_size(1);
	feed(clone_exit({100, 101, 100, 1, 0, 100, -1}, next_ts()));
	EXPECT_EQ(thread(101), nullptr);
	ASSERT_EQ(m_listener.count("on_clone"), 1u);
}

TEST_F(parser_proc, execve_refreshes_the_process_and_its_path)
{
	trovi_threadinfo *tinfo = add_process(100, "/srv/");
	tinfo->m_flags = ZEK_CL_CLONE_THREAD | trovi_parser::STDOUT_REPLACED;
	tinfo->m_ptid = -1;
	feed(build_event(292, next_ts(), 100, 0, "bin/tool"));
	feed(execve_exit(100, next_ts()));
	EXPECT_EQ(tinfo->m_comm, "tool");
	EXPECT_EQ(tinfo->m_exepath, "/srv/bin/tool");
	EXPECT_EQ(tinfo->m_args, (std::vector<std::string>{"tool", "-v"}));
	EXPECT_EQ(tinfo->m_env, (std::vector<std::string>{"A=1"}));
	EXPECT_EQ(tinfo->m_ptid, 55);
	EXPECT_EQ(tinfo->m_fdlimit, 512);
	EXPECT_EQ(tinfo->m_tty, 34816);
	EXPECT_TRUE(tinfo->m_exe_writable);
	EXPECT_EQ(tinfo->m_cap_effective, 0x7u);
	EXPECT_EQ(tinfo->m_user.uid(), 0u);
	EXPECT_EQ(tinfo->m_flags,
	          ZEK_CL_ACTIVE | ZEK_CL_NAME_CHANGED | trovi_parser::STDOUT_REPLACED);
	EXPECT_EQ(m_listener.ops(),
	          (std::vector<std::string>{"on_resolve_container", "on_execve"}));
}

TEST_F(parser_proc, each_execve_path_and_root_replaces_the_previous_one_whole)
{
	trovi_threadinfo *tinfo = add_process(100, "/srv/");
	const struct
	{
		const char *enter_name;
		const char *exepath;
	} cases[] = {
	    {"bin/a-program-name-longer-than-the-next",
	     "/srv/bin/a-program-name-longer-than-the-next"},
	    {"<NA>", "<NA>"},
	    {"<NA>x", "/srv/<NA>x"},
	    {"./x", "/srv/x"},
	    {"/abs//t", "/abs/t"},
	};
	for(const auto &c : cases)
	{
		feed(build_event(292, next_ts(), 100, 0, c.enter_name));
		feed(execve_exit(100, next_ts()));
		EXPECT_EQ(tinfo->m_exepath, c.exepath) << c.enter_name;
	}
	for(const char *root : {"jail/../a-root-longer-than-the-next", "/r", "x"})
	{
		feed(build_event(267, next_ts(), 100, 0, int64_t(0), root));
		EXPECT_EQ(tinfo->m_root, std::string(root) == "/r" ? "/r"
		                         : std::string(root) == "x"
		                             ? "/srv/x"
		                             : "/srv/a-root-longer-than-the-next")
		    << root;
	}
}

TEST_F(parser_proc, execveat_of_an_empty_path_runs_the_descriptor_itself)
{
	trovi_threadinfo *tinfo = add_process(100);
	trovi_fdinfo_t file;
	file.m_type = MORV_FD_FILE_V2;
	file.add_filename("/opt/app/run");
	tinfo->add_fd(5, file);
	feed(build_event(330, next_ts(), 100, 0, int64_t(5), "", uint32_t(ZEK_AT_EMPTY_PATH)));
	feed(build_event(331, next_ts(), 100, 0, int64_t(0), "run", event_bytes("", 0),
	                 int64_t(100), int64_t(100), int64_t(1), "/", uint64_t(512), uint64_t(0),
	                 uint64_t(0), uint32_t(0), uint32_t(0), uint32_t(0), "run",
	                 event_bytes("", 0), event_bytes("", 0), int32_t(0), int64_t(100),
	                 int32_t(0), uint32_t(0)));
	EXPECT_EQ(tinfo->m_exepath, "/opt/app/run");
}

TEST_F(parser_proc, ids_limits_and_exits)
{
	trovi_threadinfo *tinfo = add_process(100);
	const uint32_t uid = tinfo->m_user.uid();
	feed(build_event(192, next_ts(), 100, 0, uint32_t(5), NO_ID, uint32_t(5)));
	feed(build_event(193, next_ts(), 100, 0, int64_t(0)));
	EXPECT_EQ(tinfo->m_user.uid(), uid) << "an unchanged effective uid";
	feed(build_event(192, next_ts(), 100, 0, uint32_t(5), uint32_t(6), uint32_t(5)));
	feed(build_event(193, next_ts(), 100, 0, int64_t(0)));
	EXPECT_EQ(tinfo->m_user.uid(), 6u);

	// prlimit on pid 0 is the caller's own process.
	feed(build_event(144, next_ts(), 100, 0, int64_t(0), uint8_t(7)));
	feed(build_event(145, next_ts(), 100, 0, int64_t(0), int64_t(4096), int64_t(8192),
	                 int64_t(1024), int64_t(1024)));
	EXPECT_EQ(tinfo->m_fdlimit, 4096);

	feed(build_event(186, next_ts(), 100, 0, int64_t(0), int64_t(0), uint8_t(0), uint8_t(0)));
	EXPECT_NE(tinfo->m_flags & ZEK_CL_CLOSED, 0u);
	EXPECT_EQ(m_inspector->m_thread_to_remove, 100);
	feed(build_event(1, next_ts(), 1, 0, uint16_t(1)));
	EXPECT_EQ(thread(100), nullptr) << "removed at the next event";
}
} // namespace

namespace
{
struct counting_processor : libtrovi::event_processor
{
	void on_capture_start() override {}
	void process_event(trovi_evt *, libtrovi::event_return) override {}
	void add_grivet_metric(statsd_metric *) override {}
	trovi_threadinfo *build_threadinfo(trovi *inspector) override
	{
		++m_built;
		return new trovi_threadinfo(inspector);
	}
	int m_built = 0;
};

TEST_F(parser_proc, the_event_processor_builds_the_records_of_new_threads)
{
	counting_processor processor;
	m_inspector->m_event_processor = &processor;
	add_process(100);
	feed(clone_exit({100, 101, 100, 1, 0, 100, -1}, next_ts()));
	EXPECT_EQ(processor.m_built, 1);
	ASSERT_NE(thread(101), nullptr);
	// The child's own exit of the same clone builds nothing.
	feed(clone_exit({101, 0, 101, 100, 0, 101, -1}, next_ts()));
	EXPECT_EQ(processor.m_built, 1);
	m_inspector->m_event_processor = nullptr;
}
} // namespace

namespace
{
// An analyzer reports an exited thread at its interval's flush, which
// removes it: the inspector leaves it in the table, marked closed.
TEST_F(parser_proc, with_an_event_processor_an_exited_thread_stays_closed)
{
	counting_processor processor;
	m_inspector->m_event_processor = &processor;
	trovi_threadinfo *tinfo = add_process(100);
	feed(build_event(186, next_ts(), 100, 0, int64_t(0), int64_t(0), uint8_t(0), uint8_t(0)));
	EXPECT_EQ(m_inspector->m_thread_to_remove, -1);
	feed(build_event(1, next_ts(), 1, 0, uint16_t(1)));
	ASSERT_EQ(thread(100), tinfo);
	EXPECT_NE(tinfo->m_flags & ZEK_CL_CLOSED, 0u);
	m_inspector->m_event_processor = nullptr;
}

struct reuse_case
{
	const char *name;
	clone_values clone;
	uint32_t old_flags;
	uint64_t clone_age_ns; // how long before the new clone the old record's began
};

// A new thread on the tid of an exited one that waits for its report
// replaces it as a stale record, whichever side of the clone comes first,
// and is no tid collision.
TEST_F(parser_proc, a_new_thread_replaces_a_closed_record_of_its_tid)
{
	counting_processor processor;
	m_inspector->m_event_processor = &processor;
	const uint64_t moment = 1000, long_ago = 3000000000ull;
	const reuse_case cases[] = {
	    {"parent side", {100, 101, 100, 1, 0, 100, -1}, 0, moment},
	    {"parent side, old record from the child side",
	     {100, 101, 100, 1, 0, 100, -1},
	     ZEK_CL_CLONE_INVERTED,
	     long_ago},
	    {"child side", {101, 0, 101, 100, 0, 101, -1}, 0, moment},
	};
	add_process(100);
	for(const reuse_case &c : cases)
	{
		trovi_threadinfo *old = add_process(101);
		old->m_flags |= c.old_flags | ZEK_CL_CLOSED;
		m_ts += c.clone_age_ns;
		old->m_clone_ts = m_ts - c.clone_age_ns;
		feed(clone_exit(c.clone, next_ts()));
		trovi_threadinfo *fresh = thread(101);
		ASSERT_NE(fresh, nullptr) << c.name;
		EXPECT_EQ(fresh->m_comm, "child") << c.name;
		EXPECT_EQ(fresh->m_flags & ZEK_CL_CLOSED, 0u) << c.name;
		EXPECT_TRUE(m_inspector->m_clone_collision_tids.empty()) << c.name;
		m_inspector->remove_thread(101, true);
	}
	m_inspector->m_event_processor = nullptr;
}

// Of the records a new thread of their tid replaces, only an exited one is
// kept for its interval's report; a live one goes with the table's entry.
TEST_F(parser_proc, only_a_replaced_exited_record_is_kept_for_the_report)
{
	counting_processor processor;
	m_inspector->m_event_processor = &processor;
	const struct
	{
		const char *name;
		clone_values clone;
		bool closed;
		uint64_t clone_age_ns;
	} cases[] = {
	    {"exited, parent side", {100, 101, 100, 1, 0, 100, -1}, true, 0},
	    {"exited, child side", {101, 0, 101, 100, 0, 101, -1}, true, 0},
	    {"live, a collision of the parent side", {100, 101, 100, 1, 0, 100, -1}, false, 0},
	    {"live, cloned long before, child side",
	     {101, 0, 101, 100, 0, 101, -1},
	     false,
	     2000000001ull},
	};
	add_process(100);
	for(const auto &c : cases)
	{
		trovi_threadinfo *old = add_process(101);
		old->m_comm = "old";
		old->m_clone_ts = next_ts();
		if(c.closed)
		{
			m_inspector->m_thread_manager->mark_closed(old);
		}
		m_ts += c.clone_age_ns;
		feed(clone_exit(c.clone, next_ts()));
		ASSERT_NE(thread(101), nullptr) << c.name;
		EXPECT_EQ(thread(101)->m_comm, "child") << c.name;
		const auto retired = m_inspector->m_thread_manager->take_retired();
		ASSERT_EQ(retired.size(), c.closed ? 1u : 0u) << c.name;
		if(c.closed)
		{
			EXPECT_EQ(retired.front()->m_comm, "old") << c.name;
		}
		m_inspector->remove_thread(101, true);
		m_inspector->m_clone_collision_tids.clear();
	}
	m_inspector->m_event_processor = nullptr;
}

// The child's side of the clone, its calls and its exit came before the
// parent's side: the parent's late exit is the same child, not a new owner
// of the tid. The exited record stays as it is, for its interval's report.
TEST_F(parser_proc, the_parents_late_exit_leaves_an_exited_child_record_alone)
{
	counting_processor processor;
	m_inspector->m_event_processor = &processor;
	add_process(100);
	feed(clone_exit({101, 0, 101, 100, 0, 101, -1}, next_ts()));
	trovi_threadinfo *child = thread(101);
	ASSERT_NE(child, nullptr);
	feed(build_event(186, next_ts(), 101, 0, int64_t(0), int64_t(0), uint8_t(0), uint8_t(0)));
	ASSERT_NE(child->m_flags & ZEK_CL_CLOSED, 0u);
	feed(clone_exit({100, 101, 100, 1, 0, 100, -1}, next_ts()));
	EXPECT_EQ(thread(101), child) << "not replaced";
	EXPECT_NE(child->m_flags & ZEK_CL_CLOSED, 0u) << "still exited";
	EXPECT_TRUE(m_inspector->m_clone_collision_tids.empty());
	m_inspector->remove_thread(101, true);
	m_inspector->m_event_processor = nullptr;
}

// An execve on the tid of an exited record (a thread's exec takes over its
// process's tid) revives it: the table counts it against its size limit
// again, and once more after its next exit.
TEST_F(parser_proc, an_execve_that_revives_an_exited_record_counts_it_live_again)
{
	counting_processor processor;
	m_inspector->m_event_processor = &processor;
	trovi_thread_manager &table = *m_inspector->m_thread_manager;
	add_process(100);
	trovi_threadinfo *revived = add_process(101);
	table.set_max_thread_table_size(2);
	const auto admits = [this](int64_t pid)
	{
		auto *tinfo = new trovi_threadinfo(m_inspector.get());
		tinfo->m_tid = tinfo->m_pid = pid;
		if(m_inspector->add_thread(tinfo))
		{
			return true;
		}
		delete tinfo;
		return false;
	};
	const auto exit_of = [this](int64_t tid) {
		feed(build_event(186, next_ts(), tid, 0, int64_t(0), int64_t(0), uint8_t(0),
		                 uint8_t(0)));
	};

	exit_of(101);
	feed(execve_exit(101, next_ts()));
	ASSERT_EQ(thread(101), revived);
	EXPECT_EQ(revived->m_flags & ZEK_CL_CLOSED, 0u);
	EXPECT_FALSE(admits(102)) << "two live records fill a table of two";

	exit_of(101);
	EXPECT_TRUE(admits(102)) << "the exited record leaves room";
	m_inspector->m_event_processor = nullptr;
}

// The vids (18, 19) are read right after the flags: a clone exit cut inside
// its vpid names that parameter and creates no thread.
TEST_F(parser_proc, a_clone_exit_cut_inside_its_vpid_names_it_and_creates_nothing)
{
	add_process(100);
	trovi_log_recorder log;
	// vpid, the last parameter, is 8 bytes.
	feed(cut(clone_exit({100, 101, 100, 1, 0, 100, -1}, next_ts()), 2));
	EXPECT_EQ(lacking_parameter(log), 19);
	EXPECT_EQ(thread(101), nullptr);
}

// An execve exit holds the parameters up to the first one that reaches past
// the record; those after it are left alone, and the handler goes on.
TEST_F(parser_proc, an_execve_exit_reads_the_parameters_before_one_that_reaches_past_it)
{
	trovi_threadinfo *tinfo = add_process(100, "/srv/");
	tinfo->m_flags = ZEK_CL_CLONE_THREAD;
	trovi_log_recorder log;
	// Cut inside parameter 19 (4 bytes), which 3 of 8 bytes and one of 4
	// follow.
	feed(cut(execve_exit(100, next_ts()), 30));
	EXPECT_EQ(lacking_parameter(log), -1);
	EXPECT_EQ(tinfo->m_comm, "tool");
	EXPECT_EQ(tinfo->m_loginuser.uid(), 1000u);
	EXPECT_FALSE(tinfo->m_exe_writable);
	EXPECT_EQ(tinfo->m_cap_effective, 0u);
	EXPECT_EQ(tinfo->m_flags, ZEK_CL_ACTIVE | ZEK_CL_NAME_CHANGED);
	EXPECT_EQ(m_listener.ops(),
	          (std::vector<std::string>{"on_resolve_container", "on_execve"}));
}

// A record cut inside a parameter the handler must read names it, and the
// handler stops there.
TEST_F(parser_proc, an_execve_exit_cut_inside_its_name_names_it_and_stops)
{
	trovi_threadinfo *tinfo = add_process(100, "/srv/");
	tinfo->m_flags = ZEK_CL_CLONE_THREAD;
	const std::string comm = tinfo->m_comm;
	trovi_log_recorder log;
	// From inside the name (13, 5 bytes) on: 2 of its bytes, the cgroups
	// (empty), the environment (4) and 48 bytes of values.
	feed(cut(execve_exit(100, next_ts()), 2 + 4 + 48));
	EXPECT_EQ(lacking_parameter(log), 13);
	EXPECT_EQ(tinfo->m_exe, "/srv/bin/tool");
	EXPECT_EQ(tinfo->m_comm, comm);
	// The flags the handler would have replaced last.
	EXPECT_EQ(tinfo->m_flags & (ZEK_CL_CLONE_THREAD | ZEK_CL_NAME_CHANGED),
	          ZEK_CL_CLONE_THREAD);
}

// An execve whose enter event carries no parameters names the enter's path
// (0) and stops before it replaces the flags.
TEST_F(parser_proc, an_execve_whose_enter_lacks_its_path_names_it_and_stops)
{
	trovi_threadinfo *tinfo = add_process(100, "/srv/");
	tinfo->m_flags = ZEK_CL_CLONE_THREAD;
	const std::string exepath = tinfo->m_exepath;
	trovi_log_recorder log;
	feed(build_event(292, next_ts(), 100, 0));
	feed(execve_exit(100, next_ts()));
	EXPECT_EQ(lacking_parameter(log), 0);
	EXPECT_EQ(tinfo->m_comm, "tool");
	EXPECT_EQ(tinfo->m_exepath, exepath);
	EXPECT_EQ(tinfo->m_flags & (ZEK_CL_CLONE_THREAD | ZEK_CL_NAME_CHANGED),
	          ZEK_CL_CLONE_THREAD);
}
} // namespace

namespace
{
// A burst of exits within one interval: the exited records kept for the
// event processor's report are no more than the largest table there may
// be; every later one goes at the next event, as without an event
// processor, counted as dropped and warned about once.
TEST_F(parser_proc, exited_threads_kept_for_the_report_stay_within_the_largest_table)
{
	const uint32_t c_limit = 4;
	const int c_exits = 10;
	counting_processor processor;
	m_inspector->m_event_processor = &processor;
	trovi_thread_manager &table = *m_inspector->m_thread_manager;
	table.m_thread_table_absolute_max_size = c_limit;
	table.set_max_thread_table_size(c_limit);
	const uint32_t drops = table.m_n_drops;
	trovi_log_recorder log;
	for(int i = 0; i < c_exits; i++)
	{
		const int64_t tid = 200 + i;
		ASSERT_NE(add_process(tid), nullptr);
		feed(build_event(186, next_ts(), tid, 0, int64_t(0), int64_t(0), uint8_t(0),
		                 uint8_t(0)));
		feed(build_event(1, next_ts(), 1, 0, uint16_t(1)));
	}
	for(int i = 0; i < c_exits; i++)
	{
		const trovi_threadinfo *tinfo = thread(200 + i);
		if(i < int(c_limit))
		{
			ASSERT_NE(tinfo, nullptr) << "kept for its report: " << 200 + i;
			EXPECT_NE(tinfo->m_flags & ZEK_CL_CLOSED, 0u);
		}
		else
		{
			EXPECT_EQ(tinfo, nullptr) << "past the limit, gone: " << 200 + i;
		}
	}
	EXPECT_EQ(drops + c_exits - c_limit, table.m_n_drops);
	EXPECT_EQ(1u, log.count("Exited threads past 4 kept for their interval's report"));
	m_inspector->m_event_processor = nullptr;
}
} // namespace
