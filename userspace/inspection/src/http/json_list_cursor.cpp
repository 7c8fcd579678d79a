#include "http/json_list_cursor.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr size_t s_none = std::string::npos;

size_t skip_space(const std::string &text, size_t pos)
{
	while(pos < text.size() &&
	      (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
	{
		pos++;
	}
	return pos;
}

// From the opening quote to just past the closing one; s_none if it never closes.
// Quotes are found by memchr, most of a document being text; a quote after an
// odd run of backslashes is escaped.
size_t skip_string(const std::string &text, size_t pos)
{
	const char *const data = text.data();
	const size_t first = pos + 1;
	for(pos = first; pos < text.size(); pos++)
	{
		const void *quote = std::memchr(data + pos, '"', text.size() - pos);
		if(quote == nullptr)
		{
			return s_none;
		}
		pos = static_cast<size_t>(static_cast<const char *>(quote) - data);
		size_t backslashes = 0;
		while(pos - backslashes > first && data[pos - backslashes - 1] == '\\')
		{
			backslashes++;
		}
		if(backslashes % 2 == 0)
		{
			return pos + 1;
		}
	}
	return s_none;
}

// Just past the value starting at pos; s_none where none starts or it never ends.
size_t skip_value(const std::string &text, size_t pos)
{
	if(pos >= text.size())
	{
		return s_none;
	}
	const char first = text[pos];
	if(first == '"')
	{
		return skip_string(text, pos);
	}
	if(first == '{' || first == '[')
	{
		size_t depth = 0;
		while(pos < text.size())
		{
			const char c = text[pos];
			if(c == '"')
			{
				pos = skip_string(text, pos);
				if(pos == s_none)
				{
					return s_none;
				}
				continue;
			}
			if(c == '{' || c == '[')
			{
				depth++;
			}
			else if((c == '}' || c == ']') && --depth == 0)
			{
				return pos + 1;
			}
			pos++;
		}
		return s_none;
	}
	// A number or a literal: up to the next separator.
	const size_t start = pos;
	while(pos < text.size())
	{
		const char c = text[pos];
		if(c == ',' || c == ']' || c == '}' || c == ' ' || c == '\t' || c == '\n' ||
		   c == '\r' || c == '{' || c == '[' || c == '"' || c == ':')
		{
			break;
		}
		pos++;
	}
	return pos == start ? s_none : pos;
}

// The closing bracket of the array whose first inner byte is open, when it holds
// at least one value; s_none otherwise.
size_t array_end(const std::string &text, size_t open)
{
	size_t pos = skip_space(text, open);
	if(pos >= text.size() || text[pos] == ']')
	{
		return s_none;
	}
	while(true)
	{
		pos = skip_value(text, pos);
		if(pos == s_none)
		{
			return s_none;
		}
		pos = skip_space(text, pos);
		if(pos >= text.size())
		{
			return s_none;
		}
		if(text[pos] == ']')
		{
			return pos;
		}
		if(text[pos] != ',')
		{
			return s_none;
		}
		pos = skip_space(text, pos + 1);
	}
}
} // namespace

json_list_cursor::json_list_cursor(std::string &&text, size_t open, size_t close, bool keep_text)
    : m_text(std::move(text)), m_open(open), m_close(close), m_next(open), m_last(open),
      m_size(m_text.size()), m_keep_text(keep_text)
{
}

std::unique_ptr<json_list_cursor> json_list_cursor::cut(std::string &text, const char *list,
                                                        size_t max_head_bytes, bool keep_text)
{
	size_t pos = skip_space(text, 0);
	if(pos >= text.size() || text[pos] != '{')
	{
		return nullptr;
	}
	size_t open = s_none;
	size_t close = s_none;
	pos = skip_space(text, pos + 1);
	while(true)
	{
		if(pos >= text.size() || text[pos] != '"')
		{
			return nullptr;
		}
		const size_t key_end = skip_string(text, pos);
		if(key_end == s_none)
		{
			return nullptr;
		}
		// An escaped key may spell the list's name too; such a document is not cut.
		const std::string key = text.substr(pos + 1, key_end - pos - 2);
		if(key.find('\\') != std::string::npos)
		{
			return nullptr;
		}
		pos = skip_space(text, key_end);
		if(pos >= text.size() || text[pos] != ':')
		{
			return nullptr;
		}
		pos = skip_space(text, pos + 1);
		if(key == list)
		{
			// A parser keeps the last of two; which one is not this cut's to guess.
			if(open != s_none || pos >= text.size() || text[pos] != '[')
			{
				return nullptr;
			}
			open = pos + 1;
			close = array_end(text, open);
			if(close == s_none)
			{
				return nullptr;
			}
			pos = close + 1;
		}
		else
		{
			pos = skip_value(text, pos);
			if(pos == s_none)
			{
				return nullptr;
			}
		}
		pos = skip_space(text, pos);
		if(pos < text.size() && text[pos] == ',')
		{
			pos = skip_space(text, pos + 1);
			continue;
		}
		if(pos < text.size() && text[pos] == '}')
		{
			break;
		}
		return nullptr;
	}
	if(open == s_none || skip_space(text, pos + 1) != text.size() ||
	   open + (text.size() - close) > max_head_bytes)
	{
		return nullptr;
	}
	return std::unique_ptr<json_list_cursor>(
	    new json_list_cursor(std::move(text), open, close, keep_text));
}

std::string json_list_cursor::head() const
{
	return m_text.substr(0, m_open) + m_text.substr(m_close);
}

bool json_list_cursor::next(std::string &document, size_t budget)
{
	size_t start = 0;
	size_t end = 0;
	if(!take_run(budget, start, end))
	{
		return false;
	}
	document.assign(m_text, 0, m_open);
	document.append(m_text, start, end - start);
	document.append(m_text, m_close, std::string::npos);
	return true;
}

bool json_list_cursor::next_items(std::string &items, size_t budget)
{
	size_t start = 0;
	size_t end = 0;
	if(!take_run(budget, start, end))
	{
		return false;
	}
	items.assign(1, '[');
	items.append(m_text, start, end - start);
	items += ']';
	return true;
}

bool json_list_cursor::take_run(size_t budget, size_t &start, size_t &end)
{
	// Half of a large document handed out: the rest moves to a text of its own,
	// so that what was read is not held while the items' records grow.
	if(!m_keep_text && m_text.size() > c_compact_bytes && m_next - m_open > m_text.size() / 2)
	{
		std::string rest;
		rest.reserve(m_text.size() - (m_next - m_open));
		rest.append(m_text, 0, m_open);
		rest.append(m_text, m_next, std::string::npos);
		m_close -= m_next - m_open;
		m_consumed += m_next - m_open;
		m_next = m_open;
		m_text.swap(rest);
	}
	start = skip_space(m_text, m_next);
	if(start >= m_close)
	{
		return false;
	}
	m_last = m_next;
	// Whole items while the run is within the budget; the cut checked every extent.
	end = start;
	size_t after = start;
	do
	{
		end = skip_value(m_text, after);
		after = skip_space(m_text, end);
		if(after < m_close && m_text[after] == ',')
		{
			after = skip_space(m_text, after + 1);
		}
	} while(after < m_close && end - start < budget);
	m_next = after;
	return true;
}

bool json_list_cursor::next_item(std::string &item)
{
	size_t start = 0;
	size_t end = 0;
	if(!take_run(0, start, end))
	{
		return false;
	}
	const size_t rest = m_text.size() - (end - start);
	if(m_keep_text || end - start <= rest)
	{
		item.assign(m_text, start, end - start);
		return true;
	}
	// The rest is the smaller part: it is what moves.
	std::string kept;
	kept.reserve(m_open + (m_text.size() - m_next));
	kept.append(m_text, 0, m_open);
	kept.append(m_text, m_next, std::string::npos);
	m_close -= m_next - m_open;
	m_consumed += m_next - m_open;
	m_next = m_open;
	m_last = m_open;
	item.swap(m_text);
	m_text.swap(kept);
	item.resize(end);
	std::fill(item.begin(), item.begin() + static_cast<ptrdiff_t>(start), ' ');
	return true;
}

void json_list_cursor::rewind()
{
	m_next = m_last;
}

bool json_list_cursor::depth_within(const std::string &text, size_t max_depth)
{
	size_t depth = 0;
	for(size_t pos = 0; pos < text.size(); pos++)
	{
		const char c = text[pos];
		if(c == '"')
		{
			pos = skip_string(text, pos);
			if(pos == s_none)
			{
				return true;
			}
			pos--;
		}
		else if(c == '{' || c == '[')
		{
			if(++depth > max_depth)
			{
				return false;
			}
		}
		else if((c == '}' || c == ']') && depth > 0)
		{
			depth--;
		}
	}
	return true;
}
