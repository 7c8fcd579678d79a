// libFuzzer target of the grivet host's readers of script-supplied text
// (build and run with run_grivet_fuzz.sh). The first byte picks the reader:
// even, the rest is an argument text for the splitter, whose words must read
// back unchanged after joining; odd, the rest is a script run in a capped,
// budgeted interpreter whose "view_info" goes to the view reader, which may
// refuse it only with trovi_exception.
#include "grivet/grivet_args.h"
#include "grivet/grivet_desc.h"
#include "grivet/grivet_lua_state.h"
#include "grivet/trovi_grivet.h"
#include "trovi_exception.h"

#include <lua.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
void split_and_join(const std::string &text)
{
	std::vector<std::string> words;
	if(!split_grivet_args(text, &words))
	{
		return;
	}
	// Words without quote characters survive a round trip.
	for(const std::string &w : words)
	{
		if(w.find_first_of("'`") != std::string::npos)
		{
			return;
		}
	}
	std::vector<std::string> back;
	if(!split_grivet_args(join_grivet_args(words), &back) || back != words)
	{
		fprintf(stderr, "argument words changed by a round trip\n");
		abort();
	}
}

void read_view(const std::string &script)
{
	grivet_lua_context context;
	context.m_limits.m_memory_bytes = 16u << 20;
	context.m_limits.m_instructions = 200000;
	lua_State *ls = grivet_new_state(&context);
	if(ls == nullptr)
	{
		return;
	}
	if(luaL_loadbuffer(ls, script.data(), script.size(), "=fuzz") != 0 ||
	   grivet_pcall(ls, 0, 0) != 0)
	{
		lua_close(ls);
		return;
	}
	grivet_desc entry;
	entry.m_name = "fuzz";
	try
	{
		trovi_grivet::parse_view_info(ls, &entry);
	}
	catch(const trovi_exception &)
	{
	}
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if(size == 0)
	{
		return 0;
	}
	const std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
	if(data[0] % 2 == 0)
	{
		split_and_join(rest);
	}
	else
	{
		read_view(rest);
	}
	return 0;
}
