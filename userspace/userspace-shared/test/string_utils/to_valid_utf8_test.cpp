#include "string_utils/string_utils.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
const std::string c_fffd = "\xEF\xBF\xBD";

TEST(to_valid_utf8, keeps_well_formed_text_and_replaces_each_bad_byte)
{
	struct case_t
	{
		std::string in;
		std::string out;
	};
	const case_t cases[] = {
	    {"", ""},
	    {std::string("plain\0text", 10), std::string("plain\0text", 10)},
	    {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
	     "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
	    {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", "\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
	    // Stray continuation, bytes no lead may take.
	    {"a\x80z", "a" + c_fffd + "z"},
	    {"\xC0\xC1\xF5\xFF", c_fffd + c_fffd + c_fffd + c_fffd},
	    // Overlong forms of "/" and U+0800.
	    {"\xC0\xAF", c_fffd + c_fffd},
	    {"\xE0\x9F\xBF", c_fffd + c_fffd + c_fffd},
	    // A surrogate and a code point past U+10FFFF.
	    {"\xED\xA0\x80", c_fffd + c_fffd + c_fffd},
	    {"\xF4\x90\x80\x80", c_fffd + c_fffd + c_fffd + c_fffd},
	    // Truncated at the end and in the middle.
	    {"web\xE2\x82", "web" + c_fffd + c_fffd},
	    {"\xF0\x9F\x98x", c_fffd + c_fffd + c_fffd + "x"},
	};
	for(const case_t &c : cases)
	{
		EXPECT_EQ(c.out, string_utils::to_valid_utf8(c.in)) << c.in;
	}
}
} // namespace
