#include "grivet/lua_cbacks.h"

#include "grivet/grivet_lua_state.h"
#include "grivet/trovi_grivet.h"
#include "trovi_exception.h"

#include <lua.hpp>

#include <cstdio>

namespace
{
const luaL_Reg c_evt_lib[] = {
    {"field", &lua_cbacks::field},         {"get_num", &lua_cbacks::get_num},
    {"get_ts", &lua_cbacks::get_ts},       {"get_type", &lua_cbacks::get_type},
    {"get_cpuid", &lua_cbacks::get_cpuid}, {nullptr, nullptr},
};

const luaL_Reg c_grivet_lib[] = {
    {"request_field", &lua_cbacks::request_field},
    {"set_filter", &lua_cbacks::set_filter},
    {"set_event_formatter", &lua_cbacks::set_event_formatter},
    {"set_interval_ns", &lua_cbacks::set_interval_ns},
    {"set_interval_s", &lua_cbacks::set_interval_s},
    {"set_precise_interval_ns", &lua_cbacks::set_precise_interval_ns},
    {"exec", &lua_cbacks::exec},
    {nullptr, nullptr},
};

const luaL_Reg c_velmor_lib[] = {
    {"set_filter", &lua_cbacks::set_global_filter},
    {"set_snaplen", &lua_cbacks::set_snaplen},
    {"set_output_format", &lua_cbacks::set_output_format},
    {"set_fatfile_dump_mode", &lua_cbacks::set_fatfile_dump_mode},
    {"is_live", &lua_cbacks::is_live},
    {"is_tty", &lua_cbacks::is_tty},
    {"get_terminal_info", &lua_cbacks::get_terminal_info},
    {"get_filter", &lua_cbacks::get_filter},
    {"get_machine_info", &lua_cbacks::get_machine_info},
    {"get_thread_table", &lua_cbacks::get_thread_table},
    {"get_thread_table_nofds", &lua_cbacks::get_thread_table_nofds},
    {"get_thread_table_barebone", &lua_cbacks::get_thread_table_barebone},
    {"get_thread_table_barebone_nofds", &lua_cbacks::get_thread_table_barebone_nofds},
    {"get_container_table", &lua_cbacks::get_container_table},
    {"is_print_container_data", &lua_cbacks::is_print_container_data},
    {"get_output_format", &lua_cbacks::get_output_format},
    {"get_evtsource_name", &lua_cbacks::get_evtsource_name},
    {"get_firstevent_ts", &lua_cbacks::get_firstevent_ts},
    {"get_lastevent_ts", &lua_cbacks::get_lastevent_ts},
    {"make_ts", &lua_cbacks::make_ts},
    {"add_ts", &lua_cbacks::add_ts},
    {"subtract_ts", &lua_cbacks::subtract_ts},
    {"run_app", &lua_cbacks::run_app},
    {"end_capture", &lua_cbacks::end_capture},
    {"log", &lua_cbacks::log},
    {"udp_setpeername", &lua_cbacks::udp_setpeername},
    {"udp_send", &lua_cbacks::udp_send},
    {"get_read_progress", &lua_cbacks::get_read_progress},
    {"push_metric", &lua_cbacks::push_metric},
    {nullptr, nullptr},
};
} // namespace

void lua_cbacks::register_libraries(lua_State *ls)
{
	luaL_openlib(ls, "evt", c_evt_lib, 0);
	luaL_openlib(ls, "grivet", c_grivet_lib, 0);
	luaL_openlib(ls, "velmor", c_velmor_lib, 0);
	lua_pop(ls, 3);
}

void lua_cbacks::fail(const std::string &message)
{
	fprintf(stderr, "%s\n", message.c_str());
	throw trovi_exception("grivet error");
}

trovi_grivet *lua_cbacks::host(lua_State *ls)
{
	// Not the global "sigrivet": a script could point that anywhere.
	trovi_grivet *res = grivet_state_context(ls)->m_host;
	if(res == nullptr)
	{
		fail("grivet functions can only be called by a loaded grivet");
	}
	return res;
}

trovi_evt *lua_cbacks::current_event(lua_State *ls, const char *name)
{
	trovi_evt *evt = host(ls)->m_current_evt;
	if(evt == nullptr)
	{
		fail(std::string("invalid call to evt.") + name + "()");
	}
	return evt;
}

std::string lua_cbacks::string_arg(lua_State *ls, int index, const std::string &missing)
{
	size_t len = 0;
	const char *text = lua_isstring(ls, index) ? lua_tolstring(ls, index, &len) : nullptr;
	if(text == nullptr)
	{
		fail(missing);
	}
	return std::string(text, len);
}
