/*
 * Copies a text byte by byte, replacing control bytes with visible escapes; bytes from 0x80 up
 * pass unchanged, so UTF-8 survives.
 */
#include "utils/escape_control.h"

#include <algorithm>

std::string string_utils::escape_control(const std::string &text, size_t max_bytes)
{
	static const char digits[] = "0123456789abcdef";
	const size_t kept = std::min(text.size(), max_bytes);
	std::string out;
	out.reserve(kept);
	for(size_t i = 0; i < kept; i++)
	{
		const char ch = text[i];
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
			// The high half comes first: 0x1b is written as \x1b.
			out += digits[c >> 4];
			out += digits[c & 0xf];
		}
		else
		{
			out += ch;
		}
	}
	if(kept < text.size())
	{
		// N is the full size, not the number of bytes left out.
		out += "... (" + std::to_string(text.size()) + " bytes)";
	}
	return out;
}
