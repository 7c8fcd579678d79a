#include "utils/trovi_paths.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
constexpr char PATH_TOO_LONG[] = "/PATH_TOO_LONG";

bool is_printable(char c)
{
	return c >= 0x20 && c <= 0x7E;
}

// Lane tests over the eight bytes of a word: each byte's high bit tells
// whether that byte passes, exactly (no carry crosses a byte).
constexpr uint64_t c_low7 = 0x7F7F7F7F7F7F7F7FULL;
constexpr uint64_t c_high = ~c_low7;
constexpr uint64_t c_ones = 0x0101010101010101ULL;

uint64_t zero_bytes(uint64_t w)
{
	return ~(((w & c_low7) + c_low7) | w) & c_high;
}

uint64_t bytes_equal(uint64_t w, char c)
{
	return zero_bytes(w ^ (c_ones * static_cast<uint8_t>(c)));
}

// The bytes outside 0x20 to 0x7E.
uint64_t unprintable_bytes(uint64_t w)
{
	// A byte's low seven bits plus 0x60 reach the high bit from 0x20 up.
	const uint64_t from_space = ((w & c_low7) + c_ones * 0x60) & c_high;
	return ((~from_space | w) & c_high) | bytes_equal(w, 0x7F);
}

uint64_t load_word(const char *at)
{
	uint64_t w;
	memcpy(&w, at, sizeof(w));
	return w;
}

#if defined(__SSE2__)
// The bytes of w that the cleaning must decide on, as copy_plain_words tells
// them, one bit each; next holds the byte after each of w's.
uint32_t unplain_lanes_of(__m128i w, __m128i next, char separator)
{
	// A signed compare: the bytes from 0x80 up are below the space as well.
	const __m128i unprintable = _mm_or_si128(_mm_cmplt_epi8(w, _mm_set1_epi8(0x20)),
	                                         _mm_cmpeq_epi8(w, _mm_set1_epi8(0x7F)));
	const __m128i sep = _mm_set1_epi8(separator);
	const __m128i folds = _mm_and_si128(
	    _mm_cmpeq_epi8(w, sep),
	    _mm_or_si128(_mm_cmpeq_epi8(next, sep), _mm_cmpeq_epi8(next, _mm_set1_epi8('.'))));
	return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(unprintable, folds)));
}

// unplain_lanes_of the sixteen bytes at src (readable through src[16]).
uint32_t unplain_lanes(const char *src, char separator)
{
	return unplain_lanes_of(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src)),
	                        _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 1)),
	                        separator);
}

// unplain_lanes_of the first eight bytes at src and the eight that end at
// src + len (8 <= len < 16, readable through src[len]): the two words,
// overlapping, as one step.
uint32_t unplain_short(const char *src, size_t len, char separator)
{
	const auto pair = [](const char *low, const char *high)
	{
		return _mm_set_epi64x(static_cast<long long>(load_word(high)),
		                      static_cast<long long>(load_word(low)));
	};
	const char *last = src + len - sizeof(uint64_t);
	return unplain_lanes_of(pair(src, last), pair(src + 1, last + 1), separator);
}
#endif

// Copies from src (readable through src[len]) to pos the longest run of
// whole words that the cleaning keeps as they are: no byte to replace (the
// NUL among them), no separator followed by a separator or a dot (one at the
// end goes with the cleaning's last step). Returns how many bytes it
// copied; the byte-wise rules go on from there.
size_t copy_plain_words(char *pos, const char *src, size_t len, char separator)
{
	size_t done = 0;
#if defined(__SSE2__)
	if(len >= sizeof(uint64_t) && len < sizeof(__m128i))
	{
		if(unplain_short(src, len, separator) == 0)
		{
			memcpy(pos, src, sizeof(uint64_t));
			memcpy(pos + len - sizeof(uint64_t), src + len - sizeof(uint64_t),
			       sizeof(uint64_t));
			return len;
		}
	}
	// Sixteen bytes a step; the last ones as the step that ends with them,
	// over bytes already kept: most paths need no word or byte step at all.
	for(; done + sizeof(__m128i) <= len; done += sizeof(__m128i))
	{
		if(unplain_lanes(src + done, separator) != 0)
		{
			break;
		}
		memcpy(pos + done, src + done, sizeof(__m128i));
	}
	if(done < len && len >= sizeof(__m128i) && done + sizeof(__m128i) > len)
	{
		const size_t last = len - sizeof(__m128i);
		if(unplain_lanes(src + last, separator) == 0)
		{
			memcpy(pos + last, src + last, sizeof(__m128i));
			return len;
		}
	}
#endif
	for(; done + sizeof(uint64_t) <= len; done += sizeof(uint64_t))
	{
		const uint64_t w = load_word(src + done);
		const uint64_t next = load_word(src + done + 1);
		const uint64_t stop = unprintable_bytes(w) |
		                      (bytes_equal(w, separator) &
		                       (bytes_equal(next, separator) | bytes_equal(next, '.')));
		if(stop != 0)
		{
			break;
		}
		memcpy(pos + done, &w, sizeof(w));
	}
	return done;
}

// Where the text written so far (target_base up to pos) ends once its last
// component is removed; see rewind_to_parent_path. By value, so that the
// cleaning loop keeps its positions in registers.
char *parent_end(char *target_base, char *pos)
{
	if(pos - target_base > 1)
	{
		// The separator that ends the output goes first.
		--pos;
		if(pos[-1] != '/')
		{
			while(pos > target_base && pos[-1] != '/')
			{
				--pos;
			}
		}
	}
	return pos;
}
} // namespace

void rewind_to_parent_path(char *target_base, char **target_pos, const char **path_pos,
                           uint32_t delta)
{
	*target_pos = parent_end(target_base, *target_pos);
	*path_pos += delta;
}

namespace
{
// copy_and_sanitize_path of a path readable through path[len], whose NUL
// is there or before.
void clean_path(char *target, char *target_base, const char *path, size_t len, char separator)
{
	char *pos = target;
	const char *src = path;
	// Most paths have nothing to fold: copy them as they are up to the first
	// byte the rules below must decide on, and let those go on from there.
	if(*src != '.' && (*src != separator || target == target_base || target[-1] != separator))
	{
		const size_t plain = copy_plain_words(pos, src, len, separator);
		pos += plain;
		src += plain;
		while(true)
		{
			const char c = *src;
			if(c == separator)
			{
				const char next = src[1];
				if(next == separator || next == '.' || next == '\0')
				{
					break;
				}
			}
			else if(!is_printable(c))
			{
				break;
			}
			*pos++ = c;
			++src;
		}
	}
	while(*src != '\0')
	{
		const bool component_start = src == path || src[-1] == separator;
		if(component_start && src[0] == '.')
		{
			if(src[1] == separator || src[1] == '\0')
			{
				src += src[1] == '\0' ? 1 : 2;
				continue;
			}
			if(src[1] == '.' && (src[2] == separator || src[2] == '\0'))
			{
				pos = parent_end(target_base, pos);
				src += src[2] == '\0' ? 2 : 3;
				continue;
			}
		}
		if(*src == separator)
		{
			if(pos == target_base || pos[-1] != separator)
			{
				*pos++ = separator;
			}
		}
		else
		{
			*pos++ = is_printable(*src) ? *src : '.';
		}
		++src;
	}
	if(pos - target_base > 1 && pos[-1] == separator)
	{
		--pos;
	}
	*pos = '\0';
}
} // namespace

void copy_and_sanitize_path(char *target, char *target_base, const char *path, char separator)
{
	clean_path(target, target_base, path, strlen(path), separator);
}

bool trovi_utils::concatenate_paths(char *target, uint32_t target_len, const char *path1,
                                    uint32_t len1, const char *path2, uint32_t len2)
{
	if(static_cast<uint64_t>(len1) + len2 + 1 > target_len)
	{
		if(target_len > 0)
		{
			strncpy(target, PATH_TOO_LONG, target_len - 1);
			target[target_len - 1] = '\0';
		}
		return false;
	}
	if(len2 == 0 || path2[0] == '/')
	{
		clean_path(target, target, path2, len2, '/');
		return false;
	}
	memcpy(target, path1, len1);
	clean_path(target + len1, target, path2, len2, '/');
	return true;
}
