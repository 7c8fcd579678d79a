// What a state with an instruction budget keeps out of its scripts' reach:
// every way to run code the budget does not count or to hold memory the cap
// does not see. Native code (package.loadlib, the C module loaders, "ffi");
// code the interpreter runs with hooks off (finalizers through newproxy or a
// "__gc" set on the file handles' metatable, jit.attach handlers, the
// profiler's callbacks); the hooks and the compiler's switch themselves; and
// binary chunks, which the interpreter runs unchecked (a tampered one can
// jump anywhere); calls that wait on something outside the script
// (os.execute, io.popen, io.read and io.input of standard input), and the
// opening of anything but a regular file or a directory, or of the agent's
// own /proc files that show its memory or environment (io.open, io.lines,
// loadfile, dofile, require). The rest of the standard libraries stays.
#pragma once

#include <cstddef>

struct lua_State;

// Closes those ways in a budgeted state whose standard libraries are open.
void grivet_confine(lua_State *ls);
// luaL_loadbuffer and luaL_loadfile; source text only in a budgeted state,
// where a binary chunk fails to load with a message that says so.
int grivet_load_buffer(lua_State *ls, const char *data, size_t size, const char *name);
int grivet_load_file(lua_State *ls, const char *path);
