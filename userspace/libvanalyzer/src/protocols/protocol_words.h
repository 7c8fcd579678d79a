// Fixed-width word reads of monitored network bytes; the caller checks that
// the word lies inside the data.
#pragma once

#include <cstdint>
#include <cstring>

namespace protocol_words
{
inline uint32_t read_le32(const uint8_t *p)
{
	return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint32_t read_be32(const uint8_t *p)
{
	return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline uint16_t read_le16(const uint8_t *p)
{
	return static_cast<uint16_t>(p[0] | p[1] << 8);
}

/** The four bytes at p with every byte OR-ed with 0x20 (letters in lower case). */
inline uint32_t folded_word(const uint8_t *p)
{
	uint32_t word;
	memcpy(&word, p, sizeof(word));
	return word | 0x20202020u;
}

/** Whether the four bytes at p, folded, start one of the SQL statement words. */
bool is_sql_statement_word(const uint8_t *p);
} // namespace protocol_words
