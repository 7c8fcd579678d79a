#pragma once

#include "protocols/trovi_sql_request_parser.h"

/** MySQL: logins and queries of the client, error packets of the server. */
class trovi_mysql_parser : public trovi_sql_request_parser
{
public:
	bool parse_request(const char *buf, uint32_t len) override;
	bool parse_response(const char *buf, uint32_t len) override;
	proto get_type() override { return PROTO_MYSQL; }
};
