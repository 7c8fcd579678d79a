// NUL-terminated copies of strings a protocol parser extracts from one
// message. A string stays valid until reset(), also when later stores need
// more room: growth moves on to a bigger block and keeps the old one alive.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

class parser_string_storage
{
public:
	/** One piece of a stored string. */
	struct piece
	{
		const char *data;
		uint32_t len;
	};

	/**
	 * A storage whose first block is the caller's fixed buffer; growth
	 * takes position + length + slack bytes.
	 */
	parser_string_storage(char *initial, uint32_t capacity, uint32_t slack);
	parser_string_storage(const parser_string_storage &) = delete;
	parser_string_storage &operator=(const parser_string_storage &) = delete;

	/** Copies the pieces one behind the other plus a NUL; throws std::bad_alloc. */
	const char *store(std::initializer_list<piece> pieces);
	/** Forgets every stored string; the biggest block is kept for the next message. */
	void reset();

	uint32_t position() const { return m_position; }
	uint32_t capacity() const { return m_capacity; }

private:
	char *m_block;
	uint32_t m_capacity;
	uint32_t m_position = 0;
	uint32_t m_slack;
	std::unique_ptr<char[]> m_owned;
	/** Blocks grown out of during the current message, freed at reset(). */
	std::vector<std::unique_ptr<char[]>> m_retired;
};
