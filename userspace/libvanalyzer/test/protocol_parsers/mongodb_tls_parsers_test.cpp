/*
 * Checks the MongoDB and TLS parsers with hand-built wire bytes, sent through parser_feed, which
 * asks should_parse about each chunk and then makes the parse call its answer selects. The MongoDB
 * builders stack up: mongo_message adds the header and total length, and the command, query and
 * reply builders supply the body. A response is parsed only while the request is valid, so reply
 * tests send an accepted request first. Parsers keep state between feeds, which is why each case
 * gets a new one.
 */
#include "parser_feed.h"
#include "protocols/trovi_mongodb_parser.h"
#include "protocols/trovi_tls_parser.h"
#include "tavrix.pb.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using tr_t = trovi_partial_transaction;
using P = trovi_protocol_parser;

// The NUL is added as a one-character string so that it counts in size(); appending the literal
// "\0" would add nothing.
std::string cstr(const std::string &s)
{
	return s + std::string(1, '\0');
}

// A wire message: length, request id, response-to, operation code, body.
std::string mongo_message(uint32_t opcode, const std::string &body)
{
	// The length field counts the 16 header bytes as well: a body of 41 bytes gives 57.
	return wire_le32(16 + static_cast<uint32_t>(body.size())) + wire_le32(7) + wire_le32(0) +
	       wire_le32(opcode) + body;
}

// A query on db.$cmd whose document starts with the string element name: value.
std::string mongo_command(const std::string &name, const std::string &value)
{
	// The value's length includes its NUL, so "users" is announced as 6. With the name "find" the
	// element takes 1 + 5 + 4 + 6 = 16 bytes.
	const std::string element = wire_bytes({2}) + cstr(name) +
	                            wire_le32(static_cast<uint32_t>(value.size()) + 1) +
	                            cstr(value);
	// The document length is the element plus 5: its own four bytes and the closing zero. Before
	// it come 16 bytes of header, 4 of flags, 8 of name and 8 for two counts, so the document
	// starts at byte 36 and the command name at 41. The cuts and splits in the tests below depend
	// on these offsets.
	return mongo_message(2004, wire_le32(0) + cstr("db.$cmd") + wire_le32(0) + wire_le32(1) +
	                               wire_le32(static_cast<uint32_t>(element.size()) + 5) +
	                               element + wire_bytes({0}));
}

std::string mongo_query(const std::string &full_name)
{
	// The document is just 20 zero bytes, so the collection can come only from the full name, as
	// the part behind the dot: shop.items gives items.
	return mongo_message(2004, wire_le32(0) + cstr(full_name) + wire_le32(0) + wire_le32(1) +
	                               std::string(20, '\0'));
}

// A reply of size bytes with the response flags at 16 and the counts at 44, 51 and 59.
std::string mongo_reply(size_t size, uint8_t flags, uint32_t at44, uint32_t at51, uint32_t at59)
{
	// size covers the header too, so the body gets size - 16 bytes; a size below 16 would wrap
	// around.
	std::string r = mongo_message(1, std::string(size - 16, '\0'));
	r[16] = static_cast<char>(flags);
	auto put = [&](size_t offset, uint32_t v)
	{
		// Without this check, replace would lengthen a short reply or throw. In a reply of 60
		// bytes the count at 59 would need 63, so it is left out.
		if(offset + 4 <= r.size())
		{
			r.replace(offset, 4, wire_le32(v));
		}
	};
	put(44, at44);
	put(51, at51);
	put(59, at59);
	return r;
}

// Command names match in any case, as COUNT and cOuNt show; an unknown one such as ping leaves the
// request invalid.
TEST(mongodb_parser, commands_and_collections)
{
	struct
	{
		std::string request;
		bool valid;
		uint32_t op;
		// "(null)" means the parser set no collection, which differs from an empty one: a name
		// without a dot gives "", while a get-more that ends before its name gives "(null)" and is
		// still valid.
		std::string collection;
	} cases[] = {
	    {mongo_command("findAndModify", "users"), true, tavrixproto::MONGODB_OP_FIND_AND_MODIFY,
	     "users"},
	    {mongo_command("find", "users"), true, tavrixproto::MONGODB_OP_FIND, "users"},
	    {mongo_command("COUNT", "orders"), true, tavrixproto::MONGODB_OP_COUNT, "orders"},
	    {mongo_command("cOuNt", "x"), true, tavrixproto::MONGODB_OP_COUNT, "x"},
	    {mongo_command("insert", "logs"), true, tavrixproto::MONGODB_OP_INSERT, "logs"},
	    {mongo_command("geoSearch", "p"), true, tavrixproto::MONGODB_OP_GEO_SEARCH, "p"},
	    {mongo_command("ping", "1"), false, tavrixproto::MONGODB_OP_NONE, "(null)"},
	    {mongo_query("shop.items"), true, tavrixproto::MONGODB_OP_FIND, "items"},
	    {mongo_query("nodot" + std::string(30, 'x')), true, tavrixproto::MONGODB_OP_FIND, ""},
	    {mongo_message(2005, wire_le32(0) + cstr("shop.carts") + std::string(12, '\0')), true,
	     tavrixproto::MONGODB_OP_GET_MORE, "carts"},
	    {mongo_message(2005, wire_le32(0)), true, tavrixproto::MONGODB_OP_GET_MORE, "(null)"},
	    {mongo_message(2002, std::string(40, 'i')), false, tavrixproto::MONGODB_OP_NONE,
	     "(null)"},
	};
	for(const auto &c : cases)
	{
		trovi_mongodb_parser parser;
		parser_feed feed(&parser, client);
		feed.feed(tr_t::DIR_OUT, c.request);
		EXPECT_EQ(c.valid, parser.m_is_req_valid) << c.collection;
		EXPECT_EQ(c.op, parser.m_opcode) << c.collection;
		EXPECT_EQ(c.collection, text_or_null(parser.m_collection));
	}
}

TEST(mongodb_parser, a_command_cut_short_matches_nothing)
{
	// These are 66 bytes, with the name at 41 to 54 and the value's length at 55 to 58. Keeping 58
	// bytes leaves three of the four length bytes; keeping 50 or 52 ends inside findAndModify.
	const std::string whole = mongo_command("findAndModify", "users");
	// Cut inside the string length, inside the "andm" word, and before the command name.
	for(size_t cut : {whole.size() - 8, size_t(50), size_t(52)})
	{
		trovi_mongodb_parser parser;
		parser_feed feed(&parser, client);
		feed.feed(tr_t::DIR_OUT, whole.substr(0, cut));
		EXPECT_FALSE(parser.m_is_req_valid) << cut;
		EXPECT_EQ(nullptr, parser.m_collection) << cut;
	}
}

TEST(mongodb_parser, a_short_query_is_kept_until_it_can_be_judged)
{
	const std::string query = mongo_command("find", "users");
	// Of the query's 57 bytes, 10 end inside the header, 16 are exactly the header, 30 end before
	// the document, and 49 lack the last byte of the value's length.
	for(size_t split : {size_t(10), size_t(16), size_t(30), size_t(49)})
	{
		trovi_mongodb_parser parser;
		parser_feed feed(&parser, client);
		EXPECT_EQ(P::MSG_REQUEST, feed.feed(tr_t::DIR_OUT, query.substr(0, split)));
		EXPECT_FALSE(parser.m_is_req_valid);
		EXPECT_EQ(P::MSG_REQUEST, feed.feed(tr_t::DIR_OUT, query.substr(split)));
		EXPECT_TRUE(parser.m_is_req_valid) << split;
		EXPECT_EQ("users", text_or_null(parser.m_collection));
		// The operation code sits at bytes 12 to 15, so with a split at 10 it arrives only in the
		// second part.
		EXPECT_EQ(2004, parser.m_wire_opcode);
	}
}

// How long a reply must be depends on the command. An update needs the whole count at 59, so 63
// bytes are judged and 62 are not, while a find is judged by its flags, where 2 gives error 1. For
// the writes, a zero count that is looked at gives error 1.
TEST(mongodb_parser, replies)
{
	struct
	{
		std::string command;
		std::string reply;
		bool valid;
		uint16_t error;
	} cases[] = {
	    {"insert", mongo_reply(60, 0, 0, 1, 1), true, 1},
	    {"insert", mongo_reply(60, 0, 1, 1, 1), true, 0},
	    {"delete", mongo_reply(56, 0, 1, 0, 1), true, 1},
	    {"insert", mongo_reply(40, 0, 1, 1, 1), false, 0},
	    {"update", mongo_reply(63, 0, 1, 1, 0), true, 1},
	    {"update", mongo_reply(62, 0, 1, 1, 0), false, 0},
	    {"find", mongo_reply(40, 2, 0, 0, 0), true, 1},
	    {"find", mongo_reply(40, 0, 0, 0, 0), true, 0},
	    {"find", mongo_reply(16, 2, 0, 0, 0), false, 0},
	    {"find", mongo_reply(20, 0, 0, 0, 0).substr(0, 15), false, 0},
	    {"find", mongo_message(2004, std::string(30, '\0')), false, 0},
	};
	for(const auto &c : cases)
	{
		trovi_mongodb_parser parser;
		parser_feed feed(&parser, client);
		feed.feed(tr_t::DIR_OUT, mongo_command(c.command, "c"));
		// Were the request invalid, feed would never parse the reply, and the rows expecting false
		// and 0 could pass without testing anything.
		ASSERT_TRUE(parser.m_is_req_valid);
		feed.feed(tr_t::DIR_IN, c.reply);
		EXPECT_EQ(c.valid, parser.m_is_valid) << c.command << " " << c.reply.size();
		EXPECT_EQ(c.error, parser.m_error_code) << c.command << " " << c.reply.size();
	}
}

TEST(mongodb_parser, an_open_reply_completes_with_more_bytes)
{
	struct
	{
		std::string command;
		size_t size;
		// How many bytes the first read holds: 58 of 63 stop short of the count at 59, 16 are the
		// bare header, and 10 are less than a header.
		size_t first;
	} cases[] = {{"update", 63, 58}, {"insert", 56, 16}, {"insert", 56, 10}};
	for(const auto &c : cases)
	{
		trovi_mongodb_parser parser;
		parser_feed feed(&parser, client);
		feed.feed(tr_t::DIR_OUT, mongo_command(c.command, "c"));
		const std::string reply = mongo_reply(c.size, 0, 1, 0, 0);
		feed.feed(tr_t::DIR_IN, reply.substr(0, c.first));
		if(c.first < 16)
		{
			// Fewer than 16 bytes are dropped, not kept: the rest alone is no reply.
			feed.feed(tr_t::DIR_IN, reply.substr(c.first));
			EXPECT_FALSE(parser.m_is_valid);
			continue;
		}
		EXPECT_FALSE(parser.m_is_valid);
		feed.feed(tr_t::DIR_IN, reply.substr(c.first));
		EXPECT_TRUE(parser.m_is_valid) << c.command;
		// The count at 51 is zero, so the completed reply must also report an error, not merely
		// become valid.
		EXPECT_EQ(1u, parser.m_error_code) << c.command;
	}
}

// With no client or server role, should_parse answers MSG_NONE in both directions, and feed then
// makes no parse call.
TEST(mongodb_parser, no_role_means_nothing_is_parsed)
{
	trovi_mongodb_parser parser;
	parser_feed feed(&parser, 0);
	EXPECT_EQ(P::MSG_NONE, feed.feed(tr_t::DIR_OUT, mongo_command("find", "users")));
	EXPECT_EQ(P::MSG_NONE, feed.feed(tr_t::DIR_IN, mongo_reply(40, 0, 0, 0, 0)));
	EXPECT_FALSE(parser.m_is_req_valid);
}

TEST(tls_parser, offers_data_until_application_records_flow_both_ways)
{
	trovi_tls_parser parser;
	parser_feed feed(&parser, client);
	// A record starts with its type, 22 for a handshake and 23 for application data, then two
	// version bytes and a two-byte length, high byte first. Both records here announce 5 bytes and
	// carry one, so an incomplete body does not stop them from being recognised.
	const std::string handshake = wire_bytes({22, 3, 1, 0, 5, 1});
	const std::string application = wire_bytes({23, 3, 3, 0, 5, 9});
	EXPECT_EQ(P::MSG_REQUEST, feed.feed(tr_t::DIR_OUT, handshake));
	EXPECT_FALSE(parser.m_is_req_valid);
	EXPECT_EQ(P::MSG_REQUEST, feed.feed(tr_t::DIR_OUT, handshake));
	EXPECT_EQ(P::MSG_REQUEST, feed.feed(tr_t::DIR_OUT, application));
	EXPECT_TRUE(parser.m_is_req_valid);
	// Each direction closes separately: outgoing data is no longer wanted, while incoming data is
	// still taken until it shows an application record too.
	EXPECT_EQ(P::MSG_NONE, feed.feed(tr_t::DIR_OUT, application));
	EXPECT_EQ(P::MSG_RESPONSE, feed.feed(tr_t::DIR_IN, handshake));
	EXPECT_FALSE(parser.m_is_valid);
	EXPECT_EQ(P::MSG_RESPONSE, feed.feed(tr_t::DIR_IN, application));
	EXPECT_TRUE(parser.m_is_valid);
	EXPECT_EQ(P::MSG_NONE, feed.feed(tr_t::DIR_IN, application));
	EXPECT_EQ(P::MSG_NONE, feed.feed(tr_t::DIR_OUT, application));

	trovi_tls_parser unowned;
	parser_feed none(&unowned, 0);
	EXPECT_EQ(P::MSG_NONE, none.feed(tr_t::DIR_OUT, application));
}

// One read may hold several records; application data behind a change of
// cipher spec or a handshake record in the same read still counts.
TEST(tls_parser, finds_application_data_behind_other_records_in_one_read)
{
	const std::string change_cipher = wire_bytes({20, 3, 3, 0, 1, 1});
	const std::string handshake = wire_bytes({22, 3, 3, 0, 2, 20, 0});
	const std::string application = wire_bytes({23, 3, 3, 0, 3, 9, 9, 9});
	// The parser steps from header to header by the announced length. A record of 40 bytes reaches
	// past the read, so the application record inside that span is not seen, and a header with
	// version 9, 9 ends the search although its type is 23. The five header bytes alone are
	// enough; four are not.
	const struct
	{
		const char *name;
		std::string chunk;
		bool application;
	} cases[] = {
	    {"change_cipher_then_application", change_cipher + application, true},
	    {"handshake_records_then_application",
	     handshake + change_cipher + handshake + application, true},
	    {"application_header_without_its_body", application.substr(0, 5), true},
	    {"application_header_after_a_full_record", change_cipher + application.substr(0, 5),
	     true},
	    {"handshake_records_only", handshake + change_cipher + handshake, false},
	    {"record_longer_than_the_read", wire_bytes({22, 3, 3, 0, 40, 1}) + application, false},
	    {"not_a_record_header_first", wire_bytes({23, 9, 9, 0, 1, 1}) + application, false},
	    {"short_of_a_header", application.substr(0, 4), false},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		trovi_tls_parser parser;
		parser_feed feed(&parser, client);
		feed.feed(tr_t::DIR_OUT, c.chunk);
		EXPECT_EQ(c.application, parser.m_is_req_valid);

		trovi_tls_parser answered;
		parser_feed both(&answered, client);
		// The response side needs a valid request first, or feed would not pass the chunk to
		// parse_response. The same chunk must then give the same verdict as it did for the
		// request.
		both.feed(tr_t::DIR_OUT, application);
		ASSERT_TRUE(answered.m_is_req_valid);
		both.feed(tr_t::DIR_IN, c.chunk);
		EXPECT_EQ(c.application, answered.m_is_valid);
	}
}
} // namespace
