#include "protocols/trovi_tls_parser.h"

#include "protocols/parser_reassembly.h"

namespace
{
constexpr char APPLICATION_DATA = 23;
}

trovi_protocol_parser::msg_type
trovi_tls_parser::should_parse(trovi_fdinfo_t *fdinfo, trovi_partial_transaction::direction dir,
                               bool, const char *, uint32_t)
{
	const msg_type kind = role_message_kind(fdinfo, dir);
	if(kind == MSG_REQUEST)
	{
		return m_is_req_valid ? MSG_NONE : MSG_REQUEST;
	}
	if(kind == MSG_RESPONSE)
	{
		return m_is_valid ? MSG_NONE : MSG_RESPONSE;
	}
	return MSG_NONE;
}

bool trovi_tls_parser::parse_request(const char *buf, uint32_t len)
{
	m_is_valid = false;
	m_is_req_valid = len != 0 && buf[0] == APPLICATION_DATA;
	return true;
}

bool trovi_tls_parser::parse_response(const char *buf, uint32_t len)
{
	m_is_valid = len != 0 && buf[0] == APPLICATION_DATA;
	return true;
}
