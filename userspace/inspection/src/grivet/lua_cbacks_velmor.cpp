// The "velmor" library: the inspector's controls and state, time stamps as
// decimal texts, logging and metrics.
#include "event/trovi_evt.h"
#include "grivet/grivetinfo.h"
#include "grivet/lua_cbacks.h"
#include "grivet/trovi_grivet.h"
#include "inspector/event_processor.h"
#include "inspector/statsd_metric.h"
#include "inspector/trovi.h"
#include "logger/trovi_logger.h"
#include "platform/trovi_platform.h"
#include "trovi_exception.h"
#include "utils/trovi_numparser.h"

#include <lua.hpp>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>

namespace
{
struct format_name
{
	const char *m_name;
	trovi_evt::param_fmt m_format;
};

const format_name c_output_formats[] = {
    {"normal", trovi_evt::PF_NORMAL},     {"json", trovi_evt::PF_JSON},
    {"simple", trovi_evt::PF_SIMPLE},     {"hex", trovi_evt::PF_HEX},
    {"hexascii", trovi_evt::PF_HEXASCII}, {"ascii", trovi_evt::PF_EOLS},
    {"base64", trovi_evt::PF_BASE64},     {"jsonbase64", trovi_evt::PF_JSONBASE64},
};

struct level_name
{
	const char *m_name;
	trovi_logger::severity m_severity;
};

const level_name c_log_levels[] = {
    {"debug", trovi_logger::SEV_DEBUG},       {"info", trovi_logger::SEV_INFO},
    {"warning", trovi_logger::SEV_WARNING},   {"error", trovi_logger::SEV_ERROR},
    {"critical", trovi_logger::SEV_CRITICAL},
};

// An integer argument taken as an unsigned 32-bit value, as the C
// conversion of a 64-bit integer would; a number without an integer form fails.
uint32_t u32_arg(lua_State *ls, int index, const char *function)
{
	const double value = lua_type(ls, index) == LUA_TNUMBER ? lua_tonumber(ls, index) : NAN;
	if(!(value > -9223372036854775808.0 && value < 9223372036854775808.0))
	{
		lua_cbacks::fail(std::string("velmor.") + function + " needs integer arguments");
	}
	return static_cast<uint32_t>(static_cast<int64_t>(value));
}

int push_text(lua_State *ls, const std::string &text)
{
	lua_pushlstring(ls, text.data(), text.size());
	return 1;
}
} // namespace

int lua_cbacks::set_snaplen(lua_State *ls)
{
	trovi_grivet *g = host(ls);
	g->m_inspector->set_snaplen(u32_arg(ls, 1, "set_snaplen"));
	return 0;
}

int lua_cbacks::set_output_format(lua_State *ls)
{
	trovi_grivet *g = host(ls);
	// Only a format nobody chose yet is changed.
	if(g->m_inspector->get_buffer_format() != trovi_evt::PF_NORMAL)
	{
		return 0;
	}
	const std::string name = lua_isstring(ls, 1) ? lua_tostring(ls, 1) : "";
	for(const format_name &f : c_output_formats)
	{
		if(name == f.m_name)
		{
			g->m_inspector->set_buffer_format(f.m_format);
			return 0;
		}
	}
	fail("invalid set_output_format value in grivet " + g->get_filename());
}

int lua_cbacks::set_fatfile_dump_mode(lua_State *ls)
{
	host(ls)->m_inspector->set_fatfile_dump_mode(lua_toboolean(ls, 1) != 0);
	return 0;
}

int lua_cbacks::is_live(lua_State *ls)
{
	lua_pushboolean(ls, host(ls)->m_inspector->m_mode == MORV_MODE_LIVE);
	return 1;
}

int lua_cbacks::is_tty(lua_State *ls)
{
	lua_pushboolean(ls, isatty(STDOUT_FILENO));
	return 1;
}

int lua_cbacks::get_terminal_info(lua_State *ls)
{
	winsize size{};
	int width = -1;
	int height = -1;
	if(libtrovi::get_platform()->ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0)
	{
		width = size.ws_col;
		height = size.ws_row;
	}
	lua_newtable(ls);
	lua_pushnumber(ls, width);
	lua_setfield(ls, -2, "width");
	lua_pushnumber(ls, height);
	lua_setfield(ls, -2, "height");
	return 1;
}

int lua_cbacks::get_filter(lua_State *ls)
{
	return push_text(ls, host(ls)->m_inspector->m_filter_text);
}

int lua_cbacks::is_print_container_data(lua_State *ls)
{
	lua_pushboolean(ls, host(ls)->m_inspector->m_print_container_data);
	return 1;
}

int lua_cbacks::get_output_format(lua_State *ls)
{
	const bool json = (host(ls)->m_inspector->get_buffer_format() & trovi_evt::PF_JSON) != 0;
	lua_pushstring(ls, json ? "json" : "normal");
	return 1;
}

int lua_cbacks::get_evtsource_name(lua_State *ls)
{
	trovi *inspector = host(ls)->m_inspector;
	return push_text(ls, inspector->is_live() ? std::string() : inspector->m_input_filename);
}

int lua_cbacks::get_firstevent_ts(lua_State *ls)
{
	return push_text(ls, std::to_string(host(ls)->m_inspector->m_first_event_ts));
}

int lua_cbacks::get_lastevent_ts(lua_State *ls)
{
	return push_text(ls, std::to_string(host(ls)->m_inspector->m_last_event_ts));
}

int lua_cbacks::make_ts(lua_State *ls)
{
	const uint64_t sec = u32_arg(ls, 1, "make_ts");
	const uint64_t nsec = u32_arg(ls, 2, "make_ts");
	return push_text(ls, std::to_string(sec * 1000000000 + nsec));
}

int lua_cbacks::add_ts(lua_State *ls)
{
	const uint64_t a =
	    trovi_numparser::parseu64(string_arg(ls, 1, "velmor.add_ts needs two time stamps"));
	const uint64_t b =
	    trovi_numparser::parseu64(string_arg(ls, 2, "velmor.add_ts needs two time stamps"));
	return push_text(ls, std::to_string(static_cast<int64_t>(a + b)));
}

int lua_cbacks::subtract_ts(lua_State *ls)
{
	const uint64_t a = trovi_numparser::parseu64(
	    string_arg(ls, 1, "velmor.subtract_ts needs two time stamps"));
	const uint64_t b = trovi_numparser::parseu64(
	    string_arg(ls, 2, "velmor.subtract_ts needs two time stamps"));
	return push_text(ls, std::to_string(static_cast<int64_t>(a - b)));
}

int lua_cbacks::run_app(lua_State *ls)
{
	trovi_grivet *g = host(ls);
	g->m_lua_cinfo->m_nextrun_args = string_arg(ls, 1, "velmor.run_app needs an argument text");
	g->m_lua_cinfo->m_has_nextrun_args = true;
	return 0;
}

int lua_cbacks::end_capture(lua_State *ls)
{
	host(ls)->m_lua_cinfo->m_end_capture = true;
	return 0;
}

int lua_cbacks::log(lua_State *ls)
{
	const std::string message = string_arg(ls, 1, "velmor.log needs a message");
	const std::string level = string_arg(ls, 2, "velmor.log needs a level");
	trovi_logger::severity severity = trovi_logger::SEV_INFO;
	for(const level_name &l : c_log_levels)
	{
		if(level == l.m_name)
		{
			severity = l.m_severity;
		}
	}
	g_logger.log(message, severity);
	return 0;
}

int lua_cbacks::get_read_progress(lua_State *ls)
{
	lua_pushnumber(ls, host(ls)->m_inspector->get_read_progress());
	return 1;
}

int lua_cbacks::push_metric(lua_State *ls)
{
	trovi_grivet *g = host(ls);
	statsd_metric metric;
	metric.m_type = statsd_metric::GAUGE;
	if(!lua_istable(ls, 3))
	{
		fail("error in grivet " + g->get_filename() + ": third argument must be a table");
	}
	lua_pushnil(ls);
	while(lua_next(ls, 3) != 0)
	{
		if(lua_isstring(ls, -1))
		{
			metric.m_tags[lua_tostring(ls, -1)] = "";
		}
		lua_pop(ls, 1);
	}
	if(lua_type(ls, 1) != LUA_TSTRING)
	{
		fail("errord in grivet " + g->get_filename() + ": first argument must be a string");
	}
	metric.m_name = lua_tostring(ls, 1);
	if(lua_type(ls, 2) != LUA_TNUMBER)
	{
		fail("errord in grivet " + g->get_filename() +
		     ": second argument must be a number");
	}
	metric.m_value = lua_tonumber(ls, 2);
	if(g->m_inspector->m_event_processor != nullptr)
	{
		g->m_inspector->m_event_processor->add_grivet_metric(&metric);
	}
	return 0;
}
