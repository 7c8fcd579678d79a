#include "grivet/trovi_grivet.h"

#include "event/trovi_evt.h"
#include "filter/trovi_filter.h"
#include "filter/trovi_filter_check.h"
#include "format/trovi_evt_formatter.h"
#include "grivet/grivet_args.h"
#include "grivet/grivet_confine.h"
#include "grivet/grivet_dirs.h"
#include "grivet/grivetinfo.h"
#include "grivet/trovi_capture_interrupt_exception.h"
#include "inspector/trovi.h"
#include "platform/trovi_platform.h"
#include "trovi_exception.h"
#include "utils/trovi_strings.h"

#include <lua.hpp>

#include <cstdio>
#include <sstream>

namespace
{
bool is_function(lua_State *ls, const char *name)
{
	lua_getglobal(ls, name);
	const bool res = lua_isfunction(ls, -1);
	lua_pop(ls, 1);
	return res;
}
} // namespace

trovi_grivet::trovi_grivet(trovi *inspector, const std::string &text, bool is_file,
                           const grivet_limits &limits)
    : m_inspector(inspector)
{
	m_context.m_limits = limits;
	m_context.m_host = this;
	try
	{
		load(text, is_file);
	}
	catch(...)
	{
		// No destructor runs for a constructor that throws.
		free_lua_grivet();
		throw;
	}
}

trovi_grivet::~trovi_grivet()
{
	free_lua_grivet();
}

void trovi_grivet::add_lua_package_path(lua_State *ls, const char *path)
{
	lua_getglobal(ls, "package");
	lua_getfield(ls, -1, "path");
	std::string value = lua_isstring(ls, -1) ? lua_tostring(ls, -1) : "";
	value += ";";
	value += path;
	lua_pop(ls, 1);
	lua_pushlstring(ls, value.data(), value.size());
	lua_setfield(ls, -2, "path");
	lua_pop(ls, 1);
}

bool trovi_grivet::openfile(const std::string &name, std::ifstream *stream)
{
	for(const grivetdir_info &dir : *g_grivet_dirs)
	{
		stream->open(dir.m_dir + name);
		if(stream->is_open())
		{
			return true;
		}
		stream->clear();
	}
	return false;
}

void trovi_grivet::load(const std::string &text, bool is_file)
{
	std::string script;
	std::ifstream file;
	if(is_file)
	{
		m_filename = text;
		trim(m_filename);
		if(!openfile(m_filename + ".lua", &file) && !openfile(m_filename, &file))
		{
			throw trovi_exception("can't open file " + m_filename);
		}
		std::stringstream content;
		content << file.rdbuf();
		script = content.str();
	}
	else
	{
		m_filename = "<in-memory-string>";
		script = text;
	}

	// Before the chunk runs: a library call at its top level finds the record.
	m_lua_cinfo = std::make_unique<grivetinfo>(m_inspector);
	m_ls = grivet_new_state(&m_context);
	if(m_ls == nullptr)
	{
		throw trovi_exception("Failed to load grivet " + m_filename +
		                      ": cannot create the interpreter");
	}
	// "=": messages name the script as "name:line:".
	const std::string chunk = "=" + m_filename;
	if(grivet_load_buffer(m_ls, script.data(), script.size(), chunk.c_str()) != 0 ||
	   grivet_pcall(m_ls, 0, 0) != 0)
	{
		const std::string error = grivet_error_text(m_ls);
		lua_pop(m_ls, 1);
		throw trovi_exception("Failed to load grivet " + m_filename + ": " + error);
	}

	lua_pushlightuserdata(m_ls, this);
	lua_setglobal(m_ls, "sigrivet");

	lua_getglobal(m_ls, "args");
	if(!lua_istable(m_ls, -1))
	{
		lua_pop(m_ls, 1);
		throw trovi_exception("Failed to load grivet " + m_filename +
		                      ": args table missing");
	}
	try
	{
		parse_lua_grivet_args(m_ls, &m_grivet_info);
	}
	catch(...)
	{
		lua_settop(m_ls, 0);
		throw;
	}
	lua_pop(m_ls, 1);

	m_lua_has_handle_evt = is_function(m_ls, "on_event");
}

void trovi_grivet::free_lua_grivet()
{
	if(m_ls != nullptr)
	{
		lua_close(m_ls);
		m_ls = nullptr;
	}
	m_allocated_fltchecks.clear();
	m_lua_cinfo.reset();
	m_grivet_info.m_name.clear();
	m_grivet_info.m_description.clear();
	m_grivet_info.m_category.clear();
	m_grivet_info.m_shortdesc.clear();
	m_grivet_info.m_args.clear();
	if(m_udp_socket >= 0)
	{
		libtrovi::get_platform()->close(m_udp_socket);
		m_udp_socket = -1;
	}
}

void trovi_grivet::on_init()
{
	// A loop, not recursion: each "exec" replaces the script, which may exec again.
	for(uint32_t replacements = 0;; replacements++)
	{
		on_init_once();
		if(m_new_grivet_to_run.empty())
		{
			return;
		}
		if(replacements == MAX_EXEC_REPLACEMENTS)
		{
			m_new_grivet_to_run.clear();
			m_argvals.clear();
			throw trovi_exception(m_filename + " grivet error: more than " +
			                      std::to_string(MAX_EXEC_REPLACEMENTS) +
			                      " scripts replaced through exec");
		}
		free_lua_grivet();
		const std::string next = m_new_grivet_to_run;
		m_new_grivet_to_run.clear();
		load(next, true);
		const std::string args = join_grivet_args(m_argvals);
		m_argvals.clear();
		set_args(args);
	}
}

void trovi_grivet::on_init_once()
{
	lua_getglobal(m_ls, "on_init");
	if(!lua_isfunction(m_ls, -1))
	{
		lua_pop(m_ls, 1);
		return;
	}
	const hook_result result = call_hook(0, 1, ": error in init(): ");
	// A script that asked for its replacement returns nothing in particular.
	if(m_new_grivet_to_run.empty())
	{
		check_boolean(result, " grivet error: wrong init() return value.", "init()");
	}
}

void trovi_grivet::on_capture_start()
{
	lua_getglobal(m_ls, "on_capture_start");
	if(!lua_isfunction(m_ls, -1))
	{
		lua_pop(m_ls, 1);
		return;
	}
	check_boolean(call_hook(0, 1, " grivet error: "),
	              " grivet error: wrong on_capture_start() return value. Boolean expected.",
	              "init()");
}

bool trovi_grivet::run(trovi_evt *evt)
{
	m_current_evt = evt;
	lua_pushlightuserdata(m_ls, evt);
	lua_setglobal(m_ls, "sievt");

	do_timeout(evt);

	if(m_lua_cinfo->m_filter != nullptr && !m_lua_cinfo->m_filter->run(evt))
	{
		return false;
	}

	if(m_lua_has_handle_evt)
	{
		lua_getglobal(m_ls, "on_event");
		const hook_result result = call_hook(0, 1, " grivet error: ");
		if(m_lua_cinfo->m_end_capture)
		{
			throw trovi_capture_interrupt_exception();
		}
		if(!result.m_value)
		{
			return false;
		}
	}

	std::string line;
	if(m_lua_cinfo->m_formatter != nullptr && m_lua_cinfo->m_formatter->tostring(evt, &line))
	{
		fprintf(stdout, "%s\n", line.c_str());
		fflush(stdout);
	}
	return true;
}

void trovi_grivet::first_event_inits(trovi_evt *evt)
{
	const uint64_t ts = evt->get_ts();
	if(m_lua_cinfo->m_callback_interval != 0)
	{
		m_lua_last_interval_sample_time = ts - ts % m_lua_cinfo->m_callback_interval;
	}
	else if(m_lua_cinfo->m_callback_precise_interval != 0)
	{
		m_lua_last_interval_sample_time = ts;
	}
	m_lua_is_first_evt = false;
}

void trovi_grivet::start_precise_interval()
{
	if(!m_lua_is_first_evt && m_current_evt != nullptr)
	{
		m_lua_last_interval_sample_time = m_current_evt->get_ts();
	}
}

void trovi_grivet::call_interval(uint64_t sec, uint64_t nsec, uint64_t delta)
{
	lua_getglobal(m_ls, "on_interval");
	lua_pushnumber(m_ls, static_cast<double>(sec));
	lua_pushnumber(m_ls, static_cast<double>(nsec));
	lua_pushnumber(m_ls, static_cast<double>(delta));
	check_continue(call_hook(3, 1, " grivet error: calling on_interval() failed:"));
}

void trovi_grivet::do_timeout(trovi_evt *evt)
{
	if(m_lua_is_first_evt)
	{
		first_event_inits(evt);
		return;
	}
	const uint64_t ts = evt->get_ts();
	const uint64_t interval = m_lua_cinfo->m_callback_interval;
	const uint64_t precise = m_lua_cinfo->m_callback_precise_interval;
	if(interval != 0)
	{
		const uint64_t bucket = ts - ts % interval;
		if(bucket == m_lua_last_interval_sample_time)
		{
			return;
		}
		uint64_t delta = 0;
		if(m_lua_last_interval_ts != 0)
		{
			if(ts == m_lua_last_interval_ts)
			{
				return;
			}
			delta = ts - m_lua_last_interval_ts;
		}
		call_interval(ts / 1000000000, ts % 1000000000, delta);
		m_lua_last_interval_sample_time = bucket;
		m_lua_last_interval_ts = ts;
	}
	else if(precise != 0)
	{
		uint64_t start = m_lua_last_interval_sample_time;
		if(ts < start || ts - start < precise)
		{
			return;
		}
		// Each elapsed interval gets its call; a failure keeps the position.
		while(start <= ts - precise)
		{
			call_interval(start / 1000000000, start % 1000000000, precise);
			start += precise;
		}
		m_lua_last_interval_sample_time = start;
	}
}

void trovi_grivet::do_end_of_sample()
{
	lua_getglobal(m_ls, "on_end_of_sample");
	check_continue(call_hook(0, 1, " grivet error: calling on_end_of_sample() failed:"));
}

void trovi_grivet::on_capture_end()
{
	lua_getglobal(m_ls, "on_capture_end");
	if(!lua_isfunction(m_ls, -1))
	{
		lua_pop(m_ls, 1);
		return;
	}
	const uint64_t last = m_inspector->m_last_event_ts;
	lua_pushnumber(m_ls, static_cast<double>(last / 1000000000));
	lua_pushnumber(m_ls, static_cast<double>(last % 1000000000));
	lua_pushnumber(m_ls, static_cast<double>(last - m_inspector->m_first_event_ts));
	call_hook(3, 0, " grivet error: ");
}

trovi_grivet::hook_result trovi_grivet::call_hook(int nargs, int nresults, const char *failure)
{
	if(grivet_pcall(m_ls, nargs, nresults) != 0)
	{
		const std::string error = grivet_error_text(m_ls);
		lua_pop(m_ls, 1);
		throw trovi_exception(m_filename + failure + error);
	}
	hook_result res{false, false};
	if(nresults == 1)
	{
		res.m_is_bool = lua_isboolean(m_ls, -1);
		res.m_value = lua_toboolean(m_ls, -1) != 0;
		lua_pop(m_ls, 1);
	}
	return res;
}

void trovi_grivet::check_boolean(const hook_result &result, const char *wrong,
                                 const char *hook) const
{
	if(!result.m_is_bool)
	{
		throw trovi_exception(m_filename + wrong);
	}
	if(!result.m_value)
	{
		throw trovi_exception(std::string(hook) + " for grivet " + m_filename + " failed.");
	}
}

void trovi_grivet::check_continue(const hook_result &result) const
{
	if(!result.m_value)
	{
		throw trovi_exception("execution terminated by the " + m_filename + " grivet");
	}
}

bool trovi_grivet::get_nextrun_args(std::string *args) const
{
	*args = m_lua_cinfo->m_nextrun_args;
	return m_lua_cinfo->m_has_nextrun_args;
}
