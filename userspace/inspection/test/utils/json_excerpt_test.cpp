#include "utils/trovi_json_excerpt.h"

#include <gtest/gtest.h>

#include <string>

using trovi_utils::masked_json_excerpt;

TEST(json_excerpt, values_are_masked_keys_kept_and_the_text_cut)
{
	const struct
	{
		std::string text;
		size_t max_len;
		std::string expected;
	} rows[] = {
	    {R"({"env":["DB_PASSWORD=hunter2","PATH=/bin"],"n":3})", 512,
	     R"({"env":["DB_PASSWORD=***","PATH=***"],"n":3} (49 bytes))"},
	    {R"({"name":"DB_PASSWORD","value":"hunter2"})", 512,
	     R"({"name":"***","value":"***"} (40 bytes))"},
	    // Names that do not look like a variable's, or too long to be one, go too.
	    {R"(["http://u:pw@h/?a=b","=x","1a=b"])", 512, R"(["***","***","***"] (34 bytes))"},
	    {"[\"" + std::string(200, 'A') + "=v\"]", 512, R"(["***"] (206 bytes))"},
	    // Escaped quotes, keys with blanks before the colon, a string left open.
	    {R"({"k\"q" : "v\"w", "open": "sec)", 512,
	     R"({"k\"q" : "***", "open": "***" (30 bytes))"},
	    {R"({"key":"secret"})" + std::string(100, ' '), 12, R"({"key":"***"... (116 bytes))"},
	    {"not json", 512, "not json (8 bytes)"},
	    // Bytes outside strings and in keys are the peer's: escaped, C1 controls too.
	    {"<html>\x1b[2J\r\nerror\x07 \xc2\x9b"
	     "31m",
	     512, "<html>\\x1b[2J\\r\\nerror\\x07 \\u009b31m (24 bytes)"},
	    {"{\"k\x1b\xc2\x85\":1}", 512, "{\"k\\x1b\\u0085\":1} (10 bytes)"},
	    {"", 512, " (0 bytes)"},
	};
	for(const auto &r : rows)
	{
		EXPECT_EQ(masked_json_excerpt(r.text, r.max_len), r.expected) << r.text;
	}
	// A huge key is cut too.
	const std::string huge = "{\"" + std::string(1 << 20, 'k') + "\":1}";
	EXPECT_EQ(masked_json_excerpt(huge, 16), "{\"kkkkkkkkkkkkkk... (1048582 bytes)");
}
