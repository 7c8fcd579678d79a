/*
 * Feeds the two procfs parsers fixed texts through string streams, then this process's own files,
 * where a simpler reading in the test supplies the expected value.
 */
#include "utils/procfs_utils.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace
{
TEST(procfs_utils, root_uid_of_a_user_namespace)
{
	// The answer is the second number of the line whose first number is 0, or -1 without one. In
	// the first case "1000 0 1" is passed over, since its 0 is in the second place. Lines that do
	// not parse are skipped, "00" and "-0" count as 0, and a lone "0" gives nothing.
	const struct
	{
		std::string uid_map;
		int64_t root;
	} cases[] = {
	    {"1000 0 1\n0 100000 65536\n", 100000},
	    {"         0          0 4294967295\n", 0},
	    {"1000 0 1\n", -1},
	    {"", -1},
	    {"\nnot numbers\n0 42 1\n", 42},
	    {"00 7 1", 7},
	    {"0\n", -1},
	    {"-0 5 1\n", 5},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.uid_map);
		std::istringstream in(c.uid_map);
		EXPECT_EQ(libtrovi::procfs_utils::get_userns_root_uid(in), c.root);
	}
}

TEST(procfs_utils, systemd_cgroup)
{
	// The first systemd line wins and its path starts after the first marker, so a second marker
	// stays part of the path. A line such as "0::/user.slice" does not count.
	const struct
	{
		std::string cgroup;
		std::string path;
	} cases[] = {
	    {"12:cpu:/a\n1:name=systemd:/system.slice/docker-1.scope\n",
	     "/system.slice/docker-1.scope"},
	    {"0::/user.slice\n", ""},
	    {"", ""},
	    {"1:name=systemd:\n", ""},
	    {"1:name=systemd:/x:name=systemd:/y\n2:name=systemd:/z\n", "/x:name=systemd:/y"},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.cgroup);
		std::istringstream in(c.cgroup);
		EXPECT_EQ(libtrovi::procfs_utils::get_systemd_cgroup(in), c.path);
	}
}

TEST(procfs_utils, this_processs_own_files)
{
	// Expected values read independently, line by line.
	int64_t expected_root = -1;
	{
		std::ifstream map("/proc/self/uid_map");
		ASSERT_TRUE(map.good());
		long long inside, outside, count;
		while(expected_root < 0 && map >> inside >> outside >> count)
		{
			if(inside == 0)
			{
				expected_root = outside;
			}
		}
	}
	std::ifstream map("/proc/self/uid_map");
	EXPECT_EQ(libtrovi::procfs_utils::get_userns_root_uid(map), expected_root);

	std::string expected_path;
	{
		std::ifstream cgroup("/proc/self/cgroup");
		ASSERT_TRUE(cgroup.good());
		std::string line;
		while(expected_path.empty() && std::getline(cgroup, line))
		{
			const std::string marker = ":name=systemd:";
			if(line.find(marker) != std::string::npos)
			{
				expected_path = line.substr(line.find(marker) + marker.size());
			}
		}
	}
	std::ifstream cgroup("/proc/self/cgroup");
	EXPECT_EQ(libtrovi::procfs_utils::get_systemd_cgroup(cgroup), expected_path);
}
} // namespace
