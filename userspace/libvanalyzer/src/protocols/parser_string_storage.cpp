#include "protocols/parser_string_storage.h"

#include <cstring>

parser_string_storage::parser_string_storage(char *initial, uint32_t capacity, uint32_t slack)
    : m_block(initial), m_capacity(capacity), m_slack(slack)
{
}

const char *parser_string_storage::store(std::initializer_list<piece> pieces)
{
	uint64_t total = 0;
	for(const piece &p : pieces)
	{
		total += p.len;
	}
	if(m_position + total + 1 >= m_capacity)
	{
		const uint64_t grown = m_position + total + m_slack;
		if(grown > UINT32_MAX)
		{
			throw std::bad_alloc();
		}
		std::unique_ptr<char[]> block(new char[grown]);
		if(m_owned)
		{
			m_retired.push_back(std::move(m_owned));
		}
		m_owned = std::move(block);
		m_block = m_owned.get();
		m_capacity = static_cast<uint32_t>(grown);
		m_position = 0;
	}
	char *out = m_block + m_position;
	char *at = out;
	for(const piece &p : pieces)
	{
		if(p.len != 0)
		{
			memcpy(at, p.data, p.len);
			at += p.len;
		}
	}
	*at = '\0';
	m_position += static_cast<uint32_t>(total + 1);
	return out;
}

void parser_string_storage::reset()
{
	m_position = 0;
	m_retired.clear();
}
