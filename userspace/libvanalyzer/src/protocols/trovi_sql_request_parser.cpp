/*
 * Decides which reads of a SQL connection belong to a request or a response, and stores and parses
 * the statement. A direction switch drops the bytes kept for the last message. A switch to a
 * request also wipes the results of the previous exchange, while a switch to a response leaves
 * them, so the reply can be read beside its statement.
 */
#include "protocols/trovi_sql_request_parser.h"

#include <cstring>
#include <new>

trovi_sql_request_parser::trovi_sql_request_parser()
    : m_storage(nullptr, 0, trovi_partial_transaction::REASSEMBLY_BUFFER_SLACK)
{
}

trovi_protocol_parser::msg_type
trovi_sql_request_parser::should_parse(trovi_fdinfo_t *fdinfo,
                                       trovi_partial_transaction::direction dir, bool switched,
                                       const char *, uint32_t)
{
	const msg_type kind = role_message_kind(fdinfo, dir);
	if(kind == MSG_NONE)
	{
		return MSG_NONE;
	}
	if(switched)
	{
		m_complete = false;
		m_reassembly.clear();
		if(kind == MSG_REQUEST)
		{
			m_is_valid = false;
			m_is_req_valid = false;
			// The storage and the two pointers filled from it are reset together, so neither
			// outlives its text.
			m_storage.reset();
			m_statement = nullptr;
			m_error_message = nullptr;
			m_error_code = 0;
			m_msgtype = MT_NONE;
			m_unanswered_bytes = 0;
		}
		return kind;
	}
	return m_complete ? MSG_NONE : kind;
}

const char *trovi_sql_request_parser::store_text(const uint8_t *text, uint32_t len)
{
	const void *nul = memchr(text, '\0', len);
	if(nul != nullptr)
	{
		// The bytes "SELECT 1", NUL, "xx" are stored with length 8.
		len = static_cast<uint32_t>(static_cast<const uint8_t *>(nul) - text);
	}
	try
	{
		return m_storage.store({{reinterpret_cast<const char *>(text), len}});
	}
	catch(const std::bad_alloc &)
	{
		throw copyexcept("memory allocation error in "
		                 "trovi_partial_transaction::copy_to_reassebly_storage");
	}
}

void trovi_sql_request_parser::take_statement(const uint8_t *text, uint32_t len)
{
	m_statement = store_text(text, len);
	m_query_parser.parse(m_statement, strlen(m_statement));
	m_msgtype = MT_QUERY;
	m_is_req_valid = true;
}
