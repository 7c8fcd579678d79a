// Mutated traffic: every parser, and detection, stays inside each chunk
// (each one an allocation of exactly its size, so ASan sees any overread)
// and extracts only text that occurs in the data.
#include "event/trovi_evt.h"
#include "events/morv_event.h"
#include "parser_feed.h"
#include "protocols/protocol_http.h"
#include "protocols/protocol_manager.h"
#include "protocols/protocol_mongodb.h"
#include "protocols/protocol_mysql.h"
#include "protocols/protocol_postgres.h"
#include "protocols/trovi_http_parser.h"
#include "protocols/trovi_mongodb_parser.h"
#include "protocols/trovi_mysql_parser.h"
#include "protocols/trovi_postgres_parser.h"
#include "protocols/trovi_tls_parser.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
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

std::string cstr(const std::string &s)
{
	return s + std::string(1, '\0');
}

std::string mysql_packet(uint8_t seq, const std::string &payload)
{
	const uint32_t n = static_cast<uint32_t>(payload.size());
	return wire_bytes({int(n & 0xff), int(n >> 8 & 0xff), int(n >> 16), seq}) + payload;
}

std::string mongo_message(uint32_t opcode, const std::string &body)
{
	return wire_le32(16 + static_cast<uint32_t>(body.size())) + wire_le32(7) + wire_le32(0) +
	       wire_le32(opcode) + body;
}

std::vector<traffic> seeds()
{
	constexpr uint32_t client = trovi_fdinfo_t::FLAGS_ROLE_CLIENT;
	constexpr uint32_t server = trovi_fdinfo_t::FLAGS_ROLE_SERVER;
	const std::string element =
	    wire_bytes({2}) + cstr("findAndModify") + wire_le32(6) + cstr("users");
	const std::string command =
	    mongo_message(2004, wire_le32(0) + cstr("db.$cmd") + wire_le32(0) + wire_le32(1) +
	                            wire_le32(static_cast<uint32_t>(element.size()) + 5) + element +
	                            wire_bytes({0}));
	return {
	    {8080,
	     client,
	     {{tr_t::DIR_OUT,
	       "GET http://h.example/a?b=1 HTTP/1.1\r\nHost: h\r\nUser-Agent: c/1\r\n\r\n"},
	      {tr_t::DIR_IN,
	       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok"}}},
	    {80,
	     server,
	     {{tr_t::DIR_IN, "POST /form;x HTTP/1.0\r\nhost: a.b\r\n\r\nk=v"},
	      {tr_t::DIR_OUT, "HTTP/1.0 404 Not Found\r\n\r\n"}}},
	    {3306,
	     client,
	     {{tr_t::DIR_OUT, mysql_packet(0, wire_bytes({3}) + "SELECT a FROM t WHERE b = 1")},
	      {tr_t::DIR_IN, mysql_packet(1, wire_bytes({0xff, 0x7a, 0x04}) + "#42S02missing")}}},
	    {3306,
	     server,
	     {{tr_t::DIR_IN, mysql_packet(1, wire_le32(0x8000) + std::string(28, '\0') +
	                                         cstr("root") + wire_bytes({4}) + "abcd")},
	      {tr_t::DIR_OUT, mysql_packet(2, wire_bytes({0, 0, 0}))}}},
	    {5432,
	     client,
	     {{tr_t::DIR_OUT, wire_be32(16) + wire_bytes({0, 3, 0, 0}) + cstr("user") + cstr("pg")},
	      {tr_t::DIR_IN, "R" + wire_be32(8) + wire_le32(0)},
	      {tr_t::DIR_OUT, "Q" + wire_be32(13) + cstr("select 1")},
	      {tr_t::DIR_IN, "E" + wire_be32(20) + "SERROR"},
	      {tr_t::DIR_OUT, "P" + wire_be32(14) + wire_bytes({0}) + cstr("insert") + "B"}}},
	    {27017,
	     client,
	     {{tr_t::DIR_OUT, command},
	      {tr_t::DIR_IN, mongo_message(1, std::string(48, '\2'))},
	      {tr_t::DIR_OUT,
	       mongo_message(2005, wire_le32(0) + cstr("shop.carts") + wire_le32(1))}}},
	    {443,
	     client,
	     {{tr_t::DIR_OUT, wire_bytes({22, 3, 1, 0, 5, 1, 0, 0, 1, 3})},
	      {tr_t::DIR_IN, wire_bytes({22, 3, 3, 0, 2, 2, 0})},
	      {tr_t::DIR_OUT, wire_bytes({23, 3, 3, 0, 3, 1, 2, 3})}}},
	};
}

traffic mutate(std::mt19937 &random, traffic t)
{
	const int edits = 1 + static_cast<int>(random() % 6);
	for(int e = 0; e < edits && !t.chunks.empty(); e++)
	{
		chunk &c = t.chunks[random() % t.chunks.size()];
		const size_t at = c.bytes.empty() ? 0 : random() % c.bytes.size();
		switch(random() % 7)
		{
		case 0:
			if(!c.bytes.empty())
			{
				c.bytes[at] = static_cast<char>(random());
			}
			break;
		case 1:
			c.bytes.erase(at, 1 + random() % 16);
			break;
		case 2:
			c.bytes.insert(at,
			               std::string(1 + random() % 64, static_cast<char>(random())));
			break;
		case 3:
		{
			// Split the chunk in two reads of the same direction.
			const chunk rest{c.dir, c.bytes.substr(at)};
			c.bytes.resize(at);
			const size_t index = static_cast<size_t>(&c - t.chunks.data());
			t.chunks.insert(t.chunks.begin() + index + 1, rest);
			break;
		}
		case 4:
			c.dir = static_cast<tr_t::direction>(1 + random() % 3);
			break;
		case 5:
			t.roles =
			    static_cast<uint32_t>(random() % 4) * trovi_fdinfo_t::FLAGS_ROLE_CLIENT;
			break;
		default:
			c.bytes.resize(at);
			break;
		}
	}
	return t;
}

// Whether the extracted text occurs in the data (an empty or null one always does).
bool occurs(const char *text, const std::string &data)
{
	return text == nullptr || data.find(text) != std::string::npos;
}

void check_results(trovi_protocol_parser *parser, const std::string &all)
{
	switch(parser->get_type())
	{
	case P::PROTO_HTTP:
	{
		auto *http = static_cast<trovi_http_parser *>(parser);
		ASSERT_TRUE(occurs(http->m_agent, all));
		ASSERT_TRUE(occurs(http->m_content_type, all));
		ASSERT_TRUE(occurs(http->m_path, all));
		break;
	}
	case P::PROTO_MYSQL:
	case P::PROTO_POSTGRES:
	{
		auto *sql = static_cast<trovi_sql_request_parser *>(parser);
		ASSERT_TRUE(occurs(sql->m_statement, all));
		ASSERT_TRUE(occurs(sql->m_error_message, all));
		break;
	}
	case P::PROTO_MONGODB:
		ASSERT_TRUE(occurs(static_cast<trovi_mongodb_parser *>(parser)->m_collection, all));
		break;
	default:
		break;
	}
}

// Feeds the chunks to the parser, each as an allocation of exactly its size.
void feed_all(trovi_protocol_parser *parser, const traffic &t)
{
	parser_feed feed(parser, t.roles);
	std::string all;
	for(const chunk &c : t.chunks)
	{
		all += c.bytes;
		feed.feed(c.dir, c.bytes);
		check_results(parser, all);
	}
}

std::unique_ptr<trovi_protocol_parser> make_parser(int kind)
{
	switch(kind)
	{
	case 0:
		return std::make_unique<trovi_http_parser>();
	case 1:
		return std::make_unique<trovi_mysql_parser>();
	case 2:
		return std::make_unique<trovi_postgres_parser>();
	case 3:
		return std::make_unique<trovi_mongodb_parser>();
	default:
		return std::make_unique<trovi_tls_parser>();
	}
}

// Detection on every chunk, as the manager does, and the parser it attaches fed.
void detect_all(const traffic &t)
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
		protocol_manager::detect_proto(&evt, &tr, c.dir, exact.data(),
		                               static_cast<uint32_t>(exact.size()));
		ASSERT_LE(tr.m_reassembly_buffer_len, protocol_mysql::MAX_DETECTION_BYTES);
		if(tr.m_protoparser != nullptr)
		{
			feed_all(tr.m_protoparser, t);
			return;
		}
	}
}

TEST(parser_mutation, generated_corpus_stays_inside_the_data)
{
	protocol_manager::instance().set_enabled(true);
	protocol_http::instance().set_enabled(true);
	protocol_mysql::instance().set_enabled(true);
	protocol_postgres::instance().set_enabled(true);
	protocol_mongodb::instance().set_enabled(true);

	std::mt19937 random(20261216);
	const std::vector<traffic> corpus = seeds();
	for(int round = 0; round < 3000; round++)
	{
		const traffic t = mutate(random, corpus[round % corpus.size()]);
		for(int kind = 0; kind < 5; kind++)
		{
			feed_all(make_parser(kind).get(), t);
			ASSERT_FALSE(HasFatalFailure()) << "round " << round << " parser " << kind;
		}
		detect_all(t);
		ASSERT_FALSE(HasFatalFailure()) << "round " << round;
	}
}
} // namespace
