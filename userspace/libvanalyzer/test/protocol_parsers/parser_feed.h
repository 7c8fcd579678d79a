// Drives a protocol parser as the partial transaction does: should_parse on
// every chunk, a response parsed only while the request is valid; with the
// roles a feed's descriptor takes and the text of a field a parser may
// leave null.
#pragma once

#include "fd/trovi_fdinfo.h"
#include "fd/trovi_protocol_parser.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t client = trovi_fdinfo_t::FLAGS_ROLE_CLIENT;
constexpr uint32_t server = trovi_fdinfo_t::FLAGS_ROLE_SERVER;

inline std::string text_or_null(const char *p)
{
	return p != nullptr ? std::string(p) : std::string("(null)");
}

class parser_feed
{
public:
	using tr_t = trovi_partial_transaction;

	explicit parser_feed(trovi_protocol_parser *parser, uint32_t roles) : m_parser(parser)
	{
		m_fd.m_type = MORV_FD_IPV4;
		m_fd.m_flags = roles;
	}

	/** One chunk, copied to an allocation of exactly its size; the kind should_parse gave. */
	trovi_protocol_parser::msg_type feed(tr_t::direction dir, const std::string &chunk)
	{
		const bool switched = dir != m_last;
		m_last = dir;
		std::vector<char> exact(chunk.begin(), chunk.end());
		const uint32_t len = static_cast<uint32_t>(exact.size());
		const trovi_protocol_parser::msg_type kind =
		    m_parser->should_parse(&m_fd, dir, switched, exact.data(), len);
		if(kind == trovi_protocol_parser::MSG_REQUEST)
		{
			m_parser->parse_request(exact.data(), len);
		}
		else if(kind == trovi_protocol_parser::MSG_RESPONSE && m_parser->m_is_req_valid)
		{
			m_parser->parse_response(exact.data(), len);
		}
		return kind;
	}

	trovi_fdinfo_t m_fd;

private:
	trovi_protocol_parser *m_parser;
	tr_t::direction m_last = tr_t::DIR_UNKNOWN;
};

inline std::string wire_bytes(std::initializer_list<int> values)
{
	std::string out;
	for(int v : values)
	{
		out.push_back(static_cast<char>(v));
	}
	return out;
}

inline std::string wire_le32(uint32_t v)
{
	return wire_bytes({int(v & 0xff), int(v >> 8 & 0xff), int(v >> 16 & 0xff), int(v >> 24)});
}

inline std::string wire_be32(uint32_t v)
{
	return wire_bytes({int(v >> 24), int(v >> 16 & 0xff), int(v >> 8 & 0xff), int(v & 0xff)});
}
