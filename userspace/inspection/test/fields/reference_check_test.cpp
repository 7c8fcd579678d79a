/*
 * Checks how a trovi_filter_check_reference turns a raw value, handed over with set_val, into
 * column text and JSON. Most tests go through render, which passes the bytes of one 64-bit integer
 * and then asks for the text under a given column width, interval count and time delta. Tables
 * pair such inputs with the expected text. One check object serves a whole table, so a row also
 * relies on set_val replacing what the row before it left.
 */
#include "filter/trovi_filter_check_reference.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <string>

namespace
{
// The check is given the address of the by-value parameter, so the text has to be made before this
// function returns; copying it into a std::string also frees the caller from the check's own
// storage. The length passed is 8 bytes, which is why tests of narrower types call set_val
// themselves.
std::string render(trovi_filter_check_reference &ref, zek_param_type type, uint64_t value,
                   zek_print_format format, uint32_t width, double cnt = 1, uint64_t delta = 0)
{
	ref.set_val(type, reinterpret_cast<uint8_t *>(&value), sizeof(value), cnt, format);
	const char *text = ref.tostring_nice(nullptr, width, delta);
	return text == nullptr ? "<no value>" : text;
}
} // namespace

TEST(reference_check, relative_times_take_the_first_unit_that_fits)
{
	// Decimals are cut, not rounded: 9999 ns gives 9.99us. From ten units up they are dropped, so
	// 10300000 ns is 10ms. Width 9 pads on the left, while width 3 leaves the six characters of
	// 1.50ms whole.
	const struct
	{
		uint64_t ns;
		uint32_t width;
		const char *text;
	} rows[] = {
	    {0, 0, "0ns"},
	    {999, 0, "999ns"},
	    {1000, 0, "1.00us"},
	    {1234, 0, "1.23us"},
	    {9999, 0, "9.99us"},
	    {10000, 0, "10us"},
	    {999999, 0, "999us"},
	    {1500000, 0, "1.50ms"},
	    {10300000, 0, "10ms"},
	    {1250000000, 0, "1.25s"},
	    {61000000000ULL, 0, "1:1"},
	    {3599999999999ULL, 0, "59:59"},
	    {3600000000000ULL, 0, "01:00:00"},
	    {90061000000000ULL, 0, "25:01:01"},
	    {1500000, 9, "   1.50ms"},
	    {1500000, 3, "1.50ms"},
	};
	trovi_filter_check_reference ref;
	for(const auto &r : rows)
	{
		EXPECT_EQ(render(ref, ZEK_PT_RELTIME, r.ns, ZEK_PF_DEC, r.width), r.text) << r.ns;
	}
}

TEST(reference_check, a_sampling_interval_divides_times)
{
	trovi_filter_check_reference ref;
	// 20 ms over a 2 s interval is 10 ms per second.
	EXPECT_EQ(render(ref, ZEK_PT_RELTIME, 20000000, ZEK_PF_DEC, 0, 1, 2000000000), "10ms");
	// The count divides as the delta does: 20 ms over 4 is 5 ms, which is below ten units and so
	// keeps two decimals.
	EXPECT_EQ(render(ref, ZEK_PT_RELTIME, 20000000, ZEK_PF_DEC, 0, 4), "5.00ms");
}

TEST(reference_check, integers_are_scaled_by_powers_of_1024)
{
	// Scaling starts above 1024, which itself stays plain. 123456 / 1024 is 120.56, rounded to
	// 121K, and width 3 keeps its last three characters, 21K. ZEK_PF_ID values are neither scaled
	// nor cut. 3000 over a count of 2 is 1500, or 1.46K.
	const struct
	{
		uint64_t value;
		zek_print_format format;
		uint32_t width;
		double cnt;
		const char *text;
	} rows[] = {
	    {1000, ZEK_PF_DEC, 0, 1, "1000"},
	    {1024, ZEK_PF_DEC, 0, 1, "1024"},
	    {2048, ZEK_PF_DEC, 0, 1, "2K"},
	    {3 * 1048576ULL, ZEK_PF_DEC, 5, 1, "   3M"},
	    {5ULL << 40, ZEK_PF_DEC, 0, 1, "5T"},
	    {7ULL << 51, ZEK_PF_DEC, 0, 1, "14P"},
	    {123456, ZEK_PF_ID, 8, 1, "  123456"},
	    {123456, ZEK_PF_ID, 3, 1, "123456"},
	    // A column too narrow keeps the end of the text, the unit letter kept.
	    {123456, ZEK_PF_DEC, 3, 1, "21K"},
	    // With an interval other than 1 the rate is a number with decimals.
	    {3000, ZEK_PF_DEC, 0, 2, "1.46K"},
	    {100, ZEK_PF_DEC, 0, 4, "25.00"},
	};
	trovi_filter_check_reference ref;
	for(const auto &r : rows)
	{
		EXPECT_EQ(render(ref, ZEK_PT_UINT64, r.value, r.format, r.width, r.cnt), r.text)
		    << r.value << " width " << r.width;
	}
}

TEST(reference_check, narrow_and_signed_integers_are_read_in_their_width)
{
	trovi_filter_check_reference ref;
	// The buffer is four bytes long here and two for the port, so the type given to set_val must
	// match the variable behind the pointer.
	int32_t negative = -5;
	ref.set_val(ZEK_PT_INT32, reinterpret_cast<uint8_t *>(&negative), sizeof(negative), 1,
	            ZEK_PF_ID);
	EXPECT_STREQ(ref.tostring_nice(nullptr, 0, 0), "-5");
	uint16_t port = 65535;
	ref.set_val(ZEK_PT_UINT16, reinterpret_cast<uint8_t *>(&port), sizeof(port), 1, ZEK_PF_ID);
	EXPECT_STREQ(ref.tostring_nice(nullptr, 0, 0), "65535");
}

TEST(reference_check, json_forms)
{
	trovi_filter_check_reference ref;
	// Before the first set_val there is no value, and the JSON form is an empty string rather than
	// null.
	EXPECT_EQ(ref.tojson(nullptr, 0, 0), Json::Value(""));
	uint64_t ns = 1500000;
	ref.set_val(ZEK_PT_RELTIME, reinterpret_cast<uint8_t *>(&ns), sizeof(ns), 1, ZEK_PF_DEC);
	EXPECT_EQ(ref.tojson(nullptr, 0, 0), Json::Value("1.50ms"));
	// 3.0 over a count of 2 is 1.5. A double stays a JSON number, whereas the time above becomes a
	// JSON string in its printed form.
	double d = 3.0;
	ref.set_val(ZEK_PT_DOUBLE, reinterpret_cast<uint8_t *>(&d), sizeof(d), 2, ZEK_PF_DEC);
	EXPECT_EQ(ref.tojson(nullptr, 0, 0), Json::Value(1.5));
	EXPECT_STREQ(ref.tostring_nice(nullptr, 6, 0), "  1.50");
}

TEST(reference_check, it_names_no_field_and_makes_no_checks)
{
	trovi_filter_check_reference ref;
	EXPECT_EQ(ref.parse_field_name("evt.num", true, true), -1);
	EXPECT_EQ(ref.allocate_new(), nullptr);
	EXPECT_EQ(ref.get_fields()->m_name, "<NA>");
}
