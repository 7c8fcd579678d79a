// Parsers whose results a test sets directly, and completed transactions
// that carry them, for the protocol statistics.
#pragma once

#include "fd/trovi_partial_transaction.h"
#include "protocols/trovi_http_parser.h"
#include "protocols/trovi_mongodb_parser.h"
#include "protocols/trovi_mysql_parser.h"
#include "protocols/trovi_postgres_parser.h"

#include <cstring>
#include <memory>
#include <string>

// Overrides the parsing hooks so that no payload is ever interpreted. What the statistics see is
// exactly what a test stored in the base parser's fields.
template <typename base> class set_result_parser : public base
{
public:
	trovi_protocol_parser::msg_type should_parse(trovi_fdinfo_t *,
	                                             trovi_partial_transaction::direction, bool,
	                                             const char *, uint32_t) override
	{
		return trovi_protocol_parser::MSG_NONE;
	}
	bool parse_request(const char *, uint32_t) override { return false; }
	bool parse_response(const char *, uint32_t) override { return false; }

	// Backs the character pointers set in the base parser. Changing it after a pointer was taken
	// can leave that pointer dangling.
	std::string m_text;
};

using test_http_parser = set_result_parser<trovi_http_parser>;
using test_mysql_parser = set_result_parser<trovi_mysql_parser>;
using test_postgres_parser = set_result_parser<trovi_postgres_parser>;
using test_mongodb_parser = set_result_parser<trovi_mongodb_parser>;

/** A completed transaction owning its parser; bytes as the statistics read them. */
struct test_transaction
{
	// The sizes go into the m_prev_ counters. The defaults differ, so swapped directions would
	// show up in a test.
	explicit test_transaction(trovi_partial_transaction::type type, uint32_t bytes_in = 10,
	                          uint32_t bytes_out = 20)
	{
		m_tr.m_type = type;
		m_tr.m_prev_bytes_in = bytes_in;
		m_tr.m_prev_bytes_out = bytes_out;
	}

	test_http_parser *http(const std::string &url, int32_t status, bool valid = true)
	{
		auto *parser = new test_http_parser();
		parser->m_text = url;
		// Points into the parser's own copy, because the argument may be a temporary that dies
		// right after the call.
		parser->m_url = parser->m_text.c_str();
		parser->m_status_code = status;
		parser->m_is_valid = valid;
		m_tr.m_protoparser = parser;
		return parser;
	}

	// P is named by the caller, since the argument cannot reveal it; it must have both m_text and
	// the SQL request fields.
	template <typename P> P *sql(const std::string &statement, uint16_t error = 0)
	{
		auto *parser = new P();
		parser->m_text = statement;
		parser->m_statement = parser->m_text.c_str();
		parser->m_msgtype = trovi_sql_request_parser::MT_QUERY;
		parser->m_error_code = error;
		// Runs the real statement parser, so whatever is derived from the statement matches its
		// text.
		parser->m_query_parser.parse(statement.data(), statement.size());
		parser->m_is_valid = true;
		m_tr.m_protoparser = parser;
		return parser;
	}

	test_mongodb_parser *mongodb(const char *collection, uint32_t op, uint16_t error = 0)
	{
		auto *parser = new test_mongodb_parser();
		// With a null name, m_collection stays as the parser's constructor left it.
		if(collection != nullptr)
		{
			parser->m_text = collection;
			parser->m_collection = parser->m_text.c_str();
		}
		parser->m_opcode = op;
		parser->m_error_code = error;
		parser->m_is_valid = true;
		m_tr.m_protoparser = parser;
		return parser;
	}

	trovi_partial_transaction m_tr;
};
