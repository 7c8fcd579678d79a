#pragma once
// A /proc and cgroup tree under a temporary host root, with the agent
// table's wall clock and processor count under the test's control.

#include "agent_platform_scope.h"
#include "morv_platform_scope.h"
#include "morv_temp_tree.h"
#include "procfs/procfs_parser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tvx_test
{
class procfs_fixture : public ::testing::Test
{
protected:
	procfs_fixture()
	{
		// Rate limiters are process-wide: every test starts in a window of its own.
		clock_ns() += 3600 * NS;
		tvagent::agent_platform table{};
		table.realtime_ns = [] { return clock_ns(); };
		table.sysconf = [](int name) {
			return name == _SC_NPROCESSORS_ONLN
			           ? 4L
			           : agent_platform_scope::libc().sysconf(name);
		};
		m_platform = std::make_unique<agent_platform_scope>(table);
		m_morv.set_host_root(m_tree.root());
		write_host_stat(1000, 0);
	}

	static constexpr uint64_t NS = 1000000000ull;

	static uint64_t &clock_ns()
	{
		static uint64_t s_now = 1700000000ull * NS;
		return s_now;
	}

	/** The aggregate line only, all ticks in user but steal. */
	void write_host_stat(uint64_t user, uint64_t steal)
	{
		m_tree.write("proc/stat", "cpu  " + std::to_string(user) + " 0 0 0 0 0 0 " +
		                              std::to_string(steal) + " 0 0\n");
	}

	/** A process's stat line with the given jiffies (utime), faults and rss pages. */
	void write_process_stat(int pid, const std::string &comm, uint64_t utime,
	                        uint64_t minflt = 7, uint64_t majflt = 3)
	{
		m_tree.write("proc/" + std::to_string(pid) + "/stat",
		             std::to_string(pid) + " (" + comm + ") S 1 1 1 0 -1 4194560 " +
		                 std::to_string(minflt) + " 0 " + std::to_string(majflt) + " 0 " +
		                 std::to_string(utime) + " 0 0 0 20 0 1 0 100 1000000 25 0\n");
	}

	std::unique_ptr<trovi_procfs_parser> make_parser(uint32_t ncpus = 4)
	{
		return std::make_unique<trovi_procfs_parser>(ncpus, 8000000, true, 1, 1);
	}

	morv_temp_tree m_tree;
	morv_platform_scope m_morv;
	std::unique_ptr<agent_platform_scope> m_platform;
};
} // namespace tvx_test
