#include "procfs/procfs_scanner_utils.h"
#include "procfs_fixture.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
using tvx_test::procfs_fixture;

class scanner_test : public procfs_fixture
{
protected:
	~scanner_test() override { c_procfs_scan_thread.set(true); }

	/** Polls to a deadline: the scanners' workers are real threads. */
	template <typename pred_t> static bool eventually(pred_t pred)
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		while(std::chrono::steady_clock::now() < deadline)
		{
			if(pred())
			{
				return true;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
		return false;
	}

	void write_status(int pid, const std::string &vm_size_kb)
	{
		m_tree.write("proc/" + std::to_string(pid) + "/status",
		             "Name:\tx\nVmSize:\t" + vm_size_kb +
		                 " kB\nVmRSS:\t 200 kB\nVmSwap:\t0 kB\n");
	}

	std::string proc_dir() const { return m_tree.path("proc") + "/"; }

	static std::atomic<int> s_proc_walks;
	static std::string s_walked;
	static DIR *counting_opendir(const char *path)
	{
		if(s_walked == path)
		{
			s_proc_walks++;
		}
		return agent_platform_scope::libc().opendir(path);
	}
};
std::atomic<int> scanner_test::s_proc_walks{0};
std::string scanner_test::s_walked;

TEST_F(scanner_test, cpu_loads_from_two_scans)
{
	write_process_stat(100, "busy", 10);
	write_process_stat(200, "hog", 10);
	write_process_stat(2, "kthreadd", 0);
	auto parser = make_parser();
	proc_metrics::procfs_scanner_cpu scanner("procfs_cpu_load", proc_dir(), 1, *parser);

	EXPECT_TRUE(scanner.get_data()->m_load_map.empty());
	ASSERT_TRUE(eventually([&] { return !scanner.get_data()->m_load_map.empty(); }));
	const auto first = scanner.get_data();
	EXPECT_EQ(3u, first->m_load_map.size());
	EXPECT_DOUBLE_EQ(1000, first->m_total_jiffies);
	for(const auto &entry : first->m_load_map)
	{
		EXPECT_EQ(-1, entry.second.m_cpu_load) << entry.first;
	}
	EXPECT_EQ(7u, first->m_load_map.at(100).m_mem.m_minor_faults);
	EXPECT_EQ(3u, first->m_load_map.at(100).m_mem.m_major_faults);
	EXPECT_EQ(first, scanner.get_data()); // served until the interval has passed

	write_host_stat(1200, 0);
	parser->m_global_jiffies.set();       // 200 host ticks over all CPUs
	write_process_stat(100, "busy", 60);  // a quarter of them
	write_process_stat(200, "hog", 1000); // more than the host counted
	write_process_stat(300, "new", 10);
	clock_ns() += NS;
	ASSERT_TRUE(eventually([&] { return scanner.get_data() != first; }));
	const auto second = scanner.get_data();
	EXPECT_DOUBLE_EQ(100, second->m_load_map.at(100).m_cpu_load); // 4 CPUs x 25
	EXPECT_DOUBLE_EQ(400, second->m_load_map.at(200).m_cpu_load);
	EXPECT_EQ(-1, second->m_load_map.at(300).m_cpu_load);
	EXPECT_DOUBLE_EQ(0, second->m_load_map.at(2).m_cpu_load);

	// The sampler did not run between the scans: no host difference, no load.
	write_process_stat(100, "busy", 80);
	clock_ns() += NS;
	ASSERT_TRUE(eventually([&] { return scanner.get_data() != second; }));
	for(const auto &entry : scanner.get_data()->m_load_map)
	{
		EXPECT_EQ(-1, entry.second.m_cpu_load) << entry.first;
	}
}

TEST_F(scanner_test, memory_snapshot_leaves_out_kernel_threads)
{
	write_process_stat(100, "app", 10, 11, 12);
	write_status(100, "21474871804"); // beyond 32 bits: saturates
	write_process_stat(2, "kthreadd", 0);
	m_tree.write("proc/2/status", "Name:\tkthreadd\nState:\tS\n");
	proc_metrics::procfs_scanner_mem scanner("procfs_cpu_load", proc_dir(), 1);
	EXPECT_TRUE(scanner.get_data()->empty());
	ASSERT_TRUE(eventually([&] { return !scanner.get_data()->empty(); }));
	const auto data = scanner.get_data();
	ASSERT_EQ(1u, data->size());
	const proc_metrics::mem_metrics &m = data->at(100);
	EXPECT_EQ(4294967295u, m.m_vm_size_kb);
	EXPECT_EQ(200u, m.m_vm_rss_kb);
	EXPECT_EQ(0u, m.m_vm_swap_kb);
	EXPECT_EQ(11u, m.m_minor_faults);
	EXPECT_EQ(12u, m.m_major_faults);
}

TEST_F(scanner_test, disabled_cpu_scanner_reads_directly_and_memory_as_before)
{
	s_walked = proc_dir();
	s_proc_walks = 0;
	tvagent::agent_platform table = *tvagent::get_agent_platform();
	table.opendir = counting_opendir;
	agent_platform_scope scope(table);
	c_procfs_scan_thread.set(false);
	write_process_stat(100, "app", 10);
	write_status(100, "1000");
	auto parser = make_parser(2);
	write_host_stat(1200, 0);
	parser->m_global_jiffies.set();

	uint64_t old = trovi_procfs_parser::UNSAMPLED;
	EXPECT_EQ(-1, parser->get_process_cpu_load_auto(100, &old));
	write_process_stat(100, "app", 60);
	EXPECT_DOUBLE_EQ(50, parser->get_process_cpu_load_auto(100, &old));

	proc_metrics::mem_metrics m;
	ASSERT_TRUE(eventually([&] { return parser->get_process_mem_metrics(100, &m); }));
	EXPECT_EQ(1000u, m.m_vm_size_kb);
	EXPECT_FALSE(parser->get_process_mem_metrics(999, &m));
	EXPECT_EQ(1, s_proc_walks.load()); // the memory scanner's only
}

TEST(procfs_scanner_utils, line_parsers)
{
	using namespace procfs_scanner_utils;
	double jiffies = 0;
	proc_metrics::mem_metrics m;
	// Fields count from the first ")": blanks in the name are harmless, a ")" shifts them.
	EXPECT_TRUE(parse_stat_line("9 (a) b) S 1 1 1 0 -1 0 5 0 6 0 7 8", &jiffies, &m));
	EXPECT_EQ(0u, m.m_minor_faults);
	EXPECT_TRUE(parse_stat_line("9 (a b) S 1 1 1 0 -1 0 5 0 6 0 7 8", &jiffies, &m));
	EXPECT_DOUBLE_EQ(15, jiffies);
	EXPECT_EQ(5u, m.m_minor_faults);
	EXPECT_EQ(6u, m.m_major_faults);
	EXPECT_FALSE(parse_stat_line("9 (x)", &jiffies, &m));
	EXPECT_FALSE(parse_stat_line("no paren", &jiffies, &m));

	EXPECT_FALSE(parse_status_text("VmRSS: 1 kB\nVmSwap: 2 kB\n", &m)); // no VmSize
	EXPECT_TRUE(parse_status_text("VmSize: 4294967296 kB\nVmRSS: 1 kB\nVmSwap: 2 kB\n", &m));
	EXPECT_EQ(4294967295u, m.m_vm_size_kb);
	uint32_t value = 0;
	EXPECT_FALSE(get_procfs_status("VmRSS: x", "VmRSS:", &value));
	EXPECT_FALSE(get_procfs_status("VmSize: 1", "VmRSS:", &value));
}
} // namespace
