/*
 * Checks how many CPUs a cpuset list stands for. The table gives each list to a fresh counter, and
 * the last test reuses a single one. The number passed to the constructor comes back for a list
 * that can't be counted, so the tests pick negative ones that no count can equal.
 */
#include "case_names.h"
#include "containers/cgroup_list_counter.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace
{
struct list_case
{
	const char *name;
	std::string list;
	int expected;
};

void PrintTo(const list_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "list", c.list, "expected", c.expected);
}

class cpuset_lists : public ::testing::TestWithParam<list_case>
{
};

TEST_P(cpuset_lists, counts_sections_as_they_stand)
{
	libtrovi::cgroup_list_counter counter(-1);
	EXPECT_EQ(GetParam().expected, counter(GetParam().list)) << GetParam().list;
}

// Sections are added up without looking for overlap: "0-3,5" is 4 + 1 and "1,1" is 2. One bad
// section fails the whole list. "1-2147483647" just fits an int, while starting at 0 gives one CPU
// too many.
INSTANTIATE_TEST_SUITE_P(
    lists, cpuset_lists,
    ::testing::Values(
        list_case{"range_and_single", "0-3,5", 5}, list_case{"range_and_newline", "0-3\n", 4},
        list_case{"same_cpu_twice", "1,1", 2}, list_case{"single_cpu", "7", 1},
        list_case{"leading_space", " 2-4", 3}, list_case{"three_sections", "0-1,4-7,9\n", 7},
        // "invalid range"
        list_case{"reversed_range", "3-1", -1}, list_case{"range_of_one", "2-2", -1},
        // "invalid end of section before start of section"
        list_case{"trailing_comma", "0-3,", -1}, list_case{"leading_comma", ",1", -1},
        list_case{"double_comma", "1,,2", -1},
        // the conversion's own reason, "stoi"
        list_case{"only_newline", "\n", -1}, list_case{"letter", "a", -1},
        list_case{"open_range", "1-", -1}, list_case{"number_beyond_int", "99999999999", -1},
        // range indicators out of place
        list_case{"leading_dash", "-1", -1}, list_case{"two_dashes", "1-2-3", -1},
        // a count an int cannot hold
        list_case{"range_beyond_int", "0-2147483647", -1},
        list_case{"sum_beyond_int", "0-2147483646,1-2147483646", -1},
        list_case{"int_max_cpus", "1-2147483647", INT_MAX}),
    tvx_test::case_name());

TEST(cpuset_counter, state_does_not_leak_between_counts)
{
	libtrovi::cgroup_list_counter counter(-7);
	EXPECT_EQ(-7, counter("1-"));
	EXPECT_EQ(1, counter("4"));
	// Four CPUs are counted before the trailing comma fails the list; were they kept, the next
	// call would give 6.
	EXPECT_EQ(-7, counter("0-3,"));
	EXPECT_EQ(2, counter("5-6"));
}
} // namespace
