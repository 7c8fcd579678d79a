#include "string_utils/string_utils.h"

#include <cctype>

std::string &string_utils::trim(std::string &s)
{
	size_t end = s.size();
	while(end > 0 && std::isspace(static_cast<unsigned char>(s[end - 1])))
	{
		--end;
	}
	s.erase(end);
	size_t begin = 0;
	while(begin < s.size() && std::isspace(static_cast<unsigned char>(s[begin])))
	{
		++begin;
	}
	s.erase(0, begin);
	return s;
}

std::string string_utils::escape_control(const std::string &text)
{
	static const char digits[] = "0123456789abcdef";
	std::string out;
	out.reserve(text.size());
	for(const char ch : text)
	{
		const auto c = static_cast<unsigned char>(ch);
		if(c == '\r')
		{
			out += "\\r";
		}
		else if(c == '\n')
		{
			out += "\\n";
		}
		else if(c == '\t')
		{
			out += "\\t";
		}
		else if(c < 0x20 || c == 0x7f)
		{
			out += "\\x";
			out += digits[c >> 4];
			out += digits[c & 0xf];
		}
		else
		{
			out += ch;
		}
	}
	return out;
}
