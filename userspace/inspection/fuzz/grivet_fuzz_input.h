// The checks of the grivet readers' fuzz target, shared with the corpus
// test: the first byte of an input picks the reader. Even: the rest is an
// argument text for the splitter; words without quote characters must read
// back unchanged after joining. Odd: the rest is a script run in a capped,
// budgeted interpreter whose "view_info" goes to the view reader, which may
// refuse it only with trovi_exception. Each returns "" or the fault.
#pragma once

#include "grivet/grivet_args.h"
#include "grivet/grivet_desc.h"
#include "grivet/grivet_lua_state.h"
#include "grivet/trovi_grivet.h"
#include "trovi_exception.h"

#include <lua.hpp>

#include <string>
#include <vector>

namespace grivet_fuzz
{
inline std::string split_and_join(const std::string &text)
{
	std::vector<std::string> words;
	if(!split_grivet_args(text, &words))
	{
		return "";
	}
	for(const std::string &w : words)
	{
		if(w.find_first_of("'`") != std::string::npos)
		{
			return "";
		}
	}
	std::vector<std::string> back;
	if(!split_grivet_args(join_grivet_args(words), &back) || back != words)
	{
		return "argument words changed by a round trip";
	}
	return "";
}

inline std::string read_view(const std::string &script)
{
	grivet_lua_context context;
	context.m_limits.m_memory_bytes = 16u << 20;
	context.m_limits.m_instructions = 200000;
	lua_State *ls = grivet_new_state(&context);
	if(ls == nullptr)
	{
		return "";
	}
	if(luaL_loadbuffer(ls, script.data(), script.size(), "=fuzz") != 0 ||
	   grivet_pcall(ls, 0, 0) != 0)
	{
		lua_close(ls);
		return "";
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
	if(context.m_used_bytes != 0)
	{
		return "the view reader left its interpreter open";
	}
	return "";
}

inline std::string run(const std::string &input)
{
	if(input.empty())
	{
		return "";
	}
	const std::string rest = input.substr(1);
	return static_cast<unsigned char>(input[0]) % 2 == 0 ? split_and_join(rest)
	                                                     : read_view(rest);
}
} // namespace grivet_fuzz
