// The budgeted pattern functions answer as the interpreter's own: each case
// runs in a state without a budget (the built-in functions) and in one with
// a budget (the counted ones), and both must give the same results and the
// same errors.
#include "grivet/grivet_lua_state.h"

#include <lua.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Runs chunk: "ok" and its results joined by "|", or "failed: " and the error.
std::string run(uint32_t instructions, const std::string &chunk)
{
	grivet_lua_context context;
	context.m_limits.m_instructions = instructions;
	lua_State *ls = grivet_new_state(&context);
	if(ls == nullptr)
	{
		return "no state";
	}
	const grivet_state_owner closer(ls);
	if(luaL_loadstring(ls, chunk.c_str()) != 0 || grivet_pcall(ls, 0, LUA_MULTRET) != 0)
	{
		return "failed: " + grivet_error_text(ls);
	}
	std::string res = "ok";
	for(int i = 1; i <= lua_gettop(ls); i++)
	{
		size_t len = 0;
		const char *text = lua_tolstring(ls, i, &len);
		res += "|" + (text != nullptr ? std::string(text, len)
		                              : std::string(luaL_typename(ls, i)));
	}
	return res;
}

TEST(grivet_patterns, counted_functions_answer_as_the_built_in_ones)
{
	const std::vector<std::string> calls = {
	    "return ('hello world'):find('o')",
	    "return ('hello world'):find('o', 6)",
	    "return ('hello world'):find('o', -3)",
	    "return ('hello world'):find('o', 100)",
	    "return ('hello world'):find('', 100)",
	    "return ('hello world'):find('', -100)",
	    "return ('a.b'):find('.', 1, true)",
	    "return ('a.b'):find('%.')",
	    "return ('hello'):find('l+')",
	    "return ('hello'):find('^h(.)(l*)')",
	    "return ('hello'):find('^e')",
	    "return ('key = value'):match('^(%w+)%s*=%s*(%w+)$')",
	    "return ('  trim me  '):match('^%s*(.-)%s*$')",
	    "return ('x(a(b)c)y'):match('%b()')",
	    "return ('THE (quick) fox'):find('%f[%a]%a+%f[%A]')",
	    "return ('abcabc'):match('(a)(b)(c)%1%2%3')",
	    "return ('hello'):match('()ll()')",
	    "return ('[x]'):match('[%[]')",
	    "return ('a-z'):match('[a%-z]+')",
	    "return ('09af'):match('[^%x]')",
	    "return ('A1 b2'):match('[%u%d]+')",
	    "return ('abc'):match('.-$')",
	    "return ('abc'):match('a?b?c?d?')",
	    "return ('x$y'):match('x$y')",
	    "return ('\\0a\\0'):find('%z')",
	    "return ('hello world from lua'):gsub('(%w+)', '<%1>')",
	    "return ('hello world'):gsub('o', '0', 1)",
	    "return ('abc'):gsub('', '-')",
	    "return ('abc'):gsub('^', '>')",
	    "return ('abc'):gsub('%w', '%0%0')",
	    "return ('abc'):gsub('b', '%%')",
	    "return ('abc'):gsub('b', 'x%')",
	    "return ('abc'):gsub('%w', {a = 1, b = true})",
	    "return ('abc'):gsub('%w', function(c) if c == 'b' then return false end return "
	    "c:upper() end)",
	    "return ('x = 1, y = 2'):gsub('(%w+) = (%w+)', '%2 = %1')",
	    "local t = {} for k, v in ('a=1, b=2'):gmatch('(%w+)=(%w+)') do t[#t + 1] = k .. v "
	    "end return table.concat(t, ',')",
	    "local t = {} for w in ('one two  three'):gmatch('%a*') do t[#t + 1] = '[' .. w .. "
	    "']' end return table.concat(t)",
	    "local t = {} for p in ('abc'):gmatch('()') do t[#t + 1] = p end return "
	    "table.concat(t, ',')",
	    "local t = {} for w in ('^a^b'):gmatch('^%a') do t[#t + 1] = w end return "
	    "table.concat(t, ',')",
	    "return string.find(12345, 34)",
	    "return ('abc'):find('[a')",
	    "return ('abc'):find('%')",
	    "return ('abc'):find('(a')",
	    "return ('abc'):find('a)')",
	    "return ('abc'):find('%1')",
	    "return ('abc'):find('%b')",
	    "return ('abc'):find('%fa')",
	    "return ('abc'):gsub('a', '%2')",
	    "return ('abc'):gsub('a', {a = {}})",
	    "return ('abc'):gsub('a')",
	    "return ('aaa'):find(string.rep('a?', 20) .. string.rep('a', 3))",
	    "return ('aaa'):find(string.rep('(', 201) .. 'a' .. string.rep(')', 201))",
	    "return string.rep('(a)', 40):len(), ('a'):rep(40):find(string.rep('(a)', 40))",
	};
	for(const std::string &call : calls)
	{
		const std::string built_in = run(0, call);
		const std::string counted = run(100000000, call);
		EXPECT_EQ(counted, built_in) << call;
	}
}
} // namespace
