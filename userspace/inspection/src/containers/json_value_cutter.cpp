/*
 * Copies JSON text to out while replacing overlong string values by null; keys are kept whole.
 * State persists between calls, so chunks may split anywhere, but out must keep its earlier
 * content because m_string_start indexes into it.
 */
#include "containers/json_value_cutter.h"

namespace libtrovi
{
namespace container_engine
{
void json_value_cutter::append(const char *data, size_t size, std::string &out)
{
	for(size_t i = 0; i < size; ++i)
	{
		const char c = data[i];
		if(!m_in_string)
		{
			outside_string(c, out);
			continue;
		}
		const bool closes = !m_escape && c == '"';
		// An escaped backslash clears the flag, so the quote after it closes the string.
		m_escape = !m_escape && c == '\\';
		if(closes)
		{
			m_in_string = false;
		}
		if(m_dropping)
		{
			m_dropping = m_in_string;
			continue;
		}
		out.push_back(c);
		// With a limit of 3, "abcd" is cut at d, back to its opening quote.
		if(m_in_string && !m_string_is_key && ++m_string_size > m_max_value)
		{
			out.resize(m_string_start);
			out.append("null");
			m_dropping = true;
			++m_dropped;
		}
	}
}

void json_value_cutter::outside_string(char c, std::string &out)
{
	out.push_back(c);
	switch(c)
	{
	case '"':
		m_in_string = true;
		m_string_is_key = m_expect_key;
		m_escape = false;
		m_string_start = out.size() - 1;
		m_string_size = 0;
		break;
	case '{':
	case '[':
		m_open.push_back(c == '{');
		m_expect_key = c == '{';
		break;
	case '}':
	case ']':
		if(!m_open.empty())
		{
			m_open.pop_back();
		}
		m_expect_key = false;
		break;
	case ':':
		m_expect_key = false;
		break;
	case ',':
		m_expect_key = !m_open.empty() && m_open.back();
		break;
	default:
		break;
	}
}
} // namespace container_engine
} // namespace libtrovi
