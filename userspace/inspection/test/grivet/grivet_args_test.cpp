/*
 * Loads small Lua scripts that declare arguments and checks how the declarations are read and how
 * values reach the script's on_set_arg callback. Values come either as name and value pairs or as
 * one line of text that is split into words and matched by position. The scripts append what they
 * receive to the global "got", which the fixture reads back from the Lua state. The remaining
 * tests pin the splitting and joining of words, the aggregation numbers and the cutting of file
 * names.
 */
#include "grivet/grivet_args.h"
#include "grivet_fixture.h"

#include <lua.hpp>

using namespace grivet_test;

namespace
{
// One required and one optional argument, so one or two values are accepted. The callback must
// return true, as other results make set_args() throw.
const char *const c_two_args = "args = {{name = 'a', argtype = 'int', description = 'first'},\n"
                               "        {name = 'b', optional = true}}\n"
                               "got = ''\n"
                               "function on_set_arg(n, v) got = got .. n .. '=' .. v .. '|' "
                               "return true end\n";

class grivet_arguments : public ::testing::Test
{
protected:
	// Each call overwrites x.lua and loads it afresh under the name "x". Errors in the script's
	// declarations leave through the constructor, which the tests of bad declarations depend on.
	std::unique_ptr<trovi_grivet> load(const std::string &text)
	{
		m_dir.write("x.lua", text);
		return std::make_unique<trovi_grivet>(&m_inspector, "x", true);
	}
	// The text is copied before the pop, because Lua may free the string once it is off the stack.
	// The script must have set "got" to a string, since lua_tostring() gives null for nil.
	static std::string got(trovi_grivet *g)
	{
		lua_getglobal(g->get_lua_state(), "got");
		std::string res = lua_tostring(g->get_lua_state(), -1);
		lua_pop(g->get_lua_state(), 1);
		return res;
	}

	script_dir m_dir;
	trovi m_inspector;
};

TEST_F(grivet_arguments, declarations_are_read_in_order)
{
	std::unique_ptr<trovi_grivet> g = load(c_two_args);
	// Stops the test on a wrong count, as the lines below index both entries.
	ASSERT_EQ(g->get_desc().m_args.size(), 2u);
	EXPECT_EQ(g->get_desc().m_args[0].m_name, "a");
	EXPECT_EQ(g->get_desc().m_args[0].m_type, "int");
	EXPECT_EQ(g->get_desc().m_args[0].m_description, "first");
	EXPECT_FALSE(g->get_desc().m_args[0].m_optional);
	EXPECT_TRUE(g->get_desc().m_args[1].m_optional);
	EXPECT_EQ(g->get_n_args(), 2u);
	EXPECT_EQ(g->get_n_required_args(), 1u);
	EXPECT_EQ(g->get_n_optional_args(), 1u);
}

TEST_F(grivet_arguments, bad_declarations_fail_the_load)
{
	EXPECT_EQ(trovi_thrown_by([&] { load("args = {{name = {}}}"); }), "name is not a string");
	// An entry without a name is reported by its key, here index 1.
	EXPECT_EQ(trovi_thrown_by([&] { load("args = {true}"); }), "1 is not a string");
	// A string entry with a text key is no argument: it is echoed to standard output and becomes
	// the description, so the output is captured around the load.
	testing::internal::CaptureStdout();
	std::unique_ptr<trovi_grivet> g = load("args = {about = 'text'}");
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "about = text\n");
	EXPECT_EQ(g->get_desc().m_description, "text");
}

TEST_F(grivet_arguments, pair_counts_and_callbacks)
{
	struct row
	{
		std::vector<std::pair<std::string, std::string>> pairs;
		std::string expected;
	};
	// Only the count is checked, between 1 required and 1 + 1 = 2 in total. The names are not
	// compared with the declarations, so "z" is accepted in place of "a".
	for(const row &r : std::vector<row>{
	        {{}, "wrong number of parameters for grivet x, 1 required, 0 given"},
	        {{{"a", "1"}, {"b", "2"}, {"c", "3"}},
	         "too many parameters for grivet x, 1 required, 1 optional, 3 given"},
	        {{{"a", "1"}}, "nothing thrown"},
	        {{{"z", "1"}, {"b", "2"}}, "nothing thrown"},
	    })
	{
		// A new script for each row keeps "got" and the state of an earlier call out of the next
		// one.
		std::unique_ptr<trovi_grivet> g = load(c_two_args);
		EXPECT_EQ(trovi_thrown_by([&] { g->set_args(r.pairs); }), r.expected);
	}
	std::unique_ptr<trovi_grivet> g = load(c_two_args);
	g->set_args({{"z", "1"}, {"b", "2"}});
	EXPECT_EQ(got(g.get()), "z=1|b=2|");
}

TEST_F(grivet_arguments, callback_failures)
{
	struct row
	{
		std::string text;
		std::string expected;
	};
	const std::string one = "args = {{name = 'a'}}\n";
	// The callback has to return a boolean: 1 is a wrong return value, while false is a failure
	// reported by the script. Level 0 in error('no', 0) keeps Lua from putting the source position
	// before the message, so the text can be compared exactly.
	for(const row &r : std::vector<row>{
	        {one, "grivet x misses a set_arg() function."},
	        {one + "function on_set_arg() return 1 end",
	         "x grivet error: wrong set_arg() return value."},
	        {one + "function on_set_arg() return false end", "set_arg() for grivet x failed."},
	        {one + "function on_set_arg() error('no', 0) end", "x grivet error: no"},
	    })
	{
		std::unique_ptr<trovi_grivet> g = load(r.text);
		EXPECT_EQ(trovi_thrown_by(
		              [&] {
			              g->set_args({{"a", "1"}});
		              }),
		          r.expected)
		    << r.text;
	}
	// No arguments: the callback is never looked up.
	std::unique_ptr<trovi_grivet> none = load("args = {}");
	// The vector type is spelled out to select the overload for pairs and not the one for text.
	EXPECT_EQ(trovi_thrown_by(
	              [&] { none->set_args(std::vector<std::pair<std::string, std::string>>{}); }),
	          "nothing thrown");
}

TEST_F(grivet_arguments, text_splitting)
{
	struct row
	{
		std::string text;
		bool ok;
		std::vector<std::string> words;
	};
	// Each space ends a word, so two in a row yield an empty word between them. Single quotes and
	// backquotes both group. With an unclosed quote the call returns false and keeps only the
	// words finished before it.
	for(const row &r : std::vector<row>{
	        {"a 'b c' d", true, {"a", "b c", "d"}},
	        {"a  b", true, {"a", "", "b"}},
	        {"`x y` z", true, {"x y", "z"}},
	        {"one", true, {"one"}},
	        {"a 'b", false, {"a"}},
	    })
	{
		std::vector<std::string> words;
		EXPECT_EQ(split_grivet_args(r.text, &words), r.ok) << r.text;
		EXPECT_EQ(words, r.words) << r.text;
	}
	// Only the word with a space is quoted. The empty word is written as nothing between two
	// separators, which splitting reads back as an empty word, so the round trip holds.
	EXPECT_EQ(join_grivet_args({"a", "b c", "", "d"}), "a 'b c'  d");
	std::vector<std::string> back;
	EXPECT_TRUE(split_grivet_args(join_grivet_args({"a", "b c", "", "d"}), &back));
	EXPECT_EQ(back, (std::vector<std::string>{"a", "b c", "", "d"}));
}

TEST_F(grivet_arguments, text_form_counts_and_pairs_by_position)
{
	std::unique_ptr<trovi_grivet> g = load(c_two_args);
	// Spaces at both ends have to be trimmed before the split, or they would count as empty words
	// and exceed the two values allowed.
	g->set_args(std::string("  one 'two words'  "));
	EXPECT_EQ(got(g.get()), "a=one|b=two words|");
	for(const auto &c : std::vector<std::pair<std::string, std::string>>{
	        {"", "wrong number of parameters for grivet x, 1 required, 0 given"},
	        {"a b c", "too many parameters for grivet x, 1 required, 1 optional, 3 given"},
	        {"a 'b", "corrupted parameters for grivet x"}})
	{
		std::unique_ptr<trovi_grivet> h = load(c_two_args);
		EXPECT_EQ(trovi_thrown_by([&] { h->set_args(c.first); }), c.second) << c.first;
	}
}

TEST(grivet_aggregation, names_are_exact)
{
	// Compared with plain numbers, so renumbering the aggregations fails here even when the names
	// stay.
	EXPECT_EQ(trovi_grivet::string_to_aggregation("SUM"), 1);
	EXPECT_EQ(trovi_grivet::string_to_aggregation("AVG"), 2);
	EXPECT_EQ(trovi_grivet::string_to_aggregation("TIME_AVG"), 3);
	EXPECT_EQ(trovi_grivet::string_to_aggregation("MIN"), 4);
	EXPECT_EQ(trovi_grivet::string_to_aggregation("MAX"), 5);
	EXPECT_EQ(trovi_thrown_by([] { trovi_grivet::string_to_aggregation("sum"); }),
	          "unknown view column aggregation sum");
}

TEST(grivet_filename, splits_at_the_last_dot)
{
	const filename a("x.lua.bak");
	EXPECT_TRUE(a.m_valid);
	EXPECT_EQ(a.m_name, "x.lua");
	EXPECT_EQ(a.m_ext, "bak");
	// Without a dot the name stays empty; it is not set to the whole input.
	const filename b("plain");
	EXPECT_FALSE(b.m_valid);
	EXPECT_EQ(b.m_name, "");
}
} // namespace
