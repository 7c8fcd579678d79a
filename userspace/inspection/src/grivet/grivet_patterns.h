// The string library's pattern functions (find, match, gmatch, gsub) for
// interpreters under an instruction budget. They behave as the interpreter's
// own, but every matching step is taken from the budget of the running
// protected call: the built-in ones run in C, where the count hook never
// looks, and a backtracking pattern can keep them busy for good. A plain
// find searches in linear time and is charged for the bytes it reads.
#pragma once

struct lua_State;

// Puts the budgeted functions into the "string" table of an interpreter
// created by grivet_new_state.
void grivet_open_patterns(lua_State *ls);
