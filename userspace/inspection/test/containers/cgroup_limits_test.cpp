/*
 * Exercises the reading of cgroup v1 limit files, from one value up to the full set for a
 * container. The tree tests write small files below a temporary host root, build a key with one
 * path per controller, and compare both the returned flag and the filled fields. The two are
 * separate results: a read can fail and still fill what it found, or succeed with nothing read.
 * The last test runs on the host's own cgroups and is skipped where the v1 hierarchies are absent.
 */
#include "case_names.h"
#include "containers/cgroup_limits.h"
#include "inspector/trovi.h"
#include "morv_platform_scope.h"
#include "morv_temp_tree.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

using libtrovi::cgroup_limits::cgroup_limits_key;
using libtrovi::cgroup_limits::cgroup_limits_value;

namespace
{
const char *const s_no_memory_limit = "9223372036854771712\n";

struct value_case
{
	const char *name;
	const char *content; // null: no file
	bool accepted;
};

void PrintTo(const value_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "content", c.content, "accepted", c.accepted);
}

class cgroup_value_reads : public ::testing::TestWithParam<value_case>
{
};

TEST_P(cgroup_value_reads, keeps_only_limits_between_one_and_two_to_the_42)
{
	morv_temp_tree tree;
	// Null leaves the file out altogether, while an empty string writes a file with no text.
	if(GetParam().content != nullptr)
	{
		tree.write("cpu/pod/c1/cpu.shares", GetParam().content);
	}
	// A value that no row holds, so that a rejected read can be seen to leave the output alone.
	int64_t out = 77;
	const bool ok = libtrovi::cgroup_limits::read_cgroup_value(tree.path("cpu"), "/pod/c1",
	                                                           "cpu.shares", out);
	EXPECT_EQ(GetParam().accepted, ok);
	if(ok)
	{
		// std::stoll skips leading spaces and stops at the newline, so the row's text gives its
		// own expected value: "  512\n" gives 512.
		EXPECT_EQ(std::stoll(GetParam().content), out);
	}
	else
	{
		EXPECT_EQ(77, out);
	}
}

// 2^42 is 4398046511104, the first value refused; one less is the last one accepted. Zero and
// negative numbers are refused as well.
INSTANTIATE_TEST_SUITE_P(values, cgroup_value_reads,
                         ::testing::Values(value_case{"largest_limit", "4398046511103\n", true},
                                           value_case{"two_to_the_42", "4398046511104\n", false},
                                           value_case{"one_without_newline", "1", true},
                                           value_case{"zero", "0\n", false},
                                           value_case{"negative", "-1\n", false},
                                           value_case{"no_memory_limit", s_no_memory_limit, false},
                                           value_case{"leading_spaces", "  512\n", true},
                                           value_case{"not_a_number", "many\n", false},
                                           value_case{"empty_file", "", false},
                                           value_case{"no_file", nullptr, false}),
                         tvx_test::case_name());

// A host root with one container's cgroup files below <root>/cgroup/<controller>.
class cgroup_limits_tree : public ::testing::Test
{
protected:
	void SetUp() override { m_scope.set_host_root(m_tree.root()); }

	void write(const std::string &controller, const std::string &path, const std::string &file,
	           const std::string &content)
	{
		m_tree.write("cgroup/" + controller + path + "/" + file, content);
	}

	// Takes the controller from the file name up to its first dot: "cpu.shares" goes to
	// cgroup/cpu/kubepods/pod9/c1/cpu.shares. The path brings its own leading slash, so write()
	// adds none before it.
	void write_all(const std::map<std::string, std::string> &files)
	{
		for(const auto &f : files)
		{
			const std::string controller = f.first.substr(0, f.first.find('.'));
			write(controller == "cpuset" ? "cpuset" : controller, m_path, f.first,
			      f.second);
		}
	}

	// The container id c1 is also the last part of each path, so the name check accepts all three
	// controllers.
	cgroup_limits_key key() const { return {"c1", m_path, m_path, m_path}; }

	// Declared before the scope that takes its root, so it is destroyed after it.
	morv_temp_tree m_tree;
	morv_platform_scope m_scope;
	const std::string m_path = "/kubepods/pod9/c1";
};

TEST_F(cgroup_limits_tree, fills_every_value)
{
	write_all({{"memory.limit_in_bytes", "268435456\n"},
	           {"cpu.shares", "512\n"},
	           {"cpu.cfs_quota_us", "50000\n"},
	           {"cpu.cfs_period_us", "100000\n"},
	           {"cpuset.cpus", "0-3,6\n"}});
	cgroup_limits_value value;
	EXPECT_TRUE(libtrovi::cgroup_limits::get_cgroup_resource_limits(key(), value, true));
	EXPECT_EQ(268435456, value.m_memory_limit);
	EXPECT_EQ(512, value.m_cpu_shares);
	EXPECT_EQ(50000, value.m_cpu_quota);
	EXPECT_EQ(100000, value.m_cpu_period);
	EXPECT_EQ(5, value.m_cpuset_cpu_count);
}

TEST_F(cgroup_limits_tree, no_memory_limit_fails_but_fills_the_cpu_values)
{
	write_all({{"memory.limit_in_bytes", s_no_memory_limit},
	           {"cpu.shares", "2048\n"},
	           {"cpu.cfs_quota_us", "20000\n"},
	           {"cpu.cfs_period_us", "100000\n"},
	           {"cpuset.cpus", "0\n"}});
	cgroup_limits_value value;
	// One missing value makes the whole call return false, yet the others are still filled. A
	// caller can't take false to mean that the struct is empty.
	EXPECT_FALSE(libtrovi::cgroup_limits::get_cgroup_resource_limits(key(), value, true));
	EXPECT_EQ(0, value.m_memory_limit);
	EXPECT_EQ(2048, value.m_cpu_shares);
	EXPECT_EQ(20000, value.m_cpu_quota);
	EXPECT_EQ(1, value.m_cpuset_cpu_count);
}

TEST_F(cgroup_limits_tree, no_quota_leaves_the_quota_and_still_reads_the_period)
{
	write_all({{"memory.limit_in_bytes", "1048576\n"},
	           {"cpu.shares", "1024\n"},
	           {"cpu.cfs_quota_us", "-1\n"},
	           {"cpu.cfs_period_us", "100000\n"},
	           {"cpuset.cpus", "0-1\n"}});
	cgroup_limits_value value;
	EXPECT_FALSE(libtrovi::cgroup_limits::get_cgroup_resource_limits(key(), value, true));
	// The -1 falls outside the accepted range, so the field keeps the 0 it started with.
	EXPECT_EQ(0, value.m_cpu_quota);
	EXPECT_EQ(100000, value.m_cpu_period);
	EXPECT_EQ(1048576, value.m_memory_limit);
	EXPECT_EQ(2, value.m_cpuset_cpu_count);
}

TEST_F(cgroup_limits_tree, malformed_cpuset_is_stored_as_minus_one)
{
	write_all({{"memory.limit_in_bytes", "1048576\n"},
	           {"cpu.shares", "1024\n"},
	           {"cpu.cfs_quota_us", "1000\n"},
	           {"cpu.cfs_period_us", "100000\n"},
	           {"cpuset.cpus", "3-1\n"}});
	cgroup_limits_value value;
	EXPECT_FALSE(libtrovi::cgroup_limits::get_cgroup_resource_limits(key(), value, true));
	// A cpuset that is there but can't be parsed overwrites the count, unlike a missing or empty
	// one.
	EXPECT_EQ(-1, value.m_cpuset_cpu_count);
}

TEST_F(cgroup_limits_tree, empty_or_missing_cpuset_keeps_the_count)
{
	write_all({{"memory.limit_in_bytes", "1048576\n"},
	           {"cpu.shares", "1024\n"},
	           {"cpu.cfs_quota_us", "1000\n"},
	           {"cpu.cfs_period_us", "100000\n"}});
	cgroup_limits_value value;
	// Neither the initial 0 nor the -1 for a malformed list, so an untouched field can be told
	// from both.
	value.m_cpuset_cpu_count = 9;
	EXPECT_FALSE(libtrovi::cgroup_limits::get_cgroup_resource_limits(key(), value, true));
	EXPECT_EQ(9, value.m_cpuset_cpu_count);
	write("cpuset", m_path, "cpuset.cpus", "");
	EXPECT_FALSE(libtrovi::cgroup_limits::get_cgroup_resource_limits(key(), value, true));
	EXPECT_EQ(9, value.m_cpuset_cpu_count);
}

TEST_F(cgroup_limits_tree, name_check_skips_the_pods_memory_cgroup_as_success)
{
	write("memory", "/kubepods/pod9", "memory.limit_in_bytes", "1048576\n");
	write_all({{"cpu.shares", "1024\n"},
	           {"cpu.cfs_quota_us", "1000\n"},
	           {"cpu.cfs_period_us", "100000\n"},
	           {"cpuset.cpus", "0\n"}});
	cgroup_limits_key pod_memory = key();
	// This path does not name c1, so with the check on, the memory limit is passed over and
	// doesn't count as a failure. The cpu and cpuset paths still end in c1 and are read.
	pod_memory.m_mem_cgroup = "/kubepods/pod9";
	cgroup_limits_value value;
	EXPECT_TRUE(libtrovi::cgroup_limits::get_cgroup_resource_limits(pod_memory, value, true));
	EXPECT_EQ(0, value.m_memory_limit);
	// Without the check the pod's limit is read as the container's.
	EXPECT_TRUE(libtrovi::cgroup_limits::get_cgroup_resource_limits(pod_memory, value, false));
	EXPECT_EQ(1048576, value.m_memory_limit);
}

TEST_F(cgroup_limits_tree, name_check_skipping_every_controller_reads_nothing)
{
	cgroup_limits_key shared{"c1", "/kubepods", "/kubepods", "/kubepods"};
	cgroup_limits_value value;
	// True with nothing read: all three paths lack the id, so success alone doesn't prove that the
	// values were filled.
	EXPECT_TRUE(libtrovi::cgroup_limits::get_cgroup_resource_limits(shared, value, true));
	EXPECT_EQ(0, value.m_cpu_shares);
	EXPECT_EQ(0, value.m_cpuset_cpu_count);
	// The same paths read without the check find no files.
	EXPECT_FALSE(libtrovi::cgroup_limits::get_cgroup_resource_limits(shared, value, false));
}

TEST(cgroup_limits_keys, order_and_equality_cover_all_four_paths)
{
	const cgroup_limits_key a{"c1", "/cpu", "/mem", "/set"};
	cgroup_limits_key b = a;
	EXPECT_TRUE(a == b);
	// Only the last path differs, so the comparison has to get past three equal members; "/set"
	// sorts before "/set2" as its prefix.
	b.m_cpuset_cgroup = "/set2";
	EXPECT_FALSE(a == b);
	EXPECT_TRUE(a < b);
	EXPECT_FALSE(b < a);
	b = a;
	b.m_container_id = "c0";
	EXPECT_TRUE(b < a);
}

// The test's own cgroups on this host: what holds on any host.
std::map<std::string, std::string> own_cgroups()
{
	std::map<std::string, std::string> paths;
	std::ifstream in("/proc/self/cgroup");
	std::string line;
	while(std::getline(in, line))
	{
		const size_t first = line.find(':');
		const size_t second = line.find(':', first + 1);
		// Without a colon, first is npos and first + 1 wraps to 0; the second search then fails
		// too and the line is skipped.
		if(first == std::string::npos || second == std::string::npos)
		{
			continue;
		}
		// The added comma ends the last name like the others: "4:cpu,cpuacct:/a" gives cpu and
		// cpuacct, both with the path /a.
		std::string controllers = line.substr(first + 1, second - first - 1) + ",";
		for(size_t start = 0, comma;
		    (comma = controllers.find(',', start)) != std::string::npos; start = comma + 1)
		{
			paths.emplace(controllers.substr(start, comma - start),
			              line.substr(second + 1));
		}
	}
	return paths;
}

std::string read_text(const std::string &path)
{
	std::ifstream in(path);
	std::string text;
	std::getline(in, text);
	return text;
}

TEST(cgroup_limits_host, own_cgroups_give_shares_period_and_cpus)
{
	std::map<std::string, std::string> paths = own_cgroups();
	const std::string cpu_dir = *trovi::lookup_cgroup_dir("cpu");
	const std::string mem_dir = *trovi::lookup_cgroup_dir("memory");
	// Both halves are needed: the process's path in each hierarchy and the directory where that
	// hierarchy is found.
	if(paths.count("cpu") == 0 || paths.count("memory") == 0 || paths.count("cpuset") == 0 ||
	   cpu_dir.empty() || mem_dir.empty() || trovi::lookup_cgroup_dir("cpuset")->empty())
	{
		GTEST_SKIP() << "no cgroup v1 cpu, memory and cpuset hierarchies";
	}
	const cgroup_limits_key key{"", paths["cpu"], paths["memory"], paths["cpuset"]};
	cgroup_limits_value value;
	const bool ok = libtrovi::cgroup_limits::get_cgroup_resource_limits(key, value, false);
	EXPECT_GT(value.m_cpu_shares, 0);
	EXPECT_GT(value.m_cpu_period, 0);
	EXPECT_GE(value.m_cpuset_cpu_count, 1);
	const std::string memory =
	    read_text(mem_dir + "/" + paths["memory"] + "/memory.limit_in_bytes");
	const std::string quota = read_text(cpu_dir + "/" + paths["cpu"] + "/cpu.cfs_quota_us");
	// An empty text must be ruled out before std::stoull, which throws on it. Only the failing
	// side is checked, as a host with both limits in range may still lack another value.
	if(quota == "-1" || memory.empty() ||
	   std::stoull(memory) > libtrovi::cgroup_limits::MAX_LIMIT_VALUE)
	{
		EXPECT_FALSE(ok);
	}
}
} // namespace
