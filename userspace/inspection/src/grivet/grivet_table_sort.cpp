#include "grivet/grivet_table_sort.h"

#include "grivet/grivet_lua_state.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

// The table is at stack index 1, the comparator (or nil) at 2. Errors leave
// through the interpreter's unwind, which destroys what the frames hold.
namespace
{
constexpr int c_table = 1;
constexpr int c_comparator = 2;

void charge(lua_State *ls, uint64_t steps)
{
	grivet_charge(ls, grivet_state_context(ls), steps);
}

// Whether t[a] < t[b], as the script's comparator or the interpreter's < says.
bool less(lua_State *ls, bool comparator, lua_Integer a, lua_Integer b)
{
	charge(ls, 1);
	if(comparator)
	{
		lua_pushvalue(ls, c_comparator);
	}
	lua_rawgeti(ls, c_table, static_cast<int>(a));
	lua_rawgeti(ls, c_table, static_cast<int>(b));
	bool result = false;
	if(comparator)
	{
		lua_call(ls, 2, 1);
		result = lua_toboolean(ls, -1) != 0;
		lua_pop(ls, 1);
	}
	else
	{
		result = lua_lessthan(ls, -2, -1) != 0;
		lua_pop(ls, 2);
	}
	return result;
}

void swap(lua_State *ls, lua_Integer a, lua_Integer b)
{
	lua_rawgeti(ls, c_table, static_cast<int>(a));
	lua_rawgeti(ls, c_table, static_cast<int>(b));
	lua_rawseti(ls, c_table, static_cast<int>(a));
	lua_rawseti(ls, c_table, static_cast<int>(b));
}

void sift_down(lua_State *ls, bool comparator, lua_Integer root, lua_Integer end)
{
	for(lua_Integer child = 2 * root; child <= end; child = 2 * root)
	{
		if(child < end && less(ls, comparator, child, child + 1))
		{
			child++;
		}
		if(!less(ls, comparator, root, child))
		{
			return;
		}
		swap(ls, root, child);
		root = child;
	}
}

// Any values, through comparisons made in the interpreter: a heapsort.
void heap_sort(lua_State *ls, bool comparator, lua_Integer n)
{
	for(lua_Integer start = n / 2; start >= 1; start--)
	{
		sift_down(ls, comparator, start, n);
	}
	for(lua_Integer end = n; end > 1; end--)
	{
		swap(ls, 1, end);
		sift_down(ls, comparator, 1, end - 1);
	}
}

// Numbers alone (no NaN, which orders nothing) sorted in C++; false, the
// table untouched, for anything else.
bool sorted_numbers(lua_State *ls, lua_Integer n)
{
	std::vector<lua_Number> numbers;
	numbers.reserve(static_cast<size_t>(n));
	for(lua_Integer i = 1; i <= n; i++)
	{
		charge(ls, 1);
		lua_rawgeti(ls, c_table, static_cast<int>(i));
		const bool number = lua_type(ls, -1) == LUA_TNUMBER;
		const lua_Number value = number ? lua_tonumber(ls, -1) : 0;
		lua_pop(ls, 1);
		if(!number || std::isnan(value))
		{
			return false;
		}
		numbers.push_back(value);
	}
	charge(ls, static_cast<uint64_t>(n) * static_cast<uint64_t>(1 + std::log2(n)));
	std::sort(numbers.begin(), numbers.end());
	for(lua_Integer i = 1; i <= n; i++)
	{
		lua_pushnumber(ls, numbers[static_cast<size_t>(i - 1)]);
		lua_rawseti(ls, c_table, static_cast<int>(i));
	}
	return true;
}

int table_sort(lua_State *ls)
{
	luaL_checktype(ls, c_table, LUA_TTABLE);
	const bool comparator = !lua_isnoneornil(ls, c_comparator);
	if(comparator)
	{
		luaL_checktype(ls, c_comparator, LUA_TFUNCTION);
	}
	lua_settop(ls, c_comparator);
	const auto n = static_cast<lua_Integer>(lua_objlen(ls, c_table));
	if(n < 2 || (!comparator && sorted_numbers(ls, n)))
	{
		return 0;
	}
	heap_sort(ls, comparator, n);
	return 0;
}
} // namespace

void grivet_open_table_sort(lua_State *ls)
{
	lua_getglobal(ls, "table");
	lua_pushcfunction(ls, table_sort);
	lua_setfield(ls, -2, "sort");
	lua_pop(ls, 1);
}
