#include "http/json_query.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <stdexcept>
#include <string>
#include <vector>

TEST(json_query, programs_render_their_first_output)
{
	struct row
	{
		const char *json;
		const char *filter;
		const char *rendered;
	};
	const std::vector<row> rows = {
	    {R"({"a": 1, "b": [1, 2]})", ".", R"({"a":1,"b":[1,2]})"},
	    {R"([{"x":1},{"x":2},{"x":3}])", ".[]", R"({"x":1})"},
	    {R"({"a": null})", ".a", "null"},
	    {R"({"a": false})", ".a", "false"},
	    {R"({"items":[{"n":"p"}]})", "{name: .items[0].n}", R"({"name":"p"})"},
	    {"{\"a\": 2}\r", ".a", "2"}, // a trailing CR is white space
	};
	json_query query;
	for(const auto &r : rows)
	{
		ASSERT_TRUE(query.process(r.json, r.filter))
		    << r.filter << ": " << query.get_error();
		EXPECT_EQ(query.get_error(), "");
		EXPECT_EQ(query.result(0), r.rendered) << r.filter;
		// A second call returns the cached rendering.
		EXPECT_EQ(query.result(0), r.rendered) << r.filter;
	}
}

TEST(json_query, failures_leave_an_error_and_no_result)
{
	struct row
	{
		const char *json;
		const char *filter;
		const char *error;
	};
	const std::vector<row> rows = {
	    {"{}", "empty", "json_query filtering result invalid."},
	    {R"({"a":"x"})", ".a + 1", "json_query filtering result invalid."},
	    {"not json", ".", "JSON parse error."},
	    {"", ".", "JSON parse error."},
	    // The program is compiled before the input is parsed.
	    {"not json", ".[", "Filter parsing failed."},
	    {"{}", "}{", "Filter parsing failed."},
	};
	json_query query;
	for(const auto &r : rows)
	{
		ASSERT_TRUE(query.process(R"({"ok":1})", "."));
		EXPECT_EQ(query.result(0), R"({"ok":1})");
		EXPECT_FALSE(query.process(r.json, r.filter)) << r.filter;
		EXPECT_EQ(query.get_error(), r.error) << r.filter;
		// Not the earlier rendering.
		EXPECT_EQ(query.result(0), "") << r.filter;
	}
}

TEST(json_query, compile_errors_are_collected_not_printed)
{
	json_query query;
	testing::internal::CaptureStderr();
	EXPECT_FALSE(query.process("{}", ".[ | foo"));
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	EXPECT_NE(query.get_jq_messages().find("error"), std::string::npos)
	    << query.get_jq_messages();
	// A program that failed is compiled (and refused) again, not kept.
	EXPECT_FALSE(query.process("{}", ".[ | foo"));
	EXPECT_EQ(query.get_error(), "Filter parsing failed.");
	EXPECT_NE(query.get_jq_messages(), "");
	// The next program starts with no messages.
	EXPECT_TRUE(query.process("{}", "."));
	EXPECT_EQ(query.get_jq_messages(), "");
}

TEST(json_query, kept_program_runs_on_each_new_input)
{
	json_query query;
	for(int i = 0; i < 5; i++)
	{
		const std::string input = "{\"n\":" + std::to_string(i) + "}";
		ASSERT_TRUE(query.process(input, ".n * 2"));
		EXPECT_EQ(query.result(0), std::to_string(i * 2));
	}
	ASSERT_TRUE(query.process("{\"n\":3}", ".n + 1"));
	EXPECT_EQ(query.result(0), "4");
}

TEST(json_query, constructor_runs_its_arguments_once)
{
	json_query query(R"({"v":[7,8]})", ".v[1]");
	EXPECT_EQ(query.get_error(), "");
	EXPECT_EQ(query.result(0), "8");
	json_query failing("{", ".");
	EXPECT_EQ(failing.get_error(), "JSON parse error.");
	// By default it runs the empty program over no input, which is no JSON.
	json_query empty;
	EXPECT_EQ(empty.get_error(), "JSON parse error.");
	ASSERT_TRUE(empty.process("[3]", ""));
	EXPECT_EQ(empty.result(0), "[3]");
}

TEST(json_query, released_state_throws)
{
	json_query query;
	query.cleanup();
	for(int i = 0; i < 2; i++)
	{
		try
		{
			query.process("{}", ".");
			FAIL() << "no exception";
		}
		catch(const std::runtime_error &e)
		{
			EXPECT_STREQ(e.what(), "json_query handle is null.");
		}
	}
	EXPECT_THROW(query.cleanup(), std::runtime_error);
}

namespace
{
// What the socket handlers got before values were built straight from libjq's output.
bool read_text(const std::string &text, Json::Value &value)
{
	try
	{
		return Json::Reader().parse(text, value, true);
	}
	catch(const std::exception &)
	{
		return false;
	}
}

std::string nested(int arrays)
{
	return "reduce range(0; " + std::to_string(arrays) + ") as $i (0; [.])";
}
} // namespace

TEST(json_query, values_are_what_jsoncpp_reads_from_the_rendering)
{
	struct row
	{
		std::string json;
		std::string filter;
	};
	const std::vector<row> rows = {
	    {R"({"n":[0,1,-3,2147483647,2147483648,-2147483648,-2147483649,4294967296,
	      999999999999999,1000000000000000,10000000000000000,123456789012345678,
	      18446744073709551615,18446744073709551616,-9223372036854775808,1e300,-0.0,0.1,
	      2.5,1e-7,-1.5e-300]})",
	     "."},
	    {R"({"s":"tab\tnl\nq\"b\\ \u00e9\u4e2d\ud83d\ude00 nul\u0000 \u001f\u007f end"})", "."},
	    {"{}", "."},
	    {"[]", "."},
	    {"null", "."},
	    {"true", "."},
	    {R"("text")", "."},
	    {"42", "."},
	    {"{}", "[nan, infinite, -infinite, 1/3, 7/2]"},
	    {R"({"a":{"b":[{"c":null},[],{}]},"":"empty key","k\u0000":1})", "."},
	    {"{}", nested(256)},
	    {"{}", nested(257)},
	    {"{}", "reduce range(0; 256) as $i ([]; [.])"},
	};
	json_query query;
	for(const auto &r : rows)
	{
		SCOPED_TRACE(r.json + " | " + r.filter);
		ASSERT_TRUE(query.process(r.json, r.filter)) << query.get_error();
		Json::Value direct;
		const bool built = query.result_value(direct);
		ASSERT_TRUE(query.process(r.json, r.filter));
		Json::Value read;
		const bool parsed = read_text(query.result(0), read);
		EXPECT_EQ(parsed, built);
		if(built && parsed)
		{
			// Equality of JsonCpp values includes their types (int, uint, real).
			EXPECT_EQ(read, direct);
			EXPECT_EQ(Json::FastWriter().write(read), Json::FastWriter().write(direct));
		}
	}
}

TEST(json_query, a_refused_value_leaves_the_rendering)
{
	json_query query;
	ASSERT_TRUE(query.process("{}", nested(257)));
	Json::Value value("untouched");
	EXPECT_FALSE(query.result_value(value));
	EXPECT_EQ(value, Json::Value("untouched"));
	EXPECT_EQ(query.result(0).substr(0, 3), "[[[");
	// Once taken, the output is gone.
	ASSERT_TRUE(query.process(R"({"a":1})", ".a"));
	ASSERT_TRUE(query.result_value(value));
	EXPECT_EQ(value, Json::Value(1));
	EXPECT_FALSE(query.result_value(value));
	EXPECT_EQ(query.result(0), "");
}

TEST(json_query, a_value_built_over_an_earlier_one_is_the_value_built_anew)
{
	// Each document over the one before: members gone, members of other types,
	// arrays longer and shorter, a value too deep between two usable ones.
	const char *const texts[] = {
	    R"({"items":[{"a":1,"b":{"c":[1,2,3]},"d":"x"},{"e":null}],"k":"v"})",
	    R"({"items":[{"a":"1","b":{"c":[4]},"f":2.5}],"k":{"v":[]}})",
	    R"({"items":[],"k":[{"a":1},{"b":2}],"l":-1})",
	    R"({"items":[{"a":{"deep":[[[[1]]]]}}],"k":[{"b":2},{"a":1},3]})",
	    R"([1,{"a":1}])",
	    R"({"items":[{"a":1,"b":{"c":[1,2,3]},"d":"x"}]})",
	    // More members than are sorted on the stack, then some of them again.
	    R"({"m":{"t":1,"s":2,"r":3,"q":4,"p":5,"o":6,"n":7,"m":8,"l":9,"k":10,"j":11,
	      "i":12,"h":13,"g":14,"f":15,"e":16,"d":17,"c":18,"b":19,"a":20,"ab":21,"":22}})",
	    R"({"m":{"s":"2","q":4,"aa":0,"n":7,"k":10,"h":13,"e":16,"b":19,"":[]}})",
	};
	json_query query;
	Json::Value reused;
	for(const char *text : texts)
	{
		SCOPED_TRACE(text);
		ASSERT_TRUE(query.process(text, "."));
		ASSERT_TRUE(query.result_into(reused));
		ASSERT_TRUE(query.process(text, "."));
		Json::Value fresh;
		ASSERT_TRUE(query.result_value(fresh));
		EXPECT_EQ(reused, fresh);
		EXPECT_EQ(Json::FastWriter().write(reused), Json::FastWriter().write(fresh));
	}
	// Refused, the value is null and the output stays for its rendering.
	ASSERT_TRUE(query.process("{}", nested(257)));
	EXPECT_FALSE(query.result_into(reused));
	EXPECT_TRUE(reused.isNull());
	EXPECT_EQ(query.result(0).substr(0, 3), "[[[");
}

TEST(json_query, queries_of_one_program_do_not_share_inputs_or_outputs)
{
	const std::string program = "{n: .n, twice: (.n * 2)}";
	json_query first;
	json_query second;
	ASSERT_TRUE(first.process(R"({"n":1})", program));
	ASSERT_TRUE(second.process(R"({"n":2})", program));
	EXPECT_EQ(first.result(0), R"({"n":1,"twice":2})");
	EXPECT_EQ(second.result(0), R"({"n":2,"twice":4})");
	first.cleanup();
	ASSERT_TRUE(second.process(R"({"n":3})", program));
	EXPECT_EQ(second.result(0), R"({"n":3,"twice":6})");
	json_query third;
	ASSERT_TRUE(third.process(R"({"n":4})", program));
	EXPECT_EQ(third.get_jq_messages(), "");
	EXPECT_EQ(third.result(0), R"({"n":4,"twice":8})");
}
