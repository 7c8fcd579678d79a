// One fuzz input through a protocol parser or through detection: the bytes
// decode to the socket's roles, its server port and a sequence of reads and
// writes, each handed on as an allocation of exactly its size (so ASan sees
// any overread). Shared by the libFuzzer targets and the generated-corpus
// test, so both drive the same path and check the same invariants: whatever
// a parser extracts occurs in the data and every result is in range.
#pragma once

#include "../test/protocol_parsers/parser_feed.h"
#include "event/trovi_evt.h"
#include "events/morv_event.h"
#include "protocols/protocol_manager.h"
#include "protocols/protocol_mysql.h"
#include "protocols/trovi_http_parser.h"
#include "protocols/trovi_mongodb_parser.h"
#include "protocols/trovi_mysql_parser.h"
#include "protocols/trovi_postgres_parser.h"
#include "protocols/trovi_tls_parser.h"
#include "settings/port_list_config.h"
#include "tavrix.pb.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace protocol_fuzz
{
using tr_t = trovi_partial_transaction;
using P = trovi_protocol_parser;

struct chunk
{
	tr_t::direction dir;
	std::string bytes;
};

struct traffic
{
	uint16_t port;
	uint32_t roles;
	std::vector<chunk> chunks;
};

// Input layout: a roles byte (bit 0 client, bit 1 server), the server port
// (16 bits, little-endian), then chunks. A chunk is a control byte (bits 0-1
// the direction, bits 2-7 a repeat count less one), a 16-bit little-endian
// length and that many bytes (fewer at the end of the input); the chunk is
// its bytes repeated, up to MAX_CHUNK_BYTES, so a short input still reaches
// the size caps.
constexpr size_t HEADER_BYTES = 3;
constexpr size_t CHUNK_HEADER_BYTES = 3;
constexpr size_t MAX_CHUNK_BYTES = 128 * 1024;

inline traffic decode(const uint8_t *data, size_t size)
{
	traffic t{0, 0, {}};
	if(size < HEADER_BYTES)
	{
		return t;
	}
	const uint32_t client = trovi_fdinfo_t::FLAGS_ROLE_CLIENT;
	const uint32_t server = trovi_fdinfo_t::FLAGS_ROLE_SERVER;
	t.roles = ((data[0] & 1) != 0 ? client : 0) | ((data[0] & 2) != 0 ? server : 0);
	t.port = static_cast<uint16_t>(data[1] | data[2] << 8);
	size_t at = HEADER_BYTES;
	while(size - at >= CHUNK_HEADER_BYTES)
	{
		const uint8_t control = data[at];
		const size_t declared = data[at + 1] | data[at + 2] << 8;
		at += CHUNK_HEADER_BYTES;
		const size_t len = std::min(declared, size - at);
		const std::string body(reinterpret_cast<const char *>(data + at), len);
		at += len;
		chunk c{static_cast<tr_t::direction>(control & 3), {}};
		for(uint32_t r = 0; r <= uint32_t(control >> 2) && c.bytes.size() < MAX_CHUNK_BYTES;
		    r++)
		{
			c.bytes += body;
		}
		if(c.bytes.size() > MAX_CHUNK_BYTES)
		{
			c.bytes.resize(MAX_CHUNK_BYTES);
		}
		t.chunks.push_back(std::move(c));
	}
	return t;
}

/** The input that decodes to t; chunks longer than 65,535 bytes are split. */
inline std::string encode(const traffic &t)
{
	std::string out;
	out.push_back(static_cast<char>(((t.roles & trovi_fdinfo_t::FLAGS_ROLE_CLIENT) ? 1 : 0) |
	                                ((t.roles & trovi_fdinfo_t::FLAGS_ROLE_SERVER) ? 2 : 0)));
	out.push_back(static_cast<char>(t.port & 0xff));
	out.push_back(static_cast<char>(t.port >> 8));
	for(const chunk &c : t.chunks)
	{
		size_t at = 0;
		do
		{
			const size_t len = std::min<size_t>(c.bytes.size() - at, 0xffff);
			out.push_back(static_cast<char>(c.dir & 3));
			out.push_back(static_cast<char>(len & 0xff));
			out.push_back(static_cast<char>(len >> 8));
			out.append(c.bytes, at, len);
			at += len;
		} while(at < c.bytes.size());
	}
	return out;
}

/** Names of the parsers, in the order make_parser numbers them. */
inline const char *const parser_names[] = {"http", "mysql", "postgres", "mongodb", "tls"};

/** The parser of that name, or null. */
inline std::unique_ptr<P> make_parser(const std::string &name)
{
	if(name == "http")
	{
		return std::make_unique<trovi_http_parser>();
	}
	if(name == "mysql")
	{
		return std::make_unique<trovi_mysql_parser>();
	}
	if(name == "postgres")
	{
		return std::make_unique<trovi_postgres_parser>();
	}
	if(name == "mongodb")
	{
		return std::make_unique<trovi_mongodb_parser>();
	}
	if(name == "tls")
	{
		return std::make_unique<trovi_tls_parser>();
	}
	return nullptr;
}

// Whether the extracted text occurs in the data (an absent one always does).
inline bool occurs(const char *text, const std::string &data)
{
	return text == nullptr || data.find(text) != std::string::npos;
}

inline const char *http_fault(const trovi_http_parser &http, const std::string &all)
{
	if(!occurs(http.m_agent, all) || !occurs(http.m_content_type, all) ||
	   !occurs(http.m_path, all))
	{
		return "http: an extracted string is not in the data";
	}
	if(strchr("gpohPdtcn", static_cast<int>(http.m_method)) == nullptr || http.m_method == 0)
	{
		return "http: method code out of range";
	}
	if(http.m_is_req_valid != (http.m_url != nullptr))
	{
		return "http: a valid request without URL, or a URL of an invalid one";
	}
	if(http.m_url != nullptr && http.m_url[0] != static_cast<char>(http.m_method))
	{
		return "http: the URL does not start with the method code";
	}
	// Method code, host and path: never longer than the data and its code.
	if(http.m_url != nullptr && strlen(http.m_url) > all.size() + 1)
	{
		return "http: the URL is longer than the data";
	}
	if(http.m_path != nullptr && http.m_url == nullptr)
	{
		return "http: a path without URL";
	}
	return nullptr;
}

inline const char *sql_fault(const trovi_sql_request_parser &sql, const std::string &all)
{
	if(!occurs(sql.m_statement, all) || !occurs(sql.m_error_message, all))
	{
		return "sql: an extracted string is not in the data";
	}
	if(sql.m_msgtype > trovi_sql_request_parser::MT_QUERY ||
	   (sql.m_msgtype == trovi_sql_request_parser::MT_QUERY && sql.m_statement == nullptr))
	{
		return "sql: message kind out of range, or a query without statement";
	}
	if(sql.m_query_parser.m_statement_type > trovi_sql_parser::SOP_ALTER)
	{
		return "sql: statement type out of range";
	}
	for(const std::string &table : sql.m_query_parser.m_tables)
	{
		if(table.empty() || all.find(table) == std::string::npos)
		{
			return "sql: a table name is not in the data";
		}
	}
	return nullptr;
}

inline const char *mongodb_fault(const trovi_mongodb_parser &mongo, const std::string &all)
{
	if(!occurs(mongo.m_collection, all))
	{
		return "mongodb: the collection is not in the data";
	}
	if(!tavrixproto::mongodb_op_type_IsValid(static_cast<int>(mongo.m_opcode)))
	{
		return "mongodb: operation out of range";
	}
	if(mongo.m_error_code > 1)
	{
		return "mongodb: error flag out of range";
	}
	return nullptr;
}

/** The first invariant the parser's results break after a chunk of that kind, or null. */
inline const char *parser_fault(P *parser, P::msg_type kind, const std::string &all)
{
	switch(parser->get_type())
	{
	case P::PROTO_HTTP:
		return http_fault(*static_cast<trovi_http_parser *>(parser), all);
	case P::PROTO_POSTGRES:
	{
		auto *postgres = static_cast<trovi_postgres_parser *>(parser);
		if(kind == P::MSG_REQUEST &&
		   postgres->kept_bytes() > trovi_postgres_parser::MAX_KEPT_REQUEST)
		{
			return "postgres: request kept beyond its cap";
		}
		if(postgres->m_error_code > 1)
		{
			return "postgres: error flag out of range";
		}
		return sql_fault(*postgres, all);
	}
	case P::PROTO_MYSQL:
		return sql_fault(*static_cast<trovi_sql_request_parser *>(parser), all);
	case P::PROTO_MONGODB:
		return mongodb_fault(*static_cast<trovi_mongodb_parser *>(parser), all);
	case P::PROTO_TLS:
		return nullptr;
	}
	return "parser of unknown type";
}

/** Feeds every chunk to the parser; the first broken invariant, or null. */
inline const char *feed_all(P *parser, const traffic &t)
{
	parser_feed feed(parser, t.roles);
	std::string all;
	for(const chunk &c : t.chunks)
	{
		all += c.bytes;
		const P::msg_type kind = feed.feed(c.dir, c.bytes);
		if(kind != P::MSG_NONE && kind != P::MSG_REQUEST && kind != P::MSG_RESPONSE)
		{
			return "message kind out of range";
		}
		if(const char *fault = parser_fault(parser, kind, all))
		{
			return fault;
		}
	}
	return nullptr;
}

// The parser type detection installs with the transaction type, or 0 for none.
inline int parser_type_of(tr_t::type type)
{
	switch(type)
	{
	case tr_t::TYPE_HTTP:
		return P::PROTO_HTTP;
	case tr_t::TYPE_MYSQL:
		return P::PROTO_MYSQL;
	case tr_t::TYPE_POSTGRES:
		return P::PROTO_POSTGRES;
	case tr_t::TYPE_MONGODB:
		return P::PROTO_MONGODB;
	case tr_t::TYPE_TLS:
		return P::PROTO_TLS;
	default:
		return 0;
	}
}

/**
 * Detection on every chunk, as the manager runs it on an unclassified
 * socket, then the whole traffic through the parser it installs; the first
 * broken invariant, or null.
 */
inline const char *detect_all(const traffic &t)
{
	zek_evt_hdr header{};
	header.ts = 1;
	trovi_evt evt(nullptr);
	evt.m_pevt = &header;
	trovi_fdinfo_t fd;
	fd.m_type = MORV_FD_IPV4;
	fd.m_flags = t.roles;
	fd.m_sockinfo.m_ipv4info = {1, 2, 40000, t.port, 6};
	evt.m_fdinfo = &fd;
	tr_t tr;
	for(const chunk &c : t.chunks)
	{
		std::vector<uint8_t> exact(c.bytes.begin(), c.bytes.end());
		const tr_t::type type = protocol_manager::detect_proto(
		    &evt, &tr, c.dir, exact.data(), static_cast<uint32_t>(exact.size()));
		if(type > tr_t::TYPE_TLS)
		{
			return "detection: type out of range";
		}
		if(type == tr_t::TYPE_IP &&
		   !protocol_manager::c_known_ports.get_value().test(t.port))
		{
			return "detection: plain IP on a port not listed";
		}
		const int installed =
		    tr.m_protoparser != nullptr ? tr.m_protoparser->get_type() : 0;
		if(installed != parser_type_of(type))
		{
			return "detection: the installed parser does not match the type";
		}
		if(tr.m_reassembly_buffer_len > protocol_mysql::MAX_DETECTION_BYTES)
		{
			return "detection: kept bytes beyond the cap";
		}
		if(tr.m_protoparser != nullptr)
		{
			return feed_all(tr.m_protoparser, t);
		}
	}
	return nullptr;
}

/** One input through the target of that name (a parser's, or "detect"). */
inline const char *run_one(const std::string &target, const uint8_t *data, size_t size)
{
	const traffic t = decode(data, size);
	if(target == "detect")
	{
		return detect_all(t);
	}
	std::unique_ptr<P> parser = make_parser(target);
	return parser != nullptr ? feed_all(parser.get(), t) : "no such target";
}
} // namespace protocol_fuzz
