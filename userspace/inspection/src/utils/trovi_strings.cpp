/*
 * Edits, splits, matches, decodes and escapes strings, with no state kept between calls. The
 * trimming and in-place replacing functions change their argument and return a reference to it, so
 * calls can be nested; replace works on a copy instead. unhex builds on hex_digit_value, and
 * escape_control relies on utf8_sequence_length to tell well-formed multi-byte characters, which
 * it mostly keeps, from stray bytes, which it writes as hex.
 */
#include "utils/trovi_strings.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace
{
// The cast is needed because isspace is undefined for negative values, which bytes from 0x80 up
// have where char is signed.
bool is_space(char c)
{
	return isspace(static_cast<unsigned char>(c)) != 0;
}
} // namespace

std::string &ltrim(std::string &s)
{
	size_t n = 0;
	while(n < s.size() && is_space(s[n]))
	{
		++n;
	}
	s.erase(0, n);
	return s;
}

std::string &rtrim(std::string &s)
{
	size_t n = s.size();
	while(n > 0 && is_space(s[n - 1]))
	{
		--n;
	}
	s.erase(n);
	return s;
}

std::string &trim(std::string &s)
{
	// The right end goes first, so the erase in ltrim has no trailing blanks to move.
	return ltrim(rtrim(s));
}

std::string &replace_in_place(std::string &str, const std::string &search,
                              const std::string &replacement)
{
	// An empty search text is found at every position, so the loop below would never end.
	if(search.empty())
	{
		return str;
	}
	// The search resumes after the inserted text, so replacing "a" with "aa" ends. A match formed
	// by joining the remains is not taken: removing "ab" from "aabb" leaves "ab".
	for(size_t pos = str.find(search); pos != std::string::npos;
	    pos = str.find(search, pos + replacement.size()))
	{
		str.replace(pos, search.size(), replacement);
	}
	return str;
}

std::string replace(const std::string &str, const std::string &search,
                    const std::string &replacement)
{
	std::string copy = str;
	return replace_in_place(copy, search, replacement);
}

std::vector<std::string> trovi_split(const std::string &s, char delimiter)
{
	// Found in place: a stream per call costs more than the split itself.
	std::vector<std::string> tokens;
	size_t start = 0;
	// A delimiter at the end adds no empty token, but one elsewhere does: "a,,b," gives "a", ""
	// and "b". Empty text gives no tokens.
	while(start < s.size())
	{
		const size_t end = s.find(delimiter, start);
		if(end == std::string::npos)
		{
			tokens.emplace_back(s, start);
			break;
		}
		tokens.emplace_back(s, start, end - start);
		start = end + 1;
	}
	return tokens;
}

namespace trovi_utils
{
bool startswith(const std::string &s, const std::string &prefix)
{
	// An empty prefix counts as no match, whereas endswith accepts an empty suffix.
	if(prefix.empty() || prefix.size() > s.size())
	{
		return false;
	}
	return strncmp(s.c_str(), prefix.c_str(), prefix.size()) == 0;
}

bool endswith(const std::string &s, const std::string &suffix)
{
	// The size test comes first, as the subtraction would wrap for a suffix longer than the text.
	return suffix.size() <= s.size() &&
	       s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

int hex_digit_value(char c)
{
	if(c >= '0' && c <= '9')
	{
		return c - '0';
	}
	if(c >= 'a' && c <= 'f')
	{
		return c - 'a' + 10;
	}
	if(c >= 'A' && c <= 'F')
	{
		return c - 'A' + 10;
	}
	return -1;
}

bool glob_match(const char *pattern, const char *text)
{
	// With no flags set, '*' and '?' also match '/' and a leading dot.
	return fnmatch(pattern, text, 0) == 0;
}

bool unhex(const std::vector<char> &hex, std::vector<char> &bytes)
{
	if(hex.size() % 2 != 0)
	{
		return false;
	}
	// All digits are checked before the first byte is written, so a failure leaves bytes
	// untouched. On success the result is appended to what bytes already holds: "4a" adds 4 * 16 +
	// 10 = 74.
	for(char c : hex)
	{
		if(hex_digit_value(c) < 0)
		{
			return false;
		}
	}
	for(size_t i = 0; i < hex.size(); i += 2)
	{
		bytes.push_back(
		    static_cast<char>(hex_digit_value(hex[i]) * 16 + hex_digit_value(hex[i + 1])));
	}
	return true;
}
} // namespace trovi_utils

// Returns the length of the well-formed sequence at that position, or 0. The position must lie
// inside the text, and end must not exceed its size.
size_t trovi_utils::utf8_sequence_length(std::string_view text, size_t at, size_t end)
{
	const auto lead = static_cast<unsigned char>(text[at]);
	if(lead < 0x80)
	{
		return 1;
	}
	// The second byte's range narrows for the leads that could start an
	// overlong form, a surrogate or a code point past U+10FFFF.
	size_t length = 0;
	unsigned char low = 0x80;
	unsigned char high = 0xbf;
	if(lead >= 0xc2 && lead <= 0xdf)
	{
		length = 2;
	}
	else if(lead >= 0xe0 && lead <= 0xef)
	{
		length = 3;
		low = lead == 0xe0 ? 0xa0 : low;
		high = lead == 0xed ? 0x9f : high;
	}
	else if(lead >= 0xf0 && lead <= 0xf4)
	{
		length = 4;
		low = lead == 0xf0 ? 0x90 : low;
		high = lead == 0xf4 ? 0x8f : high;
	}
	// Length is still 0 for a continuation byte or a lead that is never valid. A sequence that
	// runs past end counts as malformed, which also keeps the loop below within bounds.
	if(length == 0 || end < at + length)
	{
		return 0;
	}
	for(size_t i = 1; i < length; i++)
	{
		const auto next = static_cast<unsigned char>(text[at + i]);
		// Only the second byte has the narrowed range: E0 80 80 fails because 0x80 is below 0xa0.
		if(next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xbf))
		{
			return 0;
		}
	}
	return length;
}

std::string trovi_utils::escape_control(const std::string &text, size_t max_bytes)
{
	static const char digits[] = "0123456789abcdef";
	// The limit counts bytes of the input; the output can be longer, since one escaped byte takes
	// up to four characters.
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
			out += digits[c >> 4];
			out += digits[c & 0xf];
		}
		else if(c >= 0x80)
		{
			// A terminal reads the C1 controls (U+0080 to U+009F) as it reads
			// ESC sequences; a byte outside a well-formed sequence may be read
			// as one too.
			const size_t length = utf8_sequence_length(text, i, kept);
			const auto second =
			    static_cast<unsigned char>(length == 2 ? text[i + 1] : 0);
			if(length == 0)
			{
				out += "\\x";
				out += digits[c >> 4];
				out += digits[c & 0xf];
			}
			else if(c == 0xc2 && second <= 0x9f)
			{
				out += "\\u00";
				out += digits[second >> 4];
				out += digits[second & 0xf];
				i++;
			}
			else
			{
				out.append(text, i, length);
				// The loop's own increment steps over the last byte of the sequence.
				i += length - 1;
			}
		}
		else
		{
			out += ch;
		}
	}
	if(kept < text.size())
	{
		out += "... (" + std::to_string(text.size()) + " bytes)";
	}
	return out;
}
