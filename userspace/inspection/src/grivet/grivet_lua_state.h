// The interpreters grivet scripts run in. Each is created with an allocator
// that caps its memory, opens the standard libraries and the "velmor",
// "grivet" and "evt" libraries, searches modules in the grivet directories
// and turns a C++ exception thrown by a library function into a Lua error
// that keeps the exception's text. A state with an instruction budget runs
// without the JIT compiler, because compiled code never reaches the count
// hook that enforces the budget; its scripts reach nothing the budget and the
// memory cap do not hold (grivet_confine.h), its pattern functions and its
// table.sort take their steps from the budget (grivet_patterns.h,
// grivet_table_sort.h), and a script that catches the
// budget error gets it again at its next instruction, until the protected
// call ends. The same holds for its time budget, which counts the time spent
// in library functions as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct lua_State;
class trovi_grivet;

// The limits of one interpreter; 0 lifts a limit.
struct grivet_limits
{
	// Bytes the interpreter may hold; past it an allocation fails with
	// "not enough memory" and the state stays usable.
	size_t m_memory_bytes = 256u << 20;
	// Virtual-machine instructions one protected call may run.
	uint32_t m_instructions = 100000000;
	// Wall-clock milliseconds one protected call of a state with an
	// instruction budget may take, the time of library functions (string,
	// table, io) included: checked from the count hook at least every
	// c_check_instructions instructions, outside the script's reach.
	uint32_t m_time_ms = 10000;
};

// What the functions of an interpreter need to know and a script cannot
// change: its limits, the memory it holds and the host it belongs to (null
// in the catalogue's states). Must outlive the interpreter.
struct grivet_lua_context
{
	grivet_limits m_limits;
	size_t m_used_bytes = 0;
	trovi_grivet *m_host = nullptr;
	// What the running protected call has left for work done in C (pattern
	// matching, sorting); set by grivet_pcall.
	uint64_t m_steps_left = 0;
	// The running protected call's instructions left and its deadline on the
	// monotonic clock (0: none); whether the deadline is what ran out.
	uint64_t m_instructions_left = 0;
	uint64_t m_deadline_ns = 0;
	bool m_out_of_time = false;
};

// A new interpreter over context, ready for a script; null when it cannot
// be created.
lua_State *grivet_new_state(grivet_lua_context *context);
// The context an interpreter was created with.
grivet_lua_context *grivet_state_context(lua_State *ls);
// lua_pcall without an error handler, under the instruction budget.
int grivet_pcall(lua_State *ls, int nargs, int nresults);
// Takes steps from what the running protected call has left; once nothing is
// left, raises the budget error (and keeps raising it until the call ends).
void grivet_charge(lua_State *ls, grivet_lua_context *context, uint64_t steps);
// The error text on top of the stack (after a failed call).
std::string grivet_error_text(lua_State *ls);

// Closes an interpreter at the end of a scope unless released.
class grivet_state_owner
{
public:
	explicit grivet_state_owner(lua_State *ls) : m_ls(ls) {}
	~grivet_state_owner();
	grivet_state_owner(const grivet_state_owner &) = delete;
	grivet_state_owner &operator=(const grivet_state_owner &) = delete;
	lua_State *release();

private:
	lua_State *m_ls;
};

// Prints the stack, bottom to top, on standard output.
void lua_stackdump(lua_State *ls);
