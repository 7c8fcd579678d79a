#include "captured_log.h"
#include "inspector/trovi.h"
#include "procfs_fixture.h"
#include "test_child.h"
#include "trovi_log_recorder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

namespace
{
using tvx_test::procfs_fixture;

class proc_stat_test : public procfs_fixture
{
protected:
	// Two CPUs: (user, nice, system, idle, iowait, irq, softirq, steal) each.
	void write_cpus(const std::vector<std::vector<uint64_t>> &cpus)
	{
		std::string text = "cpu  1 2 3 4 5 6 7 8 0 0\n";
		for(size_t i = 0; i < cpus.size(); ++i)
		{
			text += "cpu" + std::to_string(i);
			for(uint64_t v : cpus[i])
			{
				text += " " + std::to_string(v);
			}
			text += " 0 0\n";
		}
		text += "intr 1 2\nbtime 1600000000\n";
		m_tree.write("proc/stat", text);
	}
};

TEST_F(proc_stat_test, first_read_fills_history_only)
{
	auto parser = make_parser();
	trovi_proc_stat stat;
	write_cpus({{100, 0, 0, 100, 0, 0, 0, 0}});
	parser->get_proc_stat(&stat);
	EXPECT_TRUE(stat.m_loads.empty());
	EXPECT_TRUE(stat.m_user.empty());
	EXPECT_EQ(1600000000u, stat.m_btime);
	EXPECT_GT(stat.m_uptime, 0u);
}

TEST_F(proc_stat_test, missing_ticks_go_to_steal)
{
	auto parser = make_parser();
	trovi_proc_stat stat;
	write_cpus({{100, 0, 0, 100, 0, 0, 0, 5}, {0, 0, 0, 0, 0, 0, 0, 0}});
	parser->get_proc_stat(&stat);
	// 60 ticks on CPU 0 (20 user, 30 idle, 10 steal), 100 on CPU 1.
	write_cpus({{120, 0, 0, 130, 0, 0, 0, 15}, {50, 10, 0, 40, 0, 0, 0, 0}});
	parser->get_proc_stat(&stat);
	ASSERT_EQ(2u, stat.m_loads.size());
	EXPECT_DOUBLE_EQ(20, stat.m_user[0]);
	EXPECT_DOUBLE_EQ(30, stat.m_idle[0]);
	EXPECT_DOUBLE_EQ(50, stat.m_steal[0]); // 10 + the 40 missing
	EXPECT_DOUBLE_EQ(30, stat.m_loads[0]); // the work itself is not raised
	EXPECT_DOUBLE_EQ(50, stat.m_user[1]);
	EXPECT_DOUBLE_EQ(60, stat.m_loads[1]);
}

TEST_F(proc_stat_test, counter_going_back_contributes_nothing)
{
	captured_log log;
	auto parser = make_parser();
	trovi_proc_stat stat;
	write_cpus({{500, 0, 0, 100, 0, 0, 0, 0}});
	parser->get_proc_stat(&stat);
	write_cpus({{400, 0, 0, 200, 0, 0, 0, 0}});
	parser->get_proc_stat(&stat);
	ASSERT_EQ(1u, stat.m_user.size());
	EXPECT_DOUBLE_EQ(0, stat.m_user[0]);
	EXPECT_DOUBLE_EQ(100, stat.m_idle[0]);
	write_cpus({{300, 0, 0, 300, 0, 0, 0, 0}});
	parser->get_proc_stat(&stat);
	EXPECT_EQ(1u, log.count("CPU#0 user time going backwards"));
}

TEST_F(proc_stat_test, standing_still_empties_and_logs_once_a_minute)
{
	trovi_log_recorder log;
	auto parser = make_parser();
	trovi_proc_stat stat;
	write_cpus({{100, 0, 0, 100, 0, 0, 0, 0}});
	parser->get_proc_stat(&stat);
	parser->get_proc_stat(&stat);
	EXPECT_TRUE(stat.m_loads.empty());
	clock_ns() += 30 * NS;
	parser->get_proc_stat(&stat);
	EXPECT_EQ(1u, log.count("CPU #0 total time standing still (200)"));
	clock_ns() += 31 * NS;
	parser->get_proc_stat(&stat);
	EXPECT_EQ(2u, log.count("CPU #0 total time standing still (200)"));
}

class jiffies_test : public procfs_fixture
{
};

TEST_F(jiffies_test, steal_share_and_failed_samples)
{
	auto parser = make_parser();
	trovi_procfs_parser::jiffies_t &jiffies = parser->m_global_jiffies;
	EXPECT_EQ(1000u, jiffies.m_current_total.load());
	EXPECT_EQ(trovi_procfs_parser::UNSAMPLED, jiffies.m_delta_total);
	write_host_stat(1300, 100);
	jiffies.set();
	EXPECT_EQ(400u, jiffies.m_delta_total);
	EXPECT_EQ(100u, jiffies.m_delta_steal);
	EXPECT_EQ(25u, parser->global_steal_pct());

	// A failed sample and the interval after it have no deltas.
	m_tree.write("proc/stat", "garbage\n");
	jiffies.set();
	EXPECT_EQ(trovi_procfs_parser::UNSAMPLED, jiffies.m_delta_total);
	EXPECT_EQ(trovi_procfs_parser::UNSAMPLED, jiffies.m_delta_steal);
	write_host_stat(1500, 100);
	jiffies.set();
	EXPECT_EQ(trovi_procfs_parser::UNSAMPLED, jiffies.m_delta_total);
	EXPECT_EQ(trovi_procfs_parser::UNSAMPLED, jiffies.m_delta_steal);
	write_host_stat(1600, 150);
	jiffies.set();
	EXPECT_EQ(150u, jiffies.m_delta_total);
	EXPECT_EQ(50u, jiffies.m_delta_steal);
	EXPECT_EQ(33u, parser->global_steal_pct());
}

class process_files_test : public procfs_fixture
{
};

TEST_F(process_files_test, cpu_load_sync)
{
	auto parser = make_parser(2);
	uint64_t old = trovi_procfs_parser::UNSAMPLED;
	write_process_stat(100, "my (odd", 50);
	EXPECT_EQ(-1, parser->get_process_cpu_load_sync(100, &old)); // no host interval yet
	EXPECT_EQ(trovi_procfs_parser::UNSAMPLED, old);

	write_host_stat(1200, 0);
	parser->m_global_jiffies.set(); // 200 host ticks
	EXPECT_EQ(-1, parser->get_process_cpu_load_sync(100, &old));
	EXPECT_EQ(50u, old);
	write_process_stat(100, "my (odd", 100);
	EXPECT_DOUBLE_EQ(50, parser->get_process_cpu_load_sync(100, &old));
	write_process_stat(100, "my (odd", 1000);
	EXPECT_DOUBLE_EQ(200, parser->get_process_cpu_load_sync(100, &old)); // capped

	// A pid reused while its record lived on: a lower reading restarts.
	write_process_stat(100, "other", 10);
	EXPECT_EQ(-1, parser->get_process_cpu_load_sync(100, &old));
	EXPECT_EQ(10u, old);
	write_process_stat(100, "other", 30);
	EXPECT_DOUBLE_EQ(20, parser->get_process_cpu_load_sync(100, &old));

	// A host interval of no ticks gives no load.
	parser->m_global_jiffies.set();
	EXPECT_EQ(0u, parser->m_global_jiffies.m_delta_total);
	EXPECT_EQ(-1, parser->get_process_cpu_load_sync(100, &old));

	m_tree.write("proc/101/stat", "101 (no fields)");
	EXPECT_EQ(-1, parser->get_process_cpu_load_sync(101, &old));
}

TEST_F(process_files_test, name_cmdline_io_and_rss)
{
	auto parser = make_parser();
	m_tree.write("proc/7/status", "Name:\tworker one\nState:\tS\n");
	m_tree.write("proc/7/cmdline", std::string("java\0-jar\0\0app.jar\0", 19));
	m_tree.write("proc/7/io", "rchar: 4294967396\nwchar: 20\nsyscr: 3\nsyscw: 4\n");
	write_process_stat(7, "worker one", 5);
	EXPECT_EQ("worker", parser->read_process_name(7));
	EXPECT_EQ("", parser->read_process_name(8));
	EXPECT_EQ((std::vector<std::string>{"java", "-jar", "app.jar"}),
	          parser->read_process_cmdline(7));
	EXPECT_EQ(25 * sysconf(_SC_PAGESIZE), parser->get_process_rss_bytes(7));
	EXPECT_EQ(-1, parser->get_process_rss_bytes(8));
	EXPECT_EQ("/", parser->read_proc_root(8));

	trovi_proc_file_stats stored;
	trovi_proc_file_stats delta = parser->read_proc_file_stats(7, &stored);
	EXPECT_EQ(0u, delta.m_rchar);
	EXPECT_EQ(100u, stored.m_rchar); // low 32 bits
	m_tree.write("proc/7/io", "rchar: 50\nwchar: 25\nsyscr: 5\nsyscw: 4\n");
	delta = parser->read_proc_file_stats(7, &stored);
	EXPECT_EQ(static_cast<uint32_t>(50 - 100), delta.m_rchar); // modulo 2^32
	EXPECT_EQ(5u, delta.m_wchar);
	EXPECT_EQ(2u, delta.m_syscr);
	EXPECT_EQ(0u, delta.m_syscw);
}

TEST_F(process_files_test, host_memory_and_network)
{
	auto parser = make_parser();
	m_tree.write("proc/meminfo", "MemTotal: 8000000 kB\nMemFree: 1000 kB\nBuffers: 100 kB\n"
	                             "Cached: 500 kB\nSwapTotal: 300 kB\nSwapFree: 100 kB\n"
	                             "SwapCached: 50 kB\nSReclaimable: 20 kB\n");
	int64_t used, free = 7, available, used_swap, total_swap, avail_swap;
	parser->get_global_mem_usage_kb(&used, &free, &available, &used_swap, &total_swap,
	                                &avail_swap);
	EXPECT_EQ(1000, free);
	EXPECT_EQ(1500, available); // MemFree + Cached without MemAvailable
	EXPECT_EQ(8000000 - 1000 - 100 - 520, used);
	EXPECT_EQ(300, total_swap);
	EXPECT_EQ(150, avail_swap);
	EXPECT_EQ(150, used_swap);

	const std::string header = "Inter-|   Receive\n face |bytes    packets\n";
	const auto dev = [&header](uint64_t eth, uint64_t docker)
	{
		return header + "  eth0: " + std::to_string(eth) + " 0 0 0 0 0 0 0 " +
		       std::to_string(eth * 2) +
		       " 0 0 0 0 0 0 0\nDocker0: " + std::to_string(docker) + " 0 0 0 0 0 0 0 " +
		       std::to_string(docker) +
		       " 0 0 0 0 0 0 0\n  ens3: 10 0 0 0 0 "
		       "0 0 0 10 0 0 0 0 0 0 0\nveth1: 5 0 0 0 0 0 0 0 5 0 0 0 0 0 0 0\n";
	};
	m_tree.write("proc/net/dev", dev(1000, 99));
	EXPECT_EQ((std::pair<uint32_t, uint32_t>(0, 0)), parser->read_network_interfaces_stats());
	m_tree.write("proc/net/dev", dev(1500, 5000));
	EXPECT_EQ((std::pair<uint32_t, uint32_t>(500, 1000)),
	          parser->read_network_interfaces_stats());
}

TEST_F(process_files_test, descendants_of_this_process)
{
	morv_platform_scope real_root;
	real_root.set_host_root("");
	auto parser = make_parser();
	tvx_test::test_child sleeper = tvx_test::test_child::fork_work(
	    []
	    {
		    pause();
		    return 0;
	    });
	ASSERT_TRUE(sleeper.running());
	const pid_t child = sleeper.pid();
	const std::unordered_set<int32_t> pids = parser->get_pid_set(getpid());
	sleeper.stop();
	EXPECT_EQ(1u, pids.count(getpid()));
	EXPECT_EQ(1u, pids.count(child));
	const std::unordered_set<int32_t> alone = parser->get_pid_set(child);
	EXPECT_EQ((std::unordered_set<int32_t>{child}), alone);
}

class cgroup_test : public procfs_fixture
{
protected:
	void write_memory(const std::string &path, int64_t usage, const std::string &stat)
	{
		m_tree.write("cgroup/memory/" + path + "/memory.usage_in_bytes",
		             std::to_string(usage) + "\n");
		m_tree.write("cgroup/memory/" + path + "/memory.stat", stat);
	}

	static uint64_t s_fs_type;
	static int fake_statfs(const char *, struct statfs *info)
	{
		if(s_fs_type == 0)
		{
			errno = EACCES;
			return -1;
		}
		info->f_type = static_cast<decltype(info->f_type)>(s_fs_type);
		return 0;
	}
};
uint64_t cgroup_test::s_fs_type = 0;

TEST_F(cgroup_test, memory_needs_all_four_figures)
{
	captured_log log;
	auto parser = make_parser();
	write_memory("docker/c1", 9000, "cache 1000\nrss 3000\ninactive_file 500\n");
	trovi_procfs_parser::memory_stats stats;
	EXPECT_FALSE(parser->read_cgroup_used_memory("docker/c1", stats, 0));
	EXPECT_TRUE(log.contains("Found only 3 of 4 memory statistics"));
}

TEST_F(cgroup_test, working_set_by_cgroup_version)
{
	struct version_case
	{
		uint64_t fs_type;
		int64_t working_set;
	} cases[] = {{0x63677270, 9000 - 500}, {0x01021994, 9000 - 700}, {0, 9000 - 700}};
	for(const version_case &c : cases)
	{
		captured_log log;
		s_fs_type = c.fs_type;
		tvagent::agent_platform table = *tvagent::get_agent_platform();
		table.statfs = fake_statfs;
		agent_platform_scope scope(table);
		auto parser = make_parser();
		write_memory("c1", 9000,
		             "cache 1000\nrss 3000\ninactive_file 500\ntotal_inactive_file 700\n");
		trovi_procfs_parser::memory_stats stats;
		ASSERT_TRUE(parser->read_cgroup_used_memory("c1", stats, 0));
		EXPECT_EQ(3500, stats.m_used);
		EXPECT_EQ(c.working_set, stats.m_working_set) << c.fs_type;
		EXPECT_EQ(c.fs_type == 0 ? 1u : 0u,
		          log.count("Unable to get details for/sys/fs/cgroup, assuming cgroup v1"));
	}
}

TEST_F(cgroup_test, cpuacct_samples)
{
	trovi_log_recorder trovi_log;
	captured_log log;
	auto parser = make_parser(2);
	write_host_stat(1100, 0);
	parser->m_global_jiffies.set(); // 100 ticks over two CPUs: below 90 per CPU
	const auto usage = [this](const std::string &path, int64_t ns)
	{ m_tree.write("cgroup/cpuacct/" + path + "/cpuacct.usage", std::to_string(ns) + "\n"); };
	std::string last_path;
	int64_t last_value = 0;
	usage("a", 1000000000);
	EXPECT_EQ(0, parser->read_cgroup_used_cpu("a", last_path, &last_value));
	EXPECT_EQ("a", last_path);
	EXPECT_EQ(1000000000, last_value);
	EXPECT_EQ(1u, trovi_log.count("Found cpuacct cgroup dir: "));

	// One second of CPU time against 100 ticks per CPU.
	usage("a", 2000000000);
	EXPECT_DOUBLE_EQ(100, parser->read_cgroup_used_cpu("a", last_path, &last_value));
	EXPECT_TRUE(log.contains("Total CPU time for container below 90% per CPU, normalizing by "
	                         "100 ticks"));

	usage("a", 1500000000);
	EXPECT_EQ(0, parser->read_cgroup_used_cpu("a", last_path, &last_value));
	EXPECT_TRUE(log.contains("cpuacct value 1500000000 lower than last 2000000000"));

	usage("b", 1600000000);
	EXPECT_EQ(0, parser->read_cgroup_used_cpu("b", last_path, &last_value));
	EXPECT_TRUE(log.contains("detected cpuacct cgroup switch a -> b, skipping sample"));
	EXPECT_EQ("b", last_path);

	EXPECT_EQ(-1, parser->read_cgroup_used_cpu("missing", last_path, &last_value));
}

TEST(cgroup_real, own_memory_cgroup)
{
	std::ifstream in("/proc/self/cgroup");
	std::string line;
	std::string path;
	while(std::getline(in, line))
	{
		const size_t at = line.find(":memory:");
		if(at != std::string::npos)
		{
			path = line.substr(at + 8);
		}
	}
	// The lookup answers an empty text, not a null, where no hierarchy is
	// mounted (a chroot that names a v1 memory cgroup but mounts none).
	const std::shared_ptr<std::string> hierarchy = trovi::lookup_cgroup_dir("memory");
	if(path.empty() || hierarchy == nullptr || hierarchy->empty())
	{
		GTEST_SKIP() << "no memory cgroup hierarchy here";
	}
	trovi_procfs_parser parser(1, 1000000, true, 1, 1);
	trovi_procfs_parser::memory_stats stats;
	ASSERT_TRUE(parser.read_cgroup_used_memory(path, stats, 0));
	EXPECT_GE(stats.m_used, 0);
	EXPECT_GE(stats.m_working_set, 0);
}
} // namespace

namespace
{
class ports_test : public procfs_fixture
{
};

TEST_F(ports_test, listening_sockets_of_the_fake_tree)
{
	captured_log log;
	m_tree.symlink("proc/50/fd/3", "socket:[111]");
	m_tree.symlink("proc/50/fd/4", "socket:[222]");
	m_tree.symlink("proc/50/fd/5", "/dev/null");
	m_tree.symlink("proc/50/ns/net", "mnt:[1]");
	const std::string header = "  sl  local_address rem_address   st tx_queue rx_queue tr "
	                           "tm->when retrnsmt   uid  timeout inode\n";
	m_tree.write("proc/net/tcp",
	             header + "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 "
	                      "00000000     0        0 111 1\n"
	                      "   1: 0100007F:0016 0100007F:9C40 01 00000000:00000000 00:00000000 "
	                      "00000000     0        0 222 1\n");
	m_tree.write("proc/net/tcp6", header);
	std::set<uint16_t> ports;
	EXPECT_EQ(1u, trovi_procfs_parser::read_process_serverports(50, {}, ports));
	EXPECT_EQ((std::set<uint16_t>{8080}), ports);
	EXPECT_TRUE(log.contains("procfs port scan: Malformed net namespace mnt:[1] for pid 50"));
	ports.clear();
	EXPECT_EQ(0u, trovi_procfs_parser::read_process_serverports(50, {8080}, ports));
}

TEST(ports_real, listener_found_connection_not)
{
	const int listener = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t length = sizeof(address);
	ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr *>(&address), length));
	ASSERT_EQ(0, listen(listener, 1));
	ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length));
	const int client = socket(AF_INET, SOCK_STREAM, 0);
	ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr *>(&address), length));
	sockaddr_in local{};
	socklen_t local_length = sizeof(local);
	ASSERT_EQ(0, getsockname(client, reinterpret_cast<sockaddr *>(&local), &local_length));

	std::set<uint16_t> ports;
	trovi_procfs_parser::read_process_serverports(getpid(), {}, ports);
	close(client);
	close(listener);
	EXPECT_EQ(1u, ports.count(ntohs(address.sin_port)));
	EXPECT_EQ(0u, ports.count(ntohs(local.sin_port)));
}
} // namespace
