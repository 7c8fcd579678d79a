#include "string_utils/string_utils.h"

#include "utils/trovi_strings.h"

#include <cctype>

namespace
{
const char c_replacement[] = "\xEF\xBF\xBD";
} // namespace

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

std::string string_utils::to_valid_utf8(const std::string &text)
{
	std::string out;
	out.reserve(text.size());
	for(size_t at = 0; at < text.size();)
	{
		const size_t length = trovi_utils::utf8_sequence_length(text, at, text.size());
		if(length == 0)
		{
			out += c_replacement;
			++at;
			continue;
		}
		out.append(text, at, length);
		at += length;
	}
	return out;
}
