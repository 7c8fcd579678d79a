// Reads of one state-block entry's fields from its bytes where they lie in
// the reader's read-ahead, with the calls of morv_block_input: an entry
// that is there whole is read without a check of the reader per field.
// Nothing is reported: a field that does not fit, or a text longer than
// allowed, gives false, and the caller reads the entry again through a
// morv_block_input from its start, which fails the same way and says why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "savefile/morv_reader.h"

struct morv_span_input
{
	const uint8_t *m_at;
	const uint8_t *m_end;
	uint64_t consumed;

	bool get(void *buf, size_t len)
	{
		if(len > static_cast<size_t>(m_end - m_at))
		{
			return false;
		}
		memcpy(buf, m_at, len);
		m_at += len;
		consumed += len;
		return true;
	}
	template <typename T> bool get_value(T *value) { return get(value, sizeof(*value)); }
	// As morv_block_input::get_text, len_error unused.
	bool get_text(char *buf, size_t size, uint16_t max, const char *, uint16_t *len = nullptr)
	{
		uint16_t n = 0;
		if(!get_value(&n) || n > max || n > size || !get(buf, n))
		{
			return false;
		}
		if(n < size)
		{
			buf[n] = '\0';
		}
		if(len != nullptr)
		{
			*len = n;
		}
		return true;
	}
};

// The next entry of the reader when its 32-bit length (the entry's first
// field, counted in it) is nonzero and the read-ahead holds the entry whole;
// false otherwise, the reader untouched either way. After reading the entry
// from the span, morv_reader_skip_peeked(reader, *entry_len) moves past it.
inline bool morv_span_of_entry(morv_reader *reader, morv_span_input *span, uint32_t *entry_len)
{
	uint8_t *at = nullptr;
	if(reader == nullptr || reader->kind != MORV_READER_GZFILE ||
	   morv_reader_peek(reader, sizeof(*entry_len), &at) != sizeof(*entry_len))
	{
		return false;
	}
	memcpy(entry_len, at, sizeof(*entry_len));
	if(*entry_len < sizeof(*entry_len) || *entry_len > MORV_READER_AHEAD ||
	   morv_reader_peek(reader, *entry_len, &at) != *entry_len)
	{
		return false;
	}
	*span = morv_span_input{at, at + *entry_len, 0};
	return true;
}
