// Seed traffic of every protocol, a role each: the start of the fuzz
// targets' corpus and of the generated-corpus test's mutations.
#pragma once

#include "protocol_fuzz_input.h"

#include <string>
#include <vector>

namespace protocol_fuzz
{
inline std::string cstr(const std::string &s)
{
	return s + std::string(1, '\0');
}

inline std::string mysql_packet(uint8_t seq, const std::string &payload)
{
	const uint32_t n = static_cast<uint32_t>(payload.size());
	return wire_bytes({int(n & 0xff), int(n >> 8 & 0xff), int(n >> 16), seq}) + payload;
}

inline std::string mongo_message(uint32_t opcode, const std::string &body)
{
	return wire_le32(16 + static_cast<uint32_t>(body.size())) + wire_le32(7) + wire_le32(0) +
	       wire_le32(opcode) + body;
}

inline std::vector<traffic> seeds()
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
} // namespace protocol_fuzz
