#include "containers/json_value_cutter.h"

#include <gtest/gtest.h>

#include <string>

using libtrovi::container_engine::json_value_cutter;

namespace
{
// The kept text and the count, whether the text arrives whole or one byte at
// a time: a value may be cut anywhere between two pieces.
TEST(json_value_cutter, string_values_past_the_bound_become_null)
{
	const struct
	{
		std::string in, out;
		size_t dropped;
	} cases[] = {
	    {R"({"a":"12345","b":"1234"})", R"({"a":null,"b":"1234"})", 1},
	    // Keys are kept whole, also after a nested object.
	    {R"({"123456":"x","o":{"p":1},"abcdef":"y"})",
	     R"({"123456":"x","o":{"p":1},"abcdef":"y"})", 0},
	    {R"(["123456","ab",{"k":"123456"},["1234567"]])", R"([null,"ab",{"k":null},[null]])",
	     3},
	    // Escapes count as they travel and do not end the string.
	    {R"({"a":"x\"y"})", R"({"a":"x\"y"})", 0},
	    {R"({"a":"\"\"\"","b":1})", R"({"a":null,"b":1})", 1},
	    {R"({"a":"\\","b":"12345"})", R"({"a":"\\","b":null})", 1},
	    // Not a document: passed on, for the parser to refuse.
	    {R"(]]}"ab")", R"(]]}"ab")", 0},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.in);
		json_value_cutter whole(4);
		std::string out = "<";
		whole.append(c.in.data(), c.in.size(), out);
		EXPECT_EQ(out, "<" + c.out);
		EXPECT_EQ(whole.dropped(), c.dropped);

		json_value_cutter bytes(4);
		std::string piecewise;
		for(const char ch : c.in)
		{
			bytes.append(&ch, 1, piecewise);
		}
		EXPECT_EQ(piecewise, c.out);
		EXPECT_EQ(bytes.dropped(), c.dropped);
	}
}
} // namespace
