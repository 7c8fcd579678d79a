/*
 * Tests the thread and process fields over hand-made process records. A test lays down records
 * through the fixture, builds events that carry a thread id, and reads a field either as text or
 * through a filter comparison. The table is consulted when a field is read, so records must be in
 * place by then. The CPU and switch-time tests go further: their checks remember the previous
 * event, so the rows of those tables depend on one another and must run in order.
 */
#include "event/trovi_evt.h"
#include "event_types.h"
#include "field_fixture.h"
#include "filter/trovi_filter_check_thread.h"
#include "savefile/morv_machine_info.h"
#include "trovi_exception.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr uint16_t PROCINFO = 234;

class thread_fields : public field_fixture
{
protected:
	// Names are matched by prefix, as the argument forms need.
	thread_fields() : field_fixture(false) {}

	// Takes a successful chdir exit because its own parameters do not matter to the thread fields.
	// A tid without a record is allowed and gives an event with no thread behind it.
	trovi_evt &event_of(int64_t tid, uint64_t ts = 5000, uint16_t cpu = 0)
	{
		return bind(build_event(CHDIR_EXIT, ts, tid, cpu, int64_t(0), "/"));
	}

	// The record is returned so that a test can fill in further members after it has been added.
	trovi_threadinfo *process(int64_t pid, int64_t ppid, const char *comm)
	{
		trovi_threadinfo *tinfo = add_process(pid);
		tinfo->m_ptid = ppid;
		tinfo->m_comm = comm;
		return tinfo;
	}

	// init (1) <- sshd (200) <- bash (300) <- zsh (400)
	void ancestry()
	{
		process(1, 0, "init");
		process(200, 1, "sshd");
		process(300, 200, "bash");
		process(400, 300, "zsh");
	}
};
} // namespace

TEST_F(thread_fields, names_with_arguments)
{
	// The expected number is the length of text taken, so a caller can go on behind the field. In
	// "proc.apid[12] x" the name gives 9 and the argument 4, which makes 13. A bad or unclosed
	// argument gives 0, an unknown name -1.
	const struct
	{
		const char *name;
		int32_t consumed;
	} rows[] = {
	    {"proc.apid[0]", 12},
	    {"proc.apid[12] x", 13},
	    {"proc.apid", 9},
	    {"proc.apid[abc]", 0},
	    {"proc.apidx", 0},
	    {"proc.apid[3", 0},
	    {"proc.aname", 10},
	    {"proc.aname[2]", 13},
	    {"thread.cgroup.cpuacct", 21},
	    {"thread.cgroup.cpu_acct x", 22},
	    {"thread.cgroups", 14},
	    {"proc.name", 9},
	    {"proc.nosuch", -1},
	};
	for(const auto &r : rows)
	{
		// A new check for each row keeps one parse from affecting the next.
		trovi_filter_check_thread check;
		EXPECT_EQ(check.parse_field_name(r.name, false, true), r.consumed) << r.name;
	}
	const struct
	{
		const char *name;
		// These names throw instead of returning a count: a cgroup field needs a subsystem after a
		// dot, and "args" is refused outright.
		const char *error;
	} errors[] = {
	    {"thread.cgroup", "filter syntax error: thread.cgroup"},
	    {"thread.cgroup[1]", "filter syntax error: thread.cgroup[1]"},
	    {"args", "filter error: proc.arg filter not implemented yet"},
	};
	for(const auto &e : errors)
	{
		trovi_filter_check_thread check;
		try
		{
			check.parse_field_name(e.name, false, true);
			// Without this a parse that returns normally would let the row pass.
			ADD_FAILURE() << e.name << " was taken";
		}
		catch(const trovi_exception &ex)
		{
			EXPECT_STREQ(ex.what(), e.error);
		}
	}
}

TEST_F(thread_fields, ancestors_by_level_and_login_shell)
{
	ancestry();
	trovi_evt &evt = event_of(400);
	// Level 0 is the thread's own process and each level goes one parent up: 400, 300, 200, 1.
	// Level 4 would lie above init, whose parent id is 0, so there is no value. The login shell is
	// 300 and not 400: zsh and bash both end in "sh" and the eldest one counts.
	const struct
	{
		const char *field;
		const char *text;
	} rows[] = {
	    {"proc.apid[0]", "400"},        {"proc.apid[1]", "300"},  {"proc.apid[3]", "1"},
	    {"proc.apid[4]", "<no value>"}, {"proc.aname[0]", "zsh"}, {"proc.aname[2]", "sshd"},
	    {"proc.apid", "400"},           {"proc.ppid", "300"},     {"proc.pname", "bash"},
	    {"proc.loginshellid", "300"},
	};
	for(const auto &r : rows)
	{
		EXPECT_EQ(text_of(r.field, evt), r.text) << r.field;
	}
	// A parent record missing on the way.
	process(500, 999, "orphan");
	// Level 1 would be pid 999, which has no record, so the climb to level 2 breaks off there. The
	// parent's name fails for the same reason.
	EXPECT_EQ(text_of("proc.apid[2]", event_of(500)), "<no value>");
	EXPECT_EQ(text_of("proc.pname", event_of(500)), "<no value>");
}

TEST_F(thread_fields, only_names_ending_in_sh_are_login_shells)
{
	process(1, 0, "init");
	// "s" is shorter than the ending looked for, and "zsh-x" contains it in the wrong place.
	// Neither counts, so pid 40 finds no shell among its ancestors.
	process(20, 1, "s");
	process(30, 20, "zsh-x");
	process(40, 30, "cat");
	EXPECT_EQ(text_of("proc.loginshellid", event_of(40)), "<no value>");
	process(50, 40, "sh");
	EXPECT_EQ(text_of("proc.loginshellid", event_of(50)), "50");
}

TEST_F(thread_fields, any_ancestor_matches_without_a_level)
{
	ancestry();
	const struct
	{
		int64_t tid;
		const char *field;
		cmpop op;
		const char *value;
		bool passes;
	} rows[] = {
	    {400, "proc.apid", CO_EQ, "1", true},      {1, "proc.apid", CO_EQ, "1", false},
	    {400, "proc.apid", CO_EQ, "400", false},   {400, "proc.apid", CO_NE, "300", true},
	    {400, "proc.aname", CO_EQ, "sshd", true},  {400, "proc.aname", CO_EQ, "zsh", false},
	    {300, "proc.aname", CO_EQ, "bash", false}, {400, "proc.apid[2]", CO_EQ, "200", true},
	};
	for(const auto &r : rows)
	{
		EXPECT_EQ(passes(r.field, r.op, r.value, event_of(r.tid)), r.passes)
		    << r.tid << " " << r.field << " " << r.value;
	}
}

TEST_F(thread_fields, command_lines_names_and_cgroups)
{
	trovi_threadinfo *bare = process(600, 1, "bash");
	bare->m_exe = "/bin/bash";
	trovi_threadinfo *full = process(700, 1, "python");
	full->m_exe = "python3";
	full->m_args = {"-m", "http.server"};
	full->m_cgroups = {{"cpuacct", "/a"}, {"memory", "/b"}};
	full->m_cap_effective = 1;
	trovi_evt &bare_evt = bind(build_event(CHDIR_EXIT, 10, 600, 0, int64_t(0), "/"));
	trovi_evt &full_evt = bind(build_event(CHDIR_EXIT, 10, 700, 0, int64_t(0), "/"));
	const struct
	{
		trovi_evt *evt;
		const char *field;
		// The command line is the executable, a blank and the arguments, so the blank stays when
		// there are no arguments. Empty arguments give an empty text, while an empty cgroup list
		// gives no value. Capability bit 0 is CAP_CHOWN, hence the mask of 1.
		const char *text;
	} rows[] = {
	    {&bare_evt, "proc.exeline", "/bin/bash "},
	    {&bare_evt, "proc.args", ""},
	    {&bare_evt, "thread.cgroups", "<no value>"},
	    {&bare_evt, "thread.nametid", "bash600"},
	    {&full_evt, "proc.exeline", "python3 -m http.server"},
	    {&full_evt, "proc.args", "-m http.server"},
	    {&full_evt, "thread.cgroups", "cpuacct=/a memory=/b"},
	    {&full_evt, "thread.cgroup.memory", "/b"},
	    {&full_evt, "thread.cgroup.blkio", "<no value>"},
	    {&full_evt, "thread.cap_effective", "CAP_CHOWN"},
	    {&full_evt, "thread.ismain", "true"},
	};
	for(const auto &r : rows)
	{
		EXPECT_EQ(text_of(r.field, *r.evt), r.text) << r.field;
	}
	trovi_threadinfo *named = process(1234, 1, "bash");
	(void)named;
	// The name and the tid are joined without a separator, and a longer tid keeps all its digits.
	EXPECT_EQ(text_of("thread.nametid", event_of(1234)), "bash1234");
}

TEST_F(thread_fields, memory_in_the_field_width_and_for_main_threads_only)
{
	trovi_threadinfo *main = process(800, 1, "app");
	main->m_vmsize_kb = 2048;
	main->m_vmrss_kb = 1024;
	main->m_nchilds = 2;
	// A second thread of process 800, built by hand because its tid and pid must differ. The test
	// stops if the record is refused, as the rows below depend on it.
	auto *secondary = new trovi_threadinfo(m_inspector.get());
	secondary->m_tid = 801;
	secondary->m_pid = 800;
	secondary->m_ptid = 1;
	secondary->m_comm = "app";
	secondary->m_vmsize_kb = 2048;
	ASSERT_TRUE(m_inspector->add_thread(secondary));
	trovi_evt &main_evt = event_of(800);
	trovi_evt &secondary_evt = event_of(801);
	const struct
	{
		trovi_evt *evt;
		const char *field;
		// The ".b" fields turn kilobytes into bytes: 2048 * 1024 = 2097152. For the secondary
		// thread the thread.* sizes are 0, not missing, so that summing over threads counts the
		// memory once. The thread count is the stored child count plus the main thread, 2 + 1 = 3.
		const char *text;
	} rows[] = {
	    {&main_evt, "thread.vmsize.b", "2097152"},  {&main_evt, "thread.vmrss.b", "1048576"},
	    {&main_evt, "thread.vmsize", "2048"},       {&secondary_evt, "thread.vmsize", "0"},
	    {&secondary_evt, "thread.vmsize.b", "0"},   {&secondary_evt, "proc.vmsize", "2048"},
	    {&main_evt, "proc.nthreads", "3"},          {&main_evt, "proc.nchilds", "2"},
	    {&secondary_evt, "thread.ismain", "false"},
	};
	for(const auto &r : rows)
	{
		EXPECT_EQ(text_of(r.field, *r.evt), r.text) << r.field;
	}
	// Set membership compares the value in the field's own width.
	EXPECT_TRUE(passes("proc.vmsize", CO_IN, {"1", "2048"}, main_evt));
	EXPECT_TRUE(passes("proc.nthreads", CO_IN, {"3", "7"}, main_evt));
	EXPECT_TRUE(passes("proc.nchilds", CO_IN, "2", main_evt));
	EXPECT_FALSE(passes("proc.vmsize", CO_IN, "2047", main_evt));
}

TEST_F(thread_fields, cpu_usage_from_procinfo_ticks)
{
	// The check reserves its per-thread block before the thread exists.
	std::unique_ptr<trovi_filter_check> cpu = check_for("thread.cpu");
	// Each check keeps its own previous totals. If the two shared them, the first to extract would
	// leave the other a difference of zero.
	std::unique_ptr<trovi_filter_check> user = check_for("thread.cpu.user");
	// With no reserved block there is nowhere to keep the previous totals, so this one gives null
	// for every row.
	std::unique_ptr<trovi_filter_check> unreserved = check_for("thread.cpu", false);
	process(900, 1, "worker");
	const struct
	{
		uint64_t usr, sys;
		// Values are differences from the row before. The first row has no predecessor and gives
		// 0; the second gives 10 + 10 = 20, of which 10 is user time. The third would be 190 + 60
		// = 250 and is capped at 100.
		double cpu, user;
	} rows[] = {
	    {100, 50, 0, 0},
	    {110, 60, 20, 10},
	    {300, 120, 100, 100},
	    {300, 121, 1, 0},
	    // Totals that go down wrap and saturate.
	    {10, 10, 100, 100},
	};
	for(const auto &r : rows)
	{
		trovi_evt &evt = bind(build_event(PROCINFO, 10, 900, 0, r.usr, r.sys));
		uint32_t len = 0;
		const uint8_t *value = cpu->extract(&evt, &len, true);
		// Must stop the test, since the copy below reads through the pointer.
		ASSERT_NE(value, nullptr);
		ASSERT_EQ(len, sizeof(double));
		double got = 0;
		memcpy(&got, value, sizeof(got));
		EXPECT_DOUBLE_EQ(got, r.cpu) << r.usr << "/" << r.sys;
		value = user->extract(&evt, &len, true);
		ASSERT_NE(value, nullptr);
		memcpy(&got, value, sizeof(got));
		EXPECT_DOUBLE_EQ(got, r.user) << r.usr;
		EXPECT_EQ(unreserved->extract(&evt, &len, true), nullptr);
	}
	uint32_t len = 0;
	// An event of another type carries no tick totals, so there is no value even though the thread
	// has a history.
	EXPECT_EQ(cpu->extract(&event_of(900), &len, true), nullptr);
}

TEST_F(thread_fields, exec_time_per_cpu_from_switch_events)
{
	morv_machine_info machine{};
	machine.num_cpus = 2;
	m_inspector->m_machine_info = &machine;
	std::unique_ptr<trovi_filter_check> exectime = check_for("thread.exectime");
	std::unique_ptr<trovi_filter_check> total = check_for("thread.totexectime");
	process(950, 1, "worker");
	const struct
	{
		uint16_t type;
		uint64_t ts;
		uint16_t cpu;
		// The last switch is remembered per CPU. At 2100 on CPU 0 the time runs from 1500 and
		// gives 600, although CPU 1 switched at 2000. The chdir event at 9000 reports 0 and does
		// not move the starting point.
		const char *exec;
	} rows[] = {
	    {SWITCH, 1000, 0, "0"},
	    {SWITCH, 1500, 0, "500"},
	    {CHDIR_EXIT, 9000, 0, "0"},
	    {SWITCH, 2000, 1, "0"},
	    {SWITCH, 2100, 0, "600"},
	    {SWITCH, 2200, 1, "200"},
	    // A CPU past the machine's count has no previous switch to count from.
	    {SWITCH, 3000, 5, "<no value>"},
	};
	for(const auto &r : rows)
	{
		trovi_evt &evt = r.type == SWITCH ? bind(build_event(SWITCH, r.ts, 950, r.cpu))
		                                  : event_of(950, r.ts, r.cpu);
		const char *text = exectime->tostring(&evt);
		EXPECT_STREQ(text == nullptr ? "<no value>" : text, r.exec) << r.ts;
	}
	// The total adds the deltas of its own extractions into the thread.
	for(uint64_t ts : {10000, 10400, 10500})
	{
		// The first switch only sets the starting point, then 400 and 100 are added. It does not
		// count from the 2100 seen by the other check, so each check keeps its own last switch.
		total->tostring(&bind(build_event(SWITCH, ts, 950, 0)));
	}
	// Read on an event that is not a switch, so the sum is reported without growing.
	EXPECT_STREQ(total->tostring(&event_of(950)), "500");
	// The machine record lives on this test's stack and the inspector outlives it, so the pointer
	// must be cleared before returning.
	m_inspector->m_machine_info = nullptr;
}

TEST_F(thread_fields, an_event_without_a_thread_has_only_tid_and_exec_time)
{
	// The tid comes from the event itself, and the execution time is 0 for anything but a switch.
	// The other fields need a thread record.
	trovi_evt &evt = event_of(4242);
	EXPECT_EQ(text_of("thread.tid", evt), "4242");
	EXPECT_EQ(text_of("thread.exectime", evt), "0");
	for(const char *field : {"proc.pid", "proc.name", "thread.vmsize", "proc.sname"})
	{
		EXPECT_EQ(text_of(field, evt), "<no value>") << field;
	}
}

TEST_F(thread_fields, session_name_from_the_leader_or_the_eldest_of_the_session)
{
	process(1, 0, "init");
	trovi_threadinfo *sshd = process(200, 1, "sshd");
	trovi_threadinfo *login = process(300, 200, "login");
	trovi_threadinfo *bash = process(400, 300, "bash");
	sshd->m_sid = 200;
	// No process 77 exists, so the name comes from climbing while the parent has the same session:
	// bash, then login, stopping at sshd with session 200.
	login->m_sid = 77;
	bash->m_sid = 77;
	EXPECT_EQ(text_of("proc.sname", event_of(400)), "login");
	bash->m_sid = 300;
	login->m_sid = 300;
	EXPECT_EQ(text_of("proc.sname", event_of(400)), "login");
	// The leader, pid 200, is looked up directly. A climb would end at bash at once, because its
	// parent login is still in session 300.
	bash->m_sid = 200;
	EXPECT_EQ(text_of("proc.sname", event_of(400)), "sshd");
}
