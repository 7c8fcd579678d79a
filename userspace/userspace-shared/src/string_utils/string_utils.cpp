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
