#pragma once

#include "protocols/trovi_sql_request_parser.h"

class trovi_mysql_parser : public trovi_sql_request_parser
{
public:
	proto get_type() override { return PROTO_MYSQL; }
};
