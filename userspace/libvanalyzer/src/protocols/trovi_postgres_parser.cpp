#include "protocols/trovi_postgres_parser.h"

#include "protocols/protocol_words.h"

#include <algorithm>

namespace
{
constexpr uint32_t TYPE_AND_LENGTH = 4;
constexpr uint32_t MAX_ERROR_LENGTH = 2000;
} // namespace

bool trovi_postgres_parser::parse_request(const char *buf, uint32_t len)
{
	parser_reassembly::judged msg;
	if(!m_reassembly.collect(buf, len, TYPE_AND_LENGTH, &msg, MAX_KEPT_REQUEST))
	{
		return true;
	}
	const uint8_t kind = msg.data[0];
	const bool query = kind == 'Q';
	const bool unnamed_parse = kind == 'P' && msg.len >= 6 && msg.data[5] == 0;
	if(!query && !unnamed_parse)
	{
		return true;
	}
	// The length counts itself but not the type byte; only present bytes are read.
	const uint32_t length = std::min(protocol_words::read_be32(msg.data + 1), msg.len - 1);
	const uint32_t offset = query ? 5 : 6;
	const uint32_t text_len = length + 1 > offset ? length + 1 - offset : 0;
	take_statement(msg.data + std::min(offset, msg.len), text_len);
	m_complete = true;
	return true;
}

bool trovi_postgres_parser::parse_response(const char *buf, uint32_t len)
{
	parser_reassembly::judged msg;
	if(!m_reassembly.collect(buf, len, TYPE_AND_LENGTH, &msg))
	{
		return true;
	}
	if(msg.data[0] == 'E' && protocol_words::read_be32(msg.data + 1) < MAX_ERROR_LENGTH)
	{
		m_error_code = 1;
	}
	m_complete = true;
	m_is_valid = true;
	return true;
}
