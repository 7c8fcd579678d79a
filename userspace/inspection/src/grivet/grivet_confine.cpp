#include "grivet/grivet_confine.h"

#include "grivet/grivet_lua_state.h"

#include <lua.hpp>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

namespace
{
// The agent's own files under /proc that show its memory, its environment
// (and the secrets in them) or where its memory lies; writing the first
// would change the running agent.
const char *const c_own_memory_files[] = {"mem",   "environ",      "pagemap",   "auxv",  "maps",
                                          "smaps", "smaps_rollup", "numa_maps", "stack", "syscall"};

// Why a script may not open path, or null. Anything but a regular file or a
// directory could block the script past its budget (a FIFO without a
// writer blocks at the open, a device or socket at the read).
const char *refused_path(const char *path)
{
	struct stat info
	{
	};
	if(stat(path, &info) != 0)
	{
		// A file to be made.
		return nullptr;
	}
	if(!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
	{
		return "not a regular file";
	}
	char resolved[PATH_MAX];
	if(realpath(path, resolved) == nullptr)
	{
		return nullptr;
	}
	// /proc/self and /proc/thread-self resolve to the numbers.
	const std::string own = "/proc/" + std::to_string(getpid()) + "/";
	std::string rest(resolved);
	if(rest == "/proc/kcore")
	{
		return "memory of the host";
	}
	if(rest.compare(0, own.size(), own) != 0)
	{
		return nullptr;
	}
	rest.erase(0, own.size());
	if(rest.compare(0, 5, "task/") == 0)
	{
		const size_t slash = rest.find('/', 5);
		rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
	}
	for(const char *name : c_own_memory_files)
	{
		if(rest == name)
		{
			return "memory of the agent";
		}
	}
	return nullptr;
}

// Raises the refusal of path when there is one.
void check_path(lua_State *ls, const char *path)
{
	const char *why = path != nullptr ? refused_path(path) : nullptr;
	if(why != nullptr)
	{
		luaL_error(ls, "%s: refused to a script with a budget (%s)", path, why);
	}
}

// io.open and io.lines with a path: the library's own function (upvalue 1)
// after the path's check.
int checked_open(lua_State *ls)
{
	check_path(ls, luaL_checkstring(ls, 1));
	lua_pushvalue(ls, lua_upvalueindex(1));
	lua_insert(ls, 1);
	lua_call(ls, lua_gettop(ls) - 1, LUA_MULTRET);
	return lua_gettop(ls);
}

// The interpreter's answer to a chunk of a kind the mode does not allow.
const char c_wrong_mode[] = "attempt to load chunk with wrong mode";
const char c_binary_refused[] =
    "binary chunk refused: a script with an instruction budget loads source text only";
// Where a reader function's last piece is kept while the chunk is parsed.
constexpr int c_piece_slot = 5;

bool budgeted(lua_State *ls)
{
	return grivet_state_context(ls)->m_limits.m_instructions != 0;
}

// A failed load's message, the refusal of a binary chunk made plain.
int told(lua_State *ls, int status)
{
	if(status != 0 && lua_type(ls, -1) == LUA_TSTRING &&
	   strcmp(lua_tostring(ls, -1), c_wrong_mode) == 0)
	{
		lua_pop(ls, 1);
		lua_pushstring(ls, c_binary_refused);
	}
	return status;
}

// What load and loadfile return: the function, its environment set from the
// argument at env when one is given, or nil and the message.
int loaded(lua_State *ls, int status, int env)
{
	if(status != 0)
	{
		lua_pushnil(ls);
		lua_insert(ls, -2);
		return 2;
	}
	if(!lua_isnil(ls, env))
	{
		lua_pushvalue(ls, env);
		lua_setfenv(ls, -2);
	}
	return 1;
}

// load's reader: the function at index 1 called for each piece, nil or an
// empty string ending the chunk.
const char *read_piece(lua_State *ls, void *, size_t *size)
{
	luaL_checkstack(ls, 2, "too many nested functions");
	lua_pushvalue(ls, 1);
	lua_call(ls, 0, 1);
	if(lua_isnil(ls, -1))
	{
		lua_pop(ls, 1);
		*size = 0;
		return nullptr;
	}
	if(!lua_isstring(ls, -1))
	{
		luaL_error(ls, "reader function must return a string");
	}
	lua_replace(ls, c_piece_slot);
	return lua_tolstring(ls, c_piece_slot, size);
}

// load and loadstring (chunk [, name [, mode [, env]]]): the mode is always "t".
int load_text(lua_State *ls)
{
	const char *name = luaL_optstring(ls, 2, nullptr);
	int status = 0;
	if(lua_type(ls, 1) == LUA_TSTRING || lua_type(ls, 1) == LUA_TNUMBER)
	{
		size_t size = 0;
		const char *chunk = lua_tolstring(ls, 1, &size);
		lua_settop(ls, 4);
		status = luaL_loadbufferx(ls, chunk, size, name != nullptr ? name : chunk, "t");
	}
	else
	{
		luaL_checktype(ls, 1, LUA_TFUNCTION);
		lua_settop(ls, c_piece_slot);
		status =
		    lua_loadx(ls, read_piece, nullptr, name != nullptr ? name : "=(load)", "t");
	}
	return loaded(ls, told(ls, status), 4);
}

// loadfile ([path [, mode [, env]]]).
int loadfile_text(lua_State *ls)
{
	const char *path = luaL_optstring(ls, 1, nullptr);
	check_path(ls, path);
	lua_settop(ls, 3);
	return loaded(ls, told(ls, luaL_loadfilex(ls, path, "t")), 3);
}

// dofile ([path]).
int dofile_text(lua_State *ls)
{
	const char *path = luaL_optstring(ls, 1, nullptr);
	check_path(ls, path);
	lua_settop(ls, 1);
	if(told(ls, luaL_loadfilex(ls, path, "t")) != 0)
	{
		return lua_error(ls);
	}
	lua_call(ls, 0, LUA_MULTRET);
	return lua_gettop(ls) - 1;
}

// The loader of Lua modules on package.path, text only. Upvalues: the
// package table and its searchpath.
int load_module_text(lua_State *ls)
{
	const char *name = luaL_checkstring(ls, 1);
	lua_pushvalue(ls, lua_upvalueindex(2));
	lua_pushvalue(ls, 1);
	lua_getfield(ls, lua_upvalueindex(1), "path");
	lua_call(ls, 2, 2);
	if(lua_isnil(ls, -2))
	{
		// Where it looked, for require's message.
		return 1;
	}
	lua_pop(ls, 1);
	const char *path = lua_tostring(ls, -1);
	check_path(ls, path);
	if(told(ls, luaL_loadfilex(ls, path, "t")) != 0)
	{
		return luaL_error(ls, "error loading module '%s' from file '%s':\n\t%s", name, path,
		                  lua_tostring(ls, -1));
	}
	return 1;
}

// Sets table[field] to nil; nothing when the table is missing.
void remove_field(lua_State *ls, int table, const char *field)
{
	if(lua_istable(ls, table))
	{
		lua_pushnil(ls);
		lua_setfield(ls, table < 0 ? table - 1 : table, field);
	}
}

void remove_global_field(lua_State *ls, const char *table, const char *field)
{
	lua_getglobal(ls, table);
	remove_field(ls, -1, field);
	lua_pop(ls, 1);
}

// Calls that wait on something outside the script (a command, standard
// input) leave; opening a path is checked first.
void confine_io(lua_State *ls)
{
	remove_global_field(ls, LUA_OSLIBNAME, "execute");
	for(const char *field : {"popen", "read", "input", "stdin"})
	{
		remove_global_field(ls, LUA_IOLIBNAME, field);
	}
	lua_getglobal(ls, LUA_IOLIBNAME);
	if(!lua_istable(ls, -1))
	{
		lua_pop(ls, 1);
		return;
	}
	for(const char *field : {"open", "lines"})
	{
		lua_getfield(ls, -1, field);
		lua_pushcclosure(ls, checked_open, 1);
		lua_setfield(ls, -2, field);
	}
	lua_pop(ls, 1);
}

void set_global(lua_State *ls, const char *name, lua_CFunction fn)
{
	lua_pushcfunction(ls, fn);
	lua_setglobal(ls, name);
}

// A file handle's methods stay; its metatable, which a script could hand a
// finalizer, is out of reach: getmetatable gives false, and the methods are
// looked up in a table of their own instead of the metatable itself.
void hide_file_metatable(lua_State *ls)
{
	luaL_getmetatable(ls, LUA_FILEHANDLE);
	if(!lua_istable(ls, -1))
	{
		lua_pop(ls, 1);
		return;
	}
	lua_newtable(ls);
	lua_pushnil(ls);
	while(lua_next(ls, -3) != 0)
	{
		// Keys starting with "__" are metamethods.
		if(lua_type(ls, -2) == LUA_TSTRING && strncmp(lua_tostring(ls, -2), "__", 2) != 0)
		{
			lua_pushvalue(ls, -2);
			lua_insert(ls, -2);
			lua_rawset(ls, -4);
		}
		else
		{
			lua_pop(ls, 1);
		}
	}
	lua_setfield(ls, -2, "__index");
	lua_pushboolean(ls, 0);
	lua_setfield(ls, -2, "__metatable");
	lua_pop(ls, 1);
}

// Only the loaders of preloaded and of Lua modules, the latter text only;
// no library of native code, no "ffi", no profiler, no compiler internals.
void confine_package(lua_State *ls)
{
	lua_getglobal(ls, LUA_LOADLIBNAME);
	if(!lua_istable(ls, -1))
	{
		lua_pop(ls, 1);
		return;
	}
	const int package = lua_gettop(ls);
	remove_field(ls, package, "loadlib");
	lua_getfield(ls, package, "preload");
	for(const char *native : {LUA_FFILIBNAME, "jit.profile", "jit.util"})
	{
		remove_field(ls, -1, native);
	}
	lua_pop(ls, 1);
	lua_getfield(ls, package, "loaded");
	remove_field(ls, -1, LUA_FFILIBNAME);
	lua_pop(ls, 1);
	lua_getfield(ls, package, "loaders");
	if(lua_istable(ls, -1))
	{
		const int loaders = lua_gettop(ls);
		lua_pushvalue(ls, package);
		lua_getfield(ls, package, "searchpath");
		lua_pushcclosure(ls, load_module_text, 2);
		lua_rawseti(ls, loaders, 2);
		for(int i = static_cast<int>(lua_objlen(ls, loaders)); i > 2; --i)
		{
			lua_pushnil(ls);
			lua_rawseti(ls, loaders, i);
		}
	}
	lua_settop(ls, package - 1);
}
} // namespace

void grivet_confine(lua_State *ls)
{
	// The budget's hook stays with the host; what reaches the registry or a
	// userdata's metatable could hand a finalizer to the file handles.
	for(const char *field : {"sethook", "getregistry", "getmetatable", "setmetatable"})
	{
		remove_global_field(ls, LUA_DBLIBNAME, field);
	}
	// The compiler's switch and its trace handlers stay with the host too.
	remove_global_field(ls, LUA_JITLIBNAME, "on");
	remove_global_field(ls, LUA_JITLIBNAME, "attach");
	lua_pushnil(ls);
	lua_setglobal(ls, "newproxy");
	hide_file_metatable(ls);
	confine_package(ls);
	confine_io(ls);
	set_global(ls, "load", load_text);
	set_global(ls, "loadstring", load_text);
	set_global(ls, "loadfile", loadfile_text);
	set_global(ls, "dofile", dofile_text);
}

int grivet_load_buffer(lua_State *ls, const char *data, size_t size, const char *name)
{
	return told(ls, luaL_loadbufferx(ls, data, size, name, budgeted(ls) ? "t" : nullptr));
}

int grivet_load_file(lua_State *ls, const char *path)
{
	return told(ls, luaL_loadfilex(ls, path, budgeted(ls) ? "t" : nullptr));
}
