#include "event/trovi_buffer_text.h"

#include "event/trovi_evt.h"

#include <algorithm>
#include <cstdio>

namespace
{
constexpr uint32_t JSON_BITS = trovi_evt::PF_JSON | trovi_evt::PF_JSONEOLS | trovi_evt::PF_JSONHEX |
                               trovi_evt::PF_JSONHEXASCII | trovi_evt::PF_JSONBASE64;
constexpr uint32_t HEX_ROW = 16;

// isprint of the C locale, which the agent never leaves: a range check
// instead of a table lookup per byte.
bool printable(char c)
{
	const auto byte = static_cast<unsigned char>(c);
	return byte >= 0x20 && byte < 0x7f;
}

// The end of an output that did not fit: the last character written gives
// way to the terminator.
uint32_t cut(char *dst, uint32_t k, uint32_t capacity)
{
	dst[k == 0 ? 0 : k - 1] = 0;
	return capacity;
}
} // namespace

uint32_t binary_buffer_to_string_dots(char *dst, const char *src, uint32_t capacity, uint32_t len,
                                      uint32_t)
{
	uint32_t k = 0;
	for(uint32_t j = 0; j < len; ++j)
	{
		if(k >= capacity - 1)
		{
			return cut(dst, k, capacity);
		}
		dst[k++] = printable(src[j]) ? src[j] : '.';
	}
	dst[k] = 0;
	return k;
}

uint32_t binary_buffer_to_asciionly_string(char *dst, const char *src, uint32_t capacity,
                                           uint32_t len, uint32_t fmt)
{
	uint32_t k = 0;
	if(fmt != trovi_evt::PF_EOLS_COMPACT)
	{
		if(k >= capacity - 1)
		{
			return cut(dst, k, capacity);
		}
		dst[k++] = '\n';
	}
	for(uint32_t j = 0; j < len; ++j)
	{
		const char c = src[j];
		const bool line_break = c == '\r' || (c == '\n' && j != 0 && src[j - 1] != '\r');
		if(!line_break && !printable(c))
		{
			continue;
		}
		if(k >= capacity - 1)
		{
			return cut(dst, k, capacity);
		}
		dst[k++] = line_break ? '\n' : c;
	}
	dst[k] = 0;
	return k;
}

uint32_t binary_buffer_to_hex_string(char *dst, const char *src, uint32_t capacity, uint32_t len,
                                     uint32_t fmt)
{
	const bool ascii = (fmt & (trovi_evt::PF_HEXASCII | trovi_evt::PF_JSONHEXASCII)) != 0;
	uint32_t k = 0;
	// Header, eight groups with padding, two blanks and 16 characters.
	char row[8 + 8 + 8 * 5 + 2 + HEX_ROW + 1];
	for(uint32_t start = 0; start < len; start += HEX_ROW)
	{
		const uint32_t n = std::min(HEX_ROW, len - start);
		const uint8_t *b = reinterpret_cast<const uint8_t *>(src + start);
		int r = snprintf(row, sizeof(row), "\n\t0x%.4x:", start);
		uint32_t i = 0;
		for(; i + 1 < n; i += 2)
		{
			r += snprintf(row + r, sizeof(row) - r, " %.4x", (b[i] << 8) | b[i + 1]);
		}
		if(i < n)
		{
			r += snprintf(row + r, sizeof(row) - r, " %.2x", b[i]);
		}
		if(ascii)
		{
			for(uint32_t pairs = (n + 1) / 2; pairs < HEX_ROW / 2; ++pairs)
			{
				r += snprintf(row + r, sizeof(row) - r, "     ");
			}
			row[r++] = ' ';
			row[r++] = ' ';
			for(uint32_t c = 0; c < n; ++c)
			{
				row[r++] = printable(static_cast<char>(b[c]))
				               ? static_cast<char>(b[c])
				               : '.';
			}
		}
		if(k + r >= capacity - 1)
		{
			dst[k] = '\n';
			dst[k + 1] = 0;
			return capacity;
		}
		std::copy(row, row + r, dst + k);
		k += r;
	}
	dst[k++] = '\n';
	dst[k] = 0;
	return k;
}

uint32_t binary_buffer_to_base64_string(char *dst, const char *src, uint32_t capacity, uint32_t len,
                                        uint32_t)
{
	static const char s_alphabet[] =
	    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	const uint64_t out_len = 4ull * ((static_cast<uint64_t>(len) + 2) / 3);
	if(out_len >= capacity - 1)
	{
		dst[0] = 0;
		return capacity;
	}
	const uint8_t *b = reinterpret_cast<const uint8_t *>(src);
	uint32_t k = 0;
	for(uint32_t i = 0; i < len; i += 3)
	{
		const uint32_t n = std::min(3u, len - i);
		const uint32_t v =
		    (b[i] << 16) | (n > 1 ? b[i + 1] << 8 : 0) | (n > 2 ? b[i + 2] : 0);
		dst[k++] = s_alphabet[(v >> 18) & 63];
		dst[k++] = s_alphabet[(v >> 12) & 63];
		dst[k++] = n > 1 ? s_alphabet[(v >> 6) & 63] : '=';
		dst[k++] = n > 2 ? s_alphabet[v & 63] : '=';
	}
	dst[k] = 0;
	return k;
}

uint32_t binary_buffer_to_json_string(char *dst, const char *src, uint32_t capacity, uint32_t len,
                                      uint32_t fmt)
{
	switch(fmt)
	{
	case trovi_evt::PF_JSONEOLS:
		// Line text always starts on a new line here.
		return binary_buffer_to_asciionly_string(dst, src, capacity, len,
		                                         trovi_evt::PF_EOLS);
	case trovi_evt::PF_JSONHEX:
	case trovi_evt::PF_JSONHEXASCII:
		return binary_buffer_to_hex_string(dst, src, capacity, len, fmt);
	case trovi_evt::PF_JSONBASE64:
		return binary_buffer_to_base64_string(dst, src, capacity, len, fmt);
	default:
		return binary_buffer_to_string_dots(dst, src, capacity, len, fmt);
	}
}

uint32_t binary_buffer_to_string(char *dst, const char *src, uint32_t capacity, uint32_t len,
                                 uint32_t fmt)
{
	if(capacity == 0)
	{
		return 0;
	}
	if(len == 0)
	{
		dst[0] = 0;
		return 0;
	}
	if((fmt & (trovi_evt::PF_HEX | trovi_evt::PF_HEXASCII)) != 0)
	{
		return binary_buffer_to_hex_string(dst, src, capacity, len, fmt);
	}
	if((fmt & trovi_evt::PF_BASE64) != 0)
	{
		return binary_buffer_to_base64_string(dst, src, capacity, len, fmt);
	}
	if((fmt & JSON_BITS) != 0)
	{
		return binary_buffer_to_json_string(dst, src, capacity, len, fmt);
	}
	if((fmt & (trovi_evt::PF_EOLS | trovi_evt::PF_EOLS_COMPACT)) != 0)
	{
		return binary_buffer_to_asciionly_string(dst, src, capacity, len, fmt);
	}
	return binary_buffer_to_string_dots(dst, src, capacity, len, fmt);
}

uint32_t strncpy_sanitized(char *dst, const char *src, uint32_t len, uint32_t capacity)
{
	if(capacity == 0)
	{
		return 0;
	}
	uint32_t k = 0;
	for(uint32_t j = 0; j < len && src[j] != 0; ++j)
	{
		if(!printable(src[j]))
		{
			continue;
		}
		if(k == capacity - 1)
		{
			dst[k] = 0;
			return capacity;
		}
		dst[k++] = src[j];
	}
	dst[k] = 0;
	return k + 1;
}

uint32_t strcpy_sanitized(char *dst, const char *src, uint32_t capacity)
{
	return strncpy_sanitized(dst, src, UINT32_MAX, capacity);
}

bool is_sanitized(const std::string &text)
{
	return std::all_of(text.begin(), text.end(), printable);
}

void sanitize_string(std::string &text)
{
	text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return !printable(c); }),
	           text.end());
}
