#pragma once

#include <cstddef>

/**
 * A view of the SQL text being scanned, [m_begin, m_end), into the caller's
 * buffer. The text needs no terminating NUL: nothing at or beyond m_end is
 * read. Scanners advance m_begin over what they consume.
 */
struct str_slice
{
	const char *m_begin;
	const char *m_end;

	bool empty() const { return m_begin >= m_end; }
	size_t size() const { return empty() ? 0 : static_cast<size_t>(m_end - m_begin); }
};

// Character classes of the scanner; bytes are taken as unsigned, so text
// beyond ASCII is simply not a letter.

/** The C locale's white space. */
inline bool sql_is_space(unsigned char c)
{
	return c == ' ' || (c >= '\t' && c <= '\r');
}

/** Letters, digits, '.', '_' and '`': qualified and back-quoted names stay whole. */
inline bool sql_is_name_char(unsigned char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
	       c == '.' || c == '_' || c == '`';
}

/** Whether text[0, length) equals the upper-case keyword, ignoring ASCII case. */
inline bool sql_keyword_equals(const char *text, const char *keyword, size_t length)
{
	for(size_t i = 0; i < length; ++i)
	{
		unsigned char c = static_cast<unsigned char>(text[i]);
		if(c >= 'a' && c <= 'z')
		{
			c = static_cast<unsigned char>(c - 'a' + 'A');
		}
		if(c != static_cast<unsigned char>(keyword[i]))
		{
			return false;
		}
	}
	return true;
}
