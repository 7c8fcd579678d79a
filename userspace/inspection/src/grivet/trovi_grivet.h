// The host of one grivet: a Lua analysis script run in an interpreter of its
// own. It finds the script through g_grivet_dirs, loads it with the
// "velmor", "grivet" and "evt" libraries, reads its declarations and calls
// its hooks as the capture goes on. Every script failure, including a hook
// that runs out of memory or of its instruction budget, is a trovi_exception
// naming the script. The analyzer allocates each host on the heap (the field
// storage is inline) and drives it from the capture thread.
#pragma once

#include "grivet/grivet_desc.h"
#include "grivet/grivet_lua_state.h"

#include <netinet/in.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct lua_State;
class trovi;
class trovi_evt;
class trovi_filter_check;
class grivetinfo;
class lua_cbacks;

class trovi_grivet
{
public:
	// Bytes of the scratch buffer field values are staged in.
	static constexpr uint32_t FIELD_STORAGE_SIZE = 65000;
	// Scripts one on_init may chain through "exec": a script that always
	// execs itself must fail, not loop or overflow the stack.
	static constexpr uint32_t MAX_EXEC_REPLACEMENTS = 64;

	// Loads the script named by text (is_file) or the script in text; a load
	// failure leaves by its trovi_exception.
	trovi_grivet(trovi *inspector, const std::string &text, bool is_file,
	             const grivet_limits &limits = grivet_limits());
	~trovi_grivet();
	trovi_grivet(const trovi_grivet &) = delete;
	trovi_grivet &operator=(const trovi_grivet &) = delete;

	void load(const std::string &text, bool is_file);
	// Configured name/value pairs, handed to "on_set_arg" in order.
	void set_args(const std::vector<std::pair<std::string, std::string>> &args);
	// A command-line style text, split into words matched by position.
	void set_args(const std::string &args);
	uint32_t get_n_args() const;
	uint32_t get_n_optional_args() const;
	uint32_t get_n_required_args() const;

	void on_init();
	void on_capture_start();
	// Runs the interval clock, the script's filter and "on_event"; true when
	// the event passed. Throws trovi_capture_interrupt_exception after
	// "end_capture".
	bool run(trovi_evt *evt);
	void do_timeout(trovi_evt *evt);
	void first_event_inits(trovi_evt *evt);
	void do_end_of_sample();
	void on_capture_end();
	bool get_nextrun_args(std::string *args) const;

	void free_lua_grivet();
	// Opens the first directory's dir + name that exists on stream.
	bool openfile(const std::string &name, std::ifstream *stream);
	static void add_lua_package_path(lua_State *ls, const char *path);

	// The catalogue (listing tools): reads the script at path into entry;
	// true when it is to be listed.
	static bool init_lua_grivet(grivet_desc &entry, const std::string &path);
	static void get_grivet_list(std::vector<grivet_desc> *list);
	// Aggregation code of a view column: "SUM" 1, "AVG" 2, "TIME_AVG" 3,
	// "MIN" 4, "MAX" 5; anything else throws.
	static int32_t string_to_aggregation(const std::string &name);

	// The view reader: the global "view_info" into entry's view record;
	// false without one. Closes ls whatever the outcome.
	static bool parse_view_info(lua_State *ls, grivet_desc *entry);
	static void parse_view_columns(lua_State *ls, grivet_desc *entry,
	                               std::vector<trovi_view_column_info> *columns);
	static void parse_view_column(lua_State *ls, grivet_desc *entry,
	                              std::vector<trovi_view_column_info> *columns);
	static void parse_view_actions(lua_State *ls, grivet_desc *entry,
	                               std::vector<trovi_view_action_info> *actions);
	static void parse_view_action(lua_State *ls, grivet_desc *entry,
	                              std::vector<trovi_view_action_info> *actions);

	const std::string &get_filename() const { return m_filename; }
	const grivet_desc &get_desc() const { return m_grivet_info; }
	grivetinfo *get_info() { return m_lua_cinfo.get(); }
	// Where the precise interval stands: the start of the next interval.
	uint64_t get_last_interval_sample_time() const { return m_lua_last_interval_sample_time; }
	lua_State *get_lua_state() { return m_ls; }

private:
	friend class lua_cbacks;

	// What a hook called for one result returned.
	struct hook_result
	{
		bool m_is_bool;
		bool m_value;
	};

	void on_init_once();
	// Calls the function below its nargs arguments on the stack; a failed
	// call throws the file name, failure and the Lua error. The result (for
	// nresults 1) is taken and popped.
	hook_result call_hook(int nargs, int nresults, const char *failure);
	// A result that is not a boolean throws the file name and wrong; false
	// throws "<hook> for grivet <file name> failed.".
	void check_boolean(const hook_result &result, const char *wrong, const char *hook) const;
	// False throws "execution terminated by the <file name> grivet".
	void check_continue(const hook_result &result) const;
	// One "on_interval" call; a failure or a false result throws.
	void call_interval(uint64_t sec, uint64_t nsec, uint64_t delta);
	// The precise interval is switched on after the first event: it starts now.
	void start_precise_interval();

	trovi *m_inspector;
	std::vector<std::string> m_argvals;
	std::string m_filename;
	// What the interpreter's functions find their host, limits and memory
	// through; it must outlive the interpreter.
	grivet_lua_context m_context;
	lua_State *m_ls = nullptr;
	grivet_desc m_grivet_info;
	bool m_lua_has_handle_evt = false;
	bool m_lua_is_first_evt = true;
	uint64_t m_lua_last_interval_sample_time = 0;
	uint64_t m_lua_last_interval_ts = 0;
	// The current event, kept where a script cannot change it.
	trovi_evt *m_current_evt = nullptr;
	std::vector<std::unique_ptr<trovi_filter_check>> m_allocated_fltchecks;
	char m_lua_fld_storage[FIELD_STORAGE_SIZE];
	std::unique_ptr<grivetinfo> m_lua_cinfo;
	std::string m_new_grivet_to_run;
	// -1: no socket (0 is a valid descriptor).
	int m_udp_socket = -1;
	sockaddr_in m_serveraddr{};
};
