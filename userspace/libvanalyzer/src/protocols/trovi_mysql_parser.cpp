#include "protocols/trovi_mysql_parser.h"

#include "protocols/protocol_words.h"

#include <cstring>

namespace
{
// Bytes a message holds before it is judged: more than the packet header.
constexpr uint32_t HEADER_BYTES = 4;
constexpr uint32_t LOGIN_USER_OFFSET = 36;
constexpr uint32_t CLIENT_SECURE_CONNECTION = 0x8000;
constexpr uint8_t COM_QUERY = 3;
// Commands the server never answers.
constexpr uint8_t COM_STMT_SEND_LONG_DATA = 0x18;
constexpr uint8_t COM_STMT_CLOSE = 0x19;
constexpr uint8_t ERROR_PACKET = 0xff;
constexpr uint32_t ERROR_MESSAGE_OFFSET = 13;

// Whether the user name and the authentication data of a login lie inside the data.
bool is_complete_login(const uint8_t *p, uint32_t len)
{
	if(len <= LOGIN_USER_OFFSET)
	{
		return false;
	}
	const uint8_t *user = p + LOGIN_USER_OFFSET;
	const void *user_end = memchr(user, '\0', len - LOGIN_USER_OFFSET);
	if(user_end == nullptr)
	{
		return false;
	}
	const uint32_t auth = static_cast<uint32_t>(static_cast<const uint8_t *>(user_end) - p) + 1;
	if(auth >= len)
	{
		return false;
	}
	if(protocol_words::read_le32(p + 4) & CLIENT_SECURE_CONNECTION)
	{
		return uint64_t(auth) + 1 + p[auth] <= len;
	}
	return memchr(p + auth, '\0', len - auth) != nullptr;
}

bool is_unanswered_command(const uint8_t *p)
{
	return p[3] == 0 && (p[4] == COM_STMT_CLOSE || p[4] == COM_STMT_SEND_LONG_DATA);
}
} // namespace

bool trovi_mysql_parser::parse_request(const char *buf, uint32_t len)
{
	parser_reassembly::judged msg;
	if(!m_reassembly.collect(buf, len, HEADER_BYTES, &msg))
	{
		return true;
	}
	// A command without a response does not hold the phase: the command after
	// it, in this write or a later one, is the request. Where the data ends
	// with such commands, their size tells the transaction where the phase
	// ends (the data can be cut shorter than what was sent).
	const uint8_t *p = msg.data;
	uint32_t n = msg.len;
	uint32_t unanswered = 0;
	while(n > HEADER_BYTES && is_unanswered_command(p))
	{
		const uint32_t packet = HEADER_BYTES + (protocol_words::read_le16(p) | p[2] << 16);
		unanswered += packet;
		if(packet >= n)
		{
			m_unanswered_bytes = unanswered;
			m_reassembly.clear();
			return true;
		}
		p += packet;
		n -= packet;
	}
	if(n == 0)
	{
		m_unanswered_bytes = unanswered;
	}
	if(n <= HEADER_BYTES)
	{
		// The next command's header is cut: kept (copied first, p may point
		// into the kept bytes).
		uint8_t head[HEADER_BYTES];
		memcpy(head, p, n);
		m_reassembly.clear();
		m_reassembly.append(head, n);
		return true;
	}
	if(p[3] == 1)
	{
		if(is_complete_login(p, n))
		{
			m_msgtype = MT_LOGIN;
			m_is_req_valid = true;
		}
	}
	else if(p[4] == COM_QUERY)
	{
		take_statement(p + 5, n - 5);
	}
	m_complete = true;
	return true;
}

bool trovi_mysql_parser::parse_response(const char *buf, uint32_t len)
{
	parser_reassembly::judged msg;
	if(!m_reassembly.collect(buf, len, HEADER_BYTES, &msg))
	{
		return true;
	}
	m_complete = true;
	if(msg.data[4] != ERROR_PACKET)
	{
		m_is_valid = true;
		return true;
	}
	if(msg.len <= ERROR_MESSAGE_OFFSET)
	{
		return true;
	}
	m_error_code = protocol_words::read_le16(msg.data + 5);
	m_error_message =
	    store_text(msg.data + ERROR_MESSAGE_OFFSET, msg.len - ERROR_MESSAGE_OFFSET);
	m_is_valid = true;
	return true;
}
