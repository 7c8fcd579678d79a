// Mutated traffic: every parser, and detection, stays inside each chunk
// (each one an allocation of exactly its size, so ASan sees any overread)
// and extracts only text that occurs in the data. The fuzz targets run the
// same path and checks (fuzz/protocol_fuzz_input.h).
#include "../../fuzz/protocol_fuzz_seeds.h"
#include "protocols/protocol_http.h"
#include "protocols/protocol_manager.h"
#include "protocols/protocol_mongodb.h"
#include "protocols/protocol_mysql.h"
#include "protocols/protocol_postgres.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{
using namespace protocol_fuzz;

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
		for(const char *name : parser_names)
		{
			ASSERT_STREQ(nullptr, feed_all(make_parser(name).get(), t))
			    << "round " << round << " parser " << name;
		}
		ASSERT_STREQ(nullptr, detect_all(t)) << "round " << round;
	}
}

// The fuzz input layout carries the traffic unchanged, so the seeds written
// for the fuzz targets are the traffic tested here.
TEST(parser_mutation, fuzz_inputs_decode_to_the_encoded_traffic)
{
	std::vector<traffic> cases = seeds();
	cases.push_back({7,
	                 trovi_fdinfo_t::FLAGS_ROLE_CLIENT | trovi_fdinfo_t::FLAGS_ROLE_SERVER,
	                 {{tr_t::DIR_CLOSE, ""}, {tr_t::DIR_UNKNOWN, "x"}}});
	for(const traffic &t : cases)
	{
		const std::string input = encode(t);
		const traffic back =
		    decode(reinterpret_cast<const uint8_t *>(input.data()), input.size());
		EXPECT_EQ(t.port, back.port);
		EXPECT_EQ(t.roles, back.roles);
		ASSERT_EQ(t.chunks.size(), back.chunks.size());
		for(size_t i = 0; i < t.chunks.size(); i++)
		{
			EXPECT_EQ(t.chunks[i].dir, back.chunks[i].dir);
			EXPECT_EQ(t.chunks[i].bytes, back.chunks[i].bytes);
		}
	}
	// Client, port 3306; "ab" four times outwards (a repeat count of 3 + 1); "xy"
	// inwards, its length past the end of the input.
	const std::string input = wire_bytes({1, 0xea, 0x0c, 3 << 2 | tr_t::DIR_OUT, 2, 0}) + "ab" +
	                          wire_bytes({tr_t::DIR_IN, 9, 0}) + "xy";
	const traffic repeated =
	    decode(reinterpret_cast<const uint8_t *>(input.data()), input.size());
	EXPECT_EQ(3306, repeated.port);
	EXPECT_EQ(trovi_fdinfo_t::FLAGS_ROLE_CLIENT, repeated.roles);
	ASSERT_EQ(2u, repeated.chunks.size());
	EXPECT_EQ(tr_t::DIR_OUT, repeated.chunks[0].dir);
	EXPECT_EQ("abababab", repeated.chunks[0].bytes);
	EXPECT_EQ(tr_t::DIR_IN, repeated.chunks[1].dir);
	EXPECT_EQ("xy", repeated.chunks[1].bytes);
}
} // namespace
