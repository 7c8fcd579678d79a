// What the MySQL and PostgreSQL parsers share: the results the protocol
// statistics read (kind of message, statement and its parse, error code),
// the role rule that opens a message and the bytes kept across reads.
#pragma once

#include "fd/trovi_protocol_parser.h"
#include "protocols/parser_reassembly.h"
#include "protocols/parser_string_storage.h"
#include "protocols/sql/trovi_sql_parser.h"

#include <cstdint>

class trovi_sql_request_parser : public trovi_protocol_parser
{
public:
	enum msg_kind : uint32_t
	{
		MT_NONE = 0,
		MT_LOGIN = 1,
		MT_QUERY = 2,
	};

	trovi_sql_request_parser();

	/** By role; a direction switch opens a new message, a handled one offers nothing more. */
	msg_type should_parse(trovi_fdinfo_t *fdinfo, trovi_partial_transaction::direction dir,
	                      bool switched, const char *buf, uint32_t len) override;

	/** Bytes of the current message kept across reads. */
	uint32_t kept_bytes() const { return m_reassembly.fill(); }

	uint32_t m_msgtype = MT_NONE;
	/** Text of a query; null for other messages. */
	const char *m_statement = nullptr;
	const char *m_error_message = nullptr;
	/** Not 0 when the reply was an error. */
	uint16_t m_error_code = 0;
	trovi_sql_parser m_query_parser;

protected:
	/** Copies the text up to its first NUL or its end; throws copyexcept. */
	const char *store_text(const uint8_t *text, uint32_t len);
	/** Stores the statement and parses it. */
	void take_statement(const uint8_t *text, uint32_t len);

	parser_reassembly m_reassembly;
	/** The current message has been handled. */
	bool m_complete = false;
	parser_string_storage m_storage;
};
