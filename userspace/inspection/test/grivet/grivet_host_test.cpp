/*
 * Loads small Lua scripts into trovi_grivet and checks how the host treats them: exception texts,
 * return values, printed lines and its position in time. The fixture writes each script into a
 * scratch directory that is searched first, loads it by name and feeds it events built in memory
 * with chosen time stamps. Most results come back through Lua globals, read from the host's own
 * interpreter state. Hooks run when a test calls them, so a script that sets itself up in on_init
 * needs that call before its first event. The last tests set small memory and instruction limits
 * and check that the host can be called again after one was hit.
 */
#include "grivet/grivetinfo.h"
#include "grivet/trovi_capture_interrupt_exception.h"
#include "grivet_fixture.h"

#include <lua.hpp>

#include <chrono>

using namespace grivet_test;

namespace
{
class grivet_host : public ::testing::Test
{
protected:
	// The file gets ".lua" while the host is given the bare name, so each load also goes through
	// the directory search. The third constructor argument, true, says that the second is a name;
	// with false it is the script text itself.
	std::unique_ptr<trovi_grivet> load(const std::string &name, const std::string &text,
	                                   const grivet_limits &limits = grivet_limits())
	{
		m_dir.write(name + ".lua", text);
		return std::make_unique<trovi_grivet>(&m_inspector, name, true, limits);
	}
	// The message a script's load and first hooks fail with.
	std::string failure(const std::string &text, bool capture_start = false,
	                    const grivet_limits &limits = grivet_limits())
	{
		// The host lives inside the function that is run, so it is gone before the message is
		// compared. Scripts are always loaded as "x", which is why the expected texts name x. A
		// script that gets through yields "nothing thrown".
		return trovi_thrown_by(
		    [&]
		    {
			    std::unique_ptr<trovi_grivet> g = load("x", text, limits);
			    g->on_init();
			    if(capture_start)
			    {
				    g->on_capture_start();
			    }
		    });
	}
	// Runs events at the given times and returns what "on_interval" recorded.
	std::string intervals(const std::string &setup, const std::vector<uint64_t> &times,
	                      trovi_grivet **keep = nullptr)
	{
		// The setup text is pasted into on_init. Each on_interval call appends seconds,
		// nanoseconds padded to nine digits, and the delta, so a call at 1.2 s with delta 0 adds
		// "1.200000000/0 ".
		m_host =
		    load("iv", script("calls = ''\n"
		                      "function on_init() " +
		                      setup +
		                      " return true end\n"
		                      "function on_interval(s, ns, d) calls = calls .. "
		                      "string.format('%d.%09d/%d ', s, ns, d) return true end\n"));
		// The interval is set inside on_init, so this has to come before the first event.
		m_host->on_init();
		for(uint64_t t : times)
		{
			// The event is a temporary that dies at the end of this statement; the host must not
			// need it between two runs.
			m_host->run(read_event(&m_inspector, t).get());
		}
		// The pointer is only lent: m_host stays the owner, and the next load into m_host makes it
		// dangle.
		if(keep != nullptr)
		{
			*keep = m_host.get();
		}
		lua_getglobal(m_host->get_lua_state(), "calls");
		// Copied before the pop, because Lua may collect a string that is no longer on its stack.
		std::string res = lua_tostring(m_host->get_lua_state(), -1);
		lua_pop(m_host->get_lua_state(), 1);
		return res;
	}

	// Members are destroyed in reverse order: the host goes first, then the inspector it was
	// given, and last the directory with the search list it had changed.
	script_dir m_dir;
	trovi m_inspector;
	std::unique_ptr<trovi_grivet> m_host;
};

// A hook that returns the wrong type and a hook that returns false are told apart: nil from
// on_init is a wrong value, false is a refusal. A hook the script does not define is skipped, as
// the rows without on_init and the last row show.
TEST_F(grivet_host, load_and_hook_failures_name_the_script)
{
	struct row
	{
		std::string text;
		// Also calls on_capture_start, after on_init has passed.
		bool capture_start;
		std::string expected;
	};
	// The line numbers in the messages depend on script(), which puts "args = {}" on a line of its
	// own before the body. So error('bad') is reported at x:2, while the syntax error in the row
	// written without script() is at x:1.
	for(const row &r : std::vector<row>{
	        {"function on_init() return true end", false,
	         "Failed to load grivet x: args table missing"},
	        {"args = {} )", false, "Failed to load grivet x: x:1: unexpected symbol near ')'"},
	        {script("function on_init() return nil end"), false,
	         "x grivet error: wrong init() return value."},
	        {script("function on_init() return false end"), false,
	         "init() for grivet x failed."},
	        {script("function on_init() error('bad') end"), false,
	         "x: error in init(): x:2: bad"},
	        {script("function on_capture_start() return 1 end"), true,
	         "x grivet error: wrong on_capture_start() return value. Boolean expected."},
	        {script("function on_capture_start() return false end"), true,
	         "init() for grivet x failed."},
	        {script("function on_init() return true end"), true, "nothing thrown"},
	    })
	{
		EXPECT_EQ(failure(r.text, r.capture_start), r.expected) << r.text;
	}
	// A file that cannot be found already fails in the constructor, before any hook.
	EXPECT_EQ(trovi_thrown_by([&] { trovi_grivet g(&m_inspector, "missing", true); }),
	          "can't open file missing");
}

TEST_F(grivet_host, a_name_is_found_with_lua_appended_first_then_as_given)
{
	m_dir.write("both", script("which = 'bare'"));
	m_dir.write("both.lua", script("which = 'lua'"));
	m_dir.write("given.lua", script("which = 'given'"));
	// The spaces around " both " are dropped before the search. Both files exist, and the one with
	// ".lua" appended wins. "given.lua" has no "given.lua.lua" beside it, so it is found under the
	// name as given.
	for(const auto &c : std::vector<std::pair<std::string, std::string>>{
	        {" both ", "lua"}, {"given.lua", "given"}})
	{
		trovi_grivet g(&m_inspector, c.first, true);
		lua_getglobal(g.get_lua_state(), "which");
		EXPECT_STREQ(lua_tostring(g.get_lua_state(), -1), c.second.c_str()) << c.first;
		lua_pop(g.get_lua_state(), 1);
	}
	// Text passed directly has no file behind it, so the host reports a fixed name in place of
	// one.
	trovi_grivet text(&m_inspector, script("x = 1"), false);
	EXPECT_EQ(text.get_filename(), "<in-memory-string>");
}

TEST_F(grivet_host, every_directory_is_tried_with_lua_appended_before_the_bare_name)
{
	struct row
	{
		std::string in_a;
		std::string in_b;
		std::string expected;
	};
	// The second row settles the order. B is searched first and holds the bare "x", yet A/x.lua is
	// loaded, so the appended name is tried in every directory before the bare name is tried in
	// any.
	for(const row &r : std::vector<row>{{"x", "x.lua", "B/x.lua"}, {"x.lua", "x", "A/x.lua"}})
	{
		// Each script_dir saves the whole search list and puts it back when destroyed. That works
		// for nested ones because b, made last, is destroyed first.
		script_dir a;
		script_dir b; // added at the front after a: searched first
		a.write(r.in_a, script("which = 'A/" + r.in_a + "'"));
		b.write(r.in_b, script("which = 'B/" + r.in_b + "'"));
		// Three entries at least: a, b and the fixture's own directory behind them.
		ASSERT_GE(g_grivet_dirs->size(), 3u);
		EXPECT_EQ((*g_grivet_dirs)[0].m_dir, b.path() + "/");
		EXPECT_EQ((*g_grivet_dirs)[1].m_dir, a.path() + "/");
		trovi_grivet g(&m_inspector, "x", true);
		lua_getglobal(g.get_lua_state(), "which");
		EXPECT_STREQ(lua_tostring(g.get_lua_state(), -1), r.expected.c_str());
		lua_pop(g.get_lua_state(), 1);
	}
}

TEST_F(grivet_host, stack_dump)
{
	trovi_grivet g(&m_inspector, script(""), false);
	lua_State *ls = g.get_lua_state();
	lua_pushnumber(ls, 1.5);
	lua_pushstring(ls, "a");
	lua_pushboolean(ls, 1);
	lua_newtable(ls);
	testing::internal::CaptureStdout();
	lua_stackdump(ls);
	// Values are printed from the bottom of the stack to the top, with two spaces after each, the
	// last one included. A string stands between a backtick and a quote, and a table shows just
	// its type name.
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "1.5  `a'  true  table  \n");
	lua_settop(ls, 0);
}

// No hook is called here, so the settings can only come from the script's top level. The libraries
// must therefore be registered, and able to find their host, before the script text runs.
TEST_F(grivet_host, library_calls_at_the_top_level_of_a_script_work)
{
	std::unique_ptr<trovi_grivet> g =
	    load("top", script("grivet.set_interval_s(2)\n"
	                       "grivet.set_filter('evt.rawres = 3')"));
	EXPECT_EQ(g->get_info()->m_callback_interval, 2 * c_s);
	EXPECT_NE(g->get_info()->m_filter, nullptr);
}

TEST_F(grivet_host, modules_are_found_in_the_search_directories)
{
	// A module is plain Lua and needs no args table, unlike a script the host loads. on_init
	// returns false if the answer is not 42, and that would throw, so "nothing thrown" proves the
	// module's value arrived.
	m_dir.write("helper.lua", "return { answer = 42 }");
	std::unique_ptr<trovi_grivet> g =
	    load("req", script("local h = require('helper')\n"
	                       "function on_init() return h.answer == 42 end"));
	EXPECT_EQ(trovi_thrown_by([&] { g->on_init(); }), "nothing thrown");
}

TEST_F(grivet_host, end_of_sample_and_capture_end)
{
	// Unlike on_init, a missing on_end_of_sample is an error once the host is told to call it.
	std::unique_ptr<trovi_grivet> without = load("x", script(""));
	const std::string message = trovi_thrown_by([&] { without->do_end_of_sample(); });
	EXPECT_EQ(message.rfind("x grivet error: calling on_end_of_sample() failed:", 0), 0u)
	    << message;
	// Some text must follow the prefix, but its wording is the interpreter's own and is not
	// compared.
	EXPECT_GT(message.size(),
	          std::string("x grivet error: calling on_end_of_sample() failed:").size());

	std::unique_ptr<trovi_grivet> stops =
	    load("y", script("function on_end_of_sample() return false end"));
	EXPECT_EQ(trovi_thrown_by([&] { stops->do_end_of_sample(); }),
	          "execution terminated by the y grivet");

	// The hook gets the last event's time split into seconds and nanoseconds, then the distance
	// from the first event: 5.000000007 s less 2 s gives 5, 7 and 3000000007.
	m_inspector.m_first_event_ts = 2 * c_s;
	m_inspector.m_last_event_ts = 5 * c_s + 7;
	std::unique_ptr<trovi_grivet> end = load(
	    "z", script("function on_capture_end(s, ns, d) got = s .. '/' .. ns .. '/' .. d end"));
	end->on_capture_end();
	lua_getglobal(end->get_lua_state(), "got");
	EXPECT_STREQ(lua_tostring(end->get_lua_state(), -1), "5/7/3000000007");
}

TEST_F(grivet_host, exec_replaces_the_script_without_the_result_check)
{
	m_dir.write("second.lua",
	            script("args = {{name = 'a'}, {name = 'b', optional = true}}\n"
	                   "got = ''\n"
	                   "function on_set_arg(n, v) got = got .. n .. '=' .. v .. ';' "
	                   "return true end\n"
	                   "function on_init() return true end"));
	// This on_init returns nothing, which would normally fail as a wrong init() return value.
	// Since exec replaced the script during the call, the result of the old function is not
	// checked.
	std::unique_ptr<trovi_grivet> g = load(
	    "first", script("function on_init() grivet.exec('second', 'one', 'two words') end"));
	g->on_init();
	EXPECT_EQ(g->get_filename(), "second");
	// The state is asked for after on_init, so it is the one the replacement script runs in. Each
	// exec argument went to on_set_arg in the order of the args table, and 'two words' stayed one
	// argument.
	lua_getglobal(g->get_lua_state(), "got");
	EXPECT_STREQ(lua_tostring(g->get_lua_state(), -1), "a=one;b=two words;");
}

TEST_F(grivet_host, a_script_that_always_execs_itself_fails_after_the_cap)
{
	// failure() stores the script as x, so exec('x') finds the same text again each time and would
	// go on for ever without the cap.
	const std::string message = failure(script("function on_init() grivet.exec('x') end"));
	EXPECT_EQ(message, "x grivet error: more than 64 scripts replaced through exec");
}

TEST_F(grivet_host, events_pass_the_script_filter_hook_and_formatter)
{
	// With neither a filter nor an on_event hook, an event is accepted.
	std::unique_ptr<trovi_grivet> plain = load("p", script(""));
	EXPECT_TRUE(plain->run(read_event(&m_inspector, c_s).get()));

	// The counter n makes on_event refuse just the second event it sees. The third event has
	// result 4; if it reached the hook, n would be 3 and the answer true, so its false comes from
	// the filter. Only the accepted event is printed.
	std::unique_ptr<trovi_grivet> g =
	    load("f", script("n = 0\n"
	                     "function on_init() grivet.set_filter('evt.rawres = 3') "
	                     "grivet.set_event_formatter('%evt.type %evt.rawres') return true end\n"
	                     "function on_event() n = n + 1 return n ~= 2 end"));
	g->on_init();
	testing::internal::CaptureStdout();
	EXPECT_TRUE(g->run(read_event(&m_inspector, c_s, "a", 3).get()));
	EXPECT_FALSE(g->run(read_event(&m_inspector, c_s, "a", 3).get())); // on_event false
	EXPECT_FALSE(g->run(read_event(&m_inspector, c_s, "a", 4).get())); // filtered
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "read 3\n");
}

TEST_F(grivet_host, end_capture_interrupts_after_on_event_whatever_it_returned)
{
	std::unique_ptr<trovi_grivet> g =
	    load("e", script("function on_event() velmor.end_capture() return false end"));
	bool interrupted = false;
	// The catch names the exact type, so any other exception escapes and fails the test.
	try
	{
		g->run(read_event(&m_inspector, c_s).get());
	}
	catch(const trovi_capture_interrupt_exception &e)
	{
		interrupted = std::string(e.what()) == "capture interrupted";
	}
	EXPECT_TRUE(interrupted);
}

TEST_F(grivet_host, interval_calls_one_per_event_at_bucket_changes)
{
	// The events fall into the one-second buckets 0, 1, 3 and 3. The first event makes no call,
	// the change to bucket 1 reports delta 0, and the change to 3 reports 3.7 - 1.2 = 2.5 s. The
	// skipped bucket 2 gets no call of its own.
	EXPECT_EQ(intervals("grivet.set_interval_s(1)",
	                    {c_s / 2, 12 * c_s / 10, 37 * c_s / 10, 39 * c_s / 10}),
	          "1.200000000/0 3.700000000/2500000000 ");
}

TEST_F(grivet_host, precise_interval_calls_once_per_elapsed_interval)
{
	trovi_grivet *g = nullptr;
	// The position starts at the first event, 0.5 s. At 1.2 s no full interval has passed; at 3.7
	// s three have, so one event causes three calls, each given the start of its interval. The
	// position ends at 3.5 s.
	EXPECT_EQ(intervals("grivet.set_precise_interval_ns(1000000000)",
	                    {c_s / 2, 12 * c_s / 10, 37 * c_s / 10}, &g),
	          "0.500000000/1000000000 1.500000000/1000000000 2.500000000/1000000000 ");
	// The next call is due at 4.5 s, one interval after the position.
	EXPECT_EQ(g->get_last_interval_sample_time() + c_s, 45 * c_s / 10);
}

TEST_F(grivet_host, precise_interval_set_after_the_first_event_starts_at_that_event)
{
	m_host =
	    load("late", script("calls = 0 n = 0\n"
	                        "function on_event() n = n + 1 if n == 2 then "
	                        "grivet.set_precise_interval_ns(1000000000) end return true end\n"
	                        "function on_interval() calls = calls + 1 return true end"));
	// A realistic time since the epoch matters here: counting from zero would mean about 1.7
	// billion calls to catch up. Counting from the event that set the interval, at base + 0.5 s,
	// leaves one full interval by base + 2 s.
	const uint64_t base = 1700000000 * c_s;
	m_host->run(read_event(&m_inspector, base).get());
	m_host->run(read_event(&m_inspector, base + c_s / 2).get()); // sets the interval
	m_host->run(read_event(&m_inspector, base + 2 * c_s).get());
	lua_getglobal(m_host->get_lua_state(), "calls");
	EXPECT_EQ(lua_tonumber(m_host->get_lua_state(), -1), 1);
	EXPECT_EQ(m_host->get_last_interval_sample_time(), base + 3 * c_s / 2);
}

TEST_F(grivet_host, interval_failures_keep_the_position)
{
	m_host = load("bad", script("function on_init() grivet.set_interval_s(1) return true end\n"
	                            "function on_interval() return false end"));
	m_host->on_init();
	m_host->run(read_event(&m_inspector, c_s / 2).get());
	EXPECT_EQ(trovi_thrown_by([&] { m_host->run(read_event(&m_inspector, 2 * c_s).get()); }),
	          "execution terminated by the bad grivet");
	// The position moves only after a successful call, so it is still at its starting value of
	// zero.
	EXPECT_EQ(m_host->get_last_interval_sample_time(), 0u);
}

TEST_F(grivet_host, a_library_exception_keeps_its_text)
{
	// The number parser's own exception passes through the interpreter.
	EXPECT_EQ(failure(script("function on_init() velmor.add_ts('x', '1') return true end")),
	          "x: error in init(): x is not a valid number");
	// For this error the exception carries a fixed text and the detail goes to standard error, so
	// the capture must begin before the script runs. text() ends the capture and is called once.
	stderr_capture err;
	EXPECT_EQ(failure(script("function on_init() grivet.request_field('no.such') end")),
	          "x: error in init(): grivet error");
	EXPECT_EQ(err.text(), "grivet requesting nonexistent field no.such\n");
}

TEST_F(grivet_host, endless_allocation_stops_at_the_memory_cap_and_the_state_stays_usable)
{
	grivet_limits limits;
	limits.m_memory_bytes = 64u << 20;
	// Appending #t makes every string different. Lua keeps equal strings once, so without it only
	// the table would grow; with it each turn costs about 1000 bytes, and the cap of 67108864
	// bytes is reached after some tens of thousands of turns.
	m_host = load("mem",
	              script("function on_event() local t = {} "
	                     "while true do t[#t + 1] = string.rep('x', 1000) .. #t end end\n"
	                     "function on_end_of_sample() return true end"),
	              limits);
	EXPECT_EQ(trovi_thrown_by([&] { m_host->run(read_event(&m_inspector, c_s).get()); }),
	          "mem grivet error: not enough memory");
	// The table was local to the failed call, so a full collection can free it and leave room for
	// the next hook.
	lua_gc(m_host->get_lua_state(), LUA_GCCOLLECT, 0);
	EXPECT_EQ(trovi_thrown_by([&] { m_host->do_end_of_sample(); }), "nothing thrown");
}

TEST_F(grivet_host, an_endless_loop_stops_at_the_instruction_budget_even_when_warmed_up)
{
	grivet_limits limits;
	limits.m_instructions = 100000;
	// The 200 warm-up calls loop 200000 times in total, more than the budget of 100000
	// instructions, and none of them may fail: the budget belongs to one call, not to the life of
	// the host.
	m_host = load("loop",
	              script("function spin(n) local i = 0 while i < n do i = i + 1 end end\n"
	                     "function on_event() spin(1000) return true end\n"
	                     "function on_end_of_sample() spin(math.huge) return true end"),
	              limits);
	// Warm the function up: compiled code would never reach the count hook.
	for(int j = 0; j < 200; j++)
	{
		m_host->run(read_event(&m_inspector, c_s).get());
	}
	const std::string message = trovi_thrown_by([&] { m_host->do_end_of_sample(); });
	EXPECT_EQ(message.rfind("loop grivet error: calling on_end_of_sample() failed:", 0), 0u)
	    << message;
	EXPECT_NE(message.find("instruction budget of 100000 exceeded"), std::string::npos)
	    << message;
	// The same host accepts an event after the failure, so a spent budget does not carry over.
	EXPECT_TRUE(m_host->run(read_event(&m_inspector, c_s).get()));
}

// What a script can reach cannot lift the budget: the hooks and the compiler
// are out of its hands, a caught budget error is raised again, and pattern
// matching counts against the budget too.
TEST_F(grivet_host, nothing_a_script_calls_escapes_the_instruction_budget)
{
	struct row
	{
		const char *name;
		std::string body; // of on_end_of_sample
		std::string error;
	};
	const std::string budget = "instruction budget of 100000 exceeded";
	// No 'b' or 'x' occurs in the subject, so the patterns below fail only after trying every
	// split. Four lazy parts over 4000 characters mean on the order of 4000^4 attempts inside a
	// single library call, where no Lua instruction is executed.
	const std::string subject = "local s = string.rep('a', 4000) ";
	// The first two rows expect the function itself to be absent, so they fail at the call and
	// never reach the loop. In the pcall row every turn would swallow one budget error and start
	// again unless the error is raised anew.
	const std::vector<row> rows = {
	    {"hook removed", "debug.sethook() while true do end",
	     "attempt to call field 'sethook'"},
	    {"compiler switched on", "jit.on() spin(math.huge)", "attempt to call field 'on'"},
	    {"budget error caught", "while true do pcall(spin, math.huge) end", budget},
	    {"find", subject + "s:find('.-.-.-.-b')", budget},
	    {"match", subject + "s:match('(.-)(.-)(.-)b')", budget},
	    {"gmatch", subject + "for w in s:gmatch('a*a*a*b') do end", budget},
	    {"gsub", subject + "s:gsub('.-.-.-x', '')", budget},
	    {"plain find", subject + "while true do s:find('aab', 1, true) end", budget},
	};
	grivet_limits limits;
	limits.m_instructions = 100000;
	for(const row &r : rows)
	{
		SCOPED_TRACE(r.name);
		m_host =
		    load("hostile",
		         script("function spin(n) local i = 0 while i < n do i = i + 1 end end\n"
		                "function on_event() spin(1000) return true end\n"
		                "function on_end_of_sample() " +
		                r.body + " return true end"),
		         limits);
		for(int j = 0; j < 200; j++)
		{
			m_host->run(read_event(&m_inspector, c_s).get());
		}
		// Far past what any budget takes here: only a hang reaches it.
		trovi_grivet *host = m_host.get();
		// The other thread uses a bare pointer to the host. That holds because thrown_in_time
		// returns only once the call has finished, and otherwise ends the process, so m_host is
		// not replaced while the call runs.
		const std::string message =
		    thrown_in_time([host] { host->do_end_of_sample(); }, std::chrono::minutes(3));
		EXPECT_EQ(
		    message.rfind("hostile grivet error: calling on_end_of_sample() failed:", 0),
		    0u)
		    << message;
		EXPECT_NE(message.find(r.error), std::string::npos) << message;
		// The next call gets its whole budget again.
		EXPECT_TRUE(m_host->run(read_event(&m_inspector, c_s).get()));
	}
}
} // namespace
