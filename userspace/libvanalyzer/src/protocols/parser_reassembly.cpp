#include "protocols/parser_reassembly.h"

#include "fd/trovi_fdinfo.h"

#include <cstdlib>
#include <cstring>

parser_reassembly::~parser_reassembly()
{
	free(m_buffer);
}

void parser_reassembly::append(const uint8_t *buf, uint32_t len, uint32_t cap)
{
	if(m_fill >= cap)
	{
		return;
	}
	if(len > cap - m_fill)
	{
		len = cap - m_fill;
	}
	const uint64_t needed = uint64_t(m_fill) + len;
	if(needed >= m_capacity)
	{
		const uint64_t grown = needed + trovi_partial_transaction::REASSEMBLY_BUFFER_SLACK;
		void *p = grown > UINT32_MAX ? nullptr : realloc(m_buffer, grown);
		if(p == nullptr)
		{
			throw copyexcept("memory allocation error in "
			                 "trovi_partial_transaction::copy_to_reassebly_storage");
		}
		m_buffer = static_cast<uint8_t *>(p);
		m_capacity = static_cast<uint32_t>(grown);
	}
	if(len != 0)
	{
		memcpy(m_buffer + m_fill, buf, len);
	}
	m_fill = static_cast<uint32_t>(needed);
}

bool parser_reassembly::collect(const char *buf, uint32_t len, uint32_t keep_up_to, judged *out,
                                uint32_t cap)
{
	const uint8_t *bytes = reinterpret_cast<const uint8_t *>(buf);
	if(uint64_t(m_fill) + len <= keep_up_to)
	{
		append(bytes, len);
		return false;
	}
	if(m_fill == 0)
	{
		*out = {bytes, len, true};
		return true;
	}
	append(bytes, len, cap);
	*out = {m_buffer, m_fill, false};
	return true;
}

trovi_protocol_parser::msg_type role_message_kind(const trovi_fdinfo_t *fdinfo,
                                                  trovi_partial_transaction::direction dir)
{
	using tr_t = trovi_partial_transaction;
	if(dir != tr_t::DIR_IN && dir != tr_t::DIR_OUT)
	{
		return trovi_protocol_parser::MSG_NONE;
	}
	if(fdinfo->is_role_server())
	{
		if(dir == tr_t::DIR_IN || fdinfo->is_role_client())
		{
			return trovi_protocol_parser::MSG_REQUEST;
		}
		return trovi_protocol_parser::MSG_RESPONSE;
	}
	if(fdinfo->is_role_client())
	{
		return dir == tr_t::DIR_OUT ? trovi_protocol_parser::MSG_REQUEST
		                            : trovi_protocol_parser::MSG_RESPONSE;
	}
	return trovi_protocol_parser::MSG_NONE;
}
