// The strings a parser stores: each piece copied whole, one behind the
// other, NUL-terminated, whatever its length.
#include "protocols/parser_string_storage.h"

#include <gtest/gtest.h>

#include <string>

TEST(parser_string_storage, stores_pieces_of_every_length_whole)
{
	std::string source;
	for(int i = 0; i < 40; i++)
	{
		source += static_cast<char>('a' + i % 26);
	}
	char initial[16];
	// The longest result, 40 + 1 + 17 + 1 = 59 bytes, does not fit the 16-byte starting buffer, so
	// the loops cover strings inside and beyond it.
	parser_string_storage storage(initial, sizeof(initial), 17);
	for(uint32_t first = 0; first <= 40; first++)
	{
		for(uint32_t second : {0u, 1u, 2u, 3u, 5u, 7u, 8u, 9u, 15u, 16u, 17u})
		{
			storage.reset();
			const std::string a = source.substr(0, first);
			const std::string b = source.substr(40 - second);
			const char *stored =
			    storage.store({{a.data(), first}, {"|", 1}, {b.data(), second}});
			EXPECT_EQ(a + "|" + b, std::string(stored)) << first << " " << second;
			// The two extra bytes are the separator and the final NUL. The reset before each store
			// makes the position count this string alone.
			EXPECT_EQ(first + 1 + second + 1, storage.position())
			    << first << " " << second;
		}
	}
}
