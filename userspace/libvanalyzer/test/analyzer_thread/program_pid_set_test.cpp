#include "records/program_pid_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

namespace
{
struct added_case
{
	const char *name;
	std::vector<int64_t> added;
};

// Read as the std::set of the same pids: in order, each once, whatever the
// order and the repeats they came in.
TEST(program_pid_set_test, reads_as_the_set_of_the_pids_added)
{
	const added_case cases[] = {
	    {"none", {}},
	    {"in order", {3, 5, 9}},
	    {"a process's threads together", {5, 5, 5, 7, 7}},
	    {"out of order", {9, 3, 7, 1}},
	    {"repeated apart", {4, 2, 4, 8, 2, 4}},
	    {"negative and large", {INT64_MAX, -1, 0, INT64_MIN}},
	};
	for(const added_case &c : cases)
	{
		SCOPED_TRACE(c.name);
		program_pid_set pids;
		for(const int64_t pid : c.added)
		{
			pids.insert(pid);
		}
		const std::set<int64_t> expected(c.added.begin(), c.added.end());
		EXPECT_EQ(expected.size(), pids.size());
		EXPECT_EQ(std::vector<int64_t>(expected.begin(), expected.end()),
		          std::vector<int64_t>(pids.begin(), pids.end()));
		EXPECT_EQ(expected.empty(), pids.empty());
		for(const int64_t pid :
		    {int64_t{-1}, int64_t{2}, int64_t{4}, int64_t{6}, int64_t{9}})
		{
			EXPECT_EQ(expected.count(pid), pids.count(pid)) << pid;
		}
	}
}

// A cleared set starts the next interval empty, and what comes after is
// sorted again, not kept in the order of the last.
TEST(program_pid_set_test, a_cleared_set_holds_only_what_follows)
{
	program_pid_set pids{8, 3};
	EXPECT_EQ((std::set<int64_t>{3, 8}), pids);
	pids.clear();
	EXPECT_TRUE(pids.empty());
	EXPECT_EQ(std::set<int64_t>{}, pids);
	pids.insert(6);
	pids.insert(2);
	EXPECT_EQ((std::set<int64_t>{2, 6}), pids);
	EXPECT_EQ(1u, pids.count(2));
	EXPECT_EQ(0u, pids.count(3));
}
} // namespace
