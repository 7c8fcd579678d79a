#include "utils/trovi_paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
struct join_case
{
	std::string directory;
	std::string path;
	std::string joined;
	bool appended;
};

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
    ::testing::Values(join_case{"/a/b/", "../c", "/a/c", true}, join_case{"/", "../x", "/x", true},
                      join_case{"/a/", "..", "/", true},
                      join_case{"/a/", "./x//y/", "/a/x/y", true}, join_case{"/a/", "", "", false},
                      join_case{"/a/", "/etc/../etc/passwd", "/etc/passwd", false},
                      join_case{"/d/", "file.", "/d/file.", true},
                      join_case{"/d/", "a./b", "/d/a./b", true},
                      join_case{"/d/", "...", "/d/...", true},
                      join_case{"/d/", ".hidden/..x", "/d/.hidden/..x", true},
                      join_case{"/d/", "\x01\xC3/x", "/d/../x", true},
                      join_case{"/d/", "a\x7F", "/d/a.", true}, join_case{"/d/", ".", "/d", true},
                      join_case{"/a/b/c/", "../../../../x", "/x", true},
                      join_case{"/a//", "..", "/a", true}, join_case{"/", "//x///y", "/x/y", false},
                      join_case{"/", "/", "/", false}));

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
