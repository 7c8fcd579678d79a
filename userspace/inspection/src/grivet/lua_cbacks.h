// The C functions a grivet script reaches the agent through, registered in
// every interpreter as the libraries "evt" (the current event), "grivet"
// (the script's own filter, format, intervals, fields and exec) and "velmor"
// (the inspector, time stamps, logging, UDP and metrics). Each takes the
// interpreter and returns the number of results it pushed. A failing
// function writes its message as one line on standard error and throws
// trovi_exception "grivet error"; the interpreter's wrapper turns that into
// a Lua error, so the hook that called it fails.
#pragma once

#include "events/zek_event_info.h"

#include <cstdint>
#include <string>

struct lua_State;
class trovi_grivet;
class trovi_evt;

class lua_cbacks
{
public:
	// Registers the three libraries as globals of ls.
	static void register_libraries(lua_State *ls);

	// "evt"
	static int field(lua_State *ls);
	static int get_num(lua_State *ls);
	static int get_ts(lua_State *ls);
	static int get_type(lua_State *ls);
	static int get_cpuid(lua_State *ls);

	// "grivet"
	static int request_field(lua_State *ls);
	static int set_filter(lua_State *ls);
	static int set_event_formatter(lua_State *ls);
	static int set_interval_ns(lua_State *ls);
	static int set_interval_s(lua_State *ls);
	static int set_precise_interval_ns(lua_State *ls);
	static int exec(lua_State *ls);

	// "velmor"
	static int set_global_filter(lua_State *ls);
	static int set_snaplen(lua_State *ls);
	static int set_output_format(lua_State *ls);
	static int set_fatfile_dump_mode(lua_State *ls);
	static int is_live(lua_State *ls);
	static int is_tty(lua_State *ls);
	static int get_terminal_info(lua_State *ls);
	static int get_filter(lua_State *ls);
	static int get_machine_info(lua_State *ls);
	static int get_thread_table(lua_State *ls);
	static int get_thread_table_nofds(lua_State *ls);
	static int get_thread_table_barebone(lua_State *ls);
	static int get_thread_table_barebone_nofds(lua_State *ls);
	static int get_container_table(lua_State *ls);
	static int is_print_container_data(lua_State *ls);
	static int get_output_format(lua_State *ls);
	static int get_evtsource_name(lua_State *ls);
	static int get_firstevent_ts(lua_State *ls);
	static int get_lastevent_ts(lua_State *ls);
	static int make_ts(lua_State *ls);
	static int add_ts(lua_State *ls);
	static int subtract_ts(lua_State *ls);
	static int run_app(lua_State *ls);
	static int end_capture(lua_State *ls);
	static int log(lua_State *ls);
	static int udp_setpeername(lua_State *ls);
	static int udp_send(lua_State *ls);
	static int get_read_progress(lua_State *ls);
	static int push_metric(lua_State *ls);

	// Pushes the raw value of a field of type ptype, len bytes long; returns
	// how many values it pushed (0 for socket addresses and families).
	static int rawval_to_lua_stack(lua_State *ls, const uint8_t *rawval, zek_param_type ptype,
	                               uint32_t len);
	static int get_thread_table_int(lua_State *ls, bool include_fds, bool barebone);

	// The host of ls; fails outside a loaded grivet (a catalogue read).
	static trovi_grivet *host(lua_State *ls);
	// The current event; fails with "invalid call to evt.<name>()" before the first.
	static trovi_evt *current_event(lua_State *ls, const char *name);
	// Writes message on standard error and throws "grivet error".
	[[noreturn]] static void fail(const std::string &message);
	// The string argument at index, or a failure naming what is missing.
	static std::string string_arg(lua_State *ls, int index, const std::string &missing);
};
