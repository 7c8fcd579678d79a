/*
 * Measures text with strnlen under a limit and copies no more than that limit.
 */
#include "plugin/tq_plugin_text.h"

#include <cstring>

bool tq_plugin_text_length(const char *text, size_t max_len, size_t &length)
{
	if(text == nullptr)
	{
		length = 0;
		return true;
	}
	// The extra byte tells full from overlong: with max_len 4, "abcde" yields 5.
	length = strnlen(text, max_len + 1);
	return length <= max_len;
}

bool tq_plugin_copy_text(const char *text, size_t max_len, std::string &out)
{
	size_t length = 0;
	const bool whole = tq_plugin_text_length(text, max_len, length);
	if(text == nullptr)
	{
		out.clear();
		return true;
	}
	out.assign(text, whole ? length : max_len);
	return whole;
}
