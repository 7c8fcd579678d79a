#include "trovi_exception.h"
#include "uri/uri.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace
{
std::string failure_of(const std::string &text, bool query)
{
	try
	{
		uri::decode(text, query);
	}
	catch(const trovi_exception &e)
	{
		return e.what();
	}
	return "(accepted)";
}

TEST(uri_codec, decode_turns_percent_sequences_into_bytes)
{
	const struct
	{
		std::string text;
		bool query;
		std::string decoded;
	} cases[] = {
	    {"a%20b", false, "a b"},      {"a+b", true, "a+b"},
	    {"?a+b", true, "?a b"},       {"?a+b", false, "?a+b"},
	    {"x?a+b+c", true, "x?a b c"}, {"%41%6a%6A", false, "Ajj"},
	    {"%E9", false, "\xE9"},       {"", true, ""},
	    {"%2B?%2B+", true, "+?+ "},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.text);
		EXPECT_EQ(uri::decode(c.text, c.query), c.decoded);
	}
}

TEST(uri_codec, malformed_percent_sequences)
{
	const struct
	{
		std::string text;
		std::string error;
	} cases[] = {
	    {"ab%", "URI encoding: no hex digit following percent sign in ab%"},
	    {"%4", "URI encoding: two hex digits must follow percent sign in %4"},
	    {"%zz", "URI encoding: not a hex digit found in %zz"},
	    {"%4z", "URI encoding: not a hex digit"},
	    {"ok%20then%g0", "URI encoding: not a hex digit found in ok%20then%g0"},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.text);
		EXPECT_EQ(failure_of(c.text, true), c.error);
	}
}

TEST(uri_codec, encode_keeps_only_letters_and_digits)
{
	EXPECT_EQ(uri::encode("a-b.c_d~e", ""), "a%2Db%2Ec%5Fd%7Ee");
	EXPECT_EQ(uri::encode(" ", ""), "%20");
	EXPECT_EQ(uri::encode("\xE9", ""), "%E9");
	EXPECT_EQ(uri::encode("user@host:pw/x", ""), "user%40host%3Apw%2Fx");
	EXPECT_EQ(uri::encode("Az09", "A"), "Az09");
	for(int b = 0; b < 256; ++b)
	{
		const std::string one(1, static_cast<char>(b));
		SCOPED_TRACE(b);
		const std::string encoded = uri::encode(one, "");
		EXPECT_EQ(encoded.size() == 1, isalnum(b) != 0 && b < 128);
		EXPECT_EQ(uri::decode(encoded, false), one);
	}
}

TEST(uri_codec, the_two_sets_hold_every_other_printable_character)
{
	const std::set<char> special(uri::SPECIAL_CHARS.begin(), uri::SPECIAL_CHARS.end());
	const std::set<char> ambiguous(uri::AMBIGUOUS_CHARS.begin(), uri::AMBIGUOUS_CHARS.end());
	EXPECT_EQ(special.size(), uri::SPECIAL_CHARS.size());
	EXPECT_EQ(ambiguous.size(), 15u);
	for(int c = ' '; c <= '~'; ++c)
	{
		SCOPED_TRACE(c);
		const bool listed = special.count(c) + ambiguous.count(c) == 1;
		EXPECT_EQ(listed, isalnum(c) == 0);
	}
}

TEST(uri_path, set_path_checks_the_whole_uri)
{
	uri u("https://u:p@h.local:8443/old?x=1");
	u.set_path("/new/path");
	EXPECT_EQ(u.get_path(), "/new/path");
	EXPECT_EQ(u.to_string(true), "https://u:p@h.local:8443/new/path?x=1");
	for(const std::string bad : {"/a b", "no-slash", "/x#y z"})
	{
		SCOPED_TRACE(bad);
		try
		{
			u.set_path(bad);
			ADD_FAILURE() << "accepted";
		}
		catch(const trovi_exception &e)
		{
			EXPECT_EQ(std::string(e.what()), "Invalid URI Path: [" + bad + "]");
		}
		EXPECT_EQ(u.get_path(), "/new/path");
	}
	uri file("file:///etc/x");
	file.set_path("/etc/y");
	EXPECT_EQ(file.get_path(), "/etc/y");
	EXPECT_EQ(file.to_string(true), "file:///etc/y");
}
} // namespace
