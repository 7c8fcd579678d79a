/*
 * Checks the small string helpers with tables of inputs and expected results: trimming, replacing,
 * prefix and suffix tests, splitting, wildcard matching, escaping of text for a log line, and hex
 * decoding. The tests are independent, and the tables lean towards empty inputs and inputs that
 * end too early.
 */
#include "utils/trovi_strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
TEST(strings, trims_white_space_at_either_end)
{
	const struct
	{
		std::string text, left, right, both;
	} cases[] = {
	    {"", "", "", ""},
	    {" \t\n", "", "", ""},
	    {"  a b \r\n", "a b \r\n", "  a b", "a b"},
	    {"x", "x", "x", "x"},
	};
	for(const auto &c : cases)
	{
		// Each trim changes its argument, so each gets its own copy.
		std::string l = c.text, r = c.text, b = c.text;
		// Comparing addresses shows that the argument itself is returned, not a copy.
		EXPECT_EQ(&ltrim(l), &l);
		EXPECT_EQ(l, c.left);
		EXPECT_EQ(rtrim(r), c.right);
		EXPECT_EQ(trim(b), c.both);
	}
}

TEST(strings, replacement_never_rescans_inserted_text)
{
	const struct
	{
		std::string text, search, replacement, result;
	} cases[] = {
	    {"aaa", "a", "aa", "aaaaaa"}, {"a'b'c", "'", "\\'", "a\\'b\\'c"},
	    {"abc", "", "x", "abc"},      {"abab", "ab", "", ""},
	    {"xyz", "q", "r", "xyz"},
	};
	// "aaa" with "a" replaced by "aa" gives six letters, since the search goes on behind the
	// inserted text. An empty search string changes nothing.
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.text);
		EXPECT_EQ(replace(c.text, c.search, c.replacement), c.result);
		std::string in_place = c.text;
		EXPECT_EQ(replace_in_place(in_place, c.search, c.replacement), c.result);
		EXPECT_EQ(in_place, c.result);
	}
}

TEST(strings, prefix_and_suffix_tests)
{
	EXPECT_TRUE(trovi_utils::startswith("abc", "ab"));
	// An empty prefix counts as no match.
	EXPECT_FALSE(trovi_utils::startswith("abc", ""));
	EXPECT_FALSE(trovi_utils::startswith("ab", "abc"));
	EXPECT_FALSE(trovi_utils::startswith("abc", "b"));
	EXPECT_TRUE(trovi_utils::endswith(std::string("abc"), std::string("bc")));
	EXPECT_FALSE(trovi_utils::endswith(std::string("bc"), std::string("abc")));
	EXPECT_TRUE(trovi_utils::endswith("abc", "bc", 3, 2));
	EXPECT_FALSE(trovi_utils::endswith("abc", "ab", 3, 2));
	EXPECT_FALSE(trovi_utils::endswith("ab", "xab", 2, 3));
	// Buffers are compared as bytes, NULs included.
	EXPECT_TRUE(trovi_utils::endswith("a\0b", "\0b", 3, 2));
}

// Only the empty token after a final separator is dropped: "a," gives one token, ",a" gives two,
// and "," gives one empty token.
TEST(strings, split_keeps_inner_empty_tokens_only)
{
	const struct
	{
		std::string text;
		std::vector<std::string> tokens;
	} cases[] = {
	    {"", {}},      {"a", {"a"}},      {"a,b", {"a", "b"}},
	    {"a,", {"a"}}, {",a", {"", "a"}}, {"a,,b", {"a", "", "b"}},
	    {",", {""}},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.text);
		EXPECT_EQ(trovi_split(c.text, ','), c.tokens);
	}
}

TEST(strings, glob_match_uses_shell_wildcards)
{
	EXPECT_TRUE(trovi_utils::glob_match("/var/lib/*", "/var/lib/docker"));
	EXPECT_TRUE(trovi_utils::glob_match("/data?", "/data1"));
	EXPECT_FALSE(trovi_utils::glob_match("/data?", "/data12"));
	EXPECT_TRUE(trovi_utils::glob_match("[ab]x", "bx"));
	EXPECT_FALSE(trovi_utils::glob_match("*.log", "x.txt"));
}

TEST(strings, peer_text_is_escaped_and_cut_for_a_log_line)
{
	const struct
	{
		std::string text;
		// Counts bytes of the input, not of the escaped output: a limit of 1 on three escape bytes
		// shows the four characters "\x1b" and then the original size.
		size_t max_bytes;
		std::string shown;
	} cases[] = {
	    {"plain text", std::string::npos, "plain text"},
	    {"\r\n\t", std::string::npos, "\\r\\n\\t"},
	    {std::string("\x1b]0;t\x07\0\x7f", 8), std::string::npos, "\\x1b]0;t\\x07\\x00\\x7f"},
	    {"caf\xc3\xa9 \\x", std::string::npos, "caf\xc3\xa9 \\x"},
	    // C1 controls, as UTF-8 or as lone bytes, and bytes of no well-formed sequence.
	    {"a\xc2\x9b"
	     "31m\xc2\x80\xc2\x9f\xc2\xa0",
	     std::string::npos, "a\\u009b31m\\u0080\\u009f\xc2\xa0"},
	    {"\x9b\x85\xc2 \xe2\x82\xac\xe2\x82 \xf0\x9f\x98\x80\xed\xa0\x80\xc0\xaf",
	     std::string::npos,
	     "\\x9b\\x85\\xc2 \xe2\x82\xac\\xe2\\x82 \xf0\x9f\x98\x80\\xed\\xa0\\x80\\xc0\\xaf"},
	    // A sequence the cut splits is escaped, not half shown.
	    {"ab\xe2\x82\xac", 4, "ab\\xe2\\x82... (5 bytes)"},
	    {"abcdef", 6, "abcdef"},
	    {"abcdef", 3, "abc... (6 bytes)"},
	    {"\x1b\x1b\x1b", 1, "\\x1b... (3 bytes)"},
	    {"", 0, ""},
	};
	for(const auto &c : cases)
	{
		EXPECT_EQ(c.shown, trovi_utils::escape_control(c.text, c.max_bytes)) << c.shown;
	}
}

TEST(strings, unhex_checks_everything_before_writing)
{
	const struct
	{
		std::string hex;
		bool ok;
		std::vector<char> bytes;
	} cases[] = {
	    {"", true, {}},
	    {"4a6F", true, {0x4A, 0x6F}},
	    {"4a6", false, {}},
	    {"4g", false, {}},
	    {"00ff", true, {0x00, static_cast<char>(0xFF)}},
	    {"4a6x", false, {}},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.hex);
		// Starts empty, and a rejected input must leave it so. In "4a6x" the first pair is valid,
		// yet its byte must not be stored.
		std::vector<char> bytes;
		EXPECT_EQ(trovi_utils::unhex(std::vector<char>(c.hex.begin(), c.hex.end()), bytes),
		          c.ok);
		EXPECT_EQ(bytes, c.bytes);
	}
}
} // namespace
