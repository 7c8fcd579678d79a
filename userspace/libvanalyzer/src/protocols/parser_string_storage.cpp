#include "protocols/parser_string_storage.h"

#include <cstring>

namespace
{
// A piece of sizeof(word_t) to twice that many bytes, as two words that
// overlap in the middle.
template <typename word_t> void copy_ends(char *to, const char *from, uint32_t len)
{
	word_t head;
	word_t tail;
	memcpy(&head, from, sizeof(head));
	memcpy(&tail, from + len - sizeof(tail), sizeof(tail));
	memcpy(to, &head, sizeof(head));
	memcpy(to + len - sizeof(tail), &tail, sizeof(tail));
}

// memcpy of a piece: most are a few bytes (a method code, a host, a path),
// which two overlapping moves copy in less than a call takes.
void copy_piece(char *to, const char *from, uint32_t len)
{
	if(len > 16)
	{
		memcpy(to, from, len);
	}
	else if(len >= 8)
	{
		copy_ends<uint64_t>(to, from, len);
	}
	else if(len >= 4)
	{
		copy_ends<uint32_t>(to, from, len);
	}
	else if(len != 0)
	{
		const char first = from[0];
		const char middle = from[len / 2];
		const char last = from[len - 1];
		to[0] = first;
		to[len / 2] = middle;
		to[len - 1] = last;
	}
}
} // namespace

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
		copy_piece(at, p.data, p.len);
		at += p.len;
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
