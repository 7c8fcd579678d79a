#include "records/program_pid_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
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
struct spread_case
{
	const char *name;
	int64_t low;
	/** The highest pid less the lowest; both are added. */
	uint64_t span;
	/** Distinct pids, the two ends included. */
	size_t distinct;
	/** How many times each comes, the whole shuffled. */
	size_t repeats;
};

// Many pids in the table's order, each process's several times apart: read
// in order, each once, whether they lie close together or far apart, at the
// words' edges and at both ends of the numbers.
TEST(program_pid_set_test, many_pids_near_or_far_read_in_order_each_once)
{
	const spread_case cases[] = {
	    {"close, three threads a process", 1000, 2000, 700, 3},
	    {"every number of the span", 64, 127, 128, 2},
	    {"the span a word's edge", 0, 64 * 50, 60, 1},
	    {"the span a word short of the edge", 0, 64 * 50 - 1, 60, 1},
	    {"as far apart as still close", 5, 64 * 99, 100, 1},
	    {"just too far apart", 5, 64 * 100, 100, 1},
	    {"negative and close", -300, 600, 200, 2},
	    {"far apart", 7, 40000000, 300, 2},
	    {"the whole range", INT64_MIN, UINT64_MAX, 50, 2},
	};
	std::mt19937_64 random(42);
	for(const spread_case &c : cases)
	{
		SCOPED_TRACE(c.name);
		std::set<int64_t> expected{
		    c.low, static_cast<int64_t>(static_cast<uint64_t>(c.low) + c.span)};
		std::uniform_int_distribution<uint64_t> offset(0, c.span);
		while(expected.size() < c.distinct)
		{
			expected.insert(
			    static_cast<int64_t>(static_cast<uint64_t>(c.low) + offset(random)));
		}
		std::vector<int64_t> added;
		for(size_t i = 0; i < c.repeats; ++i)
		{
			added.insert(added.end(), expected.begin(), expected.end());
		}
		std::shuffle(added.begin(), added.end(), random);
		program_pid_set pids;
		for(const int64_t pid : added)
		{
			pids.insert(pid);
		}
		EXPECT_EQ(std::vector<int64_t>(expected.begin(), expected.end()),
		          std::vector<int64_t>(pids.begin(), pids.end()));
		EXPECT_EQ(expected.size(), pids.size());
	}
}

struct interval_step
{
	std::vector<int64_t> added;
	/** Also read after this many pids were added, or -1; -2: not read at all. */
	int read_after;
};

struct intervals_case
{
	const char *name;
	std::vector<interval_step> intervals;
};

// Each interval reads what it added alone, whatever the last interval added
// and read: the last interval's order is reused only for the very same pids
// in the very same order.
TEST(program_pid_set_test, each_interval_reads_only_its_own_pids)
{
	const intervals_case cases[] = {
	    {"the same pids in the same order",
	     {{{9, 3, 7}, -1}, {{9, 3, 7}, -1}, {{9, 3, 7}, -1}}},
	    {"the same pids in another order", {{{9, 3, 7}, -1}, {{7, 9, 3}, -1}}},
	    {"the last's first pids only", {{{9, 3, 7}, -1}, {{9, 3}, -1}}},
	    {"one pid more", {{{9, 3, 7}, -1}, {{9, 3, 7, 1}, -1}}},
	    {"the last pid another", {{{9, 3, 7}, -1}, {{9, 3, 8}, -1}}},
	    {"one pid gone, another come", {{{9, 3, 7}, -1}, {{9, 7, 1}, -1}}},
	    {"an interval not read between",
	     {{{9, 3, 7}, -1}, {{8, 4}, -2}, {{8, 4}, -1}, {{9, 3, 7}, -1}}},
	    {"read while adding",
	     {{{9, 3, 7}, -1}, {{9, 3, 7}, 1}, {{9, 3, 7}, 2}, {{9, 3, 7}, -1}}},
	    {"none after some", {{{9, 3, 7}, -1}, {{}, -1}, {{9, 3, 7}, -1}}},
	};
	for(const intervals_case &c : cases)
	{
		SCOPED_TRACE(c.name);
		program_pid_set pids;
		int interval = 0;
		for(const interval_step &step : c.intervals)
		{
			SCOPED_TRACE(interval++);
			pids.clear();
			for(size_t i = 0; i < step.added.size(); ++i)
			{
				if(step.read_after >= 0 &&
				   static_cast<size_t>(step.read_after) == i)
				{
					const std::set<int64_t> so_far(step.added.begin(),
					                               step.added.begin() +
					                                   step.read_after);
					EXPECT_EQ(so_far, pids);
				}
				pids.insert(step.added[i]);
			}
			if(step.read_after == -2)
			{
				continue;
			}
			const std::set<int64_t> expected(step.added.begin(), step.added.end());
			EXPECT_EQ(std::vector<int64_t>(expected.begin(), expected.end()),
			          std::vector<int64_t>(pids.begin(), pids.end()));
			EXPECT_EQ(expected.size(), pids.size());
		}
	}
}
} // namespace
