#include "containers/cgroup_list_counter.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace
{
struct list_case
{
	std::string list;
	int expected;
};

class cpuset_lists : public ::testing::TestWithParam<list_case>
{
};

TEST_P(cpuset_lists, counts_sections_as_they_stand)
{
	libtrovi::cgroup_list_counter counter(-1);
	EXPECT_EQ(GetParam().expected, counter(GetParam().list)) << GetParam().list;
}

INSTANTIATE_TEST_SUITE_P(
    lists, cpuset_lists,
    ::testing::Values(list_case{"0-3,5", 5}, list_case{"0-3\n", 4}, list_case{"1,1", 2},
                      list_case{"7", 1}, list_case{" 2-4", 3}, list_case{"0-1,4-7,9\n", 7},
                      // "invalid range"
                      list_case{"3-1", -1}, list_case{"2-2", -1},
                      // "invalid end of section before start of section"
                      list_case{"0-3,", -1}, list_case{",1", -1}, list_case{"1,,2", -1},
                      // the conversion's own reason, "stoi"
                      list_case{"\n", -1}, list_case{"a", -1}, list_case{"1-", -1},
                      list_case{"99999999999", -1},
                      // range indicators out of place
                      list_case{"-1", -1}, list_case{"1-2-3", -1},
                      // a count an int cannot hold
                      list_case{"0-2147483647", -1}, list_case{"0-2147483646,1-2147483646", -1},
                      list_case{"1-2147483647", INT_MAX}));

TEST(cpuset_counter, state_does_not_leak_between_counts)
{
	libtrovi::cgroup_list_counter counter(-7);
	EXPECT_EQ(-7, counter("1-"));
	EXPECT_EQ(1, counter("4"));
	EXPECT_EQ(-7, counter("0-3,"));
	EXPECT_EQ(2, counter("5-6"));
}
} // namespace
