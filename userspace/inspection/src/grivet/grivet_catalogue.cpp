// The catalogue of available grivets: every listable script of the search
// directories, read in an interpreter of its own.
#include "grivet/grivet_args.h"
#include "grivet/grivet_confine.h"
#include "grivet/grivet_dirs.h"
#include "grivet/grivet_lua_state.h"
#include "grivet/trovi_grivet.h"

#include <dirent.h>
#include <lua.hpp>

#include <algorithm>
#include <exception>
#include <memory>

namespace
{
constexpr size_t c_max_path = 4095;
constexpr size_t c_max_name = 255;

bool global_string(lua_State *ls, const char *name, std::string *value)
{
	lua_getglobal(ls, name);
	// Checks the exact type, so a number is not accepted as text here, unlike with lua_isstring.
	const bool res = lua_type(ls, -1) == LUA_TSTRING;
	if(res)
	{
		*value = lua_tostring(ls, -1);
	}
	lua_pop(ls, 1);
	return res;
}

std::string entry_path(const std::string &dir, const std::string &name)
{
	std::string base = dir;
	if(base.size() > 1 && (base.back() == '/' || base.back() == '\\'))
	{
		base.pop_back();
	}
	// The root directory keeps its slash and gets no second one: "/" and "top.lua" give
	// "/top.lua", while "/opt/x/" gives "/opt/x/top.lua".
	return base == "/" ? base + name : base + "/" + name;
}
} // namespace

bool trovi_grivet::init_lua_grivet(grivet_desc &entry, const std::string &path)
{
	// Scripts read for the catalogue run under the same caps as loaded ones.
	grivet_lua_context context;
	lua_State *ls = grivet_new_state(&context);
	if(ls == nullptr)
	{
		return false;
	}
	// Declared after context, so it is destroyed first and the state never outlives the context it
	// was made with.
	grivet_state_owner owner(ls);
	if(grivet_load_file(ls, path.c_str()) != 0 || grivet_pcall(ls, 0, 0) != 0)
	{
		return false;
	}

	std::string text;
	if(!global_string(ls, "description", &text))
	{
		// A script without a text "description" is read as a view instead, and the owner gives up
		// the state for that.
		return parse_view_info(owner.release(), &entry);
	}
	entry.m_description = text;

	if(!global_string(ls, "short_description", &text))
	{
		return false;
	}
	entry.m_shortdesc = text;
	entry.m_category.clear();
	if(global_string(ls, "category", &text))
	{
		entry.m_category = text;
	}

	lua_getglobal(ls, "hidden");
	// Only the boolean true hides a script; hidden = 1 does not.
	const bool hidden = lua_isboolean(ls, -1) && lua_toboolean(ls, -1);
	lua_pop(ls, 1);
	if(hidden)
	{
		return false;
	}

	lua_getglobal(ls, "args");
	// A script that takes no arguments still has to set an empty args table to be listed.
	if(lua_isnil(ls, -1))
	{
		return false;
	}
	try
	{
		parse_lua_grivet_args(ls, &entry);
	}
	catch(const std::exception &)
	{
		// A bad declaration drops this one script and lets the directory scan go on.
		return false;
	}
	return true;
}

void trovi_grivet::get_grivet_list(std::vector<grivet_desc> *list)
{
	for(const grivetdir_info &dir : *g_grivet_dirs)
	{
		if(dir.m_dir.empty() || dir.m_dir.size() > c_max_path)
		{
			continue;
		}
		DIR *handle = opendir(dir.m_dir.c_str());
		if(handle == nullptr)
		{
			continue;
		}
		// Closed however the scan ends (a malformed view ends it by exception).
		std::unique_ptr<DIR, int (*)(DIR *)> closer(handle, closedir);
		while(dirent *found = readdir(handle))
		{
			const std::string name = found->d_name;
			// The 1 is the separator: a directory of 4000 characters leaves room for names of up
			// to 94.
			if(name.size() > c_max_name ||
			   dir.m_dir.size() + 1 + name.size() > c_max_path)
			{
				continue;
			}
			const filename split(name);
			if(!split.m_valid || split.m_ext != "lua")
			{
				continue;
			}
			// The first directory holding a name wins, and so does an entry already in the
			// caller's list. A script that failed to read was not added, so a later directory can
			// still supply that name.
			if(std::any_of(list->begin(), list->end(),
			               [&split](const grivet_desc &d)
			               { return d.m_name == split.m_name; }))
			{
				continue;
			}
			grivet_desc entry;
			entry.m_name = split.m_name;
			if(init_lua_grivet(entry, entry_path(dir.m_dir, name)))
			{
				list->push_back(entry);
			}
		}
	}
}
