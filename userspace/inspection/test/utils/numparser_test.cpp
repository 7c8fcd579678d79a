#include "trovi_exception.h"
#include "utils/trovi_numparser.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace
{
// Every kind parsed to a common 64-bit form so one table covers them all.
struct kind
{
	const char *name;
	std::function<int64_t(const std::string &)> parse;
};

const kind s_kinds[] = {
    {"u8", [](const std::string &t) { return trovi_numparser::parseu8(t); }},
    {"d8", [](const std::string &t) { return trovi_numparser::parsed8(t); }},
    {"u16", [](const std::string &t) { return trovi_numparser::parseu16(t); }},
    {"d16", [](const std::string &t) { return trovi_numparser::parsed16(t); }},
    {"u32", [](const std::string &t) { return trovi_numparser::parseu32(t); }},
    {"d32", [](const std::string &t) { return trovi_numparser::parsed32(t); }},
    {"u64",
     [](const std::string &t) { return static_cast<int64_t>(trovi_numparser::parseu64(t)); }},
    {"d64", [](const std::string &t) { return trovi_numparser::parsed64(t); }},
};

struct number_case
{
	std::string text;
	// Per kind in s_kinds order: whether the text parses.
	bool ok[8];
};

// Expected value when accepted: what std::from_chars gives for the digits,
// wrapped to the kind for a negative unsigned value.
int64_t expected_value(const std::string &text, const std::string &kind_name)
{
	std::string digits = text.substr(text.find_first_not_of(" \t"));
	const bool negative = digits[0] == '-';
	if(digits[0] == '+' || digits[0] == '-')
	{
		digits = digits.substr(1);
	}
	uint64_t magnitude = 0;
	std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
	if(!negative)
	{
		return static_cast<int64_t>(magnitude);
	}
	if(kind_name == "u32")
	{
		return static_cast<uint32_t>(0u - static_cast<uint32_t>(magnitude));
	}
	return static_cast<int64_t>(0 - magnitude);
}

TEST(numparser, whole_text_and_range_per_kind)
{
	//                                 u8     d8     u16    d16    u32    d32    u64    d64
	const number_case cases[] = {
	    {"12", {true, true, true, true, true, true, true, true}},
	    {" 12", {true, true, true, true, true, true, true, true}},
	    {"+7", {true, true, true, true, true, true, true, true}},
	    {"12 ", {false, false, false, false, false, false, false, false}},
	    {"", {false, false, false, false, false, false, false, false}},
	    {" ", {false, false, false, false, false, false, false, false}},
	    {"-", {false, false, false, false, false, false, false, false}},
	    {"1x", {false, false, false, false, false, false, false, false}},
	    {"0x10", {false, false, false, false, false, false, false, false}},
	    {"300", {false, false, true, true, true, true, true, true}},
	    {"255", {true, false, true, true, true, true, true, true}},
	    {"-128", {false, true, false, true, true, true, true, true}},
	    {"-129", {false, false, false, true, true, true, true, true}},
	    {"-1", {false, true, false, true, true, true, true, true}},
	    {"65536", {false, false, false, false, true, true, true, true}},
	    {"4294967295", {false, false, false, false, true, false, true, true}},
	    {"4294967296", {false, false, false, false, false, false, true, true}},
	    {"-2147483648", {false, false, false, false, true, true, true, true}},
	    {"9223372036854775807", {false, false, false, false, false, false, true, true}},
	    {"9223372036854775808", {false, false, false, false, false, false, true, false}},
	    {"-9223372036854775808", {false, false, false, false, false, false, true, true}},
	    {"18446744073709551615", {false, false, false, false, false, false, true, false}},
	    {"18446744073709551616", {false, false, false, false, false, false, false, false}},
	    {"99999999999999999999999", {false, false, false, false, false, false, false, false}},
	};
	for(const number_case &c : cases)
	{
		for(size_t k = 0; k < 8; ++k)
		{
			SCOPED_TRACE("'" + c.text + "' as " + s_kinds[k].name);
			if(c.ok[k])
			{
				const int64_t value = s_kinds[k].parse(c.text);
				EXPECT_EQ(value, expected_value(c.text, s_kinds[k].name));
			}
			else
			{
				try
				{
					s_kinds[k].parse(c.text);
					ADD_FAILURE() << "accepted";
				}
				catch(const trovi_exception &e)
				{
					EXPECT_EQ(std::string(e.what()),
					          c.text + " is not a valid number");
				}
			}
		}
	}
}

TEST(numparser, minus_one_keeps_all_bits_for_wide_unsigned_kinds)
{
	EXPECT_EQ(trovi_numparser::parseu32("-1"), std::numeric_limits<uint32_t>::max());
	EXPECT_EQ(trovi_numparser::parseu64("-1"), std::numeric_limits<uint64_t>::max());
	uint32_t u32 = 0;
	EXPECT_TRUE(trovi_numparser::tryparseu32("-1", u32));
	EXPECT_EQ(u32, std::numeric_limits<uint32_t>::max());
}

TEST(numparser, try_forms_agree_with_the_throwing_forms)
{
	const std::string texts[] = {"0",
	                             "12",
	                             " 12",
	                             "12 ",
	                             "",
	                             "-5",
	                             "4294967295",
	                             "4294967296",
	                             "-2147483649",
	                             "18446744073709551615",
	                             "9223372036854775808"};
	for(const std::string &t : texts)
	{
		SCOPED_TRACE(t);
		auto throws = [&](auto parse)
		{
			try
			{
				parse(t);
				return false;
			}
			catch(const trovi_exception &)
			{
				return true;
			}
		};
		uint32_t u32;
		int32_t d32;
		uint64_t u64;
		int64_t d64;
		EXPECT_EQ(
		    trovi_numparser::tryparseu32(t, u32),
		    !throws([](const std::string &s) { return trovi_numparser::parseu32(s); }));
		EXPECT_EQ(
		    trovi_numparser::tryparsed32(t, d32),
		    !throws([](const std::string &s) { return trovi_numparser::parsed32(s); }));
		EXPECT_EQ(
		    trovi_numparser::tryparseu64(t, u64),
		    !throws([](const std::string &s) { return trovi_numparser::parseu64(s); }));
		EXPECT_EQ(
		    trovi_numparser::tryparsed64(t, d64),
		    !throws([](const std::string &s) { return trovi_numparser::parsed64(s); }));
	}
}

struct fast_case
{
	std::string bytes;
	bool ok_unsigned;
	bool ok_signed;
	uint32_t value_so_far; // the unsigned form's res after the call
};

TEST(numparser, fast_forms_read_digits_only_and_stop_on_overflow)
{
	const fast_case cases[] = {
	    {"", true, true, 0},
	    {"0", true, true, 0},
	    {"12345", true, true, 12345},
	    {"-1", false, false, 0},
	    {"+1", false, false, 0},
	    {" 1", false, false, 0},
	    {"12a4", false, false, 12},
	    {"2147483647", true, true, 2147483647u},
	    {"2147483648", true, false, 2147483648u},
	    {"4294967295", true, false, 4294967295u},
	    {"4294967296", false, false, 429496729u},
	    {"99999999999", false, false, 999999999u},
	};
	for(const fast_case &c : cases)
	{
		SCOPED_TRACE(c.bytes);
		uint32_t u = 77;
		int32_t d = 77;
		EXPECT_EQ(trovi_numparser::tryparseu32_fast(c.bytes.data(), c.bytes.size(), u),
		          c.ok_unsigned);
		EXPECT_EQ(trovi_numparser::tryparsed32_fast(c.bytes.data(), c.bytes.size(), d),
		          c.ok_signed);
		EXPECT_EQ(u, c.value_so_far);
		if(c.ok_signed)
		{
			EXPECT_EQ(static_cast<uint32_t>(d), c.value_so_far);
		}
	}
	// The length bounds the read: digits past it are not looked at.
	uint32_t bounded = 0;
	EXPECT_TRUE(trovi_numparser::tryparseu32_fast("123x", 3, bounded));
	EXPECT_EQ(bounded, 123u);
}
} // namespace
