// The /proc scan over a capture file: the second inspector reads the file's
// processes and descriptors, the memory maps come from a host root the test
// writes.
#include "baseliner_fixture.h"
#include "morv_platform_scope.h"
#include "morv_temp_tree.h"

namespace
{
using namespace baseliner_test;
using strings = std::vector<std::string>;

class baseliner_scan : public baseliner_fixture
{
protected:
	baseliner_scan() { m_platform.set_host_root(m_root.root()); }

	void maps(int64_t pid, const std::string &content)
	{
		m_root.write("proc/" + std::to_string(pid) + "/maps", content);
	}

	morv_platform_scope m_platform;
	morv_temp_tree m_root;
};

TEST_F(baseliner_scan, mapped_executables_become_binaries)
{
	process(100, "srv");
	maps(100, "55d0-55d1 r-xp 00000000 08:01 131 /usr/bin/srv\n"
	          "7f00-7f01 r-xp 00000000 00:00 0 \n"
	          "7f02-7f03 r-xp 00000000 08:01 77 /tmp/lib.so (deleted)\n"
	          "7f04-7f05 r--p 00000000 08:01 78 /usr/share/data\n");
	const auto &fp = report(run());
	EXPECT_EQ(values(fp, "srv", "binaries", true, "binaries"),
	          (strings{"/tmp/lib.so (deleted)", "/usr/bin/srv"}));
}

TEST_F(baseliner_scan, a_process_without_maps_is_skipped_and_the_others_are_read)
{
	for(int64_t pid = 100; pid < 110; ++pid)
	{
		process(pid, "p" + std::to_string(pid));
		if(pid != 104)
		{
			maps(pid, "1-2 r-xp 0 0:0 1 /bin/p" + std::to_string(pid) + "\n");
		}
	}
	const auto &fp = report(run());
	for(int64_t pid = 100; pid < 110; ++pid)
	{
		const std::string comm = "p" + std::to_string(pid);
		EXPECT_EQ(values(fp, comm, "binaries", true, "binaries").size(),
		          pid == 104 ? 0u : 1u)
		    << comm;
	}
}

TEST_F(baseliner_scan, binaries_stay_out_when_the_category_is_off)
{
	process(100, "srv");
	maps(100, "1-2 r-xp 0 0:0 1 /usr/bin/srv\n");
	trovi_baseliner::c_enable_binaries_category.set(false);
	const auto &fp = report(run());
	trovi_baseliner::c_enable_binaries_category.set(true);
	EXPECT_TRUE(values(fp, "srv", "binaries", true, "binaries").empty());
}

TEST_F(baseliner_scan, descriptors_are_recorded_by_their_open_mode)
{
	trovi_threadinfo *srv = process(100, "srv");
	srv->add_fd(3, file_fd("/var/lib/db", MORV_O_RDWR));
	srv->add_fd(4, file_fd("/var/run/lock", 0));
	srv->add_fd(5, file_fd("/etc/srv.conf", MORV_O_RDONLY));
	trovi_fdinfo_t dir;
	dir.m_type = MORV_FD_DIRECTORY;
	dir.add_filename("/srv/www");
	srv->add_fd(6, dir);
	trovi_fdinfo_t listener;
	listener.m_type = MORV_FD_IPV4_SERVER;
	listener.m_sockinfo.m_ipv4serverinfo = {0, 53, MORV_L4_UDP};
	srv->add_fd(7, listener);
	const auto &fp = report(run());
	EXPECT_EQ(values(fp, "srv", "files", true, "rw"), strings{"/var/lib/db"});
	EXPECT_EQ(values(fp, "srv", "files", true, "uncategorized"), strings{"/var/run/lock"});
	EXPECT_EQ(values(fp, "srv", "files", true, "r"), strings{"/etc/srv.conf"});
	EXPECT_EQ(values(fp, "srv", "dirs", true, "uncategorized"),
	          (strings{"/srv/www/", "/var/run/"}));
	EXPECT_EQ(values(fp, "srv", "bound_ports", true, "l_udp"), strings{"53"});
}

TEST_F(baseliner_scan, the_load_at_init_puts_executed_programs_into_startup)
{
	process(100, "shell");
	process(200, "tool", 100);
	const auto &fp = report(run());
	EXPECT_EQ(values(fp, "shell", "executed_programs", true, "p"), strings{"tool"});
	EXPECT_TRUE(values(fp, "shell", "executed_programs", false, "p").empty());
}

TEST_F(baseliner_scan, tables_load_again_while_scans_run_and_the_baseliner_goes_mid_scan)
{
	for(int64_t pid = 100; pid < 140; ++pid)
	{
		process(pid, "p" + std::to_string(pid));
	}
	trovi_baseliner &baseliner = run();
	for(int i = 0; i < 5; ++i)
	{
		baseliner.load_tables(at(i));
	}
	// The file's 40 processes, and the thread of the closing event.
	EXPECT_GE(baseliner.program_count(), 40u);
	// The analyzer goes with a scan most likely still running.
	m_analyzer.reset();
}

TEST_F(baseliner_scan, cleared_tables_take_no_stale_program_when_pass_one_ends_early)
{
	for(int64_t pid = 1000; pid < 1000 + 1030; ++pid)
	{
		process(pid, "p" + std::to_string(pid));
	}
	open_file(1029 + 1000, 3, "/etc/a", 1, at(1));
	trovi_baseliner &baseliner = run();
	EXPECT_EQ(baseliner.program_count(), 1024u);
	baseliner.clear_tables();
	baseliner.enable_baseline_calculation();
	baseliner.load_tables(at(2));
	for(const auto &entry : m_inspector->m_thread_manager->m_threadtable)
	{
		trovi_threadinfo *tinfo = entry.second.get();
		if(tinfo->m_blprogram != nullptr)
		{
			EXPECT_EQ(tinfo->m_blprogram,
			          baseliner.find_program(tinfo->m_program_hash));
		}
	}
	baseliner.emit_as_protobuf(0);
	EXPECT_EQ(baseliner.program_count(), 1024u);
}
} // namespace
