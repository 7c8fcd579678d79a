// The hash set behind "in" and "intersects": values are their bytes and
// their length, duplicates count once, and the set stays exact as it grows.
#include "filter/raw_value_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
const uint8_t *bytes_of(const std::string &s)
{
	return reinterpret_cast<const uint8_t *>(s.data());
}

uint32_t len_of(const std::string &s)
{
	return static_cast<uint32_t>(s.size());
}
} // namespace

TEST(raw_value_set, values_are_bytes_and_length)
{
	raw_value_set set;
	const uint16_t port = 80;
	const uint32_t wide = 80;
	const std::string text = "/etc/passwd";
	const std::string empty;
	set.insert(reinterpret_cast<const uint8_t *>(&port), sizeof(port));
	set.insert(bytes_of(text), len_of(text));
	set.insert(bytes_of(empty), 0);

	const uint16_t same_port = 80;
	const uint16_t other_port = 81;
	const std::string same_text = "/etc/passwd";
	const std::string prefix = "/etc/passw";
	EXPECT_TRUE(set.contains(reinterpret_cast<const uint8_t *>(&same_port), sizeof(same_port)));
	EXPECT_FALSE(
	    set.contains(reinterpret_cast<const uint8_t *>(&other_port), sizeof(other_port)));
	// The same number in a wider type is another value.
	EXPECT_FALSE(set.contains(reinterpret_cast<const uint8_t *>(&wide), sizeof(wide)));
	EXPECT_TRUE(set.contains(bytes_of(same_text), len_of(same_text)));
	EXPECT_FALSE(set.contains(bytes_of(prefix), len_of(prefix)));
	EXPECT_TRUE(set.contains(bytes_of(same_text), 0));
	EXPECT_EQ(3u, set.size());
}

TEST(raw_value_set, an_empty_set_holds_nothing)
{
	raw_value_set set;
	const uint64_t zero = 0;
	EXPECT_FALSE(set.contains(reinterpret_cast<const uint8_t *>(&zero), sizeof(zero)));
	EXPECT_EQ(0u, set.size());
}

TEST(raw_value_set, stays_exact_while_growing)
{
	// Short and long values, each listed twice.
	std::vector<std::string> values;
	for(int i = 0; i < 3000; ++i)
	{
		values.push_back(i % 2 == 0
		                     ? std::string(reinterpret_cast<const char *>(&i), sizeof(i))
		                     : "/srv/app" + std::to_string(i) + "/data");
	}
	raw_value_set set;
	for(int round = 0; round < 2; ++round)
	{
		for(const std::string &v : values)
		{
			set.insert(bytes_of(v), len_of(v));
		}
	}
	EXPECT_EQ(values.size(), set.size());
	for(const std::string &v : values)
	{
		EXPECT_TRUE(set.contains(bytes_of(v), len_of(v))) << v;
	}
	for(int i = 3000; i < 6000; ++i)
	{
		const std::string missing =
		    i % 2 == 0 ? std::string(reinterpret_cast<const char *>(&i), sizeof(i))
		               : "/srv/app" + std::to_string(i) + "/data";
		EXPECT_FALSE(set.contains(bytes_of(missing), len_of(missing))) << i;
	}
}
