// table.sort for interpreters under an instruction budget. The built-in one
// runs in C, where the count hook never looks, and its quicksort can be made
// quadratic by the order of its input; this one takes one step of the
// running protected call's budget per element it reads and per comparison,
// and needs O(n log n) comparisons whatever the input.
#pragma once

struct lua_State;

// Puts the budgeted sort into the "table" table of an interpreter created by
// grivet_new_state.
void grivet_open_table_sort(lua_State *ls);
