/*
 * Checks that path_prefix_search matches a path when an added path equals it or is a parent
 * directory of it. Paths are compared by whole components, so an added path covers what lies below
 * it but not a neighbour that merely starts with the same letters. The tests add paths first, then
 * probe with match or read the stored tree through as_string.
 */
#include "filter/path_prefix_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
struct probe
{
	const char *path;
	bool matches;
};

void expect_matches(const path_prefix_search &search, const std::vector<probe> &probes)
{
	for(const probe &p : probes)
	{
		EXPECT_EQ(search.match(p.path), p.matches) << p.path;
	}
}
} // namespace

TEST(path_prefix_search, whole_components_not_character_prefixes)
{
	path_prefix_search search;
	search.add_search_path(std::string("/usr/lib"));
	// Repeated, leading and trailing slashes carry no meaning, so usr//lib///z is read as usr,
	// lib, z. A dot is an ordinary component and is not resolved: /usr/./lib has "." where lib is
	// expected.
	expect_matches(search, {{"/usr/lib", true},
	                        {"/usr/lib/x/y", true},
	                        {"/usr/lib/", true},
	                        {"usr//lib///z", true},
	                        {"/usr", false},
	                        {"/usr/libexec", false},
	                        {"/usr/libexec/z", false},
	                        {"/", false},
	                        {"/usr/./lib", false},
	                        {"/etc/passwd", false}});
}

TEST(path_prefix_search, shorter_paths_cover_longer_ones_in_either_order)
{
	struct row
	{
		std::vector<const char *> added;
		std::vector<probe> probes;
	};
	// "/" and "" have no components, so adding either covers every path, whereas a search with
	// nothing added matches nothing, not even "/".
	const row rows[] = {
	    {{"/usr/lib", "/usr"}, {{"/usr/bin/x", true}, {"/usr", true}, {"/etc", false}}},
	    {{"/usr", "/usr/lib"}, {{"/usr/bin/x", true}, {"/usr/lib/y", true}}},
	    {{"/usr/lib", "/usr/lib/x"}, {{"/usr/lib/y", true}, {"/usr/lib/x/z", true}}},
	    {{"/etc", "/usr/lib"},
	     {{"/etc/passwd", true}, {"/usr/lib/x/y.so", true}, {"/usr/libexec/z", false}}},
	    {{"/"}, {{"/anything", true}, {"", true}, {"/", true}}},
	    {{""}, {{"/anything", true}}},
	    {{}, {{"/", false}, {"/usr", false}, {"", false}}},
	};
	for(const row &r : rows)
	{
		path_prefix_search search;
		for(const char *path : r.added)
		{
			search.add_search_path(path);
		}
		expect_matches(search, r.probes);
	}
}

TEST(path_prefix_search, a_covering_path_replaces_what_was_below_it)
{
	path_prefix_search search;
	search.add_search_path("/usr/lib/x");
	search.add_search_path("/usr/lib/y");
	search.add_search_path("/usr");
	EXPECT_EQ(search.as_string(), "root -> \n    usr -> \n");
	search.add_search_path("/usr/lib");
	EXPECT_EQ(search.as_string(), "root -> \n    usr -> \n");
}

TEST(path_prefix_search, copies_of_added_strings_stay_where_they_are)
{
	// Short texts live inside their string objects: copies kept in a
	// growing array would move, and the trie would point at freed bytes.
	path_prefix_search search;
	std::vector<std::string> paths;
	for(int j = 0; j < 300; ++j)
	{
		paths.push_back("/d" + std::to_string(j));
		std::string temporary = paths.back();
		search.add_search_path(temporary);
	}
	for(const std::string &path : paths)
	{
		EXPECT_TRUE(search.match((path + "/f").c_str())) << path;
	}
	// /d30 was added and is a character prefix of /d300, but not a whole component of it; the loop
	// stops at /d299.
	EXPECT_FALSE(search.match("/d300"));
}

TEST(path_prefix_search, byte_ranges_use_only_their_length)
{
	path_prefix_search search;
	const char stored[] = "/usr/libXXXX";
	search.add_search_path(stored, 8);
	const char tested[] = "/usr/lib/a/tail";
	// Ten bytes are /usr/lib/a, below the stored eight-byte /usr/lib; four bytes are just /usr,
	// above it.
	EXPECT_TRUE(search.match(tested, 10));
	EXPECT_FALSE(search.match(tested, 4));
}

TEST(path_prefix_search, split_path_drops_empty_runs)
{
	std::vector<std::string_view> parts;
	path_prefix_map_ut::split_path("//a/./b//..//", parts);
	const std::vector<std::string_view> expected = {"a", ".", "b", ".."};
	EXPECT_EQ(parts, expected);
	// parts still holds four entries here, so split_path has to clear its output even when the
	// path is empty.
	path_prefix_map_ut::split_path("", parts);
	EXPECT_TRUE(parts.empty());
}
