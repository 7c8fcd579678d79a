/*
 * Tests filter checks from parsing a field name to comparing and rendering its value, and the
 * comparison functions beneath them. A toy check reads its fields from a table of values keyed by
 * event number, so a test decides what an event holds by storing bytes under a number and then
 * wrapping that number in an event. Checks are made from a field, an operator and filter values,
 * then asked to compare or to render. The flt_compare tests skip the check and pass raw bytes with
 * a type.
 */
#include "../event/event_records.h"
#include "event_types.h"
#include "filter/flt_compare.h"
#include "filter/trovi_filter_check.h"
#include "net/ipv6addr.h"
#include "net/ipv6net.h"
#include "toy_families.h"
#include "trovi_exception.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{

// An event with a number, over a record of the capture library's encoder.
class numbered_event
{
public:
	explicit numbered_event(uint64_t num) : m_record(bare_record(CHDIR_EXIT))
	{
		m_evt.bind(as_header(m_record), 0, num);
	}
	trovi_evt *get() { return &m_evt; }

private:
	std::vector<uint8_t> m_record;
	trovi_evt m_evt;
};

class filter_check : public ::testing::Test
{
protected:
	// Parses the field, sets the operator and then adds the values with their positions, counted
	// from 0. The check gets a pointer to the fixture's m_values, so values may still be stored
	// after it is made.
	std::unique_ptr<toy_check> make(const char *field, cmpop op,
	                                const std::vector<std::string> &values = {})
	{
		std::unique_ptr<toy_check> check(toy::fields(&m_values));
		check->parse_field_name(field, true, true);
		check->m_cmpop = op;
		for(size_t j = 0; j < values.size(); ++j)
		{
			check->add_filter_value(values[j].c_str(),
			                        static_cast<uint32_t>(values[j].size()),
			                        static_cast<uint32_t>(j));
		}
		return check;
	}

	// Whether check passes an event whose field holds raw.
	bool passes(toy_check &check, const char *field, const toy_values::bytes &raw)
	{
		// A new number for each call keeps values and cached results of earlier events out of this
		// one.
		const uint64_t num = ++m_next_event;
		m_values.set(num, field, {raw});
		numbered_event evt(num);
		return check.compare(static_cast<gen_event *>(evt.get()));
	}

	// The bytes are in the host's order, as the value lies in memory.
	template <typename T> static toy_values::bytes raw(T value)
	{
		toy_values::bytes out(sizeof(T));
		memcpy(out.data(), &value, sizeof(T));
		return out;
	}

	// Gives the message of the exception, or an empty text if nothing was thrown, so comparing
	// with a message also fails when the call succeeds. Other exception types pass through.
	static std::string error_of(const std::function<void()> &run)
	{
		try
		{
			run();
		}
		catch(const trovi_exception &e)
		{
			return e.what();
		}
		return "";
	}

	toy_values m_values;
	// Starts well above the small numbers that tests give to events of their own.
	uint64_t m_next_event = 100;
};
} // namespace

TEST_F(filter_check, longest_row_name_that_prefixes_the_text_wins)
{
	std::unique_ptr<toy_check> check(toy::fields(&m_values));
	// "fd.nameraw" also begins with "fd.name", but the longer row wins and takes 10. "fd.name.x"
	// matches just the 7 characters of "fd.name". "fd.na" is shorter than the rows it resembles
	// and matches none.
	const std::pair<const char *, int32_t> rows[] = {
	    {"fd.nameraw", 10}, {"fd.name.x", 7}, {"fd.name", 7}, {"fd.na", -1}, {"zz.top", -1}};
	for(const auto &r : rows)
	{
		EXPECT_EQ(check->parse_field_name(r.first, false, true), r.second) << r.first;
	}
	check->parse_field_name("fd.nameraw", false, true);
	EXPECT_STREQ(check->get_field_info()->m_name, "fd.nameraw");
	// A failed parse also drops the field found before, so no stale field remains.
	check->parse_field_name("nothing", false, true);
	EXPECT_EQ(check->get_field_info(), nullptr);
}

TEST_F(filter_check, filter_only_fields_are_refused_for_display)
{
	std::unique_ptr<toy_check> check(toy::fields(&m_values));
	EXPECT_EQ(check->parse_field_name("proc.aname", false, true), 10);
	// The last argument says whether the field is meant for filtering. With false, a field marked
	// as filter only is refused, and the message repeats the text as given.
	EXPECT_EQ(error_of([&] { check->parse_field_name("proc.aname[2]", false, false); }),
	          "proc.aname[2] is filter only and cannot be used as a display field");
}

TEST_F(filter_check, byte_buffer_values_must_fit_the_first_buffer)
{
	// 255 bytes is the longest value accepted here; one more is refused while the value is being
	// added, before any event is compared.
	const std::string fits(255, 'x');
	auto check = make("evt.buffer", CO_EQ, {fits});
	EXPECT_TRUE(passes(*check, "evt.buffer", toy_values::bytes(fits.begin(), fits.end())));
	const std::string too_long(256, 'y');
	EXPECT_EQ(error_of([&] { make("evt.buffer", CO_EQ, {too_long}); }),
	          "filter parameter too long:" + too_long);
}

TEST_F(filter_check, membership_by_value_set)
{
	auto ports = make("fd.port", CO_IN, {"80", "443", "443"});
	// The repeated "443" is stored once, so three values leave two.
	EXPECT_EQ(ports->stored_value_count(), 2u);
	const std::pair<uint16_t, bool> probes[] = {{443, true}, {80, true}, {8080, false}};
	for(const auto &p : probes)
	{
		EXPECT_EQ(passes(*ports, "fd.port", raw(p.first)), p.second) << p.first;
	}
	// On a field with a single value, intersects works like in. Whole values are compared, so
	// "bashful" does not match "bash".
	auto names = make("proc.name", CO_INTERSECTS, {"bash", "sh"});
	EXPECT_TRUE(passes(*names, "proc.name", toy_values::text_bytes("sh")));
	EXPECT_FALSE(passes(*names, "proc.name", toy_values::text_bytes("zsh")));
	EXPECT_FALSE(passes(*names, "proc.name", toy_values::text_bytes("bashful")));
}

TEST_F(filter_check, networks_in_a_list_are_tested_one_by_one)
{
	auto nets = make("fd.net", CO_IN, {"10.0.0.0/8", "192.168.0.0/16"});
	const std::pair<const char *, bool> probes[] = {
	    {"10.1.2.3", true}, {"192.168.7.1", true}, {"172.16.0.1", false}};
	for(const auto &p : probes)
	{
		EXPECT_EQ(passes(*nets, "fd.net", raw(inet_addr(p.first))), p.second) << p.first;
	}
	auto v6 = make("fd.net", CO_IN, {"2001:db8::/32"});
	const ipv6addr inside("2001:db8::5");
	// Differs from the network in the second group, which is within the first 32 bits.
	const ipv6addr outside("2001:db9::5");
	EXPECT_TRUE(passes(*v6, "fd.net", raw(inside)));
	EXPECT_FALSE(passes(*v6, "fd.net", raw(outside)));
}

TEST_F(filter_check, pmatch_searches_prefixes_on_texts_and_compares_paths_whole)
{
	auto names = make("fd.name", CO_PMATCH, {"/etc", "/usr/lib"});
	// Prefixes are matched by path component, not by character: "/usr/libexec/z" begins with the
	// letters of "/usr/lib" but has a different second component.
	const std::pair<const char *, bool> probes[] = {
	    {"/etc/passwd", true}, {"/usr/lib/x/y.so", true}, {"/usr/libexec/z", false}};
	for(const auto &p : probes)
	{
		EXPECT_EQ(passes(*names, "fd.name", toy_values::text_bytes(p.first)), p.second)
		    << p.first;
	}
	// A field of path type is compared as a whole under the same operator, so a path below "/etc"
	// does not match.
	auto paths = make("fd.directory", CO_PMATCH, {"/etc", "/usr/lib"});
	EXPECT_TRUE(passes(*paths, "fd.directory", toy_values::text_bytes("/etc")));
	EXPECT_FALSE(passes(*paths, "fd.directory", toy_values::text_bytes("/etc/passwd")));
}

TEST_F(filter_check, unsupported_operators_fail_at_the_first_value)
{
	auto contains = make("fd.port", CO_CONTAINS, {"80"});
	numbered_event empty(1);
	// Event 1 has no port stored. The comparison ends there with false, and the unsupported
	// operator goes unnoticed until a value is compared.
	EXPECT_FALSE(contains->compare(static_cast<gen_event *>(empty.get())));
	EXPECT_EQ(error_of([&] { passes(*contains, "fd.port", raw(uint16_t(80))); }),
	          "'contains' not supported for numeric filters");

	auto ordered = make("fd.ip6", CO_LT, {"::1"});
	EXPECT_EQ(error_of([&] { passes(*ordered, "fd.ip6", raw(ipv6addr("::2"))); }),
	          "comparison operator not supported for ipv6 addresses");
}

TEST(flt_compare, operators_by_type)
{
	struct row
	{
		cmpop op;
		zek_param_type type;
		std::string a;
		std::string b;
		bool expected;
	};
	// Operands are kept as raw bytes in strings, since flt_compare takes untyped pointers. The
	// text form includes the ending zero.
	const auto u64 = [](uint64_t v) { return std::string(reinterpret_cast<char *>(&v), 8); };
	const auto i32 = [](int32_t v) { return std::string(reinterpret_cast<char *>(&v), 4); };
	const auto text = [](const char *t) { return std::string(t, strlen(t) + 1); };
	// Exists holds without looking at the operands, even for a type that cannot be compared. For
	// such a type, or an unknown type number, equality is false even on identical bytes. The -3 <
	// 2 row would fail if the numbers were read as unsigned.
	const row rows[] = {
	    {CO_LT, ZEK_PT_UINT64, u64(3), u64(5), true},
	    {CO_GE, ZEK_PT_UINT64, u64(3), u64(5), false},
	    {CO_LT, ZEK_PT_INT32, i32(-3), i32(2), true},
	    {CO_NE, ZEK_PT_INT32, i32(-3), i32(-3), false},
	    {CO_EXISTS, ZEK_PT_SOCKTUPLE, "", "", true},
	    {CO_EQ, ZEK_PT_SOCKTUPLE, u64(1), u64(1), false},
	    {CO_EQ, static_cast<zek_param_type>(47), u64(1), u64(1), false},
	    {CO_CONTAINS, ZEK_PT_CHARBUF, text("hello"), text("ell"), true},
	    {CO_ICONTAINS, ZEK_PT_CHARBUF, text("HELLO"), text("ell"), true},
	    {CO_STARTSWITH, ZEK_PT_CHARBUF, text("hello"), text("he"), true},
	    {CO_ENDSWITH, ZEK_PT_CHARBUF, text("hello"), text("lo"), true},
	    {CO_ENDSWITH, ZEK_PT_CHARBUF, text("lo"), text("hello"), false},
	    {CO_GLOB, ZEK_PT_CHARBUF, text("/tmp/x.log"), text("/tmp/*.log"), true},
	    {CO_LT, ZEK_PT_CHARBUF, text("abc"), text("abd"), true},
	};
	for(const row &r : rows)
	{
		EXPECT_EQ(::flt_compare(r.op, r.type, r.a.data(), r.b.data()), r.expected)
		    << cmpop_to_str(r.op) << " type " << r.type;
	}
}

TEST(flt_compare, byte_buffers_use_both_lengths)
{
	const char a[] = "xxhello";
	const char b[] = "hello";
	// The lengths count the bytes without the ending zero. With a cut to 5, the equality below
	// sees "xxhel" against "hello".
	EXPECT_TRUE(flt_compare_buffer(CO_BCONTAINS, a, b, 7, 5));
	EXPECT_FALSE(flt_compare_buffer(CO_BSTARTSWITH, a, b, 7, 5));
	EXPECT_TRUE(flt_compare_buffer(CO_BSTARTSWITH, b, "he", 5, 2));
	EXPECT_TRUE(flt_compare_buffer(CO_ENDSWITH, a, b, 7, 5));
	EXPECT_FALSE(flt_compare_buffer(CO_EQ, a, b, 5, 5));
	EXPECT_FALSE(flt_compare_buffer(CO_STARTSWITH, "he", b, 2, 5));
	// Buffers have no glob, and texts have none of the byte operators. Both throw instead of
	// returning false.
	EXPECT_THROW(flt_compare_buffer(CO_GLOB, a, b, 7, 5), trovi_exception);
	EXPECT_THROW(flt_compare_string(CO_BCONTAINS, a, b), trovi_exception);
	// A buffer starts with a prefix as long as itself, never with a longer one.
	const struct
	{
		const char *what;
		uint32_t length;
		bool expected;
	} prefixes[] = {{"equal", 5, true}, {"shorter", 4, false}, {"longer", 6, true}};
	// The given length decides what is seen of this text: 5 gives "hello", 4 gives "hell", which
	// is too short for the prefix, and 6 gives all of it.
	const char longer[] = "hellos";
	for(const auto &p : prefixes)
	{
		EXPECT_EQ(flt_compare_buffer(CO_BSTARTSWITH, longer, b, p.length, 5), p.expected)
		    << p.what;
	}
}

TEST(flt_compare, nan_is_unequal_to_everything)
{
	const double nan = std::nan("");
	const double one = 1.0;
	// Less-than and greater-or-equal are both false with a NaN, so neither may be computed as the
	// negation of the other.
	EXPECT_FALSE(::flt_compare(CO_EQ, ZEK_PT_DOUBLE, &nan, &nan));
	EXPECT_TRUE(::flt_compare(CO_NE, ZEK_PT_DOUBLE, &nan, &one));
	EXPECT_FALSE(::flt_compare(CO_LT, ZEK_PT_DOUBLE, &nan, &one));
	EXPECT_FALSE(::flt_compare(CO_GE, ZEK_PT_DOUBLE, &one, &nan));
}

TEST(flt_compare, averages_divide_by_counts)
{
	const uint64_t total = 100;
	const uint64_t limit = 30;
	// Each side is divided by its own count: 100 / 3 is about 33, above 30, while 100 / 4 = 25 is
	// not. A count of 0 on the other side must not cause a division by zero.
	EXPECT_TRUE(flt_compare_avg(CO_GT, ZEK_PT_UINT64, &total, &limit, 8, 8, 3, 1));
	EXPECT_FALSE(flt_compare_avg(CO_GT, ZEK_PT_UINT64, &total, &limit, 8, 8, 4, 0));
	// Texts have no average, so the result is false even for equal ones.
	EXPECT_FALSE(flt_compare_avg(CO_EQ, ZEK_PT_CHARBUF, "a", "a", 1, 1, 1, 1));
}

TEST_F(filter_check, rendering_by_type_and_format)
{
	std::unique_ptr<toy_check> check(toy::fields(&m_values));
	const auto text = [&](toy_values::bytes value, zek_param_type type, zek_print_format format)
	{
		const char *out = check->rawval_to_string(value.data(), type, format,
		                                          static_cast<uint32_t>(value.size()));
		// A null result means the type and format have no text form. It is given a name here
		// because a std::string cannot be built from null.
		return out == nullptr ? std::string("<null>") : std::string(out);
	};
	// Unsigned 32-bit values print in decimal whatever the format, while signed ones follow it.
	EXPECT_EQ(text(raw(uint32_t(255)), ZEK_PT_UINT32, ZEK_PF_HEX), "255");
	EXPECT_EQ(text(raw(int32_t(-1)), ZEK_PT_INT32, ZEK_PF_HEX), "FFFFFFFF");
	EXPECT_EQ(text(raw(int32_t(8)), ZEK_PT_INT32, ZEK_PF_OCT), "10");
	// The integer types differ when no format is given: 32-bit signed and 64-bit unsigned values
	// have no text, but 64-bit signed ones print in decimal.
	EXPECT_EQ(text(raw(int32_t(8)), ZEK_PT_INT32, ZEK_PF_NA), "<null>");
	EXPECT_EQ(text(raw(int64_t(-42)), ZEK_PT_INT64, ZEK_PF_NA), "-42");
	EXPECT_EQ(text(raw(int64_t(42)), ZEK_PT_PID, ZEK_PF_10_PADDED_DEC), "000000042");
	EXPECT_EQ(text(raw(uint64_t(42)), ZEK_PT_UINT64, ZEK_PF_NA), "<null>");
	EXPECT_EQ(text(raw(uint64_t(255)), ZEK_PT_UINT64, ZEK_PF_HEX), "FF");
	// Any nonzero value counts as true, not just 1.
	EXPECT_EQ(text(raw(uint32_t(2)), ZEK_PT_BOOL, ZEK_PF_NA), "true");
	EXPECT_EQ(text(raw(2.5), ZEK_PT_DOUBLE, ZEK_PF_NA), "2.5");
	EXPECT_EQ(text(raw(inet_addr("10.1.2.3")), ZEK_PT_IPV4ADDR, ZEK_PF_NA), "10.1.2.3");
	EXPECT_EQ(text(raw(ipv6addr("2001:db8::1")), ZEK_PT_IPV6ADDR, ZEK_PF_NA), "2001:db8::1");
	// An address of the general type is told apart by its size: 16 bytes is IPv6. The size of 2
	// below fits neither family and throws.
	EXPECT_EQ(text(raw(ipv6addr("::1")), ZEK_PT_IPADDR, ZEK_PF_NA), "::1");
	EXPECT_EQ(text(raw(uint32_t(0)), ZEK_PT_IPNET, ZEK_PF_NA), "<IPNET>");
	EXPECT_EQ(text(raw(uint32_t(0)), ZEK_PT_SOCKADDR, ZEK_PF_NA), "<null>");
	EXPECT_EQ(error_of([&] { text(raw(uint16_t(0)), ZEK_PT_IPADDR, ZEK_PF_NA); }),
	          "rawval_to_string called with IP address of incorrect size 2");
	EXPECT_EQ(error_of([&] { text(raw(uint32_t(0)), ZEK_PT_SIGSET, ZEK_PF_NA); }),
	          "wrong param type 34");
}

TEST_F(filter_check, byte_buffers_render_apart_from_the_filter_values)
{
	auto check = make("evt.buffer", CO_EQ, {"abc"});
	// A copy, so that the comparison after rendering shows whether the filter value's own buffer
	// was written to.
	const std::vector<uint8_t> before = check->value_buffers()[0];
	// Not terminated: the rendering must stop at the value's length.
	const toy_values::bytes value = {'h', 'i', '!'};
	const char *out = check->rawval_to_string(value.data(), ZEK_PT_BYTEBUF, ZEK_PF_NA, 3);
	EXPECT_STREQ(out, "hi!");
	EXPECT_EQ(check->value_buffers()[0], before);
	EXPECT_TRUE(passes(*check, "evt.buffer", {'a', 'b', 'c'}));
}

TEST_F(filter_check, json_by_type)
{
	std::unique_ptr<toy_check> check(toy::fields(&m_values));
	const auto json = [&](toy_values::bytes value, zek_param_type type, zek_print_format format)
	{
		return check->rawval_to_json(value.data(), type, format,
		                             static_cast<uint32_t>(value.size()));
	};
	// Json::Value treats numbers of different kinds as unequal, so these rows fix the signedness
	// of the result as well as its value.
	EXPECT_EQ(json(raw(uint32_t(2)), ZEK_PT_BOOL, ZEK_PF_NA), Json::Value(true));
	EXPECT_EQ(json(raw(int32_t(-7)), ZEK_PT_INT32, ZEK_PF_DEC), Json::Value(-7));
	EXPECT_EQ(json(raw(int32_t(-1)), ZEK_PT_INT32, ZEK_PF_HEX), Json::Value("FFFFFFFF"));
	EXPECT_TRUE(json(raw(int32_t(1)), ZEK_PT_INT32, ZEK_PF_NA).isNull());
	EXPECT_EQ(json(raw(uint16_t(443)), ZEK_PT_PORT, ZEK_PF_DEC), Json::Value(443));
	// 2 to the power of 40 does not fit in 32 bits, so a result cut short would show.
	EXPECT_EQ(json(raw(uint64_t(1) << 40), ZEK_PT_UINT64, ZEK_PF_DEC),
	          Json::Value(Json::UInt64(1) << 40));
	EXPECT_TRUE(json(raw(uint64_t(1)), ZEK_PT_UINT64, ZEK_PF_NA).isNull());
	// With no format a signed 64-bit value becomes its decimal text, a JSON string, where the
	// other integer rows without a format give null.
	EXPECT_EQ(json(raw(int64_t(-5)), ZEK_PT_INT64, ZEK_PF_NA), Json::Value("-5"));
	EXPECT_EQ(json(toy_values::text_bytes("bash"), ZEK_PT_CHARBUF, ZEK_PF_NA),
	          Json::Value("bash"));
	// Floating-point and error values are numbers, not errors.
	EXPECT_EQ(json(raw(2.5), ZEK_PT_DOUBLE, ZEK_PF_NA), Json::Value(2.5));
	EXPECT_EQ(json(raw(int64_t(-2)), ZEK_PT_ERRNO, ZEK_PF_DEC), Json::Value(Json::Int64(-2)));
	EXPECT_EQ(error_of([&] { json(raw(uint32_t(0)), ZEK_PT_SIGSET, ZEK_PF_NA); }),
	          "wrong param type 34");
}

TEST_F(filter_check, single_value_fields_refuse_several_values)
{
	auto check = make("proc.name", CO_EQ, {"a"});
	// The first value matches the filter, yet the comparison throws: the number of values is
	// checked instead of quietly using the first.
	m_values.set(7, "proc.name",
	             {toy_values::text_bytes("a"), toy_values::text_bytes("b"),
	              toy_values::text_bytes("c")});
	numbered_event evt(7);
	EXPECT_EQ(
	    error_of([&] { check->compare(static_cast<gen_event *>(evt.get())); }),
	    "non-list filter 'proc.name' expected to extract a single value, but 3 were found");
}

TEST_F(filter_check, list_fields_take_in_and_intersects_only)
{
	auto in = make("proc.args", CO_IN, {"-a", "-b"});
	auto intersects = make("proc.args", CO_INTERSECTS, {"-a", "-b"});
	auto exists = make("proc.args", CO_EXISTS);
	struct row
	{
		std::vector<std::string> args;
		bool in;
		bool intersects;
	};
	// In needs every argument to be among the filter values, intersects needs at least one. An
	// empty list therefore passes in, having nothing that fails, and fails intersects. With "-a"
	// and "-c" the first is false and the second true.
	const row rows[] = {{{}, true, false},
	                    {{"-a"}, true, true},
	                    {{"-a", "-b"}, true, true},
	                    {{"-a", "-c"}, false, true},
	                    {{"-c"}, false, false}};
	for(const row &r : rows)
	{
		std::vector<toy_values::bytes> values;
		for(const std::string &a : r.args)
		{
			values.push_back(toy_values::text_bytes(a));
		}
		m_values.set(++m_next_event, "proc.args", values);
		numbered_event evt(m_next_event);
		auto *e = static_cast<gen_event *>(evt.get());
		EXPECT_EQ(in->compare(e), r.in) << r.args.size();
		EXPECT_EQ(intersects->compare(e), r.intersects) << r.args.size();
		// The operator is refused for the empty list too, so the error does not depend on the
		// values found.
		EXPECT_EQ(error_of([&] { exists->compare(e); }),
		          "list filter 'proc.args' only supports operators 'in' and 'intersects'");
	}
}

TEST_F(filter_check, exists_follows_whether_the_field_has_a_value)
{
	auto check = make("fd.port", CO_EXISTS);
	EXPECT_TRUE(passes(*check, "fd.port", raw(uint16_t(1))));
	// Nothing was stored under number 3, so the field has no value, and exists gives false without
	// an error.
	numbered_event without(3);
	EXPECT_FALSE(check->compare(static_cast<gen_event *>(without.get())));
}

TEST_F(filter_check, at_most_65536_values)
{
	auto check = make("evt.num", CO_IN);
	// The limit is judged by the position passed in, not by how many values are held: positions
	// run from 0 to 65535, and 65536 is refused although the check has a single value.
	EXPECT_NO_THROW(check->add_filter_value("1", 1, 65535));
	EXPECT_EQ(error_of([&] { check->add_filter_value("2", 1, 65536); }),
	          "filter check holds at most 65536 values");
}

TEST_F(filter_check, text_and_json_of_fields)
{
	auto args = make("proc.args", CO_IN);
	m_values.set(5, "proc.args", {toy_values::text_bytes("ls"), toy_values::text_bytes("-l")});
	auto hex = make("evt.hex32", CO_EQ);
	m_values.set_scalar<int32_t>(5, "evt.hex32", -1);
	numbered_event evt(5);
	// A list is rendered in parentheses with commas as text, and as an array in JSON, even though
	// the check is made for filtering.
	EXPECT_STREQ(args->tostring(evt.get()), "(ls,-l)");
	Json::Value list(Json::arrayValue);
	list.append("ls");
	list.append("-l");
	EXPECT_EQ(args->tojson(evt.get()), list);
	EXPECT_STREQ(hex->tostring(evt.get()), "FFFFFFFF");
	numbered_event none(6);
	// A missing value gives a null pointer as text and a null value as JSON, so callers must test
	// the pointer before using it.
	EXPECT_EQ(hex->tostring(none.get()), nullptr);
	EXPECT_TRUE(hex->tojson(none.get()).isNull());
}

TEST_F(filter_check, caches_spare_repeated_work_for_one_event)
{
	auto check = make("evt.num", CO_EQ, {"9"});
	// The caches and counters belong to the test and are lent to the check by pointer, so the
	// counts can be read after each step.
	trovi_filter_check::eval_cache eval;
	trovi_filter_check::extract_cache extracted;
	trovi_filter_check::cache_metrics metrics;
	check->m_eval_cache = &eval;
	check->m_extract_cache = &extracted;
	check->m_cache_metrics = &metrics;
	m_values.set_scalar<uint64_t>(1, "evt.num", 9);
	m_values.set_scalar<uint64_t>(2, "evt.num", 8);
	numbered_event first(1);
	numbered_event second(2);
	auto *e1 = static_cast<gen_event *>(first.get());
	auto *e2 = static_cast<gen_event *>(second.get());
	EXPECT_TRUE(check->compare(e1));
	// Answered from the result kept for event 1, so the value is not extracted again. All three
	// comparisons are counted, one of them as a cache hit, and two extractions remain.
	EXPECT_TRUE(check->compare(e1));
	EXPECT_FALSE(check->compare(e2));
	EXPECT_EQ(metrics.m_num_eval, 3u);
	EXPECT_EQ(metrics.m_num_eval_cache, 1u);
	EXPECT_EQ(m_values.m_extractions, 2);
	// Rendering uses the value that the comparison of event 2 has already extracted: the
	// extraction cache counts a hit and the number of extractions stays at 2.
	EXPECT_STREQ(check->tostring(second.get()), "8");
	EXPECT_EQ(metrics.m_num_extract_cache, 1u);
	EXPECT_EQ(m_values.m_extractions, 2);
}

TEST(flt_compare, operator_errors_by_type)
{
	const uint64_t number = 1;
	// An address and its mask, both in network byte order as inet_addr gives them.
	const ipv4net net{inet_addr("10.0.0.0"), inet_addr("255.0.0.0")};
	const uint32_t addr = inet_addr("10.1.2.3");
	const ipv6addr v6("::1");
	const ipv6net v6net("2001:db8::/32");
	struct row
	{
		cmpop op;
		zek_param_type type;
		const void *a;
		const void *b;
		const char *message;
	};
	// For the network types the first operand is an address and the second a network. The set
	// operators have no name of their own here and appear as 'unknown', while the text type
	// reports the operator's number. An IPv4 network shares the numeric message for the text
	// operators but has its own for ordering.
	const row rows[] = {
	    {CO_GLOB, ZEK_PT_UINT64, &number, &number, "'glob' not supported for numeric filters"},
	    {CO_IN, ZEK_PT_UINT64, &number, &number, "'unknown' not supported for numeric filters"},
	    {CO_PMATCH, ZEK_PT_DOUBLE, &number, &number,
	     "'unknown' not supported for numeric filters"},
	    {CO_IN, ZEK_PT_CHARBUF, "a", "a", "invalid filter operator 8"},
	    {CO_LT, ZEK_PT_IPV4NET, &addr, &net,
	     "comparison operator not supported for ipv4 networks"},
	    {CO_CONTAINS, ZEK_PT_IPV4NET, &addr, &net,
	     "'contains' not supported for numeric filters"},
	    {CO_STARTSWITH, ZEK_PT_IPV6ADDR, &v6, &v6,
	     "'startswith' not supported for ipv6 addresses"},
	    {CO_ENDSWITH, ZEK_PT_IPV6ADDR, &v6, &v6,
	     "comparison operator not supported for ipv6 addresses"},
	    {CO_GLOB, ZEK_PT_IPV6NET, &v6, &v6net, "'glob' not supported for ipv6 networks"},
	    {CO_GT, ZEK_PT_IPV6NET, &v6, &v6net,
	     "comparison operator not supported for ipv6 networks"},
	};
	for(const row &r : rows)
	{
		try
		{
			::flt_compare(r.op, r.type, r.a, r.b);
			ADD_FAILURE() << r.message;
		}
		catch(const trovi_exception &e)
		{
			EXPECT_STREQ(e.what(), r.message);
		}
	}
	EXPECT_TRUE(::flt_compare(CO_EQ, ZEK_PT_IPV4NET, &addr, &net));
	EXPECT_FALSE(::flt_compare(CO_NE, ZEK_PT_IPV4NET, &addr, &net));
	EXPECT_TRUE(::flt_compare(CO_NE, ZEK_PT_IPV6NET, &v6, &v6net));
	// For the general network type the address length picks the family: 4 bytes is IPv4. A length
	// of 5 belongs to neither family and throws.
	EXPECT_TRUE(::flt_compare(CO_EQ, ZEK_PT_IPNET, &addr, &net, 4, 8));
	EXPECT_THROW(::flt_compare(CO_EQ, ZEK_PT_IPNET, &addr, &net, 5, 8), trovi_exception);
}
