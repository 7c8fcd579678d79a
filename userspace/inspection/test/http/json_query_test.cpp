#include "http/json_query.h"

#include <gtest/gtest.h>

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
