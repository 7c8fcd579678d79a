#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fds/morv_socket_tables.h"

namespace
{
typedef bool (*line_parser)(const char *, size_t, uint8_t, morv_fdinfo *);

const std::string k_v4_line = "   1: 0100007F:9C40 0302010A:01BB 01 00000000:00000000 00:00000000 "
                              "00000000  1000        0 424242 1 0000000000000000 20 4 30 10 -1";
const std::string k_v6_line =
    "   1: 00000000000000000000000001000000:9C40 00000000000000000000000001000000:01BB 01 "
    "00000000:00000000 00:00000000 00000000  1000        0 424242 1 0000000000000000 20 4 30";

// Parses text from a heap block of exactly its size, so that any read past
// the line's end is caught by the address sanitizer.
bool parse_exact(line_parser parse, const std::string &text, morv_fdinfo *rec)
{
	std::vector<char> exact(text.begin(), text.end());
	return parse(exact.data(), exact.size(), MORV_L4_TCP, rec);
}

struct parser_case
{
	line_parser parse;
	std::string line;
	size_t inode_end; // the shortest prefix that holds the whole inode
};

TEST(socket_line_bounds, every_prefix_of_a_line_is_parsed_within_its_bounds)
{
	const parser_case cases[] = {
	    {morv_parse_ipv4_socket_line, k_v4_line, k_v4_line.find("424242") + 6},
	    {morv_parse_ipv6_socket_line, k_v6_line, k_v6_line.find("424242") + 6},
	};
	for(const parser_case &c : cases)
	{
		for(size_t len = 0; len <= c.line.size(); len++)
		{
			morv_fdinfo rec;
			bool ok = parse_exact(c.parse, c.line.substr(0, len), &rec);
			// A prefix cut inside the inode still parses, to a shorter number.
			if(len >= c.inode_end)
			{
				ASSERT_TRUE(ok) << len;
				EXPECT_EQ(424242u, rec.ino);
			}
			else if(ok)
			{
				EXPECT_GT(len, c.inode_end - 6) << len;
			}
		}
	}
}

TEST(socket_line_bounds, random_bytes_never_read_past_the_line)
{
	std::mt19937 rng(20261215);
	const std::string alphabet = "0123456789ABCDEFabcdef: \t\nxyz";
	for(int round = 0; round < 20000; round++)
	{
		// Mostly mutated real lines, sometimes pure noise.
		std::string line = round % 2 == 0 ? k_v4_line : k_v6_line;
		if(round % 5 == 0)
		{
			line.assign(rng() % 200, ' ');
		}
		for(int edits = rng() % 8; edits >= 0 && !line.empty(); edits--)
		{
			line[rng() % line.size()] = alphabet[rng() % alphabet.size()];
		}
		line.resize(rng() % (line.size() + 1));
		morv_fdinfo rec;
		parse_exact(morv_parse_ipv4_socket_line, line, &rec);
		parse_exact(morv_parse_ipv6_socket_line, line, &rec);
	}
}
} // namespace
