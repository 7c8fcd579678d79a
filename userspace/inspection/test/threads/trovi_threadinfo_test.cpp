#include "containers/trovi_container_info.h"
#include "inspector/trovi.h"
#include "morv_platform_scope.h"
#include "morv_temp_tree.h"
#include "platform/trovi_platform.h"
#include "thread_records.h"
#include "threads/trovi_thread_manager.h"
#include "threads/trovi_threadinfo.h"
#include "trovi_exception.h"
#include "trovi_log_recorder.h"
#include "trovi_nodriver_inspector.h"
#include "users/trovi_usergroup_manager.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using thread_records::add;

namespace
{
std::string bytes(const std::vector<std::string> &parts, bool final_nul = true)
{
	std::string out;
	for(size_t j = 0; j < parts.size(); ++j)
	{
		out += parts[j];
		if(final_nul || j + 1 < parts.size())
		{
			out += '\0';
		}
	}
	return out;
}
} // namespace

TEST(trovi_threadinfo, new_record_has_no_ids_no_limit_and_no_saved_event)
{
	trovi inspector;
	trovi_threadinfo tinfo(&inspector);
	for(int64_t id : {tinfo.m_pid, tinfo.m_ptid, tinfo.m_sid, tinfo.m_vtid, tinfo.m_vpid,
	                  tinfo.m_vpgid, tinfo.m_fdlimit})
	{
		EXPECT_EQ(id, -1);
	}
	EXPECT_EQ(tinfo.m_flags, 0x20000u);
	EXPECT_EQ(tinfo.m_lastevent_cpuid, 0xFFFF);
	EXPECT_FALSE(tinfo.is_lastevent_data_valid());
	EXPECT_EQ(tinfo.m_user.uid(), 0u);
	EXPECT_EQ(tinfo.m_user.name()[0], '\0');
	EXPECT_EQ(tinfo.m_group.gid(), 0u);
	EXPECT_EQ(tinfo.m_loginuser.homedir()[0], '\0');
	EXPECT_EQ(tinfo.m_loginuser.shell()[0], '\0');
	EXPECT_EQ(tinfo.m_group.name()[0], '\0');
	// init() makes a record new again.
	tinfo.set_group(7);
	tinfo.set_user(7);
	tinfo.init();
	EXPECT_EQ(tinfo.m_user.uid(), 0u);
	EXPECT_EQ(tinfo.m_user.name()[0], '\0');
	EXPECT_EQ(tinfo.m_group.gid(), 0u);
	EXPECT_EQ(tinfo.m_group.name()[0], '\0');
	EXPECT_EQ(tinfo.m_category, trovi_threadinfo::CAT_NONE);
}

TEST(trovi_threadinfo, environment_buffers)
{
	struct row
	{
		std::string buffer;
		std::vector<std::string> expected;
	};
	const std::vector<row> rows = {
	    {bytes({"A=1", "B=2"}), {"A=1", "B=2"}},
	    {bytes({"A=1", "", "", ""}), {"A=1"}},           // trailing NULs end the list
	    {bytes({"A=1", "", "B=2"}), {"A=1", "", "B=2"}}, // an inner NUL is an empty entry
	    {bytes({"A=1", "B=2"}, false), {"A=1", "B=2"}},  // the last entry ends at the length
	    {"", {}},
	};
	trovi inspector;
	for(const row &r : rows)
	{
		trovi_threadinfo tinfo(&inspector);
		tinfo.set_env(r.buffer.data(), r.buffer.size());
		EXPECT_EQ(tinfo.m_env, r.expected) << testing::PrintToString(r.buffer);
	}
}

TEST(trovi_threadinfo, arguments_end_at_the_length_and_build_the_command_line)
{
	trovi inspector;
	trovi_threadinfo tinfo(&inspector);
	tinfo.m_comm = "sleep";
	// The buffer's bytes after the length belong to someone else.
	const std::string buffer = std::string("10\0-x", 5) + "GARBAGE";
	tinfo.set_args(buffer.data(), 5);
	EXPECT_EQ(tinfo.m_args, (std::vector<std::string>{"10", "-x"}));
	EXPECT_EQ(tinfo.m_cmd_line, "sleep 10 -x");

	trovi_threadinfo nameless(&inspector);
	nameless.set_args(buffer.data(), 5);
	EXPECT_EQ(nameless.m_cmd_line, "");
	nameless.m_comm = "late";
	std::string line;
	trovi_threadinfo::populate_cmdline(line, &nameless);
	EXPECT_EQ(line, "late 10 -x");
}

TEST(trovi_threadinfo, large_environment_is_read_from_proc_in_live_captures_only)
{
	morv_temp_tree tree;
	const int64_t pid = 4242;
	tree.write("proc/4242/environ", std::string("FROM=proc\0SECOND=2\0", 19));
	morv_platform_scope scope;
	scope.set_host_root(tree.root());
	const std::string truncated = std::string(4095, 'x') + '\0';

	struct row
	{
		morv_mode_t mode;
		bool large_envs;
		int64_t pid;
		size_t len;
		bool from_proc;
		const char *line;
	};
	const std::vector<row> rows = {
	    {MORV_MODE_LIVE, true, pid, 4096, true,
	     "Large environment for process 4242 [cmd], loaded from /proc"},
	    {MORV_MODE_LIVE, true, pid + 1, 4096, false,
	     "Failed to load environment for process 4243 [cmd] from /proc, using first 4096 "
	     "bytes"},
	    {MORV_MODE_LIVE, true, pid, 4095, false, nullptr},
	    {MORV_MODE_CAPTURE, true, pid, 4096, false, nullptr},
	    {MORV_MODE_LIVE, false, pid, 4096, false, nullptr},
	};
	for(const row &r : rows)
	{
		trovi inspector;
		inspector.m_mode = r.mode;
		inspector.m_large_envs = r.large_envs;
		trovi_threadinfo tinfo(&inspector);
		tinfo.m_pid = r.pid;
		tinfo.m_comm = "cmd";
		trovi_log_recorder log;
		tinfo.set_env(truncated.data(), r.len);
		if(r.from_proc)
		{
			EXPECT_EQ(tinfo.m_env, (std::vector<std::string>{"FROM=proc", "SECOND=2"}));
		}
		else
		{
			ASSERT_EQ(tinfo.m_env.size(), 1u);
			EXPECT_EQ(tinfo.m_env[0].size(), 4095u);
		}
		if(r.line != nullptr)
		{
			EXPECT_EQ(log.count(r.line), 1u) << r.line;
		}
	}
}

// init() makes a used record what a new one is, its user, login user and
// group included.
TEST(trovi_threadinfo, init_resets_a_used_record_to_a_new_ones_values)
{
	trovi inspector;
	trovi_threadinfo used(&inspector);
	used.m_pid = 7;
	used.m_flags = ZEK_CL_CLOSED;
	used.m_container_id = "c1";
	used.set_group(0xFFFFFFFF);
	used.set_user(0xFFFFFFFF);
	used.set_loginuser(0xFFFFFFFF);
	ASSERT_STREQ(used.m_loginuser.shell(), "<NA>");
	used.init();
	trovi_threadinfo fresh(&inspector);
	EXPECT_EQ(used.m_pid, fresh.m_pid);
	EXPECT_EQ(used.m_flags, fresh.m_flags);
	for(const trovi_threadinfo *tinfo : {&used, &fresh})
	{
		EXPECT_EQ(tinfo->m_user.uid(), 0u);
		EXPECT_EQ(tinfo->m_user.gid(), 0u);
		EXPECT_STREQ(tinfo->m_user.name(), "");
		EXPECT_EQ(tinfo->m_loginuser.uid(), 0u);
		EXPECT_STREQ(tinfo->m_loginuser.shell(), "");
		EXPECT_EQ(tinfo->m_group.gid(), 0u);
		EXPECT_STREQ(tinfo->m_group.name(), "");
	}
}

// The hash of the executable combined with the container id's, then each
// argument's; a host thread's container id is empty, and hashed as such.
TEST(trovi_threadinfo, program_hash_combines_the_container_ids_hash)
{
	const auto combine = [](uint64_t h, uint64_t v)
	{ return h ^ (v + 0x9e3779b9ull + (h << 6) + (h >> 2)); };
	const std::hash<std::string> hash;
	trovi inspector;
	trovi_threadinfo tinfo(&inspector);
	tinfo.m_comm = "app";
	tinfo.m_exe = "/usr/bin/app";
	tinfo.m_args = {"--config"};
	for(const std::string id : {"", "c1", ""})
	{
		tinfo.m_container_id = id;
		tinfo.compute_program_hash();
		const uint64_t scripts = combine(hash(tinfo.m_exe), hash(id));
		EXPECT_EQ(tinfo.m_program_hash_scripts, scripts) << id;
		EXPECT_EQ(tinfo.m_program_hash, combine(scripts, hash("--config"))) << id;
	}
}

TEST(trovi_threadinfo, cgroup_subsystems_are_normalised_and_a_text_without_equals_ends_them)
{
	trovi inspector;
	trovi_threadinfo tinfo(&inspector);
	const std::string buffer = bytes({"cpu,cpuacct=/a", "perf=/b", "mem_cgroup=/c", "io=/d",
	                                  "name=systemd=/e", "broken", "cpu=/later"});
	tinfo.set_cgroups(buffer.data(), buffer.size());
	const trovi_threadinfo::cgroups_t expected = {{"cpu,cpuacct", "/a"},
	                                              {"perf_event", "/b"},
	                                              {"memory", "/c"},
	                                              {"blkio", "/d"},
	                                              {"name=systemd", "/e"}};
	EXPECT_EQ(tinfo.m_cgroups, expected);
	EXPECT_EQ(tinfo.get_cgroup("memory"), "/c");
	EXPECT_EQ(tinfo.get_cgroup("pids"), "/");

	// A last entry without its NUL ends at the length.
	const std::string unterminated = bytes({"cpu=/a", "mem=/bc"}, false);
	tinfo.set_cgroups(unterminated.data(), unterminated.size() - 1);
	EXPECT_EQ(tinfo.m_cgroups.back(), (std::pair<std::string, std::string>("memory", "/b")));
}

// The line is the name and each argument after one space, whatever the
// arguments' empty strings, last NUL or lack of one.
TEST(trovi_threadinfo, command_line_joins_every_argument_after_the_name)
{
	const std::vector<std::string> buffers = {
	    bytes({"10", "-x"}),
	    bytes({"10", "-x"}, false),
	    bytes({""}),
	    bytes({"", ""}),
	    bytes({"a", "", "b", ""}),
	    bytes({"a", "", ""}, false),
	    bytes({"--config", "/etc/app/app.conf", "--verbose"}),
	    std::string(1, '\0') + "tail",
	    "",
	};
	trovi inspector;
	trovi_threadinfo reused(&inspector);
	for(const std::string &buffer : buffers)
	{
		trovi_threadinfo fresh(&inspector);
		for(trovi_threadinfo *tinfo : {&fresh, &reused})
		{
			tinfo->m_comm = "cmd";
			tinfo->set_args(buffer.data(), buffer.size());
			std::string expected = "cmd";
			for(const std::string &arg : tinfo->m_args)
			{
				expected += ' ' + arg;
			}
			EXPECT_EQ(tinfo->m_cmd_line, expected) << testing::PrintToString(buffer);
		}
	}
}

TEST(trovi_threadinfo, lists_set_again_read_as_on_a_new_record)
{
	// Longer, shorter, equal and empty lists after one another, entries
	// inside and beyond a short string's room.
	const std::vector<std::string> texts = {
	    bytes({"A=1", "PATH=/usr/local/sbin:/usr/local/bin:/usr/bin"}),
	    bytes({"A=1", "PATH=/usr/local/sbin:/usr/local/bin:/usr/bin"}),
	    bytes({"cpu=/system.slice/app.service", "mem=/x"}),
	    bytes({"cpu=/a", "broken", "io=/system.slice/a-much-longer-name.service"}),
	    "",
	    bytes({"B", "", "C=/c", "", ""}),
	    bytes({"A=1", "D=4", "E=/a/rather/long/value/of/a/variable"}, false),
	    bytes({"A=2"}),
	};
	trovi inspector;
	trovi_threadinfo reused(&inspector);
	reused.m_comm = "cmd";
	for(int round = 0; round < 2; ++round)
	{
		for(const std::string &text : texts)
		{
			trovi_threadinfo fresh(&inspector);
			fresh.m_comm = "cmd";
			fresh.set_args(text.data(), text.size());
			reused.set_args(text.data(), text.size());
			EXPECT_EQ(reused.m_args, fresh.m_args) << testing::PrintToString(text);
			EXPECT_EQ(reused.m_cmd_line, fresh.m_cmd_line)
			    << testing::PrintToString(text);
			fresh.set_env(text.data(), text.size());
			reused.set_env(text.data(), text.size());
			EXPECT_EQ(reused.m_env, fresh.m_env) << testing::PrintToString(text);
			fresh.set_cgroups(text.data(), text.size());
			reused.set_cgroups(text.data(), text.size());
			EXPECT_EQ(reused.m_cgroups, fresh.m_cgroups)
			    << testing::PrintToString(text);
		}
	}
}

// Whatever pairs a record holds, set directly or read before, a text sets
// what a new record reads from it.
TEST(trovi_threadinfo, cgroups_set_again_read_as_on_a_new_record_whatever_was_held)
{
	using pairs = trovi_threadinfo::cgroups_t;
	struct row
	{
		pairs held;
		std::string text;
	};
	const std::vector<row> rows = {
	    {{{"cpu", "/a"}}, bytes({"cpu=/a"})},
	    {{{"cpu", "/a"}}, bytes({"cpu=/a"}, false)},
	    {{{"cpu", "/a"}}, bytes({"cpu=/a", "", ""})},
	    {{{"cpu", "/a"}}, bytes({"cpu=/a", "broken", "mem=/b"})},
	    {{{"cpu", "/a"}}, bytes({"cpu=/a", "mem=/b"})},
	    {{{"cpu", "/a"}, {"memory", "/b"}}, bytes({"cpu=/a"})},
	    {{{"cpu", "/a"}}, bytes({"cpu=/ab"})},
	    {{{"cpu", "/ab"}}, bytes({"cpu=/a"})},
	    {{{"perf", "/a"}}, bytes({"perf=/a"})},
	    {{{"cpu_cgroup", "/a"}}, bytes({"cpu_cgroup=/a"})},
	    {{{"a", "b=c"}}, bytes({"a=b=c"})},
	    {{{"cpu", std::string("/a\0b", 4)}}, bytes({"cpu=/a"})},
	    {{}, bytes({"cpu=/a"})},
	    {{{"cpu", "/a"}}, ""},
	};
	trovi inspector;
	for(const row &r : rows)
	{
		trovi_threadinfo fresh(&inspector);
		fresh.set_cgroups(r.text.data(), r.text.size());
		trovi_threadinfo reused(&inspector);
		reused.m_cgroups = r.held;
		reused.set_cgroups(r.text.data(), r.text.size());
		EXPECT_EQ(reused.m_cgroups, fresh.m_cgroups) << testing::PrintToString(r.text);
	}
}

// Records of one inspector share the lists of a text given before; each
// reads what a record parsing it alone reads, also after texts that take
// the same place among those remembered, and keeps it while others change.
TEST(trovi_threadinfo, lists_shared_by_text_read_as_parsed_alone)
{
	std::vector<std::string> texts = {
	    bytes({"--config", "/etc/app/app.conf"}),
	    bytes({"A=1", "PATH=/usr/bin"}, false),
	    bytes({"cpuset=/system.slice/a.service", "perf=/x"}),
	    bytes({"B", "", "C=/c", "", ""}),
	    "",
	};
	// More texts than places, of equal lengths and ends.
	for(int i = 0; i < 300; ++i)
	{
		texts.push_back(
		    bytes({"cpuset=/system.slice/s" + std::to_string(i % 150) + ".service",
		           "io=/" + std::to_string(i)}));
	}
	trovi inspector;
	// Set to every text in turn: what it parses anew must not be a list
	// the records before it share.
	trovi_threadinfo reused(&inspector);
	reused.m_comm = "cmd";
	std::vector<std::unique_ptr<trovi_threadinfo>> held;
	std::vector<std::unique_ptr<trovi_threadinfo>> alone;
	for(int round = 0; round < 2; ++round)
	{
		for(const std::string &text : texts)
		{
			reused.set_args(text.data(), text.size());
			reused.set_env(text.data(), text.size());
			reused.set_cgroups(text.data(), text.size());
			for(auto *records : {&held, &alone})
			{
				records->emplace_back(
				    new trovi_threadinfo(records == &held ? &inspector : nullptr));
				trovi_threadinfo &r = *records->back();
				r.m_comm = "cmd";
				r.set_args(text.data(), text.size());
				r.set_env(text.data(), text.size());
				r.set_cgroups(text.data(), text.size());
			}
		}
	}
	ASSERT_EQ(held.size(), alone.size());
	for(size_t i = 0; i < held.size(); ++i)
	{
		const std::string &text = texts[i % texts.size()];
		EXPECT_EQ(held[i]->m_args, alone[i]->m_args) << testing::PrintToString(text);
		EXPECT_EQ(held[i]->m_env, alone[i]->m_env) << testing::PrintToString(text);
		EXPECT_EQ(held[i]->m_cgroups, alone[i]->m_cgroups) << testing::PrintToString(text);
		EXPECT_EQ(held[i]->m_cmd_line, alone[i]->m_cmd_line)
		    << testing::PrintToString(text);
	}
	// The last text again is the list its last record holds.
	trovi_threadinfo again(&inspector);
	again.set_args(texts.back().data(), texts.back().size());
	EXPECT_EQ(&again.m_args[0], &held.back()->m_args[0]);
}

// A list taken from another record or shared by text is copied when either
// side writes it.
TEST(trovi_threadinfo, a_write_to_a_shared_list_leaves_its_sharers_alone)
{
	trovi inspector;
	const std::string text = bytes({"A=1", "B=2"});
	const std::string other = bytes({"C=3"});
	trovi_threadinfo parent(&inspector);
	trovi_threadinfo child(&inspector);
	trovi_threadinfo same(&inspector);
	parent.set_env(text.data(), text.size());
	same.set_env(text.data(), text.size());
	child.m_env = parent.get_env();
	EXPECT_EQ(&child.m_env[0], &parent.m_env[0]);
	EXPECT_EQ(&same.m_env[0], &parent.m_env[0]);
	const std::vector<std::string> before = {"A=1", "B=2"};

	parent.m_env.push_back("D=4");
	EXPECT_EQ(child.m_env, before);
	EXPECT_EQ(same.m_env, before);
	EXPECT_EQ(parent.m_env, (std::vector<std::string>{"A=1", "B=2", "D=4"}));

	child.set_env(other.data(), other.size());
	EXPECT_EQ(child.m_env, std::vector<std::string>{"C=3"});
	EXPECT_EQ(same.m_env, before);
	same.m_env.edit()[0] = "A=9";
	trovi_threadinfo later(&inspector);
	later.set_env(text.data(), text.size());
	EXPECT_EQ(later.m_env, before);
	EXPECT_EQ(same.m_env, (std::vector<std::string>{"A=9", "B=2"}));

	const trovi_threadinfo::cgroups_t pairs = {{"cpu", "/a"}};
	parent.m_cgroups = pairs;
	child.m_cgroups = parent.m_cgroups;
	child.m_cgroups.emplace_back("memory", "/b");
	EXPECT_EQ(parent.m_cgroups, pairs);
	parent.m_args = {"x"};
	child.m_args = parent.m_args;
	parent.m_args.clear();
	EXPECT_TRUE(parent.m_args.empty());
	EXPECT_EQ(child.m_args, std::vector<std::string>{"x"});
}

TEST(trovi_threadinfo, interpreters_hash_their_script_arguments)
{
	struct row
	{
		const char *comm;
		bool interpreter;
	};
	const std::vector<row> rows = {{"python3", true}, {"python", true},  {"java", true},
	                               {"node", true},    {"ruby", true},    {"perl", true},
	                               {"javac", false},  {"nodejs", false}, {"py", false},
	                               {"pytho", false}};
	trovi inspector;
	for(const row &r : rows)
	{
		trovi_threadinfo tinfo(&inspector);
		tinfo.m_comm = r.comm;
		tinfo.m_exe = "/usr/bin/x";
		tinfo.m_args = {"script.py"};
		tinfo.compute_program_hash();
		EXPECT_EQ(tinfo.m_program_hash_scripts == tinfo.m_program_hash, r.interpreter)
		    << r.comm;
		EXPECT_NE(tinfo.m_program_hash, 0u);
	}
}

TEST(trovi_threadinfo, program_hash_covers_arguments_within_its_budget)
{
	trovi inspector;
	auto hash_of = [&inspector](const std::string &exe, const std::vector<std::string> &args)
	{
		trovi_threadinfo tinfo(&inspector);
		tinfo.m_exe = exe;
		tinfo.m_container_id = "c1";
		tinfo.m_args = args;
		tinfo.compute_program_hash();
		return tinfo.m_program_hash;
	};
	EXPECT_NE(hash_of("/bin/a", {"x"}), hash_of("/bin/a", {"y"}));
	// Exe and container id fill the budget: no argument counts.
	const std::string long_exe(1022, 'e');
	EXPECT_EQ(hash_of(long_exe, {"x"}), hash_of(long_exe, {"y"}));
	// Only the first (budget) bytes of a long argument count, and it ends the list.
	const std::string exe(24, 'e');
	const std::string head(998, 'a');
	EXPECT_EQ(hash_of(exe, {head + "X", "one"}), hash_of(exe, {head + "Y", "two"}));
	EXPECT_NE(hash_of(exe, {head.substr(1) + "X"}), hash_of(exe, {head.substr(1) + "Y"}));
}

// Records of one inspector that share an argument list hash as records
// alone do, whatever program, container or name each has and in any order.
TEST(trovi_threadinfo, records_sharing_arguments_hash_as_records_alone)
{
	struct row
	{
		const char *exe;
		const char *container_id;
		const char *comm;
	};
	const std::vector<row> rows = {{"/usr/bin/nginx", "", "nginx"},
	                               {"/usr/bin/bash", "", "bash"},
	                               {"/usr/bin/nginx", "c1", "nginx"},
	                               {"/usr/bin/python3", "", "python3"},
	                               {"/usr/bin/nginx", "", "nginx"},
	                               {"/opt/nginx", "", "nginx"},
	                               {"/usr/bin/python3", "", "bash"},
	                               {"/usr/bin/nginx", "c2", "nginx"},
	                               // Programs alike in length and end.
	                               {"/opt/bin/nginx", "", "nginx"},
	                               {"/usr/bin/nginx", "", "nginx"}};
	const std::string args = bytes({"--config", "/etc/app.conf"});
	trovi inspector;
	for(int round = 0; round < 2; ++round)
	{
		for(const row &r : rows)
		{
			trovi_threadinfo held(&inspector);
			trovi_threadinfo alone;
			for(trovi_threadinfo *tinfo : {&held, &alone})
			{
				tinfo->m_exe = r.exe;
				tinfo->m_container_id = r.container_id;
				tinfo->m_comm = r.comm;
				tinfo->set_args(args.data(), args.size());
				tinfo->compute_program_hash();
			}
			EXPECT_EQ(held.m_program_hash, alone.m_program_hash)
			    << r.exe << r.container_id;
			EXPECT_EQ(held.m_program_hash_scripts, alone.m_program_hash_scripts)
			    << r.exe << r.comm;
		}
	}
}

TEST(trovi_threadinfo, parent_loop_is_logged_once_per_record)
{
	trovi inspector;
	trovi_threadinfo *child = add(inspector, 10, 10, 1);
	add(inspector, 1, 1, 2);
	add(inspector, 2, 2, 1);
	trovi_threadinfo *self_parent = add(inspector, 20, 20, 20);

	trovi_log_recorder log;
	std::vector<int64_t> visited;
	auto collect = [&visited](trovi_threadinfo *tinfo)
	{
		visited.push_back(tinfo->m_tid);
		return true;
	};
	child->traverse_parent_state(collect);
	EXPECT_FALSE(visited.empty());
	EXPECT_LE(visited.size(), 4u);
	EXPECT_EQ(log.count("Loop in parent thread state detected for pid 10. stopped at tid= "),
	          1u);
	child->traverse_parent_state(collect);
	EXPECT_EQ(log.count("Loop in parent thread state detected"), 1u);

	visited.clear();
	self_parent->traverse_parent_state(collect);
	EXPECT_EQ(log.count("Loop in parent thread state detected for pid 20. stopped at tid= 20 "
	                    "ptid=20"),
	          1u);

	// A visitor that says stop ends the walk at once.
	int calls = 0;
	child->traverse_parent_state(
	    [&calls](trovi_threadinfo *)
	    {
		    ++calls;
		    return false;
	    });
	EXPECT_EQ(calls, 1);
}

TEST(trovi_threadinfo, working_directory_changes)
{
	struct row
	{
		std::string cwd;
		std::string path;
		std::string expected;
	};
	const std::vector<row> rows = {
	    {"/a/b/", "..", "/a/"},
	    {"/a/b/", "/x", "/x/"},
	    {"/a/", "c/./d", "/a/c/d/"},
	    {"/a/", std::string(1100, 'p'), "/PATH_TOO_LONG/"},
	};
	trovi inspector;
	for(const row &r : rows)
	{
		trovi_threadinfo *main = add(inspector, 100, 100);
		main->m_cwd = r.cwd;
		trovi_threadinfo *thread = add(inspector, 101, 100, 100, ZEK_CL_CLONE_THREAD);
		// A thread changes its process's directory.
		thread->set_cwd(r.path.c_str(), static_cast<uint32_t>(r.path.size()));
		EXPECT_EQ(main->m_cwd, r.expected) << r.path;
		EXPECT_EQ(thread->get_cwd(), r.expected);
		inspector.remove_thread(101, true);
		inspector.remove_thread(100, true);
	}
}

TEST(trovi_threadinfo, environment_variable_lookup)
{
	struct row
	{
		std::vector<std::string> env;
		std::string expected;
	};
	const std::vector<row> rows = {
	    {{"PATH=  /bin  "}, "/bin"},     {{"PATH=", "PATH=/x"}, "/x"}, {{"PATH="}, ""},
	    {{"PATHX=/y", "PATH=/z"}, "/z"}, {{"PATH=   "}, ""},           {{"HOME=/root"}, ""},
	};
	trovi inspector;
	for(const row &r : rows)
	{
		trovi_threadinfo *main = add(inspector, 7, 7);
		main->m_env = r.env;
		trovi_threadinfo *thread = add(inspector, 8, 7, 7, ZEK_CL_CLONE_THREAD);
		EXPECT_EQ(thread->get_env("PATH"), r.expected) << testing::PrintToString(r.env);
		inspector.remove_thread(8, true);
		inspector.remove_thread(7, true);
	}
}

TEST(trovi_threadinfo, descriptor_usage_against_the_limit)
{
	struct row
	{
		int64_t limit;
		int open;
		uint64_t pct;
	};
	const std::vector<row> rows = {{-1, 3, 0}, {0, 3, 0}, {4, 5, 100}, {8, 2, 25}, {3, 1, 33}};
	for(const row &r : rows)
	{
		trovi inspector;
		trovi_threadinfo *main = add(inspector, 7, 7);
		main->m_fdlimit = r.limit;
		for(int fd = 0; fd < r.open; ++fd)
		{
			main->add_fd(fd, thread_records::file("/f" + std::to_string(fd)));
		}
		trovi_threadinfo *thread = add(inspector, 8, 7, 7, ZEK_CL_CLONE_THREAD);
		EXPECT_EQ(thread->get_fd_usage_pct(), r.pct) << r.limit << " " << r.open;
		EXPECT_EQ(static_cast<uint64_t>(thread->get_fd_usage_pct_d()), r.pct);
		EXPECT_EQ(thread->get_fd_limit(), r.limit);
	}
}

TEST(trovi_threadinfo, private_state_blocks_by_reservation)
{
	trovi inspector;
	EXPECT_EQ(inspector.reserve_thread_memory(16), 0u);
	EXPECT_EQ(inspector.reserve_thread_memory(32), 1u);
	trovi_threadinfo *tinfo = add(inspector, 5, 5);
	auto *second = static_cast<uint8_t *>(tinfo->get_private_state(1));
	EXPECT_EQ(std::count(second, second + 32, 0), 32);
	EXPECT_NE(tinfo->get_private_state(0), tinfo->get_private_state(1));
	try
	{
		tinfo->get_private_state(5);
		FAIL() << "no exception";
	}
	catch(const trovi_exception &e)
	{
		EXPECT_STREQ(e.what(), "invalid thread state ID5");
	}
}

TEST(trovi_threadinfo, reservations_stop_once_a_capture_is_open)
{
	trovi inspector;
	inspector.m_capture = reinterpret_cast<morv_t *>(&inspector);
	EXPECT_THROW(inspector.reserve_thread_memory(8), trovi_exception);
	inspector.m_capture = nullptr;
}

TEST(trovi_threadinfo, directory_descriptor_paths)
{
	morv_temp_tree tree;
	tree.symlink("proc/300/fd/5", "/srv/da\tta");
	tree.symlink("proc/300/fd/6", std::string(200, 'd'));
	morv_platform_scope scope;
	scope.set_host_root(tree.root());

	trovi inspector;
	trovi_threadinfo *tinfo = add(inspector, 300, 300);
	tinfo->add_fd(4, thread_records::file("/known/dir"));
	trovi_log_recorder log;
	EXPECT_EQ(tinfo->get_path_for_dir_fd(4), "/known/dir");
	// Non-printable bytes go; the text ends where the link ends.
	EXPECT_EQ(tinfo->get_path_for_dir_fd(5), "/srv/data/");
	EXPECT_EQ(log.count("Translating to /srv/data/"), 1u);
	EXPECT_EQ(tinfo->get_path_for_dir_fd(6), std::string(200, 'd') + "/");
	EXPECT_EQ(tinfo->get_path_for_dir_fd(7), "");
	EXPECT_EQ(log.count("Unable to determine path for file descriptor."), 1u);
}

TEST(trovi_threadinfo, ids_without_user_or_group_get_placeholder_names)
{
	trovi inspector;
	trovi_threadinfo tinfo(&inspector);
	tinfo.m_container_id = "c1";
	tinfo.set_group(0xFFFFFFFF);
	tinfo.set_user(0xFFFFFFFF);
	tinfo.set_loginuser(0xFFFFFFFF);
	EXPECT_EQ(tinfo.m_group.gid(), 0xFFFFFFFFu);
	EXPECT_STREQ(tinfo.m_group.name(), "<NA>");
	EXPECT_EQ(tinfo.m_user.uid(), 0xFFFFFFFFu);
	EXPECT_STREQ(tinfo.m_user.shell(), "<NA>");
	EXPECT_STREQ(tinfo.m_loginuser.name(), "<NA>");
	EXPECT_EQ(inspector.m_usergroup_manager->get_userlist("c1"), nullptr);

	// A known container id gets a stored entry the record copies.
	tinfo.set_group(50);
	tinfo.set_user(1000);
	EXPECT_EQ(tinfo.m_user.gid(), 50u);
	ASSERT_NE(inspector.m_usergroup_manager->get_user("c1", 1000), nullptr);
	EXPECT_STREQ(tinfo.m_user.name(), "<NA>");
}

TEST(trovi_threadinfo, shared_descriptor_table_belongs_to_the_main_thread)
{
	trovi inspector;
	trovi_threadinfo *main = add(inspector, 40, 40);
	trovi_threadinfo *thread =
	    add(inspector, 41, 40, 40, ZEK_CL_CLONE_THREAD | ZEK_CL_CLONE_FILES);
	main->add_fd(3, thread_records::file("/main/file"));
	ASSERT_NE(thread->get_fd(3), nullptr);
	EXPECT_EQ(thread->get_fd(3)->tostring(), "/main/file");
	thread->add_fd(4, thread_records::file("/from/thread"));
	EXPECT_EQ(main->m_fdtable.size(), 2u);
	EXPECT_EQ(thread->m_fdtable.size(), 0u);
	EXPECT_EQ(thread->m_lastevent_fd, 4);

	// Without its main thread a sharing thread has no table at all.
	inspector.remove_thread(40, true);
	EXPECT_EQ(thread->get_fd(3), nullptr);
	EXPECT_EQ(thread->add_fd(5, thread_records::file("/lost")), nullptr);
	EXPECT_FALSE(thread->is_bound_to_port(80));
}

TEST(trovi_threadinfo, link_text_ends_where_readlink_says)
{
	libtrovi::trovi_platform fake = {};
	fake.readlink = [](const char *, char *buffer, size_t size) -> ssize_t
	{
		// What follows the returned length is not the link's.
		const char text[] = "/real/pathJUNK";
		memcpy(buffer, text, std::min(size, sizeof(text)));
		return 10;
	};
	libtrovi::set_platform(&fake);
	trovi inspector;
	trovi_threadinfo tinfo(&inspector);
	tinfo.m_tid = tinfo.m_pid = 1;
	const std::string path = tinfo.get_path_for_dir_fd(3);
	libtrovi::set_platform(nullptr);
	EXPECT_EQ(path, "/real/path/");
}

TEST(trovi_threadinfo, processes_hash_and_compare_by_their_main_thread)
{
	trovi inspector;
	trovi_threadinfo *a = add(inspector, 1, 1);
	trovi_threadinfo *b = add(inspector, 2, 2);
	trovi_threadinfo *a_thread = add(inspector, 3, 1, 1, ZEK_CL_CLONE_THREAD);
	a_thread->m_exe = "/other";
	a_thread->compute_program_hash();
	a->m_exe = "/bin/a";
	a->compute_program_hash();
	b->m_exe = "/bin/b";
	b->compute_program_hash();
	trovi_threadinfo::hasher hash;
	trovi_threadinfo::comparer equal;
	EXPECT_EQ(hash(a_thread), hash(a));
	EXPECT_TRUE(equal(a_thread, a));
	EXPECT_FALSE(equal(a_thread, b));
}

TEST(trovi_threadinfo, threads_sharing_the_file_system_use_their_process_directory)
{
	trovi inspector;
	trovi_threadinfo *main = add(inspector, 1, 1);
	trovi_threadinfo *shared = add(inspector, 2, 1, 1, ZEK_CL_CLONE_THREAD | ZEK_CL_CLONE_FS);
	trovi_threadinfo *own = add(inspector, 3, 1, 1, ZEK_CL_CLONE_THREAD);
	EXPECT_EQ(shared->get_cwd_root(), main);
	EXPECT_EQ(own->get_cwd_root(), own);
	EXPECT_EQ(shared->get_main_thread(), main);
	// The main thread found is cached.
	EXPECT_FALSE(shared->m_main_thread.expired());
}

TEST(trovi_threadinfo, a_record_read_again_from_proc)
{
	trovi_nodriver_inspector inspector;
	auto *tinfo = new trovi_threadinfo(inspector.get());
	tinfo->m_tid = tinfo->m_pid = getpid();
	tinfo->m_comm = "stale";
	ASSERT_TRUE(inspector->add_thread(tinfo));
	inspector->m_thread_manager->reinit_thread_from_proc(tinfo);
	EXPECT_NE(tinfo->m_comm, "stale");
	EXPECT_NE(tinfo->m_flags & ZEK_CL_ACTIVE, 0u);
	EXPECT_FALSE(tinfo->m_exepath.empty());

	// A thread /proc does not have stays as it is.
	trovi_threadinfo *ghost =
	    add(*inspector, thread_records::ABSENT_TID, thread_records::ABSENT_TID);
	ghost->m_comm = "kept";
	inspector->m_thread_manager->reinit_thread_from_proc(ghost);
	EXPECT_EQ(ghost->m_comm, "kept");
}

TEST(trovi_threadinfo, a_missing_parent_is_never_asked_of_the_system)
{
	// A capture is open, so a lookup that queried the system would succeed:
	// it would read the real parent from /proc or make a placeholder.
	trovi_nodriver_inspector inspector;
	const int64_t parents[] = {getppid(), thread_records::ABSENT_TID};
	int64_t tid = 700;
	for(const int64_t ptid : parents)
	{
		SCOPED_TRACE(ptid);
		trovi_threadinfo *child = add(*inspector, tid, tid, ptid);
		++tid;
		const size_t before = inspector->m_thread_manager->m_threadtable.size();
		const int32_t lookups = inspector->m_thread_manager->m_n_proc_lookups;
		EXPECT_EQ(child->get_parent_thread(), nullptr);
		EXPECT_EQ(inspector->m_thread_manager->m_threadtable.size(), before);
		EXPECT_EQ(inspector->m_thread_manager->m_n_proc_lookups, lookups);
		EXPECT_EQ(inspector->find_thread_test(ptid, true), nullptr);
	}
	// A parent in the table is found.
	trovi_threadinfo *parent = add(*inspector, 800, 800);
	EXPECT_EQ(add(*inspector, 801, 801, 800)->get_parent_thread(), parent);
}

TEST(trovi_threadinfo, threads_share_table_entries_and_keep_them_when_the_table_drops_them)
{
	constexpr uint32_t UID = 4242, GID = 77;
	const struct
	{
		const char *how;
		const char *container;
		std::function<void(trovi &)> drop;
	} cases[] = {
	    {"host tables flushed", "",
	     [](trovi &inspector)
	     {
		     trovi_usergroup_manager &users = *inspector.m_usergroup_manager;
		     inspector.m_last_event_ts = 1;
		     users.clear_host_users_groups();
		     inspector.m_last_event_ts = 200ull * 1000000000ull;
		     EXPECT_TRUE(users.clear_host_users_groups());
	     }},
	    {"user and group deleted", "c1",
	     [](trovi &inspector)
	     {
		     EXPECT_TRUE(inspector.m_usergroup_manager->rm_user("c1", UID, true));
		     EXPECT_TRUE(inspector.m_usergroup_manager->rm_group("c1", GID, true));
	     }},
	    {"container removed", "c1",
	     [](trovi &inspector)
	     {
		     trovi_container_info container;
		     container.m_id = "c1";
		     inspector.m_usergroup_manager->delete_container_users_groups(container);
	     }},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.how);
		trovi inspector;
		trovi_usergroup_manager &users = *inspector.m_usergroup_manager;
		auto give_ids = [&](trovi_threadinfo &tinfo)
		{
			tinfo.m_container_id = c.container;
			tinfo.set_group(GID);
			tinfo.set_user(UID);
			tinfo.set_loginuser(UID);
		};
		users.add_user(c.container, UID, GID, "alice", "/home/alice", "/bin/sh", false);
		users.add_group(c.container, GID, "staff", false);
		trovi_threadinfo first(&inspector);
		trovi_threadinfo second(&inspector);
		give_ids(first);
		give_ids(second);
		for(const trovi_threadinfo *tinfo : {&first, &second})
		{
			EXPECT_EQ(&tinfo->m_user.entry(), users.get_user(c.container, UID));
			EXPECT_EQ(&tinfo->m_loginuser.entry(), users.get_user(c.container, UID));
			EXPECT_EQ(&tinfo->m_group.entry(), users.get_group(c.container, GID));
		}

		c.drop(inspector);
		ASSERT_EQ(users.get_user(c.container, UID), nullptr);
		ASSERT_EQ(users.get_group(c.container, GID), nullptr);
		users.add_user(c.container, UID, GID, "bob", "/home/bob", "/bin/zsh", false);
		users.add_group(c.container, GID, "wheel", false);
		trovi_threadinfo later(&inspector);
		give_ids(later);

		EXPECT_STREQ(first.m_user.name(), "alice");
		EXPECT_STREQ(first.m_user.homedir(), "/home/alice");
		EXPECT_STREQ(second.m_user.shell(), "/bin/sh");
		EXPECT_STREQ(second.m_loginuser.name(), "alice");
		EXPECT_STREQ(first.m_group.name(), "staff");
		EXPECT_EQ(first.m_user.uid(), UID);
		EXPECT_EQ(first.m_group.gid(), GID);
		EXPECT_STREQ(later.m_user.name(), "bob");
		EXPECT_STREQ(later.m_loginuser.shell(), "/bin/zsh");
		EXPECT_STREQ(later.m_group.name(), "wheel");
	}

	// Ids the table does not keep share one entry and keep their own values.
	trovi inspector;
	inspector.m_usergroup_manager->set_import_users(false);
	trovi_threadinfo first(&inspector);
	trovi_threadinfo second(&inspector);
	first.set_group(5);
	first.set_user(5);
	second.set_group(6);
	second.set_user(6);
	EXPECT_EQ(&first.m_user.entry(), &second.m_user.entry());
	EXPECT_EQ(&first.m_group.entry(), &second.m_group.entry());
	EXPECT_EQ(first.m_user.uid(), 5u);
	EXPECT_EQ(second.m_user.uid(), 6u);
	EXPECT_EQ(second.m_user.gid(), 6u);
	EXPECT_EQ(second.m_group.gid(), 6u);
	EXPECT_STREQ(second.m_user.name(), "<NA>");
	EXPECT_STREQ(second.m_group.name(), "<NA>");
}

// A login user set again reads the table's entry of that time: the one held
// while the table keeps it, the replacement once the table replaced it, and
// once it is gone, a new entry of the thread group's gid.
TEST(trovi_threadinfo, a_login_user_set_again_reads_the_tables_entry_of_the_time)
{
	const std::string container = "c1";
	trovi inspector;
	trovi_usergroup_manager &users = *inspector.m_usergroup_manager;
	users.add_user(container, 1000, 100, "alice", "/home/alice", "/bin/sh", false);
	trovi_threadinfo tinfo(&inspector);
	tinfo.m_container_id = container;
	tinfo.set_group(300);
	tinfo.set_loginuser(1000);
	const morv_userinfo *first = &tinfo.m_loginuser.entry();
	tinfo.set_loginuser(1000);
	EXPECT_EQ(&tinfo.m_loginuser.entry(), first);
	EXPECT_STREQ(tinfo.m_loginuser.name(), "alice");
	EXPECT_EQ(tinfo.m_loginuser.gid(), 100u);

	ASSERT_TRUE(users.rm_user(container, 1000, false));
	users.add_user(container, 1000, 200, "bob", "/home/bob", "/bin/zsh", false);
	tinfo.set_loginuser(1000);
	EXPECT_STREQ(tinfo.m_loginuser.name(), "bob");
	EXPECT_EQ(tinfo.m_loginuser.gid(), 200u);

	ASSERT_TRUE(users.rm_user(container, 1000, false));
	tinfo.set_loginuser(1000);
	EXPECT_EQ(tinfo.m_loginuser.uid(), 1000u);
	EXPECT_EQ(tinfo.m_loginuser.gid(), 300u);
}
