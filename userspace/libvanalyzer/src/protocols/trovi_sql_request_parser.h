// The results of a MySQL or PostgreSQL parser that the protocol statistics
// read: the kind of message, the statement and its parse, the error code.
#pragma once

#include "fd/trovi_protocol_parser.h"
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

	uint32_t m_msgtype = MT_NONE;
	/** Text of a query; null for other messages. */
	const char *m_statement = nullptr;
	const char *m_error_message = nullptr;
	/** Not 0 when the reply was an error. */
	uint16_t m_error_code = 0;
	trovi_sql_parser m_query_parser;
};
