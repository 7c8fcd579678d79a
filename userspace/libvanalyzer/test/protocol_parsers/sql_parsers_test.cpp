/*
 * Feeds hand-built MySQL and PostgreSQL messages to the two SQL parsers and compares what each
 * feed reports, and the fields the parser then shows, with fixed expectations. The small builders
 * at the top make whole packets, which the tests cut, join or shorten before a parser_feed passes
 * them on. The role given to the feed decides which direction carries requests: outgoing data for
 * a client, incoming data for a server. A change of direction starts a new message, so tests that
 * need a fresh request send something the other way first.
 */
#include "parser_feed.h"
#include "protocols/trovi_mysql_parser.h"
#include "protocols/trovi_postgres_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using tr_t = trovi_partial_transaction;
using P = trovi_protocol_parser;

// A MySQL packet: 3-byte length, sequence number, payload.
std::string mysql_packet(uint8_t seq, const std::string &payload)
{
	// The length counts the payload alone, without the four header bytes: a 9-byte payload makes a
	// 13-byte packet whose first byte is 9.
	const uint32_t n = static_cast<uint32_t>(payload.size());
	// The length goes out lowest byte first. The top part is not masked, so a payload must stay
	// below 16 MiB to fit the three bytes.
	return wire_bytes({int(n & 0xff), int(n >> 8 & 0xff), int(n >> 16), seq}) + payload;
}

// The command byte 3 is part of the payload, so "select 1" gives a length of 9. A query opens a
// new exchange and so has sequence number 0.
std::string mysql_query(const std::string &sql)
{
	return mysql_packet(0, wire_bytes({3}) + sql);
}

// A login response: capabilities, 28 more bytes to offset 36, user, authentication data.
std::string mysql_login(bool length_coded, const std::string &user, const std::string &auth)
{
	// Offset 36 counts from the start of the packet: 4 header bytes, 4 of capabilities and 28 of
	// filler, then the user name. The flag 0x8000 tells the parser which of the two forms the
	// authentication data has.
	std::string body =
	    wire_le32(length_coded ? 0x8000 : 0) + std::string(28, '\0') + user + wire_bytes({0});
	// Length-coded data has one length byte in front and no terminator, so it must stay short; the
	// other form ends at a NUL. With user "root" and 20 bytes the packet is 36 + 5 + 1 + 20 = 62
	// bytes, with "app" and "secret" it is 36 + 4 + 7 = 47.
	body += length_coded ? wire_bytes({int(auth.size())}) + auth : auth + wire_bytes({0});
	return mysql_packet(1, body);
}

// A query and its OK packet: what the client writes next opens a request.
void answered_query(parser_feed &feed)
{
	feed.feed(tr_t::DIR_OUT, mysql_query("select 1"));
	feed.feed(tr_t::DIR_IN, mysql_packet(1, wire_bytes({0, 0})));
}

// Both splits fall inside the 4-byte header, so the first piece does not even hold the full
// length. The parser has to keep it and judge the query only when the rest arrives.
TEST(mysql_parser, a_split_query_is_judged_once_as_one_packet)
{
	trovi_mysql_parser parser;
	parser_feed feed(&parser, client);
	const std::string packet = mysql_query("SELECT a FROM t");
	// One parser serves both rounds: the second also shows that a new request clears the validity
	// left by the answered one.
	for(size_t split : {1u, 3u})
	{
		EXPECT_EQ(P::MSG_REQUEST, feed.feed(tr_t::DIR_OUT, packet.substr(0, split)));
		EXPECT_FALSE(parser.m_is_req_valid);
		EXPECT_EQ(P::MSG_REQUEST, feed.feed(tr_t::DIR_OUT, packet.substr(split)));
		EXPECT_TRUE(parser.m_is_req_valid);
		EXPECT_EQ("SELECT a FROM t", text_or_null(parser.m_statement));
		EXPECT_EQ(trovi_sql_request_parser::MT_QUERY, parser.m_msgtype);
		EXPECT_EQ(trovi_sql_parser::SOP_SELECT, parser.m_query_parser.m_statement_type);
		// Handled: more data of the same message is not offered.
		EXPECT_EQ(P::MSG_NONE, feed.feed(tr_t::DIR_OUT, "more"));
		EXPECT_EQ(P::MSG_RESPONSE,
		          feed.feed(tr_t::DIR_IN, mysql_packet(1, wire_bytes({0, 0}))));
		EXPECT_TRUE(parser.m_is_valid);
		EXPECT_EQ(0u, parser.m_error_code);
	}
}

// The server stays silent after a statement close (0x19) or long data (0x18), so no change of
// direction separates them from the next query. The parser has to step over them within the same
// request and still find the query behind them.
TEST(mysql_parser, a_command_without_response_leaves_the_next_statement_to_be_counted)
{
	const std::string close = mysql_packet(0, wire_bytes({0x19, 1, 0, 0, 0}));
	const std::string long_data = mysql_packet(0, wire_bytes({0x18, 1, 0, 0, 0, 0, 0}) + "ab");
	// This packet is 14 bytes. Cut at 2, half its header is missing; cut at 4, its length is known
	// but the command byte is not.
	const std::string use = mysql_query("USE mysql");
	struct
	{
		const char *what;
		std::vector<std::string> writes;
	} cases[] = {
	    {"closed statement, then a query", {close, use}},
	    {"long data and a close, then a query", {long_data, close, use}},
	    {"both in one write", {close + use}},
	    {"the query's header cut after the close", {close + use.substr(0, 2), use.substr(2)}},
	    {"the query cut after its whole header", {close + use.substr(0, 4), use.substr(4)}},
	};
	for(const auto &c : cases)
	{
		trovi_mysql_parser parser;
		parser_feed feed(&parser, client);
		answered_query(feed);
		for(const std::string &w : c.writes)
		{
			// Each write has to be accepted as request data; a parser that took the close for a
			// finished request would report MSG_NONE for the query.
			EXPECT_EQ(P::MSG_REQUEST, feed.feed(tr_t::DIR_OUT, w)) << c.what;
		}
		EXPECT_TRUE(parser.m_is_req_valid) << c.what;
		EXPECT_EQ("USE mysql", text_or_null(parser.m_statement)) << c.what;
		EXPECT_EQ(trovi_sql_parser::SOP_USE, parser.m_query_parser.m_statement_type)
		    << c.what;
	}
}

// Where a request is made only of commands without a response, the parser
// says how many bytes they take, also past data the capture cut short.
TEST(mysql_parser, the_size_of_commands_without_response_ends_their_phase)
{
	const std::string close = mysql_packet(0, wire_bytes({0x19, 1, 0, 0, 0}));
	// 4 header bytes, 7 of command and ids and 100 of data make 111 bytes; the close is 9.
	const std::string long_data =
	    mysql_packet(0, wire_bytes({0x18, 1, 0, 0, 0, 0, 0}) + std::string(100, 'x'));
	const std::string use = mysql_query("USE mysql");
	struct
	{
		const char *what;
		std::vector<std::string> writes;
		// The sum of header and declared payload over the commands: 111 + 9 = 120 for both in one
		// write. The cut case still expects 111 although 30 bytes were fed, because the size comes
		// from the packet's length field. Once a query that will be answered follows, the figure
		// is 0.
		uint32_t unanswered;
	} cases[] = {
	    {"a close", {close}, 9},
	    {"a close in two writes", {close.substr(0, 3), close.substr(3)}, 9},
	    {"long data and a close in one write", {long_data + close}, 120},
	    {"long data cut by the capture", {long_data.substr(0, 30)}, 111},
	    {"a close and a query in one write", {close + use}, 0},
	    {"a query", {use}, 0},
	};
	for(const auto &c : cases)
	{
		trovi_mysql_parser parser;
		parser_feed feed(&parser, client);
		answered_query(feed);
		for(const std::string &w : c.writes)
		{
			feed.feed(tr_t::DIR_OUT, w);
		}
		EXPECT_EQ(c.unanswered, parser.m_unanswered_bytes) << c.what;
		// Incoming data ends the request phase, so the query after it opens a new request and must
		// not inherit the old count.
		feed.feed(tr_t::DIR_IN, mysql_packet(1, wire_bytes({0, 0})));
		feed.feed(tr_t::DIR_OUT, use);
		EXPECT_EQ(0u, parser.m_unanswered_bytes) << c.what << ": the next request";
	}
}

// The parser has the server role here, so the client's login arrives as incoming data. The 50-byte
// cut leaves 8 of the 20 authentication bytes, the 45-byte cut ends in "secre" without its NUL,
// and the last packet, 24 bytes long, stops before the user name at offset 36.
TEST(mysql_parser, logins_need_user_and_authentication_inside_the_data)
{
	struct
	{
		std::string packet;
		bool valid;
	} cases[] = {
	    {mysql_login(true, "root", std::string(20, 'x')), true},
	    {mysql_login(false, "app", "secret"), true},
	    {mysql_login(true, "root", std::string(20, 'x')).substr(0, 50), false},
	    {mysql_login(false, "app", "secret").substr(0, 45), false},
	    {mysql_packet(1, std::string(20, 'u')), false},
	};
	for(const auto &c : cases)
	{
		trovi_mysql_parser parser;
		parser_feed feed(&parser, server);
		feed.feed(tr_t::DIR_IN, c.packet);
		EXPECT_EQ(c.valid, parser.m_is_req_valid) << c.packet.size();
		EXPECT_EQ(c.valid ? trovi_sql_request_parser::MT_LOGIN
		                  : trovi_sql_request_parser::MT_NONE,
		          parser.m_msgtype);
		// Unlike a split query, a login is judged on its first piece alone: further bytes are
		// refused even when that piece was too short.
		EXPECT_EQ(P::MSG_NONE, feed.feed(tr_t::DIR_IN, "again")) << "login not completed";
	}
}

TEST(mysql_parser, error_packets)
{
	// Header, marker byte, code and "#42S02" take 4 + 1 + 2 + 6 = 13 bytes, so at 13 no message
	// byte is left and the packet is rejected whole, code included. At 14 the message is "T"; at
	// 30 it is complete with four NULs behind it, and the text ends at the first.
	struct
	{
		size_t size;
		bool valid;
		uint16_t code;
		std::string message;
	} cases[] = {
	    {13, false, 0, "(null)"}, {14, true, 1146, "T"}, {30, true, 1146, "Table missing"}};
	// The code is stored lowest byte first: 0x7a + 0x04 * 256 = 1146.
	const std::string full = mysql_packet(1, wire_bytes({0xff, 0x7a, 0x04}) + "#42S02" +
	                                             "Table missing" + std::string(20, '\0'));
	for(const auto &c : cases)
	{
		trovi_mysql_parser parser;
		parser_feed feed(&parser, client);
		feed.feed(tr_t::DIR_OUT, mysql_query("select 1"));
		feed.feed(tr_t::DIR_IN, full.substr(0, c.size));
		EXPECT_EQ(c.valid, parser.m_is_valid) << c.size;
		EXPECT_EQ(c.code, parser.m_error_code) << c.size;
		EXPECT_EQ(c.message, text_or_null(parser.m_error_message)) << c.size;
		EXPECT_EQ(P::MSG_NONE, feed.feed(tr_t::DIR_IN, full)) << "complete at " << c.size;
	}
}

TEST(sql_parsers, no_role_means_nothing_is_parsed)
{
	trovi_mysql_parser mysql;
	trovi_postgres_parser postgres;
	for(trovi_sql_request_parser *parser :
	    std::initializer_list<trovi_sql_request_parser *>{&mysql, &postgres})
	{
		parser_feed feed(parser, 0);
		// The direction changes from step to step, which would open a new message each time if the
		// parser had a role.
		for(tr_t::direction dir :
		    {tr_t::DIR_OUT, tr_t::DIR_IN, tr_t::DIR_OUT, tr_t::DIR_CLOSE})
		{
			EXPECT_EQ(P::MSG_NONE, feed.feed(dir, "Q" + wire_be32(13) + "select 1;"));
		}
		EXPECT_FALSE(parser->m_is_req_valid);
		EXPECT_EQ(nullptr, parser->m_statement);
	}
}

TEST(sql_parsers, role_rule)
{
	// A socket with both roles is treated as a client: its outgoing data is a request. Data that
	// is no known message is used on purpose, as the kind depends on role and direction and not on
	// content; a response is reported even with no request before it.
	struct
	{
		uint32_t roles;
		tr_t::direction dir;
		P::msg_type kind;
	} cases[] = {
	    {server, tr_t::DIR_IN, P::MSG_REQUEST},
	    {server, tr_t::DIR_OUT, P::MSG_RESPONSE},
	    {server | client, tr_t::DIR_OUT, P::MSG_REQUEST},
	    {client, tr_t::DIR_OUT, P::MSG_REQUEST},
	    {client, tr_t::DIR_IN, P::MSG_RESPONSE},
	    {client, tr_t::DIR_CLOSE, P::MSG_NONE},
	    {0, tr_t::DIR_IN, P::MSG_NONE},
	};
	for(const auto &c : cases)
	{
		trovi_postgres_parser parser;
		parser_feed feed(&parser, c.roles);
		EXPECT_EQ(c.kind, feed.feed(c.dir, "X")) << c.roles << " " << c.dir;
	}
}

TEST(postgres_parser, queries_and_parse_messages)
{
	// The big-endian length counts its own 4 bytes but not the type letter: 13 leaves 9 for
	// "select 1;", 7 leaves 3 for "sel", and 2 leaves nothing, which still counts as a valid,
	// empty statement. A length beyond the data is limited to the bytes present. A "P" message is
	// taken when its statement name is empty and refused with the name "s1".
	struct
	{
		std::string message;
		bool valid;
		std::string statement;
	} cases[] = {
	    {"Q" + wire_be32(13) + "select 1;" + wire_bytes({0}), true, "select 1;"},
	    {"P" + wire_be32(14) + wire_bytes({0}) + "insert x" + wire_bytes({0, 0, 0}), true,
	     "insert x"},
	    {"P" + wire_be32(16) + "s1" + wire_bytes({0}) + "insert x" + wire_bytes({0}), false,
	     "(null)"},
	    // The length allows less than the text present.
	    {"Q" + wire_be32(7) + "select 1;", true, "sel"},
	    // Longer than the bytes present.
	    {"Q" + wire_be32(1000) + "update t", true, "update t"},
	    {"Q" + wire_be32(2) + "update t", true, ""},
	    {"B" + wire_be32(13) + "select 1;", false, "(null)"},
	};
	for(const auto &c : cases)
	{
		trovi_postgres_parser parser;
		parser_feed feed(&parser, client);
		feed.feed(tr_t::DIR_OUT, c.message);
		EXPECT_EQ(c.valid, parser.m_is_req_valid) << c.message;
		EXPECT_EQ(c.statement, text_or_null(parser.m_statement)) << c.message;
	}
}

// The declared length alone decides: 1999 gives error code 1 and 2000 gives 0, though in each case
// just 11 bytes are fed. The response counts as valid either way.
TEST(postgres_parser, error_responses_below_2000_bytes_fail)
{
	struct
	{
		uint32_t length;
		uint16_t code;
	} cases[] = {{1999, 1}, {2000, 0}, {20, 1}};
	for(const auto &c : cases)
	{
		trovi_postgres_parser parser;
		parser_feed feed(&parser, client);
		feed.feed(tr_t::DIR_OUT, "Q" + wire_be32(13) + "select 1;");
		feed.feed(tr_t::DIR_IN, "E" + wire_be32(c.length) + "SERROR");
		EXPECT_TRUE(parser.m_is_valid);
		EXPECT_EQ(c.code, parser.m_error_code) << c.length;
		EXPECT_EQ(P::MSG_NONE, feed.feed(tr_t::DIR_IN, "more"));
	}
}

TEST(postgres_parser, kept_bytes_of_an_unknown_message_are_capped)
{
	trovi_postgres_parser parser;
	parser_feed feed(&parser, client);
	feed.feed(tr_t::DIR_OUT, "XY");
	const std::string chunk(4096, 'z');
	// 40 chunks of 4096 are 163840 bytes on top of the first two. Each is still accepted as
	// request data, but what the parser keeps has to stop exactly at its limit.
	for(int j = 0; j < 40; j++)
	{
		ASSERT_EQ(P::MSG_REQUEST, feed.feed(tr_t::DIR_OUT, chunk));
	}
	EXPECT_EQ(trovi_postgres_parser::MAX_KEPT_REQUEST, parser.kept_bytes());
	EXPECT_FALSE(parser.m_is_req_valid);
	// A new message starts afresh.
	feed.feed(tr_t::DIR_IN, "x");
	feed.feed(tr_t::DIR_OUT, "Q" + wire_be32(13) + "select 1;");
	// The statement must come out alone, with none of the kept bytes in front of it.
	EXPECT_EQ("select 1;", text_or_null(parser.m_statement));
}
} // namespace
