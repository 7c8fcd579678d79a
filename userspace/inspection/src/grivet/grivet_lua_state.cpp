#include "grivet/grivet_lua_state.h"

#include "grivet/grivet_confine.h"
#include "grivet/grivet_dirs.h"
#include "grivet/grivet_patterns.h"
#include "grivet/grivet_table_sort.h"
#include "grivet/lua_cbacks.h"
#include "grivet/trovi_grivet.h"
#include "platform/trovi_platform.h"

#include <lua.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace
{
void *capped_alloc(void *ud, void *ptr, size_t old_size, size_t new_size)
{
	auto *context = static_cast<grivet_lua_context *>(ud);
	if(ptr == nullptr)
	{
		// old_size holds the type of a new object, not a size.
		old_size = 0;
	}
	if(new_size == 0)
	{
		free(ptr);
		context->m_used_bytes -= old_size;
		return nullptr;
	}
	const size_t cap = context->m_limits.m_memory_bytes;
	if(new_size > old_size && cap != 0 && context->m_used_bytes - old_size + new_size > cap)
	{
		return nullptr;
	}
	void *res = realloc(ptr, new_size);
	if(res != nullptr)
	{
		context->m_used_bytes = context->m_used_bytes - old_size + new_size;
	}
	return res;
}

// Every C function a script calls runs through here: an exception must not
// cross the interpreter's frames, where it would reach lua_pcall as the
// bare "C++ exception". Lua's own errors are not std::exceptions and pass.
int wrap_cfunction(lua_State *ls, lua_CFunction fn)
{
	std::string message;
	try
	{
		return fn(ls);
	}
	catch(const std::exception &e)
	{
		message = e.what();
	}
	lua_pushlstring(ls, message.data(), message.size());
	return lua_error(ls);
}

// The clock and the instruction count are looked at this often at least.
const uint32_t c_check_instructions = 10000;

uint64_t monotonic_ns()
{
	return libtrovi::get_platform()->monotonic_ns();
}

void budget_hook(lua_State *ls, lua_Debug *);

// Raised again at every instruction after the first time, so that a script
// that catches it with pcall cannot go on: the error reaches grivet_pcall.
[[noreturn]] void budget_exceeded(lua_State *ls)
{
	grivet_lua_context *context = grivet_state_context(ls);
	context->m_steps_left = 0;
	context->m_instructions_left = 0;
	lua_sethook(ls, budget_hook, LUA_MASKCOUNT, 1);
	if(context->m_out_of_time)
	{
		luaL_error(ls, "time budget of %u ms exceeded",
		           static_cast<unsigned>(context->m_limits.m_time_ms));
	}
	else
	{
		luaL_error(ls, "instruction budget of %u exceeded",
		           static_cast<unsigned>(context->m_limits.m_instructions));
	}
	abort();
}

void budget_hook(lua_State *ls, lua_Debug *)
{
	budget_exceeded(ls);
}

void arm(lua_State *ls, grivet_lua_context *context);

// Every armed count of instructions: the budget's part taken, the clock read.
void check_hook(lua_State *ls, lua_Debug *)
{
	grivet_lua_context *context = grivet_state_context(ls);
	const uint64_t ran = std::min<uint64_t>(context->m_instructions_left, c_check_instructions);
	context->m_instructions_left -= ran;
	if(context->m_deadline_ns != 0 && monotonic_ns() >= context->m_deadline_ns)
	{
		context->m_out_of_time = true;
		budget_exceeded(ls);
	}
	if(context->m_instructions_left == 0)
	{
		budget_exceeded(ls);
	}
	arm(ls, context);
}

// The hook fires after the next part of the budget, c_check_instructions at most.
void arm(lua_State *ls, grivet_lua_context *context)
{
	const uint64_t next =
	    std::min<uint64_t>(context->m_instructions_left, c_check_instructions);
	lua_sethook(ls, check_hook, LUA_MASKCOUNT, static_cast<int>(next));
}

int open_libraries(lua_State *ls)
{
	luaL_openlibs(ls);
	if(grivet_state_context(ls)->m_limits.m_instructions != 0)
	{
		grivet_confine(ls);
		grivet_open_patterns(ls);
		grivet_open_table_sort(ls);
	}
	lua_cbacks::register_libraries(ls);
	for(const grivetdir_info &dir : *g_grivet_dirs)
	{
		trovi_grivet::add_lua_package_path(ls, (dir.m_dir + "?.lua").c_str());
	}
	return 0;
}
} // namespace

lua_State *grivet_new_state(grivet_lua_context *context)
{
	lua_State *ls = lua_newstate(capped_alloc, context);
	if(ls == nullptr)
	{
		return nullptr;
	}
	lua_pushlightuserdata(ls, reinterpret_cast<void *>(wrap_cfunction));
	luaJIT_setmode(ls, -1, LUAJIT_MODE_WRAPCFUNC | LUAJIT_MODE_ON);
	lua_pop(ls, 1);
	// Protected, so that a memory cap too small for the libraries gives no state
	// instead of the interpreter's panic.
	if(lua_cpcall(ls, open_libraries, nullptr) != 0)
	{
		lua_close(ls);
		return nullptr;
	}
	// After the libraries: opening "jit" switches the compiler on.
	if(context->m_limits.m_instructions != 0)
	{
		luaJIT_setmode(ls, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
	}
	return ls;
}

grivet_lua_context *grivet_state_context(lua_State *ls)
{
	void *ud = nullptr;
	lua_getallocf(ls, &ud);
	return static_cast<grivet_lua_context *>(ud);
}

int grivet_pcall(lua_State *ls, int nargs, int nresults)
{
	grivet_lua_context *context = grivet_state_context(ls);
	const uint32_t budget = context->m_limits.m_instructions;
	if(budget == 0)
	{
		return lua_pcall(ls, nargs, nresults, 0);
	}
	// Armed afresh for each call, so every hook call gets the whole budget.
	// Calls do not nest: no library function calls back into the script.
	context->m_steps_left = budget;
	context->m_instructions_left = budget;
	const uint32_t time_ms = context->m_limits.m_time_ms;
	context->m_deadline_ns = time_ms != 0 ? monotonic_ns() + time_ms * 1000000ULL : 0;
	context->m_out_of_time = false;
	arm(ls, context);
	const int rc = lua_pcall(ls, nargs, nresults, 0);
	lua_sethook(ls, nullptr, 0, 0);
	return rc;
}

void grivet_charge(lua_State *ls, grivet_lua_context *context, uint64_t steps)
{
	if(context->m_limits.m_instructions == 0)
	{
		return;
	}
	if(context->m_steps_left < steps)
	{
		budget_exceeded(ls);
	}
	context->m_steps_left -= steps;
}

std::string grivet_error_text(lua_State *ls)
{
	size_t len = 0;
	const char *text = lua_tolstring(ls, -1, &len);
	return text != nullptr ? std::string(text, len)
	                       : std::string("(error object is not a string)");
}

grivet_state_owner::~grivet_state_owner()
{
	if(m_ls != nullptr)
	{
		lua_close(m_ls);
	}
}

lua_State *grivet_state_owner::release()
{
	lua_State *ls = m_ls;
	m_ls = nullptr;
	return ls;
}

void lua_stackdump(lua_State *ls)
{
	const int top = lua_gettop(ls);
	for(int i = 1; i <= top; i++)
	{
		switch(lua_type(ls, i))
		{
		case LUA_TSTRING:
			printf("`%s'", lua_tostring(ls, i));
			break;
		case LUA_TBOOLEAN:
			printf(lua_toboolean(ls, i) ? "true" : "false");
			break;
		case LUA_TNUMBER:
			printf("%g", lua_tonumber(ls, i));
			break;
		default:
			printf("%s", lua_typename(ls, lua_type(ls, i)));
			break;
		}
		printf("  ");
	}
	printf("\n");
}
