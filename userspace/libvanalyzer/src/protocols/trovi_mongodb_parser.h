// The results of a MongoDB parser that the protocol statistics read.
#pragma once

#include "fd/trovi_protocol_parser.h"

#include <cstdint>

class trovi_mongodb_parser : public trovi_protocol_parser
{
public:
	proto get_type() override { return PROTO_MONGODB; }

	/** Collection the request works on, or null. */
	const char *m_collection = nullptr;
	/** Not 0 when the reply reported a failure. */
	uint16_t m_error_code = 0;
	/** A mongodb_op_type value. */
	uint32_t m_opcode = 0;
};
