#include "case_names.h"
#include "utils/trovi_paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
struct join_case
{
	const char *name;
	std::string directory;
	std::string path;
	std::string joined;
	bool appended;
};

void PrintTo(const join_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "directory", c.directory, "path", c.path, "joined", c.joined,
	                       "appended", c.appended);
}

class concatenate : public ::testing::TestWithParam<join_case>
{
};

TEST_P(concatenate, cleans_the_joined_path)
{
	const join_case &c = GetParam();
	char target[1024];
	memset(target, 'z', sizeof(target));
	const bool appended =
	    trovi_utils::concatenate_paths(target, sizeof(target), c.directory.c_str(),
	                                   c.directory.size(), c.path.c_str(), c.path.size());
	EXPECT_EQ(std::string(target), c.joined);
	EXPECT_EQ(appended, c.appended);
}

INSTANTIATE_TEST_SUITE_P(
    paths, concatenate,
    ::testing::Values(join_case{"parent_step", "/a/b/", "../c", "/a/c", true},
                      join_case{"parent_of_root", "/", "../x", "/x", true},
                      join_case{"parent_only", "/a/", "..", "/", true},
                      join_case{"dot_and_double_slashes", "/a/", "./x//y/", "/a/x/y", true},
                      join_case{"empty_path", "/a/", "", "", false},
                      join_case{"absolute_path", "/a/", "/etc/../etc/passwd", "/etc/passwd", false},
                      join_case{"trailing_dot", "/d/", "file.", "/d/file.", true},
                      join_case{"dot_ending_a_segment", "/d/", "a./b", "/d/a./b", true},
                      join_case{"three_dots", "/d/", "...", "/d/...", true},
                      join_case{"names_starting_with_dots", "/d/", ".hidden/..x", "/d/.hidden/..x",
                                true},
                      join_case{"control_and_high_bytes", "/d/", "\x01\xC3/x", "/d/../x", true},
                      join_case{"delete_byte", "/d/", "a\x7F", "/d/a.", true},
                      join_case{"single_dot", "/d/", ".", "/d", true},
                      join_case{"parents_beyond_root", "/a/b/c/", "../../../../x", "/x", true},
                      join_case{"double_slash_directory", "/a//", "..", "/a", true},
                      join_case{"absolute_double_slashes", "/", "//x///y", "/x/y", false},
                      join_case{"root_only", "/", "/", "/", false}),
    tvx_test::case_name());

TEST(concatenate_limits, too_long_a_join_names_no_file)
{
	char target[16];
	const std::string directory = "/abc/";
	const std::string fits = "0123456789"; // 5 + 10 + 1 == 16
	EXPECT_TRUE(trovi_utils::concatenate_paths(target, sizeof(target), directory.c_str(),
	                                           directory.size(), fits.c_str(), fits.size()));
	EXPECT_STREQ(target, "/abc/0123456789");
	const std::string longer = fits + "x";
	EXPECT_FALSE(trovi_utils::concatenate_paths(target, sizeof(target), directory.c_str(),
	                                            directory.size(), longer.c_str(),
	                                            longer.size()));
	EXPECT_STREQ(target, "/PATH_TOO_LONG");
}

TEST(sanitize, relative_paths_fold_without_a_root)
{
	const struct
	{
		const char *path;
		const char *clean;
	} cases[] = {
	    {"a/../b", "b"}, {"a/b/..", "a"}, {"./a", "a"}, {"../a", "a"}, {"a//b/", "a/b"}};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.path);
		char target[64];
		copy_and_sanitize_path(target, target, c.path, '/');
		EXPECT_STREQ(target, c.clean);
	}
}

TEST(sanitize, rewind_stops_at_the_root_and_moves_the_source)
{
	char target[64] = "/a/b/";
	char *pos = target + strlen(target);
	const char *source = "../rest";
	const char *read = source;
	rewind_to_parent_path(target, &pos, &read, 3);
	EXPECT_EQ(std::string(target, pos), "/a/");
	EXPECT_EQ(read, source + 3);

	char root[8] = "/";
	char *root_pos = root + 1;
	rewind_to_parent_path(root, &root_pos, &read, 2);
	EXPECT_EQ(std::string(root, root_pos), "/");
}
} // namespace
