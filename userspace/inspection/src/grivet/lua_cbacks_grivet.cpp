// The "grivet" library: what a script sets up for itself; also the
// inspector's filter of "velmor", which is compiled the same way.
#include "filter/trovi_filter_check.h"
#include "filter/trovi_filter_check_list.h"
#include "grivet/grivetinfo.h"
#include "grivet/lua_cbacks.h"
#include "grivet/trovi_grivet.h"
#include "inspector/trovi.h"
#include "inspector/trovi_library_objects.h"
#include "trovi_exception.h"

#include <lua.hpp>

#include <cmath>

namespace
{
// A number of nanoseconds (or seconds, times scale) as an interval; a
// negative, NaN or too large number has no unsigned 64-bit form.
uint64_t interval_arg(lua_State *ls, double scale)
{
	trovi_grivet *g = lua_cbacks::host(ls);
	const double value = lua_type(ls, 1) == LUA_TNUMBER ? lua_tonumber(ls, 1) : NAN;
	const double truncated = std::trunc(value);
	if(!(truncated >= 0) || truncated * scale >= 18446744073709551616.0)
	{
		lua_cbacks::fail("invalid interval value in grivet " + g->get_filename());
	}
	return static_cast<uint64_t>(truncated) * static_cast<uint64_t>(scale);
}
// The filter text argument handed to install; a compile error fails as an
// invalid filter of the script.
template <typename install_fn>
void install_filter(lua_State *ls, const char *function, install_fn install)
{
	trovi_grivet *g = lua_cbacks::host(ls);
	const std::string text =
	    lua_cbacks::string_arg(ls, 1, std::string(function) + " needs a filter text");
	try
	{
		install(g, text);
	}
	catch(const trovi_exception &e)
	{
		lua_cbacks::fail("invalid filter in grivet " + g->get_filename() + ": " + e.what());
	}
}
} // namespace

int lua_cbacks::request_field(lua_State *ls)
{
	trovi_grivet *g = host(ls);
	if(!lua_isstring(ls, 1))
	{
		fail("grivet requesting nil field");
	}
	const std::string name = lua_tostring(ls, 1);
	std::unique_ptr<trovi_filter_check> check(
	    g_filterlist.new_filter_check_from_fldname(name, g->m_inspector, false));
	if(check == nullptr)
	{
		fail("grivet requesting nonexistent field " + name);
	}
	check->parse_field_name(name.c_str(), true, false);
	lua_pushlightuserdata(ls, check.get());
	g->m_allocated_fltchecks.push_back(std::move(check));
	return 1;
}

int lua_cbacks::set_filter(lua_State *ls)
{
	install_filter(ls, "grivet.set_filter",
	               [](trovi_grivet *g, const std::string &text)
	               { g->m_lua_cinfo->set_filter(text); });
	return 0;
}

int lua_cbacks::set_global_filter(lua_State *ls)
{
	install_filter(ls, "velmor.set_filter",
	               [](trovi_grivet *g, const std::string &text)
	               { g->m_inspector->set_filter(text); });
	return 0;
}

int lua_cbacks::set_event_formatter(lua_State *ls)
{
	trovi_grivet *g = host(ls);
	g->m_lua_cinfo->set_formatter(
	    string_arg(ls, 1, "grivet.set_event_formatter needs a format text"));
	return 0;
}

int lua_cbacks::set_interval_ns(lua_State *ls)
{
	host(ls)->m_lua_cinfo->set_callback_interval(interval_arg(ls, 1));
	return 0;
}

int lua_cbacks::set_interval_s(lua_State *ls)
{
	host(ls)->m_lua_cinfo->set_callback_interval(interval_arg(ls, 1000000000.0));
	return 0;
}

int lua_cbacks::set_precise_interval_ns(lua_State *ls)
{
	trovi_grivet *g = host(ls);
	const uint64_t interval = interval_arg(ls, 1);
	const bool starts = g->m_lua_cinfo->m_callback_precise_interval == 0 && interval != 0;
	g->m_lua_cinfo->set_callback_precise_interval(interval);
	if(starts)
	{
		g->start_precise_interval();
	}
	return 0;
}

int lua_cbacks::exec(lua_State *ls)
{
	trovi_grivet *g = host(ls);
	if(!lua_isstring(ls, 1))
	{
		fail("invalid exec field name in grivet " + g->get_filename());
	}
	g->m_new_grivet_to_run = lua_tostring(ls, 1);
	g->m_argvals.clear();
	const int top = lua_gettop(ls);
	for(int j = 2; j <= top && lua_isstring(ls, j); j++)
	{
		g->m_argvals.emplace_back(lua_tostring(ls, j));
	}
	return 0;
}
