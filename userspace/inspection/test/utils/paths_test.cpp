/*
 * Checks how a directory and a path become one clean path in a caller's buffer. The tests work at
 * three levels: concatenate_paths joins the two, takes an absolute path alone or refuses a join
 * that is too long; copy_and_sanitize_path cleans a path byte by byte into place;
 * rewind_to_parent_path steps back over one name for a "..". Two tables feed parameterized tests,
 * and the single tests add length limits, relative paths and the rewind itself. Each test fills
 * its own buffer, so they share no state and may run in any order.
 */
#include "case_names.h"
#include "utils/trovi_paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// One row for concatenate_paths: the two inputs, the text expected in the buffer and the expected
// return value.
struct join_case
{
	const char *name;
	std::string directory;
	std::string path;
	std::string joined;
	// True when the path was put after the directory. False does not by itself mean failure: an
	// absolute path also gives false with a usable result ("/a/" and "/etc/../etc/passwd" give
	// "/etc/passwd"), and an empty path gives false with an empty result. A new row therefore
	// needs both fields thought through.
	bool appended;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the same
// namespace as join_case. Without it a failing row would be printed as raw object bytes.
void PrintTo(const join_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "directory", c.directory, "path", c.path, "joined", c.joined,
	                       "appended", c.appended);
}

// The fixture holds nothing of its own; it ties the row type to the suite name, which TEST_P and
// INSTANTIATE_TEST_SUITE_P must both repeat.
class concatenate : public ::testing::TestWithParam<join_case>
{
};

TEST_P(concatenate, cleans_the_joined_path)
{
	const join_case &c = GetParam();
	char target[1024];
	// With the buffer full of 'z', a result that lacks its NUL runs on into the filler and no
	// longer equals the expected text. A zeroed buffer would hide that.
	memset(target, 'z', sizeof(target));
	// Both lengths are passed beside the pointers and leave out the NUL, as size() does.
	const bool appended =
	    trovi_utils::concatenate_paths(target, sizeof(target), c.directory.c_str(),
	                                   c.directory.size(), c.path.c_str(), c.path.size());
	// Building the string from a pointer stops at the first NUL, so bytes left behind it do not
	// count here. The sanitize_bytes test compares those too.
	EXPECT_EQ(std::string(target), c.joined);
	EXPECT_EQ(appended, c.appended);
}

// A parent step removes the last name and stops at the root: "/a/b/c/" with "../../../../x" uses
// three steps to reach "/", the fourth changes nothing, and "/x" results. Dots are special only as
// a whole segment, so "file.", "a./b", "..." and "..x" stay as they are. Control, delete and high
// bytes each become a dot, but folding goes by the source bytes: "\x01\xC3/x" under "/d/" gives
// "/d/../x", where the two dots are a replaced name and not a parent step.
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

// A refused join replaces the buffer's whole content with a fixed text, so neither a shortened
// path nor the previous result can be taken for the answer.
TEST(concatenate_limits, too_long_a_join_names_no_file)
{
	// The size is chosen for both halves of the test: it is exactly what the first join needs, and
	// it still holds "/PATH_TOO_LONG", which takes 14 characters and a NUL.
	char target[16];
	const std::string directory = "/abc/";
	const std::string fits = "0123456789"; // 5 + 10 + 1 == 16
	EXPECT_TRUE(trovi_utils::concatenate_paths(target, sizeof(target), directory.c_str(),
	                                           directory.size(), fits.c_str(), fits.size()));
	EXPECT_STREQ(target, "/abc/0123456789");
	// One more character makes 5 + 11 + 1 = 17 bytes, one above the buffer size, so this is the
	// smallest join that must be refused.
	const std::string longer = fits + "x";
	EXPECT_FALSE(trovi_utils::concatenate_paths(target, sizeof(target), directory.c_str(),
	                                            directory.size(), longer.c_str(),
	                                            longer.size()));
	// The same buffer held "/abc/0123456789" from the call before, so this also shows that the old
	// result is gone.
	EXPECT_STREQ(target, "/PATH_TOO_LONG");
}

// The bytes each path leaves in a buffer after the directory already written
// there: the clean path, its NUL, and what a fold left behind after the NUL.
struct sanitize_case
{
	const char *name;
	std::string directory;
	std::string path;
	// Counted from the start of the buffer, directory included, up to the last byte that was
	// touched. Rows give an explicit length because the text holds NULs. For "/home/u/.cache/../x"
	// the writer puts down 15 bytes, "/home/u/.cache/", goes back to offset 8 and writes "x" and a
	// NUL; "ache/" stays behind at offsets 10 to 14, which makes 15 bytes in all.
	std::string written;
};

void PrintTo(const sanitize_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "directory", c.directory, "path", c.path, "written", c.written);
}

// A separate fixture from concatenate, since these rows call the lower function directly and
// compare the whole buffer instead of a C string.
class sanitize_bytes : public ::testing::TestWithParam<sanitize_case>
{
};

// Rows with dots show that a "." or ".." segment is not written before it is folded: "/a/.."
// leaves "/", a NUL and the old second slash, and offset 3 keeps its filler. A final separator is
// overwritten by the NUL, so "/a/b/" ends as "/a/b", while the root keeps its slash. A relative
// path may fold down to nothing: "a/.." leaves a NUL where the "a" was, followed by the old slash.
TEST_P(sanitize_bytes, writes_exactly_the_clean_path)
{
	const sanitize_case &c = GetParam();
	// High bytes come out of the cleaning as dots, so this value cannot be part of a clean path,
	// and a filler byte that was overwritten shows up in the comparison.
	constexpr char fill = '\xAA';
	// The function under test is given no buffer size, so the array must outsize each row. The
	// longest one, cwd_long_name, fills 8 + 36 + 1 = 45 bytes.
	char target[160];
	memset(target, fill, sizeof(target));
	// The directory goes in without a NUL, because writing continues right behind it.
	memcpy(target, c.directory.data(), c.directory.size());
	// The first argument is where writing starts, the second is the lowest point a parent step may
	// go back to. Passing the buffer start lets "../x" fold into the directory: "/home/u/" becomes
	// "/home/x". No separator is added in between, so "/a" with "b" gives "/ab". A leading slash
	// merges with the directory's own, so "/abs" lands under "/home/u/"; treating an absolute path
	// on its own is the work of concatenate_paths.
	copy_and_sanitize_path(target + c.directory.size(), target, c.path.c_str(), '/');
	std::string expected = c.written;
	// Padding the expected text to the full buffer makes the comparison cover the untouched tail
	// as well, so a single byte written beyond the expected end fails the row.
	expected.resize(sizeof(target), fill);
	// The explicit size keeps the string from ending at the first NUL, which would hide the
	// leftovers the rows describe.
	EXPECT_EQ(std::string(target, sizeof(target)), expected);
}

// Paths of 7 to 33 bytes with a separator, a dot or an odd byte at each
// word boundary, besides the folding rules themselves.
INSTANTIATE_TEST_SUITE_P(
    paths, sanitize_bytes,
    ::testing::Values(
        sanitize_case{"plain_absolute", "", "/usr/lib/x86_64-linux-gnu/libc.so.6",
                      std::string("/usr/lib/x86_64-linux-gnu/libc.so.6\x00", 36)},
        sanitize_case{"root", "", "/", std::string("/\x00", 2)},
        sanitize_case{"empty", "", "", std::string("\x00", 1)},
        sanitize_case{"two_slashes", "", "//", std::string("/\x00", 2)},
        sanitize_case{"three_leading_slashes", "", "///a", std::string("/a\x00", 3)},
        sanitize_case{"doubled_inner_slash", "", "/a//b", std::string("/a/b\x00", 5)},
        sanitize_case{"trailing_slash", "", "/a/b/", std::string("/a/b\x00", 5)},
        sanitize_case{"trailing_doubled_slash", "", "/a/b//", std::string("/a/b\x00", 5)},
        sanitize_case{"dot_inside", "", "/a/./b", std::string("/a/b\x00", 5)},
        sanitize_case{"dot_at_end", "", "/a/.", std::string("/a\x00", 3)},
        sanitize_case{"dot_after_root", "", "/.", std::string("/\x00", 2)},
        sanitize_case{"dot_alone", "", ".", std::string("\x00", 1)},
        sanitize_case{"dot_slash", "", "./", std::string("\x00", 1)},
        sanitize_case{"dot_slash_name", "", "./a", std::string("a\x00", 2)},
        sanitize_case{"name_slash_dot", "", "a/.", std::string("a\x00", 2)},
        sanitize_case{"name_slash_dot_slash", "", "a/./", std::string("a\x00", 2)},
        sanitize_case{"parent_at_end", "", "/a/..", std::string("/\x00/", 3)},
        sanitize_case{"parent_slash_at_end", "", "/a/../", std::string("/\x00/", 3)},
        sanitize_case{"parent_of_root", "", "/..", std::string("/\x00", 2)},
        sanitize_case{"parent_alone", "", "..", std::string("\x00", 1)},
        sanitize_case{"parent_slash", "", "../", std::string("\x00", 1)},
        sanitize_case{"parent_then_name", "", "../a", std::string("a\x00", 2)},
        sanitize_case{"name_then_parent", "", "a/..", std::string("\x00/", 2)},
        sanitize_case{"relative_parents_beyond_start", "", "a/../..", std::string("\x00/", 2)},
        sanitize_case{"absolute_parents_beyond_root", "", "/a/b/../../..",
                      std::string("/\x00/b/", 5)},
        sanitize_case{"parent_after_doubled_slash", "", "/a/b//../c", std::string("/a/c\x00", 5)},
        sanitize_case{"dot_names", "", "/a/.b/..c/...d/e./f../...",
                      std::string("/a/.b/..c/...d/e./f../...\x00", 26)},
        sanitize_case{"dots_only_names", "", "/a/.../b/..../c",
                      std::string("/a/.../b/..../c\x00", 16)},
        sanitize_case{"hidden_then_parent", "", "/home/u/.cache/../x",
                      std::string("/home/u/x\x00"
                                  "ache/",
                                  15)},
        sanitize_case{"control_byte", "",
                      "/a/\x01"
                      "b",
                      std::string("/a/.b\x00", 6)},
        sanitize_case{"delete_byte", "", "/a/\x7F", std::string("/a/.\x00", 5)},
        sanitize_case{"high_bytes", "", "/a/\x80\xFF/c", std::string("/a/../c\x00", 8)},
        sanitize_case{"unit_separator_then_dot", "", "/a/\x1F/./x", std::string("/a/./x\x00", 7)},
        sanitize_case{"tab_and_space", "", "/tab\x09here/a b",
                      std::string("/tab.here/a b\x00", 14)},
        sanitize_case{"control_bytes_then_parent", "", "/a/\x01\x02/..",
                      std::string("/a\x00../", 6)},
        sanitize_case{"chunk_plain_7", "", "/abcdef", std::string("/abcdef\x00", 8)},
        sanitize_case{"chunk_plain_8", "", "/abcdefg", std::string("/abcdefg\x00", 9)},
        sanitize_case{"chunk_plain_9", "", "/abcdefgh", std::string("/abcdefgh\x00", 10)},
        sanitize_case{"chunk_plain_16", "", "/abcdefghijklmno",
                      std::string("/abcdefghijklmno\x00", 17)},
        sanitize_case{"chunk_plain_17", "", "/abcdefghijklmnop",
                      std::string("/abcdefghijklmnop\x00", 18)},
        sanitize_case{"chunk_slash_at_7", "", "/abcdef/ghijklmno",
                      std::string("/abcdef/ghijklmno\x00", 18)},
        sanitize_case{"chunk_slash_at_8", "", "/abcdefg/hijklmno",
                      std::string("/abcdefg/hijklmno\x00", 18)},
        sanitize_case{"chunk_dot_at_8", "", "/abcdefg/./hijklmn",
                      std::string("/abcdefg/hijklmn\x00", 17)},
        sanitize_case{"chunk_parent_at_8", "", "/abcdefg/../hijklm",
                      std::string("/hijklm\x00/", 9)},
        sanitize_case{"chunk_parent_at_9", "", "/abcdefgh/../ijklm",
                      std::string("/ijklm\x00gh/", 10)},
        sanitize_case{"chunk_hidden_at_9", "", "/abcdefg/.hijklmnop",
                      std::string("/abcdefg/.hijklmnop\x00", 20)},
        sanitize_case{"chunk_control_at_7", "", "/abcdef\x01ghijklmno",
                      std::string("/abcdef.ghijklmno\x00", 18)},
        sanitize_case{"chunk_control_at_8", "", "/abcdefg\x01hijklmno",
                      std::string("/abcdefg.hijklmno\x00", 18)},
        sanitize_case{"chunk_high_at_15", "", "/abcdefghijklmn\xC3pqrs",
                      std::string("/abcdefghijklmn.pqrs\x00", 21)},
        sanitize_case{"chunk_delete_at_12", "", "/abcdefghijk\x7Fmnopq",
                      std::string("/abcdefghijk.mnopq\x00", 19)},
        sanitize_case{"chunk_space_and_tilde", "", "/a ~b c~d e~f g~h",
                      std::string("/a ~b c~d e~f g~h\x00", 18)},
        sanitize_case{"chunk_doubled_slash_at_8", "", "/abcdefg//hijklmno",
                      std::string("/abcdefg/hijklmno\x00", 18)},
        sanitize_case{"chunk_doubled_slash_across_words", "", "/abcdef//ghijklmno",
                      std::string("/abcdef/ghijklmno\x00", 18)},
        sanitize_case{"chunk_dot_across_words", "", "/abcdef/./ghijklmn",
                      std::string("/abcdef/ghijklmn\x00", 17)},
        sanitize_case{"chunk_trailing_slash_at_15", "", "/abcdefghijklmn/",
                      std::string("/abcdefghijklmn\x00", 16)},
        sanitize_case{"short_plain_15", "", "/proc/self/stat",
                      std::string("/proc/self/stat\x00", 16)},
        sanitize_case{"short_doubled_slash_at_11", "", "/abcdefghij//k",
                      std::string("/abcdefghij/k\x00", 14)},
        sanitize_case{"short_dot_across_halves", "", "/abcdef/./g",
                      std::string("/abcdef/g\x00", 10)},
        sanitize_case{"short_hidden_across_halves", "", "/abcdef/.hidden",
                      std::string("/abcdef/.hidden\x00", 16)},
        sanitize_case{"short_delete_at_7", "", "/abcdef\x7Fghij",
                      std::string("/abcdef.ghij\x00", 13)},
        sanitize_case{"short_control_at_9", "", "/abcdefgh\x01jk",
                      std::string("/abcdefgh.jk\x00", 13)},
        sanitize_case{"short_high_last", "", "/abcdefghij\xC3",
                      std::string("/abcdefghij.\x00", 13)},
        sanitize_case{"short_trailing_slash", "", "/etc/host/", std::string("/etc/host\x00", 10)},
        sanitize_case{"short_parent_last", "", "/abcdef/..",
                      std::string("/\x00"
                                  "bcdef/",
                                  8)},
        sanitize_case{"step_plain_32", "", "/abcdefghijklmnopqrstuvwxyz01234",
                      std::string("/abcdefghijklmnopqrstuvwxyz01234\x00", 33)},
        sanitize_case{"step_plain_33", "", "/abcdefghijklmnopqrstuvwxyz012345",
                      std::string("/abcdefghijklmnopqrstuvwxyz012345\x00", 34)},
        sanitize_case{"step_doubled_slash_across_steps", "", "/abcdefghijklmn//pqrstu",
                      std::string("/abcdefghijklmn/pqrstu\x00", 23)},
        sanitize_case{"step_dot_in_the_last_step", "", "/abcdefghijklmnopqr/./stuvwxyz",
                      std::string("/abcdefghijklmnopqr/stuvwxyz\x00", 29)},
        sanitize_case{"step_control_at_16", "", "/abcdefghijklmno\x01qrstu",
                      std::string("/abcdefghijklmno.qrstu\x00", 23)},
        sanitize_case{"step_delete_last", "", "/abcdefghijklmnopqrstu\x7F",
                      std::string("/abcdefghijklmnopqrstu.\x00", 24)},
        sanitize_case{"step_high_at_31", "", "/abcdefghijklmnopqrstuvwxyz0123\x80x",
                      std::string("/abcdefghijklmnopqrstuvwxyz0123.x\x00", 34)},
        sanitize_case{"step_space_and_tilde", "", "/a ~b c~d e~f g~h i~j k~l m~n",
                      std::string("/a ~b c~d e~f g~h i~j k~l m~n\x00", 30)},
        sanitize_case{"step_trailing_slash_at_20", "", "/abcdefghijklmnopqrs/",
                      std::string("/abcdefghijklmnopqrs\x00", 21)},
        sanitize_case{"step_parent_in_the_last_step", "", "/abcdefghijklmnopq/../rst",
                      std::string("/rst\x00"
                                  "efghijklmnopq/",
                                  19)},
        sanitize_case{"chunk_control_at_23", "", "/abcdefghijklmnopqrstuv\x02xyz",
                      std::string("/abcdefghijklmnopqrstuv.xyz\x00", 28)},
        sanitize_case{"chunk_trailing_slash_at_16", "", "/abcdefghijklmno/",
                      std::string("/abcdefghijklmno\x00", 17)},
        sanitize_case{"chunk_long_name_then_dot", "", "/abcdefghijklmnopqrstuvwxyz0123456789/.",
                      std::string("/abcdefghijklmnopqrstuvwxyz0123456789\x00", 38)},
        sanitize_case{"relative_plain", "", "a/b/c.txt", std::string("a/b/c.txt\x00", 10)},
        sanitize_case{"relative_leading_dot_name", "", ".a/b", std::string(".a/b\x00", 5)},
        sanitize_case{"cwd_plain", "/home/u/", "file.txt", std::string("/home/u/file.txt\x00", 17)},
        sanitize_case{"cwd_nested", "/home/u/", "sub/dir/file",
                      std::string("/home/u/sub/dir/file\x00", 21)},
        sanitize_case{"cwd_dot", "/home/u/", "./x", std::string("/home/u/x\x00", 10)},
        sanitize_case{"cwd_parent", "/home/u/", "../x", std::string("/home/x\x00", 8)},
        sanitize_case{"cwd_parents_beyond_root", "/home/u/", "../../../../x",
                      std::string("/x\x00me/u/", 8)},
        sanitize_case{"cwd_absolute_path", "/home/u/", "/abs", std::string("/home/u/abs\x00", 12)},
        sanitize_case{"cwd_empty_path", "/home/u/", "", std::string("/home/u\x00", 8)},
        sanitize_case{"cwd_trailing_slash", "/home/u/", "x/", std::string("/home/u/x\x00", 10)},
        sanitize_case{"cwd_root_parent", "/", "..", std::string("/\x00", 2)},
        sanitize_case{"cwd_root_dot", "/", ".", std::string("/\x00", 2)},
        sanitize_case{"cwd_doubled_slash_parent", "/a//", "..", std::string("/a\x00/", 4)},
        sanitize_case{"cwd_without_slash", "/a", "b", std::string("/ab\x00", 4)},
        sanitize_case{"cwd_without_slash_parent", "/ab", "../c", std::string("/c\x00", 3)},
        sanitize_case{"cwd_long_name", "/home/u/", "abcdefghijklmnopqrstuvwxyz0123456789",
                      std::string("/home/u/abcdefghijklmnopqrstuvwxyz0123456789\x00", 45)},
        sanitize_case{"cwd_hidden", "/home/u/", ".bashrc", std::string("/home/u/.bashrc\x00", 16)},
        sanitize_case{"cwd_control", "/home/u/",
                      "a\x05"
                      "bcdefghij",
                      std::string("/home/u/a.bcdefghij\x00", 20)}),
    tvx_test::case_name());

TEST(concatenate_limits, a_name_ends_at_its_nul_within_its_length)
{
	char target[64];
	const std::string directory = "/d/";
	// The length of 27 counts the NUL and the 15 letters after it. Without it the constructor
	// would stop at the NUL and the test would lose its point. The join is told all 27 bytes, yet
	// has to end the name after "k".
	const std::string name("abcdefghijk\0lmnopqrstuvwxyz", 27);
	EXPECT_TRUE(trovi_utils::concatenate_paths(target, sizeof(target), directory.c_str(),
	                                           directory.size(), name.c_str(), name.size()));
	EXPECT_EQ(std::string(target), "/d/abcdefghijk");
}

TEST(concatenate_limits, a_join_that_just_fits_is_cleaned_whole)
{
	const std::string directory = "/" + std::string(2000, 'd') + "/";
	const std::string name = std::string(1000, 'n') + "/./" + std::string(1000, 'm');
	// Room for exactly 2002 + 2003 + 1 = 4006 bytes, measured on the raw inputs. The clean result
	// is two characters shorter, because "/./" shrinks to "/".
	std::vector<char> target(directory.size() + name.size() + 1, 'z');
	EXPECT_TRUE(trovi_utils::concatenate_paths(target.data(), target.size(), directory.c_str(),
	                                           directory.size(), name.c_str(), name.size()));
	EXPECT_EQ(std::string(target.data()),
	          directory + std::string(1000, 'n') + "/" + std::string(1000, 'm'));
	// The limit applies to the lengths before cleaning. The raw join now needs 4007 bytes and is
	// refused, although its clean form with the NUL would take only 4005 of the 4006.
	const std::string longer = name + "x";
	EXPECT_FALSE(trovi_utils::concatenate_paths(target.data(), target.size(), directory.c_str(),
	                                            directory.size(), longer.c_str(),
	                                            longer.size()));
	EXPECT_STREQ(target.data(), "/PATH_TOO_LONG");
	// 4095 characters and a NUL fill the 4096 bytes exactly. The false returned here stands for an
	// absolute path and not for a refusal, which is why the content is checked too. A directory
	// length of 0 leaves the whole buffer to the path.
	const std::string absolute = "/" + std::string(4094, 'a');
	std::vector<char> path_max(4096, 'z');
	EXPECT_FALSE(trovi_utils::concatenate_paths(path_max.data(), path_max.size(),
	                                            directory.c_str(), 0, absolute.c_str(),
	                                            absolute.size()));
	EXPECT_EQ(std::string(path_max.data()), absolute);
}

// With no directory in front, the start of the buffer takes the place of the root. For "a/../b"
// the writer puts down "a/", steps back to offset 0 and writes "b"; in "../a" there is nothing to
// step over, so the parent step just vanishes.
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
		// Write position and lower bound are the same pointer, so the path starts at offset 0 and
		// a parent step cannot go below it.
		copy_and_sanitize_path(target, target, c.path, '/');
		EXPECT_STREQ(target, c.clean);
	}
}

TEST(sanitize, rewind_stops_at_the_root_and_moves_the_source)
{
	char target[64] = "/a/b/";
	// The write position stands just behind the separator that ends the last name, as it does when
	// the cleaning meets a "..".
	char *pos = target + strlen(target);
	const char *source = "../rest";
	const char *read = source;
	// The last argument is the number of source characters the step uses up, here the three of
	// "../". The write position goes from offset 5 back to 3, and the source pointer moves on to
	// "rest".
	rewind_to_parent_path(target, &pos, &read, 3);
	// The string is built from the range up to the write position, since that position and not a
	// NUL marks the end of the path at this stage.
	EXPECT_EQ(std::string(target, pos), "/a/");
	EXPECT_EQ(read, source + 3);

	char root[8] = "/";
	// Behind the root slash there is no name to remove, so the write position must stay at offset
	// 1. The source pointer is reused but only the write position is checked this time.
	char *root_pos = root + 1;
	rewind_to_parent_path(root, &root_pos, &read, 2);
	EXPECT_EQ(std::string(root, root_pos), "/");
}
} // namespace
