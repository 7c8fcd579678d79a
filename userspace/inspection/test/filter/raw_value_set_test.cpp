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
	// Nor a value of a width the bitmap would take, nor an empty one.
	EXPECT_FALSE(set.contains(reinterpret_cast<const uint8_t *>(&zero), 2));
	EXPECT_FALSE(set.contains(reinterpret_cast<const uint8_t *>(&zero), 1));
	EXPECT_FALSE(set.contains(reinterpret_cast<const uint8_t *>(&zero), 0));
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

namespace
{
// Whether probe is one of values, byte for byte.
bool listed(const std::vector<std::string> &values, const std::string &probe)
{
	for(const std::string &v : values)
	{
		if(v == probe)
		{
			return true;
		}
	}
	return false;
}

template <typename T> std::string raw(T value)
{
	return std::string(reinterpret_cast<const char *>(&value), sizeof(value));
}

// Every probe answered as a list compared byte for byte answers it.
void expect_membership(const std::vector<std::string> &values,
                       const std::vector<std::string> &probes)
{
	raw_value_set set;
	for(const std::string &v : values)
	{
		set.insert(bytes_of(v), len_of(v));
	}
	for(const std::string &p : probes)
	{
		EXPECT_EQ(listed(values, p), set.contains(bytes_of(p), len_of(p)))
		    << "probe of " << p.size() << " bytes";
	}
}

// Numbers of one type, negative ones and zero among them, with probes of
// the same and of other widths.
template <typename T> void expect_numbers_of_one_width()
{
	std::vector<std::string> values;
	std::vector<std::string> probes;
	for(int i = -300; i < 300; i += 3)
	{
		values.push_back(raw(static_cast<T>(i * 7)));
	}
	values.push_back(raw(static_cast<T>(0)));
	for(int i = -400; i < 400; ++i)
	{
		probes.push_back(raw(static_cast<T>(i * 7)));
		probes.push_back(raw(static_cast<T>(i)));
		probes.push_back(raw(static_cast<int64_t>(i * 7)));
		probes.push_back(raw(static_cast<int8_t>(i)));
	}
	probes.push_back("");
	expect_membership(values, probes);
}
} // namespace

TEST(raw_value_set, numbers_of_one_width_are_their_bytes)
{
	expect_numbers_of_one_width<uint8_t>();
	expect_numbers_of_one_width<int8_t>();
	expect_numbers_of_one_width<uint16_t>();
	expect_numbers_of_one_width<int16_t>();
	expect_numbers_of_one_width<uint32_t>();
	expect_numbers_of_one_width<int32_t>();
	expect_numbers_of_one_width<uint64_t>();
	expect_numbers_of_one_width<int64_t>();
	// Three bytes: no number type, still one width.
	expect_membership({"abc", std::string("\0\0\0", 3), "xyz"},
	                  {"abc", std::string("\0\0\0", 3), std::string("\0\0", 2), "ab", "abcd",
	                   "xyz", "xy", ""});
}

TEST(raw_value_set, a_second_width_keeps_every_value)
{
	// Zero and numbers first, then a value of another width or none.
	const std::vector<std::string> ports = {raw(uint16_t(0)), raw(uint16_t(80)),
	                                        raw(uint16_t(443))};
	const std::vector<std::string> probes = {
	    raw(uint16_t(0)), raw(uint16_t(80)), raw(uint16_t(443)), raw(uint16_t(81)),
	    raw(uint32_t(0)), raw(uint32_t(80)), raw(uint64_t(443)), raw(uint8_t(0)),
	    std::string(""),  "/etc/passwd"};
	for(const std::string &other :
	    {raw(uint32_t(80)), std::string(""), std::string("/etc/passwd"), raw(uint8_t(0))})
	{
		std::vector<std::string> values = ports;
		values.push_back(other);
		expect_membership(values, probes);
		values.insert(values.begin(), other);
		values.pop_back();
		expect_membership(values, probes);
	}
	// The empty value alone, and zero alone.
	expect_membership({""}, probes);
	expect_membership({raw(uint16_t(0))}, probes);
	expect_membership({}, probes);
}
