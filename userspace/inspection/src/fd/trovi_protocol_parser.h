// The interface of the application-protocol parsers that a partial
// transaction owns: the transaction asks the parser which of its buffers
// start a request or a response and passes those on.
#pragma once

#include "fd/trovi_partial_transaction.h"

#include <cstdint>

class trovi_protocol_parser
{
public:
	enum msg_type
	{
		MSG_NONE = 0,
		MSG_REQUEST = 1,
		MSG_RESPONSE = 2,
	};

	enum proto
	{
		PROTO_HTTP = 1,
		PROTO_MYSQL = 2,
		PROTO_POSTGRES = 3,
		PROTO_MONGODB = 4,
		PROTO_TLS = 5,
	};

	trovi_protocol_parser() = default;
	virtual ~trovi_protocol_parser() = default;
	trovi_protocol_parser(const trovi_protocol_parser &) = delete;
	trovi_protocol_parser &operator=(const trovi_protocol_parser &) = delete;

	virtual msg_type should_parse(trovi_fdinfo_t *fdinfo,
	                              trovi_partial_transaction::direction dir, bool switched,
	                              const char *buf, uint32_t len) = 0;
	virtual bool parse_request(const char *buf, uint32_t len) = 0;
	virtual bool parse_response(const char *buf, uint32_t len) = 0;
	virtual proto get_type() = 0;

	/** The last response was understood; cleared by parse_request. */
	bool m_is_valid = false;
	/** The last request was understood; responses are parsed only while set. */
	bool m_is_req_valid = false;
	/**
	 * Not 0 when the request so far is made only of commands the server
	 * never answers: their size from the request's start. A phase of exactly
	 * that many bytes has ended; cleared by the next request.
	 */
	uint32_t m_unanswered_bytes = 0;
};
