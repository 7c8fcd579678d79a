#include "utils/trovi_paths.h"

#include <cstring>

namespace
{
constexpr char PATH_TOO_LONG[] = "/PATH_TOO_LONG";

bool is_printable(char c)
{
	return c >= 0x20 && c <= 0x7E;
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

void copy_and_sanitize_path(char *target, char *target_base, const char *path, char separator)
{
	char *pos = target;
	const char *src = path;
	// Most paths have nothing to fold: copy them as they are up to the first
	// byte the rules below must decide on, and let those go on from there.
	if(*src != '.' && (*src != separator || target == target_base || target[-1] != separator))
	{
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
		copy_and_sanitize_path(target, target, path2, '/');
		return false;
	}
	memcpy(target, path1, len1);
	copy_and_sanitize_path(target + len1, target, path2, '/');
	return true;
}
