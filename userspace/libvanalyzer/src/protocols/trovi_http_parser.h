// The HTTP parser of a partial transaction: what it extracts from the
// request and the response that the protocol statistics read. The parsing
// itself is supplied by the concrete parser.
#pragma once

#include "fd/trovi_protocol_parser.h"

#include <cstdint>

class trovi_http_parser : public trovi_protocol_parser
{
public:
	proto get_type() override { return PROTO_HTTP; }

	/** Method code letter followed by host and path; set whenever the result is valid. */
	const char *m_url = nullptr;
	const char *m_path = nullptr;
	const char *m_agent = nullptr;
	uint32_t m_method = 'n';
	const char *m_content_type = nullptr;
	int32_t m_status_code = 0;
};
