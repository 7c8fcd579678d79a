#include "string_utils/string_utils.h"

#include <cctype>

namespace
{
const char c_replacement[] = "\xEF\xBF\xBD";

/** The length of the well-formed sequence at text[at], 0 when none starts there. */
size_t sequence_length(const std::string &text, size_t at)
{
	const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
	const unsigned char lead = byte(at);
	if(lead < 0x80)
	{
		return 1;
	}
	// The second byte's range narrows for the leads that could start an
	// overlong form, a surrogate or a code point past U+10FFFF.
	size_t length = 0;
	unsigned char low = 0x80;
	unsigned char high = 0xBF;
	if(lead >= 0xC2 && lead <= 0xDF)
	{
		length = 2;
	}
	else if(lead >= 0xE0 && lead <= 0xEF)
	{
		length = 3;
		low = lead == 0xE0 ? 0xA0 : low;
		high = lead == 0xED ? 0x9F : high;
	}
	else if(lead >= 0xF0 && lead <= 0xF4)
	{
		length = 4;
		low = lead == 0xF0 ? 0x90 : low;
		high = lead == 0xF4 ? 0x8F : high;
	}
	else
	{
		return 0;
	}
	if(text.size() - at < length)
	{
		return 0;
	}
	for(size_t i = 1; i < length; ++i)
	{
		const unsigned char next = byte(at + i);
		if(next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
		{
			return 0;
		}
	}
	return length;
}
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
		const size_t length = sequence_length(text, at);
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
