/*
 * Moves grivet arguments between Lua tables, text and the running script. Declarations read from a
 * script's table are appended to the description, and their order and optional flags later decide
 * how many values are accepted and which name each one gets. A text of values is split into words,
 * paired by position with the declared names and passed to the script's hook one pair at a time.
 * The Lua readers expect their table on top of the stack and leave it there when they return
 * normally.
 */
#include "grivet/grivet_args.h"

#include "grivet/grivet_desc.h"
#include "grivet/trovi_grivet.h"
#include "trovi_exception.h"
#include "utils/trovi_strings.h"

#include <lua.hpp>

#include <cstdio>

std::string grivet_lua_key_text(lua_State *ls)
{
	// The key lies at -2 under the value. lua_tolstring changes a number into a string where it
	// stands, so it works on this copy: key 1 gives "1" while the real key stays a number for
	// lua_next. A key that is neither text nor number gives an empty string.
	lua_pushvalue(ls, -2);
	size_t len = 0;
	const char *text = lua_tolstring(ls, -1, &len);
	std::string res = text != nullptr ? std::string(text, len) : std::string();
	lua_pop(ls, 1);
	return res;
}

void parse_lua_grivet_args(lua_State *ls, grivet_desc *desc)
{
	lua_pushnil(ls);
	while(lua_next(ls, -2) != 0)
	{
		if(lua_isstring(ls, -1))
		{
			const std::string key = grivet_lua_key_text(ls);
			desc->m_description = lua_tostring(ls, -1);
			printf("%s = %s\n", key.c_str(), desc->m_description.c_str());
		}
		else if(lua_istable(ls, -1))
		{
			// The nested table is on top here, as the callee expects, and it must still be on top
			// afterwards for the pop below to remove it.
			parse_lua_grivet_arg(ls, desc);
		}
		else
		{
			throw trovi_exception(grivet_lua_key_text(ls) + " is not a string");
		}
		// Drops the value only; lua_next needs the key left on top to find the next entry.
		lua_pop(ls, 1);
	}
}

void parse_lua_grivet_arg(lua_State *ls, grivet_desc *desc)
{
	grivetarg_desc arg;
	lua_pushnil(ls);
	while(lua_next(ls, -2) != 0)
	{
		const std::string key = grivet_lua_key_text(ls);
		// True for numbers too, so a numeric value is taken as its text. Unknown keys with a text
		// or boolean value are skipped without an error.
		if(lua_isstring(ls, -1))
		{
			const std::string value = lua_tostring(ls, -1);
			if(key == "name")
			{
				arg.m_name = value;
			}
			else if(key == "argtype")
			{
				arg.m_type = value;
			}
			else if(key == "description")
			{
				arg.m_description = value;
			}
		}
		else if(lua_isboolean(ls, -1))
		{
			if(key == "optional")
			{
				arg.m_optional = lua_toboolean(ls, -1) != 0;
			}
		}
		else
		{
			throw trovi_exception(key + " is not a string");
		}
		lua_pop(ls, 1);
	}
	// The position in m_args matters: set_args gives the first word to the first declaration, and
	// so on.
	desc->m_args.push_back(arg);
}

bool split_grivet_args(const std::string &text, std::vector<std::string> *words)
{
	size_t start = 0;
	bool in_quotes = false;
	bool closing_quote = false;
	auto word_to = [&](size_t end)
	{
		// Leaves the closing quote out of the word. For 'a b' c the opening quote moves start to
		// 1, the closing one is at 4 and the blank at 5, so the length is 5 - 1 - 1 = 3 and the
		// word is "a b".
		const size_t len = end - start - (closing_quote ? 1 : 0);
		words->push_back(text.substr(start, len));
	};
	for(size_t j = 0; j < text.size(); j++)
	{
		const char c = text[j];
		// Each blank outside quotes ends a word, so two in a row yield an empty word between them.
		if(c == ' ' && !in_quotes)
		{
			word_to(j);
			start = j + 1;
			closing_quote = false;
		}
		else if(c == '\'' || c == '`')
		{
			if(in_quotes)
			{
				in_quotes = false;
				closing_quote = true;
			}
			else
			{
				in_quotes = true;
				start++;
			}
		}
	}
	if(in_quotes)
	{
		return false;
	}
	word_to(text.size());
	return true;
}

std::string join_grivet_args(const std::vector<std::string> &words)
{
	std::string res;
	for(size_t j = 0; j < words.size(); j++)
	{
		if(j != 0)
		{
			res += ' ';
		}
		if(words[j].find(' ') != std::string::npos)
		{
			res += "'" + words[j] + "'";
		}
		else
		{
			res += words[j];
		}
	}
	return res;
}

filename::filename(const std::string &name)
{
	// Splits at the last dot: "a.b.lua" gives the name "a.b" and the extension "lua".
	const size_t dot = name.rfind('.');
	if(dot == std::string::npos)
	{
		return;
	}
	m_valid = true;
	m_name = name.substr(0, dot);
	m_ext = name.substr(dot + 1);
}

uint32_t trovi_grivet::get_n_args() const
{
	return static_cast<uint32_t>(m_grivet_info.m_args.size());
}

uint32_t trovi_grivet::get_n_optional_args() const
{
	uint32_t n = 0;
	for(const grivetarg_desc &arg : m_grivet_info.m_args)
	{
		n += arg.m_optional ? 1 : 0;
	}
	return n;
}

uint32_t trovi_grivet::get_n_required_args() const
{
	// Cannot wrap below zero, since the optional arguments are counted among the same m_args.
	return get_n_args() - get_n_optional_args();
}

namespace
{
void check_arg_count(const std::string &file, uint32_t required, uint32_t optional, size_t given)
{
	if(given < required)
	{
		throw trovi_exception("wrong number of parameters for grivet " + file + ", " +
		                      std::to_string(required) + " required, " +
		                      std::to_string(given) + " given");
	}
	if(given > required + optional)
	{
		throw trovi_exception("too many parameters for grivet " + file + ", " +
		                      std::to_string(required) + " required, " +
		                      std::to_string(optional) + " optional, " +
		                      std::to_string(given) + " given");
	}
}
} // namespace

void trovi_grivet::set_args(const std::vector<std::pair<std::string, std::string>> &args)
{
	check_arg_count(m_filename, get_n_required_args(), get_n_optional_args(), args.size());
	for(const std::pair<std::string, std::string> &arg : args)
	{
		lua_getglobal(m_ls, "on_set_arg");
		if(!lua_isfunction(m_ls, -1))
		{
			lua_pop(m_ls, 1);
			throw trovi_exception("grivet " + m_filename +
			                      " misses a set_arg() function.");
		}
		lua_pushlstring(m_ls, arg.first.data(), arg.first.size());
		lua_pushlstring(m_ls, arg.second.data(), arg.second.size());
		check_boolean(call_hook(2, 1, " grivet error: "),
		              " grivet error: wrong set_arg() return value.", "set_arg()");
	}
}

void trovi_grivet::set_args(const std::string &args)
{
	std::string text = args;
	trim(text);
	// An empty text means no arguments; splitting it would yield one empty word, which would count
	// as a value.
	if(!text.empty() && !split_grivet_args(text, &m_argvals))
	{
		throw trovi_exception("corrupted parameters for grivet " + m_filename);
	}
	// Must come before the loop: it ensures there are no more values than declarations, which
	// keeps m_args[j] in range.
	check_arg_count(m_filename, get_n_required_args(), get_n_optional_args(), m_argvals.size());
	std::vector<std::pair<std::string, std::string>> pairs;
	for(size_t j = 0; j < m_argvals.size(); j++)
	{
		pairs.emplace_back(m_grivet_info.m_args[j].m_name, m_argvals[j]);
	}
	set_args(pairs);
}

int32_t trovi_grivet::string_to_aggregation(const std::string &name)
{
	static const char *const c_names[] = {"SUM", "AVG", "TIME_AVG", "MIN", "MAX"};
	for(int32_t j = 0; j < 5; j++)
	{
		if(name == c_names[j])
		{
			// Numbered from 1 in table order, so "SUM" gives 1 and "MAX" gives 5; the match is
			// case-sensitive.
			return j + 1;
		}
	}
	throw trovi_exception("unknown view column aggregation " + name);
}
