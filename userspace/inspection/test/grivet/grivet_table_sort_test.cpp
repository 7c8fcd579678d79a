// The budgeted table.sort orders as the interpreter's own, and what it costs
// comes out of the budget: a sort of a large table is one library call, which
// the count hook never sees.
#include "grivet/grivet_lua_state.h"

#include <lua.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Runs chunk: "ok" and its result, or "failed: " and the error.
std::string run(uint32_t instructions, const std::string &chunk)
{
	grivet_lua_context context;
	context.m_limits.m_instructions = instructions;
	context.m_limits.m_time_ms = 0;
	lua_State *ls = grivet_new_state(&context);
	if(ls == nullptr)
	{
		return "no state";
	}
	const grivet_state_owner closer(ls);
	if(luaL_loadstring(ls, chunk.c_str()) != 0 || grivet_pcall(ls, 0, 1) != 0)
	{
		return "failed: " + grivet_error_text(ls);
	}
	const char *text = lua_tostring(ls, -1);
	return "ok|" + std::string(text != nullptr ? text : luaL_typename(ls, -1));
}

const char c_joined[] = "local s = {} for i = 1, #t do s[i] = tostring(t[i]) end "
                        "return table.concat(s, ',')";

TEST(grivet_table_sort, orders_as_the_built_in_sort)
{
	const std::vector<std::string> sorts = {
	    "local t = {5, 3, 9, 1, 3, -2, 0.5} table.sort(t)",
	    "local t = {5, 3, 9, 1, 3, -2, 0.5} table.sort(t, function(a, b) return a > b end)",
	    "local t = {'pear', 'apple', 'fig', 'Apple', ''} table.sort(t)",
	    "local t = {'b', 'a'} table.sort(t, nil)",
	    "local t = {} table.sort(t)",
	    "local t = {42} table.sort(t)",
	    "local t = {3, 1, 2, n = 'x'} table.sort(t)",
	    "local t = {} for i = 1, 300 do t[i] = (i * 7919) % 301 end table.sort(t)",
	    "local t = {} for i = 1, 300 do t[i] = tostring((i * 31) % 97) end table.sort(t)",
	    "local mt = {__lt = function(a, b) return a.v < b.v end} "
	    "local t = {} for i = 1, 20 do t[i] = setmetatable({v = (i * 7) % 20}, mt) end "
	    "table.sort(t) for i = 1, #t do t[i] = t[i].v end",
	    "local t = {2, 'x', 1} table.sort(t)",
	    "local t = {2, {}, 1} table.sort(t)",
	    "local t = {3, 2, 1} table.sort(t, 'not a function')",
	    "table.sort('not a table')",
	    "local t = {3, 2, 1} table.sort(t, function(a, b) error('from the comparator') end)",
	};
	for(const std::string &sort : sorts)
	{
		SCOPED_TRACE(sort);
		const std::string chunk = sort + " " + c_joined;
		const std::string built_in = run(0, chunk);
		EXPECT_EQ(built_in.rfind("no state", 0), std::string::npos);
		EXPECT_EQ(run(100000000, chunk), built_in);
	}
}

// Sorted and stored again whatever order they came in; a NaN among them
// leaves the numbers to the comparisons, which must end all the same.
TEST(grivet_table_sort, numbers_with_a_nan_still_end)
{
	EXPECT_EQ(run(100000000, "local t = {3, 0/0, 1, 2} table.sort(t) return #t"), "ok|4");
}

// A million numbers sorted once: over twenty million steps of work in C, well
// past a budget that the script's own instructions (some six million) leave
// whole; inputs that make the built-in quicksort quadratic cost no more.
TEST(grivet_table_sort, a_large_sort_is_charged_to_the_budget)
{
	// Raised in C or in the comparator, the latter with its place in the chunk.
	const auto over_budget = [](const std::string &result)
	{
		return result.rfind("failed: ", 0) == 0 &&
		       result.find("instruction budget of 15000000 exceeded") != std::string::npos;
	};
	const std::string fill =
	    "local t = {} for i = 1, 1000000 do t[i] = (i * 7919) % 1000003 end ";
	EXPECT_EQ(run(15000000, fill + "return #t"), "ok|1000000");
	EXPECT_PRED1(over_budget, run(15000000, fill + "table.sort(t) return #t"));
	EXPECT_PRED1(
	    over_budget,
	    run(15000000, fill + "table.sort(t, function(a, b) return a < b end) return #t"));
	// A loop of small sorts adds up too.
	EXPECT_PRED1(over_budget, run(15000000, "local t = {} for i = 1, 1000 do t[i] = -i end "
	                                        "while true do table.sort(t) end"));
	EXPECT_EQ(run(15000000, "local t = {} for i = 1, 1000 do t[i] = -i end "
	                        "for i = 1, 50 do table.sort(t) end return t[1]"),
	          "ok|-1000");
}
} // namespace
