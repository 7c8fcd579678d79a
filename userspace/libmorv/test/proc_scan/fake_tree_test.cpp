#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "capture/morv_codes.h"
#include "case_names.h"
#include "fake_proc.h"
#include "morv_platform_scope.h"
#include "morv_scan_fixture.h"
#include "proc/morv_proc_reader.h"
#include "proc/morv_proc_scan.h"
#include "proc/morv_proc_table.h"
#include "proc/morv_suppress.h"

namespace
{
std::vector<std::string> cgroup_entries(const morv_threadinfo *t)
{
	std::vector<std::string> out;
	for(size_t pos = 0; pos < t->cgroups_len; pos += out.back().size() + 1)
	{
		out.emplace_back(t->cgroups + pos);
	}
	return out;
}

class fake_tree : public morv_scan_fixture
{
protected:
	void SetUp() override
	{
		morv_scan_fixture::SetUp();
		m_procdir = m_tree.mkdir("proc");
		filesystems("nodev\tsysfs\nnodev\tcgroup\nnodev\tcgroup2\n");
	}
	void filesystems(const std::string &content) { m_tree.write("proc/filesystems", content); }
	int scan() { return morv_proc_scan_proc_dir(&m_state, m_procdir.c_str(), m_error); }
	morv_threadinfo *find(uint64_t tid) { return morv_proc_find(&m_state, tid); }

	char m_error[MORV_LASTERR_LEN] = "";
	morv_temp_tree m_tree;
	std::string m_procdir;
};

TEST_F(fake_tree, process_fields_are_read_back)
{
	fake_thread main;
	main.comm = "we) ird"; // the stat parser must find the last ')'
	main.loginuid = "1000\n";
	write_fake_process(m_tree, "proc", main);
	fake_thread thread = main;
	thread.tid = 101;
	thread.ns_lines = "NStgid:\t100\t7\nNSpid:\t101\t8\nNSpgid:\t100\t3\n";
	write_fake_task(m_tree, "proc", thread);

	ASSERT_EQ(MORV_SUCCESS, scan()) << m_error;
	ASSERT_EQ(2u, HASH_COUNT(m_state.m_proctable));
	morv_threadinfo *t = find(100);
	ASSERT_NE(nullptr, t);
	EXPECT_EQ(100u, t->pid);
	EXPECT_EQ(1u, t->ptid);
	EXPECT_EQ(80u, t->sid);
	EXPECT_EQ(3u, t->vpgid);
	EXPECT_STREQ("we) ird", t->comm);
	EXPECT_STREQ("/usr/bin/worker", t->exe);
	EXPECT_STREQ("/usr/bin/worker", t->exepath);
	EXPECT_EQ(std::string("--fast\0-v\0", 10), std::string(t->args, t->args_len));
	EXPECT_EQ(std::string("HOME=/root\0LANG=C\0", 18), std::string(t->env, t->env_len));
	EXPECT_STREQ("/var/tmp", t->cwd);
	EXPECT_STREQ("/", t->root);
	EXPECT_EQ(0u, t->flags);
	EXPECT_EQ(1001u, t->uid);
	EXPECT_EQ(101u, t->gid);
	EXPECT_EQ(0x1ffffffffffull, t->cap_permitted);
	EXPECT_EQ(0x3000ull, t->cap_effective);
	EXPECT_EQ(0x4ull, t->cap_inheritable);
	EXPECT_EQ(1234u, t->vmsize_kb);
	EXPECT_EQ(567u, t->vmrss_kb);
	EXPECT_EQ(8u, t->vmswap_kb);
	EXPECT_EQ(22u, t->pfmajor);
	EXPECT_EQ(11u, t->pfminor);
	EXPECT_EQ(7, t->vtid);
	EXPECT_EQ(7, t->vpid);
	EXPECT_EQ(34816, t->tty);
	EXPECT_EQ(1000u, t->loginuid);
	EXPECT_NE(0u, t->clone_ts);
	EXPECT_EQ(0, t->filtered_out);

	morv_threadinfo *other = find(101);
	ASSERT_NE(nullptr, other);
	EXPECT_EQ(100u, other->pid);
	EXPECT_EQ(MORV_THREAD_CLONE_FLAGS, other->flags);
	EXPECT_EQ(8, other->vtid);
	EXPECT_EQ(7, other->vpid);
	EXPECT_EQ(nullptr, other->fdlist);
}

TEST_F(fake_tree, self_non_numeric_entries_and_kernel_threads_are_skipped)
{
	write_fake_process(m_tree, "proc", fake_thread());
	m_tree.symlink("proc/self", "100");
	fake_thread odd;
	odd.tid = odd.pid = 123;
	write_fake_thread(m_tree, "proc/123abc", odd);
	fake_thread kthread;
	kthread.tid = kthread.pid = 2;
	kthread.exe.clear();
	kthread.cmdline.clear();
	write_fake_process(m_tree, "proc", kthread);

	ASSERT_EQ(MORV_SUCCESS, scan()) << m_error;
	EXPECT_EQ(1u, HASH_COUNT(m_state.m_proctable));
	EXPECT_NE(nullptr, find(100));
}

TEST_F(fake_tree, missing_optional_lines_and_files_take_their_defaults)
{
	fake_thread t;
	t.ns_lines = "";
	t.loginuid.clear();
	t.exe = "/nonexistent/binary";
	write_fake_process(m_tree, "proc", t);
	m_tree.write("proc/100/status", "Name:\tworker\nTgid:\t100\n");
	ASSERT_EQ(MORV_SUCCESS, scan()) << m_error;
	morv_threadinfo *r = find(100);
	ASSERT_NE(nullptr, r);
	EXPECT_EQ(static_cast<uint64_t>(-1), r->ptid);
	EXPECT_EQ(static_cast<uint32_t>(-1), r->uid);
	EXPECT_EQ(100, r->vtid);
	EXPECT_EQ(100, r->vpid);
	EXPECT_STREQ("Cannot get vpid (not in live mode)", m_lasterr);
	EXPECT_EQ(90u, r->vpgid); // the stat process group stands in
	EXPECT_EQ(4294967295u, r->loginuid);
	EXPECT_FALSE(r->exe_writable);
}

TEST_F(fake_tree, the_ring_and_probe_drivers_leave_unknown_virtual_ids_zero)
{
	fake_thread t;
	t.ns_lines = "";
	write_fake_process(m_tree, "proc", t);
	m_state.m_live = true;
	m_state.m_bpf = true;
	ASSERT_EQ(MORV_SUCCESS, scan()) << m_error;
	EXPECT_EQ(0, find(100)->vtid);
	EXPECT_EQ(0, find(100)->vpid);
}

int fake_driver(int fd, unsigned long request, unsigned long arg)
{
	if(request == 0x7300 + 10)
	{
		return static_cast<int>(arg) + 1000;
	}
	errno = ENOTTY;
	return -1;
}

TEST_F(fake_tree, the_kernel_module_answers_for_unknown_virtual_ids)
{
	fake_thread t;
	t.ns_lines = "";
	write_fake_process(m_tree, "proc", t);
	m_state.m_live = true;
	m_state.m_driver_fd = 5;
	morv_platform_scope platform;
	platform.change([](morv_platform &p) { p.ioctl = fake_driver; });
	ASSERT_EQ(MORV_SUCCESS, scan()) << m_error;
	EXPECT_EQ(1100, find(100)->vtid);
	EXPECT_EQ(100, find(100)->vpid);
	EXPECT_STREQ("ioctl to get vpid failed (Inappropriate ioctl for device)", m_lasterr);
}

TEST_F(fake_tree, a_thread_listed_twice_fails_the_scan)
{
	fake_thread a;
	write_fake_process(m_tree, "proc", a);
	fake_thread b;
	b.tid = b.pid = 200;
	write_fake_process(m_tree, "proc", b);
	fake_thread dup = a;
	dup.tid = 200;
	write_fake_task(m_tree, "proc", dup);
	EXPECT_EQ(MORV_FAILURE, scan());
	EXPECT_STREQ("duplicate process 200", m_error);
}

TEST_F(fake_tree, an_unreadable_directory_is_not_found)
{
	std::string missing = m_tree.path("nothing");
	EXPECT_EQ(MORV_NOTFOUND, morv_proc_scan_proc_dir(&m_state, missing.c_str(), m_error));
	EXPECT_EQ("error opening the " + missing + " directory (No such file or directory)",
	          m_error);
}

TEST_F(fake_tree, without_a_driver_threads_are_not_walked)
{
	fake_thread t;
	write_fake_process(m_tree, "proc", t);
	t.tid = 101;
	write_fake_task(m_tree, "proc", t);
	m_state.m_nodriver = true;
	ASSERT_EQ(MORV_SUCCESS, scan()) << m_error;
	EXPECT_EQ(1u, HASH_COUNT(m_state.m_proctable));
}

TEST_F(fake_tree, suppressed_commands_are_not_added_but_remembered)
{
	fake_thread t;
	t.comm = "sshd";
	write_fake_process(m_tree, "proc", t);
	const char *names[] = {"sshd"};
	m_state.m_suppressed_comms = names;
	m_state.m_suppressed_comms_count = 1;
	ASSERT_EQ(MORV_SUCCESS, scan()) << m_error;
	EXPECT_EQ(nullptr, m_state.m_proctable);
	EXPECT_TRUE(morv_is_tid_suppressed(&m_state, 100));
}

TEST_F(fake_tree, text_fields_keep_their_terminator)
{
	fake_thread t;
	t.comm = std::string(2000, 'c');
	t.cmdline = std::string(1500, 'e') + '\0' + std::string(5000, 'a');
	t.environ_text = std::string(6000, 'v');
	t.exe = "/" + std::string(1500, 'x');
	t.cgroup.clear();
	for(int i = 0; i < 40; i++)
	{
		t.cgroup += std::to_string(i + 1) + ":memory,cpu:/" + std::string(100, 'g') + "\n";
	}
	write_fake_process(m_tree, "proc", t);
	t.comm = "short";
	m_tree.write("proc/100/stat", fake_stat(t));
	ASSERT_EQ(MORV_SUCCESS, scan()) << m_error;
	morv_threadinfo *r = find(100);
	ASSERT_NE(nullptr, r);
	EXPECT_EQ(1024u, strlen(r->comm));
	EXPECT_EQ(1023u, strlen(r->exe));
	EXPECT_EQ(1023u, strlen(r->exepath));
	EXPECT_EQ(4095u - 1501u, r->args_len);
	EXPECT_EQ('\0', r->args[r->args_len]);
	EXPECT_EQ(4096u, r->env_len);
	EXPECT_EQ('\0', r->env[4096]);
	EXPECT_LE(r->cgroups_len, sizeof(r->cgroups));
	EXPECT_EQ('\0', r->cgroups[r->cgroups_len - 1]);
	EXPECT_EQ(38u, cgroup_entries(r).size()); // what fits into 4096 bytes
}

struct cgroup_case
{
	const char *name;
	const char *filesystems;
	const char *cgroup;
	std::vector<std::string> entries;
};

void PrintTo(const cgroup_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "filesystems", c.filesystems, "cgroup", c.cgroup, "entries",
	                       c.entries);
}

class cgroup_versions : public fake_tree, public ::testing::WithParamInterface<cgroup_case>
{
};

TEST_P(cgroup_versions, lines_become_subsystem_entries)
{
	filesystems(GetParam().filesystems);
	fake_thread t;
	t.cgroup = GetParam().cgroup;
	write_fake_process(m_tree, "proc", t);
	t.tid = 101;
	write_fake_task(m_tree, "proc", t);
	ASSERT_EQ(MORV_SUCCESS, scan()) << m_error;
	ASSERT_NE(nullptr, find(100));
	EXPECT_EQ(GetParam().entries, cgroup_entries(find(100)));
	// The version comes from the top filesystems list, so threads are read too.
	ASSERT_NE(nullptr, find(101));
	EXPECT_EQ(GetParam().entries, cgroup_entries(find(101)));
}

INSTANTIATE_TEST_SUITE_P(
    fake_tree, cgroup_versions,
    ::testing::Values(
        cgroup_case{"v2_unified_line",
                    "nodev\tcgroup\nnodev\tcgroup2\n",
                    "0::/user.slice\n",
                    {"cpu=/user.slice", "memory=/user.slice", "cpuset=/user.slice"}},
        cgroup_case{"v1_skips_unified_line", "nodev\tcgroup\n", "0::/user.slice\n", {}},
        cgroup_case{"v1_subsystem_lists",
                    "nodev\tcgroup\n",
                    "4:memory,cpu:/docker/abc\n1:name=systemd:/x\n",
                    {"memory=/docker/abc", "cpu=/docker/abc", "name=systemd=/x"}},
        cgroup_case{"v2_only_id_zero",
                    "nodev\tcgroup2\n",
                    "3::/not/unified\n0::/a:b\n",
                    {"cpu=/a:b", "memory=/a:b", "cpuset=/a:b"}},
        cgroup_case{
            "unknown_version", "nodev\tproc\n", "4:memory:/m\n0::/skipped\n", {"memory=/m"}}),
    tvx_test::case_name());

struct bad_file_case
{
	const char *name;
	const char *file;
	const char *content;
	const char *text; // the reader's error, after "for <dir> ("
};

void PrintTo(const bad_file_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "file", c.file, "content", c.content, "text", c.text);
}

class unreadable_entries : public fake_tree, public ::testing::WithParamInterface<bad_file_case>
{
};

TEST_P(unreadable_entries, a_failing_entry_is_reported_by_the_single_read)
{
	write_fake_process(m_tree, "proc", fake_thread());
	m_tree.write(std::string("proc/100/") + GetParam().file, GetParam().content);
	morv_threadinfo *out = nullptr;
	EXPECT_EQ(MORV_FAILURE,
	          morv_proc_read_thread(&m_state, m_procdir.c_str(), 100, &out, m_error, true));
	EXPECT_EQ(nullptr, out);
	std::string dir = m_procdir + "/100/";
	std::string expected = GetParam().text;
	for(size_t pos; (pos = expected.find("DIR")) != std::string::npos;)
	{
		expected.replace(pos, 3, dir);
	}
	EXPECT_EQ(expected, m_error);
	// The walk skips the entry and goes on.
	EXPECT_EQ(MORV_SUCCESS, scan());
	EXPECT_EQ(nullptr, find(100));
}

INSTANTIATE_TEST_SUITE_P(
    fake_tree, unreadable_entries,
    ::testing::Values(
        bad_file_case{"stat_without_bracket", "stat", "100 (worker S 1 2\n",
                      "can't fill uid and pid for DIR (Could not find closing bracket in stat "
                      "file DIRstat)"},
        bad_file_case{"stat_too_short", "stat", "100 (worker) S 1 2 3\n",
                      "can't fill uid and pid for DIR (Could not read expected fields from "
                      "stat file DIRstat)"},
        bad_file_case{"loginuid_not_a_number", "loginuid", "abc\n",
                      "can't fill loginuid for DIR (Could not read loginuid from DIRloginuid)"},
        bad_file_case{"cgroup_without_fields", "cgroup", "nocolons\n",
                      "can't fill cgroups for DIR (Did not find subsys in cgroup file "
                      "DIRcgroup)"}),
    tvx_test::case_name());

// Without the filesystems list the cgroup version cannot be known: every
// entry fails, the single read says why and the walk adds nothing.
TEST_F(fake_tree, without_a_filesystems_list_no_entry_is_read)
{
	::unlink(m_tree.path("proc/filesystems").c_str());
	write_fake_process(m_tree, "proc", fake_thread());
	morv_threadinfo *out = nullptr;
	EXPECT_EQ(MORV_FAILURE,
	          morv_proc_read_thread(&m_state, m_procdir.c_str(), 100, &out, m_error, true));
	EXPECT_EQ(nullptr, out);
	EXPECT_STREQ("failed to fetch cgroup version information", m_error);
	EXPECT_EQ(MORV_SUCCESS, scan());
	EXPECT_EQ(nullptr, m_state.m_proctable);
	EXPECT_EQ(0, m_state.m_cgroup_version);
}

TEST_F(fake_tree, a_missing_cwd_link_is_reported)
{
	write_fake_process(m_tree, "proc", fake_thread());
	::unlink(m_tree.path("proc/100/cwd").c_str());
	morv_threadinfo *out = nullptr;
	EXPECT_EQ(MORV_FAILURE,
	          morv_proc_read_thread(&m_state, m_procdir.c_str(), 100, &out, m_error, true));
	std::string dir = m_procdir + "/100/";
	EXPECT_EQ("can't fill cwd for " + dir + " (readlink " + dir +
	              "cwd failed (No such file or directory))",
	          m_error);
}

TEST_F(fake_tree, a_single_read_hands_the_record_and_descriptors_to_the_caller)
{
	write_fake_process(m_tree, "proc", fake_thread());
	m_tree.symlink("proc/100/fd/3", m_tree.write("data/f", "x"));
	morv_threadinfo *out = nullptr;
	ASSERT_EQ(MORV_SUCCESS,
	          morv_proc_read_thread(&m_state, m_procdir.c_str(), 100, &out, m_error, false));
	ASSERT_NE(nullptr, out);
	EXPECT_EQ(nullptr, m_state.m_proctable);
	EXPECT_EQ(1u, HASH_COUNT(out->fdlist));
	morv_proc_free(&m_state, out);
}

TEST_F(fake_tree, writability_of_the_executable_is_tested_as_its_user)
{
	uid_t me = geteuid();
	chmod(m_tree.root().c_str(), 0755); // the record's user must reach the files
	m_tree.write("root/bin/mine", "#!/bin/sh\n");
	m_tree.write("root/bin/shared", "#!/bin/sh\n");
	m_tree.write("root/bin/locked", "#!/bin/sh\n");
	chmod(m_tree.path("root/bin/mine").c_str(), 0500);
	chmod(m_tree.path("root/bin/shared").c_str(), 0777);
	chmod(m_tree.path("root/bin/locked").c_str(), 0755);
	struct exe_case
	{
		uint64_t tid;
		const char *exe;
		uint32_t euid;
		bool writable;
	};
	const exe_case cases[] = {
	    {100, "/bin/mine", static_cast<uint32_t>(me), true}, // owner: no access test
	    {200, "/bin/shared", 65534, true},
	    // A root scanner tests as the record's user; others keep their own rights.
	    {300, "/bin/locked", 65534, me != 0},
	    {400, "/bin/absent", 65534, false},
	};
	for(const exe_case &c : cases)
	{
		fake_thread t;
		t.tid = t.pid = c.tid;
		t.exe = c.exe;
		t.euid = c.euid;
		t.egid = 65534;
		t.root = m_tree.path("root");
		write_fake_process(m_tree, "proc", t);
	}
	ASSERT_EQ(MORV_SUCCESS, scan()) << m_error;
	EXPECT_EQ(me, geteuid());
	for(const exe_case &c : cases)
	{
		ASSERT_NE(nullptr, find(c.tid));
		EXPECT_EQ(c.writable, find(c.tid)->exe_writable) << c.exe;
	}
}
} // namespace
