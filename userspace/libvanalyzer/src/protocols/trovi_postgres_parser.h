#pragma once

#include "protocols/trovi_sql_request_parser.h"

/** PostgreSQL: simple queries and unnamed parse messages, error responses. */
class trovi_postgres_parser : public trovi_sql_request_parser
{
public:
	/** Bytes kept of a request that is not a query: its first byte has decided already. */
	static constexpr uint32_t MAX_KEPT_REQUEST = 64 * 1024;

	bool parse_request(const char *buf, uint32_t len) override;
	bool parse_response(const char *buf, uint32_t len) override;
	proto get_type() override { return PROTO_POSTGRES; }
};
