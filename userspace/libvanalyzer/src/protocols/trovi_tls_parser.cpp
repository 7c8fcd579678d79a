#include "protocols/trovi_tls_parser.h"

#include "protocols/parser_reassembly.h"

namespace
{
constexpr uint8_t APPLICATION_DATA = 23;
constexpr uint32_t HEADER_LEN = 5;

// One read often holds several records: a change-cipher-spec or handshake
// record can come ahead of the first application data in the same buffer, so
// every whole header the buffer starts with counts, not only the first.
bool carries_application_data(const char *buf, uint32_t len)
{
	const auto *bytes = reinterpret_cast<const uint8_t *>(buf);
	uint64_t at = 0;
	while(at + HEADER_LEN <= len)
	{
		const uint8_t *header = bytes + at;
		if(!trovi_tls_parser::is_record_header(header))
		{
			return false;
		}
		if(header[0] == APPLICATION_DATA)
		{
			return true;
		}
		at += HEADER_LEN + ((uint32_t(header[3]) << 8) | header[4]);
	}
	return false;
}
} // namespace

bool trovi_tls_parser::is_record_header(const uint8_t *buf)
{
	return buf[0] >= 20 && buf[0] <= 24 && buf[1] == 3 && buf[2] <= 3;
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
	m_is_req_valid = carries_application_data(buf, len);
	return true;
}

bool trovi_tls_parser::parse_response(const char *buf, uint32_t len)
{
	m_is_valid = carries_application_data(buf, len);
	return true;
}
