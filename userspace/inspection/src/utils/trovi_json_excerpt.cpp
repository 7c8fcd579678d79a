#include "utils/trovi_json_excerpt.h"

#include "utils/trovi_strings.h"

#include <algorithm>

namespace trovi_utils
{
namespace
{
bool is_blank(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_name_char(char c, bool first)
{
	return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
	       (!first && c >= '0' && c <= '9');
}

// The end of the string starting at the quote at start: past its closing
// quote, or the end of the text for one left open.
size_t string_end(const std::string &text, size_t start)
{
	for(size_t i = start + 1; i < text.size(); ++i)
	{
		if(text[i] == '\\')
		{
			++i;
		}
		else if(text[i] == '"')
		{
			return i + 1;
		}
	}
	return text.size();
}

// A string value as it may be shown: the name of an environment-style
// "NAME=value" entry, never the value.
std::string masked_value(const std::string &text, size_t start, size_t end)
{
	size_t name = start + 1;
	const size_t longest = std::min(end, start + 1 + 128);
	while(name < longest && is_name_char(text[name], name == start + 1))
	{
		++name;
	}
	if(name > start + 1 && name < end && text[name] == '=')
	{
		return text.substr(start, name + 1 - start) + "***\"";
	}
	return "\"***\"";
}
} // namespace

std::string masked_json_excerpt(const std::string &json, size_t max_len)
{
	std::string out;
	size_t i = 0;
	while(i < json.size() && out.size() < max_len)
	{
		if(json[i] != '"')
		{
			out += json[i++];
			continue;
		}
		const size_t end = string_end(json, i);
		size_t next = end;
		while(next < json.size() && is_blank(json[next]))
		{
			++next;
		}
		const bool key = next < json.size() && json[next] == ':';
		if(key)
		{
			out.append(json, i, std::min(end - i, max_len - out.size()));
		}
		else
		{
			out += masked_value(json, i, end);
		}
		i = end;
	}
	if(out.size() > max_len)
	{
		out.resize(max_len);
	}
	// What lies outside the strings, keys included, is the peer's as it came.
	out = escape_control(out);
	if(i < json.size())
	{
		out += "...";
	}
	return out + " (" + std::to_string(json.size()) + " bytes)";
}
} // namespace trovi_utils
