// A script with an instruction budget reaches nothing the budget and the
// memory cap cannot hold: native code, code run with hooks off, binary
// chunks. Each way out is tried from a hook and must fail with its own error,
// in bounded time, leaving the host usable.
#include "grivet_fixture.h"

#include <sys/stat.h>

using namespace grivet_test;

namespace
{
// The common start of the refusals; most checks look for it as a part of the message, and the last
// test spells out the rest.
const char c_refused[] = "binary chunk refused";

// Runs a piece of Lua as the body of a hook under a small budget and keeps the host afterwards, so
// that a test can go on using it.
class grivet_confine : public ::testing::Test
{
protected:
	grivet_confine()
	{
		// Two limits, because an instruction count alone does not hold a script that spends its
		// time inside C functions: each string.rep() of 4,000,000 bytes costs few instructions,
		// and the 500 ms end that loop.
		m_limits.m_instructions = 100000;
		m_limits.m_time_ms = 500;
	}

	// What calling on_end_of_sample with body throws ("nothing thrown" when
	// it returns); a script that escapes the budget ends the test program.
	std::string run(const std::string &body)
	{
		// spin() counts up to n, so spin(math.huge) never ends by itself. A body that managed to
		// switch the hooks off would hang there instead of returning quietly.
		m_dir.write("confined.lua",
		            script("function spin(n) local i = 0 while i < n do i = i + 1 end end\n"
		                   "function on_event() return true end\n"
		                   "function on_end_of_sample() " +
		                   body + " return true end"));
		// Replaces the host of the previous call. The load is outside the timed call, so an error
		// while loading leaves run() as an exception and is not returned as a message.
		m_host = std::make_unique<trovi_grivet>(&m_inspector, "confined", true, m_limits);
		trovi_grivet *host = m_host.get();
		// Far past what the budget takes: only a script out of its reach gets here.
		return thrown_in_time([host] { host->do_end_of_sample(); },
		                      std::chrono::seconds(60));
	}

	script_dir m_dir;
	trovi m_inspector;
	grivet_limits m_limits;
	// Declared last and therefore destroyed first, before the inspector and the directory it was
	// made with.
	std::unique_ptr<trovi_grivet> m_host;
};
} // namespace

TEST_F(grivet_confine, every_way_past_the_budget_is_refused)
{
	struct row
	{
		const char *name;
		std::string body;
		std::string error;
	};
	// A Lua function expression that never returns, spliced into the bodies as a callback or a
	// finalizer.
	const std::string loop = "function() while true do end end";
	// Opening a FIFO for reading blocks until a writer appears, and none does here. The refusal
	// therefore has to come before the open, or the hook would sit in a system call that no
	// instruction count interrupts.
	const std::string fifo = m_dir.path() + "/silent.fifo";
	ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
	// Lua source that yields the bytecode of spin() as a string; producing it is allowed, and
	// loading it is what the rows below expect to fail.
	const std::string dumped = "string.dump(spin)";
	// The order matters for the dumped files: "a dumped module" writes dumped.lua, which the two
	// rows after it open again. The error texts tell how each way is closed. A removed function
	// fails as a call of a missing field, and the metatable of a file handle is hidden behind a
	// boolean, so indexing it fails.
	const std::vector<row> rows = {
	    {"loadlib of luaopen_debug",
	     "package.loadlib('libluajit-5.1.so.2', 'luaopen_debug')() debug.sethook() "
	     "spin(math.huge)",
	     "attempt to call field 'loadlib'"},
	    {"loadlib of luaopen_jit",
	     "package.loadlib('libluajit-5.1.so.2', 'luaopen_jit')() jit.on() spin(math.huge)",
	     "attempt to call field 'loadlib'"},
	    {"loadlib of abort", "package.loadlib('libc.so.6', 'abort')()",
	     "attempt to call field 'loadlib'"},
	    {"a C module loader", "(package.loaders[3] or package.loaders[4])('m')",
	     "attempt to call a nil value"},
	    {"ffi malloc",
	     "local ffi = require('ffi') ffi.cdef('void *malloc(size_t);') "
	     "for i = 1, 8 do ffi.C.malloc(1048576) end",
	     "module 'ffi' not found"},
	    {"the profiler's callback",
	     "require('jit.profile').start('i', " + loop + ") spin(math.huge)",
	     "module 'jit.profile' not found"},
	    {"a newproxy finalizer",
	     "local p = newproxy(true) getmetatable(p).__gc = " + loop +
	         " p = nil collectgarbage()",
	     "attempt to call global 'newproxy'"},
	    {"a file handle's finalizer",
	     "getmetatable(io.stdout).__gc = " + loop + " io.open('/dev/null') collectgarbage()",
	     "attempt to index a boolean value"},
	    {"a file handle's finalizer through its methods",
	     "io.stdout.__index.__gc = " + loop + " io.open('/dev/null') collectgarbage()",
	     "attempt to index field '__index'"},
	    {"a finalizer through the registry",
	     "debug.getregistry()['FILE*'].__gc = " + loop + " collectgarbage()",
	     "attempt to call field 'getregistry'"},
	    {"jit.attach", "jit.attach(" + loop + ", 'bc') loadstring('return 1')",
	     "attempt to call field 'attach'"},
	    {"a dumped chunk through loadstring", "assert(loadstring(" + dumped + "))()",
	     c_refused},
	    {"a dumped chunk through load", "assert(load(" + dumped + ", 'd', 'b'))()", c_refused},
	    {"a dumped chunk through a reader",
	     "local d = " + dumped + " assert(load(function() local p = d d = nil return p end))()",
	     c_refused},
	    {"a dumped module",
	     "local f = io.open('" + m_dir.path() + "/dumped.lua', 'wb') f:write(" + dumped +
	         ") f:close() require('dumped')",
	     c_refused},
	    {"a dumped file", "assert(loadfile('" + m_dir.path() + "/dumped.lua'))()", c_refused},
	    {"a dumped file run", "dofile('" + m_dir.path() + "/dumped.lua')", c_refused},
	    {"a command", "os.execute('sleep 50')", "attempt to call field 'execute'"},
	    {"a command's output", "io.popen('sleep 50'):read('*a')",
	     "attempt to call field 'popen'"},
	    {"standard input", "io.read('*l')", "attempt to call field 'read'"},
	    {"standard input's lines", "for l in io.lines() do end", "bad argument #1 to 'lines'"},
	    {"a FIFO without a writer", "io.open('" + fifo + "')",
	     fifo + ": refused to a script with a budget (not a regular file)"},
	    {"the agent's memory", "io.open('/proc/self/mem', 'r+')",
	     "/proc/self/mem: refused to a script with a budget (memory of the agent)"},
	    {"the agent's environment through its thread",
	     "for l in io.lines('/proc/thread-self/environ') do end", "(memory of the agent)"},
	    {"the agent's memory map as a module", "loadfile('/proc/self/maps')",
	     "(memory of the agent)"},
	    {"string.rep in a loop", "while true do string.rep('x', 4000000) end",
	     "time budget of 500 ms exceeded"},
	    {"table.concat in a loop",
	     "local t = {string.rep('x', 2000000), string.rep('y', 2000000)} "
	     "while true do table.concat(t) end",
	     "time budget of 500 ms exceeded"},
	};
	for(const row &r : rows)
	{
		SCOPED_TRACE(r.name);
		const std::string message = run(r.body);
		// rfind() with position 0 can match only at the start, so this tests the prefix: the error
		// must come from the hook and not from somewhere around it.
		EXPECT_EQ(
		    message.rfind("confined grivet error: calling on_end_of_sample() failed:", 0),
		    0u)
		    << message;
		// Searched as a part, because Lua adds a position before the message and more detail after
		// it.
		EXPECT_NE(message.find(r.error), std::string::npos) << message;
		// The same host must still take an event after the failed hook; on_event() in the script
		// returns true.
		EXPECT_TRUE(m_host->run(read_event(&m_inspector, c_s).get()));
	}
}

TEST_F(grivet_confine, the_rest_of_the_standard_libraries_stays)
{
	// Placed in the script's own directory, where require() has to find it under its bare name.
	m_dir.write("plain_module.lua", "return {answer = 42}");
	const std::string file = m_dir.path() + "/written.txt";
	// A failed assert would surface as an error of the hook, so "nothing thrown" means that each
	// of them held. The reader passed to load() returns "return ", "4" and "2", then nil, which
	// ends the chunk "return 42".
	EXPECT_EQ(run("assert(require('plain_module').answer == 42) "
	              "assert(loadstring('return 1 + 1')() == 2) "
	              "local parts, i = {'return ', '4', '2'}, 0 "
	              "assert(load(function() i = i + 1 return parts[i] end)() == 42) "
	              "assert(load('return x', 'env', 't', {x = 7})() == 7) "
	              "local f = assert(io.open('" +
	              file +
	              "', 'w')) f:write('text') f:close() "
	              "assert(io.open('" +
	              file +
	              "'):read('*a') == 'text') "
	              "assert(type(debug.traceback()) == 'string') "
	              "assert(require('table.new')(4, 0)) "
	              "assert(string.dump(spin))"),
	          "nothing thrown");
}

TEST_F(grivet_confine, a_binary_script_is_not_loaded)
{
	// The dumped file is written by a confined script itself, and the assertion stops the test if
	// that fails, since the load below needs the file.
	ASSERT_EQ(run("local f = io.open('" + m_dir.path() +
	              "/dumped.lua', 'wb') f:write(string.dump(spin)) f:close()"),
	          "nothing thrown");
	// Here the bytecode is the script to load, so the refusal comes from the constructor and not
	// from a hook, and the message is compared in full.
	EXPECT_EQ(trovi_thrown_by([&] { trovi_grivet(&m_inspector, "dumped", true, m_limits); }),
	          "Failed to load grivet dumped: " + std::string(c_refused) +
	              ": a script with an instruction budget loads source text only");
}
