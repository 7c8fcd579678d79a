#include <string>

#include <gtest/gtest.h>

#include "capture/morv_codes.h"
#include "fake_proc.h"
#include "morv_host_root.h"
#include "morv_platform_scope.h"
#include "morv_scan_fixture.h"
#include "morv_temp_tree.h"
#include "proc/morv_proc_info.h"
#include "proc/morv_proc_scan.h"
#include "proc/morv_proc_table.h"
#include "proc/morv_proclist.h"

namespace
{
// A scan state whose host root is a fresh tree.
class host_root_tree : public morv_scan_fixture
{
protected:
	void SetUp() override
	{
		morv_scan_fixture::SetUp();
		m_platform.set_host_root(m_tree.root());
	}

	morv_temp_tree m_tree;
	morv_platform_scope m_platform;
};

std::string check_host(morv_scan_state *state)
{
	if(morv_proc_scan_proc_table(state) != MORV_SUCCESS)
	{
		return std::string("scan failed: ") + state->m_lasterr;
	}
	morv_threadinfo *t = morv_proc_find(state, 100);
	if(t == nullptr || HASH_COUNT(state->m_proctable) != 1)
	{
		return "process 100 missing";
	}
	int64_t fd = 3;
	morv_fdinfo *fdi = nullptr;
	HASH_FIND(hh, t->fdlist, &fd, sizeof(fd), fdi);
	if(fdi == nullptr || fdi->type != MORV_FD_UNIX || fdi->ino != 4711 ||
	   std::string(fdi->info.unix_socket_info.fname) != "/run/fake.sock" ||
	   fdi->info.unix_socket_info.source != 0xffff888000001000ull)
	{
		return "socket descriptor not resolved";
	}
	morv_threadinfo *single = morv_proc_get(state, 100, true);
	if(single == nullptr || single->fdlist == nullptr)
	{
		return std::string("single read failed: ") + state->m_lasterr;
	}
	morv_proc_free(state, single);
	single = morv_proc_get(state, 100, false);
	if(single == nullptr || single->fdlist != nullptr)
	{
		return "sockets read although not asked for";
	}
	morv_proc_free(state, single);
	if(!morv_is_thread_alive(state, 100, 100, "worker") ||
	   morv_is_thread_alive(state, 100, 100, "other"))
	{
		return "thread liveness wrong";
	}
	return "";
}

TEST_F(host_root_tree, the_host_proc_and_its_socket_tables_are_read_below_the_host_root)
{
	write_fake_socket_host(m_tree);
	EXPECT_EQ("", check_host(&m_state));
}
// A host whose threads' stat files hold a command name with ") ", a thread
// whose stat file does not parse and a status file without a Tgid line.
void make_thread_host(const morv_temp_tree &tree)
{
	tree.write("proc/filesystems", "nodev\tcgroup2\n");
	fake_thread main;
	main.comm = "we) ird";
	write_fake_process(tree, "proc", main);
	fake_thread other = main;
	other.tid = 101;
	write_fake_thread(tree, "proc/100/task/101", other);
	tree.write("proc/100/task/102/stat", "102 (broken\n");
	tree.mkdir("proc/100/task/abc");
	tree.mkdir("proc/self");
	tree.write("proc/self/status", "Name:\tagent\nPid:\t1\n");
}

std::string check_thread_host(morv_scan_state *state)
{
	morv_proclist_info *list = morv_procfs_get_threadlist(state);
	if(list == nullptr)
	{
		return std::string("no thread list: ") + state->m_lasterr;
	}
	std::string got;
	for(uint64_t i = 0; i < list->n_entries; i++)
	{
		got += std::to_string(list->entries[i].pid) + ":" +
		       std::to_string(list->entries[i].utime) + "/" +
		       std::to_string(list->entries[i].stime) + " ";
	}
	// Directory order is the file system's: compare as a set.
	if(list->n_entries != 2 || (got != "100:5/6 101:5/6 " && got != "101:5/6 100:5/6 "))
	{
		return "thread list " + got;
	}
	state->m_live = true;
	state->m_bpf = true;
	int64_t pid = 0;
	if(morv_getpid_global(state, &pid) != MORV_FAILURE ||
	   std::string(state->m_lasterr) != "could not find tgid in status file " +
	                                        std::string(morv_get_host_root()) +
	                                        "/proc/self/status")
	{
		return std::string("pid lookup: ") + state->m_lasterr;
	}
	return "";
}

TEST_F(host_root_tree, the_thread_list_counts_stat_fields_from_the_last_bracket)
{
	make_thread_host(m_tree);
	EXPECT_EQ("", check_thread_host(&m_state));
}
} // namespace
