// Bytes of one database message kept across reads until enough have come
// to judge it, and the role rule that tells request data from response data.
#pragma once

#include "fd/trovi_fdinfo_fwd.h"
#include "fd/trovi_partial_transaction.h"
#include "fd/trovi_protocol_parser.h"

#include <cstdint>

class parser_reassembly
{
public:
	/** What a parse call judges: the kept bytes, or the new ones in place. */
	struct judged
	{
		const uint8_t *data;
		uint32_t len;
		bool in_place;
	};

	parser_reassembly() = default;
	parser_reassembly(const parser_reassembly &) = delete;
	parser_reassembly &operator=(const parser_reassembly &) = delete;
	~parser_reassembly();

	/**
	 * Keeps the bytes while the message holds at most keep_up_to of them
	 * (false: nothing to judge yet); otherwise gives the bytes to judge,
	 * keeping at most cap of them.
	 */
	bool collect(const char *buf, uint32_t len, uint32_t keep_up_to, judged *out,
	             uint32_t cap = UINT32_MAX);
	/** Appends at most up to a fill of cap bytes; throws copyexcept when memory runs out. */
	void append(const uint8_t *buf, uint32_t len, uint32_t cap = UINT32_MAX);
	void clear() { m_fill = 0; }
	uint32_t fill() const { return m_fill; }

private:
	uint8_t *m_buffer = nullptr;
	uint32_t m_capacity = 0;
	uint32_t m_fill = 0;
};

/** Request, response or nothing, by the socket's role flags and the direction. */
trovi_protocol_parser::msg_type role_message_kind(const trovi_fdinfo_t *fdinfo,
                                                  trovi_partial_transaction::direction dir);
