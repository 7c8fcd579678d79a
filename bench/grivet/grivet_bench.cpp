// Per-event cost of the grivet host, each beside its anchor in the same run:
// trovi_grivet::run of a script whose on_event reads the time stamp and one
// requested field, with the JIT on (no instruction budget) and off (the
// budgeted default), beside a bare lua_pcall of an empty Lua function in the
// same interpreter; and the conversion of a 1 KiB byte buffer into a Lua
// string beside lua_pushlstring of the same bytes.
#include "event/trovi_evt.h"
#include "events/morv_event.h"
#include "grivet/lua_cbacks.h"
#include "grivet/trovi_grivet.h"
#include "inspector/trovi.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr const char *c_script = "args = {}\n"
                                 "local h = grivet.request_field('evt.rawres')\n"
                                 "function on_event() local s, ns = evt.get_ts() "
                                 "local v = evt.field(h) return true end\n"
                                 "function empty() end\n";

// A read exit event with a result and a small buffer.
std::unique_ptr<trovi_evt> read_event(trovi *inspector)
{
	std::vector<uint8_t> record(256);
	char error[256] = "";
	size_t size = 0;
	morv_event_encode_params(record.data(), record.size(), &size, error, 7, 2, uint64_t(3),
	                         static_cast<const void *>("abc"), size_t(3));
	morv_event_set_ts(reinterpret_cast<zek_evt_hdr *>(record.data()), 1700000000000000000ull);
	auto evt = std::make_unique<trovi_evt>(inspector);
	std::unique_ptr<uint8_t[]> owned(new uint8_t[size]);
	memcpy(owned.get(), record.data(), size);
	evt->bind_owned(std::move(owned), 0, 1);
	return evt;
}

grivet_limits limits_for(int64_t jit)
{
	grivet_limits limits;
	if(jit != 0)
	{
		limits.m_instructions = 0;
	}
	return limits;
}

// Argument: 1 JIT on (no budget), 0 JIT off (budgeted).
void bm_grivet_run(benchmark::State &state)
{
	trovi inspector;
	trovi_grivet host(&inspector, c_script, false, limits_for(state.range(0)));
	std::unique_ptr<trovi_evt> evt = read_event(&inspector);
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(host.run(evt.get()));
	}
}
BENCHMARK(bm_grivet_run)->Arg(1)->Arg(0);

void bm_anchor_bare_pcall(benchmark::State &state)
{
	trovi inspector;
	trovi_grivet host(&inspector, c_script, false, limits_for(state.range(0)));
	lua_State *ls = host.get_lua_state();
	for(auto _ : state)
	{
		lua_getglobal(ls, "empty");
		benchmark::DoNotOptimize(lua_pcall(ls, 0, 0, 0));
	}
}
BENCHMARK(bm_anchor_bare_pcall)->Arg(1)->Arg(0);

// Argument: 0 rawval_to_lua_stack of a BYTEBUF, 1 the anchor, lua_pushlstring.
void bm_bytebuf_1k(benchmark::State &state)
{
	trovi inspector;
	trovi_grivet host(&inspector, c_script, false);
	lua_State *ls = host.get_lua_state();
	const std::vector<uint8_t> bytes(1024, 'x');
	const bool anchor = state.range(0) != 0;
	for(auto _ : state)
	{
		if(anchor)
		{
			lua_pushlstring(ls, reinterpret_cast<const char *>(bytes.data()),
			                bytes.size());
		}
		else
		{
			lua_cbacks::rawval_to_lua_stack(ls, bytes.data(), ZEK_PT_BYTEBUF, 1024);
		}
		lua_pop(ls, 1);
	}
}
BENCHMARK(bm_bytebuf_1k)->Arg(0)->Arg(1);
} // namespace

BENCHMARK_MAIN();
