/*
 * Converts value texts into the raw bytes a filter compares with, and checks length, content and
 * error message for each parameter type. Results land in a buffer filled with a marker byte, so a
 * test can see how far the parser wrote. Numbers, ports, booleans, texts and addresses each have
 * tests, with emphasis on values just inside and just outside their range.
 */
#include "filter/trovi_filter_check_types.h"
#include "filter/trovi_filter_value_parser.h"
#include "net/ipv6addr.h"
#include "trovi_exception.h"
#include "trovi_platform_scope.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Keeps the whole buffer beside the reported length, so that the bytes behind the value can be
// examined too.
struct parsed
{
	std::vector<uint8_t> bytes;
	uint32_t len;
};

// The 0xAA filling makes untouched bytes recognizable. The length passed is that of the text
// without its NUL, and size is the room the parser may use.
parsed parse(const std::string &text, zek_param_type type, size_t size = 256)
{
	parsed out{std::vector<uint8_t>(size, 0xAA), 0};
	out.len = trovi_filter_value_parser::string_to_rawval(
	    text.c_str(), static_cast<uint32_t>(text.size()), out.bytes.data(), size, type);
	return out;
}

// Copies the bytes out because the buffer has no object of type T to refer to. The buffer must
// hold at least sizeof(T) bytes.
template <typename T> T value_of(const parsed &p)
{
	T v;
	memcpy(&v, p.bytes.data(), sizeof(T));
	return v;
}

std::string error_of(const std::string &text, zek_param_type type, size_t size = 256)
{
	try
	{
		parse(text, type, size);
	}
	catch(const std::exception &e)
	{
		return e.what();
	}
	return "";
}
} // namespace

TEST(filter_value_parser, integers_take_the_width_of_their_type)
{
	struct row
	{
		zek_param_type type;
		const char *text;
		uint32_t len;
		int64_t value;
	};
	// The type fixes the width, not the number: 7 as a file descriptor takes eight bytes while 200
	// as a UINT8 takes one.
	const row rows[] = {
	    {ZEK_PT_INT8, "-5", 1, -5},
	    {ZEK_PT_INT16, "-300", 2, -300},
	    {ZEK_PT_INT32, "-70000", 4, -70000},
	    {ZEK_PT_INT64, "-5000000000", 8, -5000000000},
	    {ZEK_PT_ERRNO, "-2", 8, -2},
	    {ZEK_PT_FD, "7", 8, 7},
	    {ZEK_PT_UINT8, "200", 1, 200},
	    {ZEK_PT_L4PROTO, "2", 1, 2},
	    {ZEK_PT_UINT16, "65535", 2, 65535},
	    {ZEK_PT_FLAGS16, "3", 2, 3},
	    {ZEK_PT_UINT32, "4000000000", 4, 4000000000},
	    {ZEK_PT_MODE, "420", 4, 420},
	    {ZEK_PT_UINT64, "9000000000", 8, 9000000000},
	    {ZEK_PT_ABSTIME, "1", 8, 1},
	};
	for(const row &r : rows)
	{
		SCOPED_TRACE(r.text);
		const parsed p = parse(r.text, r.type);
		ASSERT_EQ(p.len, r.len);
		int64_t got = 0;
		// Negative expectations are read back signed and the others unsigned; the byte for 200
		// would come out as -56 if read as signed.
		switch(r.len)
		{
		case 1:
			got = r.value < 0 ? value_of<int8_t>(p) : value_of<uint8_t>(p);
			break;
		case 2:
			got = r.value < 0 ? value_of<int16_t>(p) : value_of<uint16_t>(p);
			break;
		case 4:
			// The cast keeps the two branches from meeting as an unsigned 32-bit value, which
			// would turn -70000 into 4294897296.
			got = r.value < 0 ? value_of<int32_t>(p) : int64_t(value_of<uint32_t>(p));
			break;
		default:
			got = value_of<int64_t>(p);
		}
		EXPECT_EQ(got, r.value);
		// Nothing past the value is written.
		EXPECT_EQ(p.bytes[r.len], 0xAA);
	}
}

TEST(filter_value_parser, out_of_range_and_trailing_text_are_refused_not_cut)
{
	// Cutting would give plausible wrong values: 256 would become 0 in a byte and 128 would become
	// -128. Empty text is no number either.
	const std::pair<zek_param_type, const char *> rows[] = {
	    {ZEK_PT_UINT8, "256"}, {ZEK_PT_INT8, "128"},   {ZEK_PT_UINT16, "65536"},
	    {ZEK_PT_INT32, "12x"}, {ZEK_PT_UINT64, "abc"}, {ZEK_PT_INT16, ""},
	};
	for(const auto &r : rows)
	{
		EXPECT_EQ(error_of(r.second, r.first),
		          std::string(r.second) + " is not a valid number");
	}
}

TEST(filter_value_parser, ports_by_number_by_service_name_and_empty)
{
	EXPECT_EQ(value_of<uint16_t>(parse("8080", ZEK_PT_PORT)), 8080);
	EXPECT_EQ(parse("8080", ZEK_PT_PORT).len, 2u);
	// An empty port is accepted and means 0, unlike empty text for the integer types.
	EXPECT_EQ(value_of<uint16_t>(parse("", ZEK_PT_PORT)), 0);
	EXPECT_EQ(error_of("no-such-service-here", ZEK_PT_PORT),
	          "unrecognized protocol no-such-service-here");
	// The expected port comes from the same database the system offers, so the test doesn't depend
	// on its contents and is skipped when the name is missing. s_port is in network byte order and
	// has to be swapped before comparing.
	const servent *ssh = getservbyname("ssh", nullptr);
	if(ssh == nullptr)
	{
		GTEST_SKIP() << "the service database has no entry for ssh here";
	}
	EXPECT_EQ(value_of<uint16_t>(parse("ssh", ZEK_PT_PORT)), ntohs(ssh->s_port));
}

TEST(filter_value_parser, service_names_go_through_the_platform_table)
{
	// Static so that the lambda can reach it without a capture and the returned pointer stays
	// valid after the call.
	static servent s_entry;
	trovi_platform_scope scope;
	scope.change(
	    [](libtrovi::trovi_platform &p)
	    {
		    p.getservbyname = [](const char *name, const char *) -> servent *
		    {
			    if(strcmp(name, "toyproto") != 0)
			    {
				    return nullptr;
			    }
			    s_entry.s_port = htons(4242);
			    return &s_entry;
		    };
	    });
	EXPECT_EQ(value_of<uint16_t>(parse("toyproto", ZEK_PT_PORT)), 4242);
	// The replacement table knows just one name, so "ssh" fails here even on a machine whose own
	// database lists it.
	EXPECT_EQ(error_of("ssh", ZEK_PT_PORT), "unrecognized protocol ssh");
}

TEST(filter_value_parser, port_numbers_past_16_bits_are_refused)
{
	// The last text does not even fit 64 bits. The message is the one for numbers, so an oversized
	// number is not mistaken for an unknown service name.
	for(const char *text : {"65536", "70000", "99999999999999999999"})
	{
		EXPECT_EQ(error_of(text, ZEK_PT_PORT),
		          std::string(text) + " is not a valid number");
	}
	EXPECT_EQ(value_of<uint16_t>(parse("65535", ZEK_PT_PORT)), 65535);
}

TEST(filter_value_parser, booleans_are_exact)
{
	// A boolean takes four bytes. Only the two lower-case words count: other case, digits, empty
	// text and trailing characters are refused.
	EXPECT_EQ(value_of<uint32_t>(parse("true", ZEK_PT_BOOL)), 1u);
	EXPECT_EQ(value_of<uint32_t>(parse("false", ZEK_PT_BOOL)), 0u);
	EXPECT_EQ(parse("false", ZEK_PT_BOOL).len, 4u);
	for(const char *text : {"True", "1", "", "truex"})
	{
		EXPECT_EQ(error_of(text, ZEK_PT_BOOL),
		          std::string("filter error: unrecognized boolean value ") + text);
	}
}

TEST(filter_value_parser, texts_must_leave_room_for_their_nul)
{
	// The reported length leaves the NUL out, yet the NUL is written, as the string comparison
	// needs it.
	const parsed p = parse("/tmp/x", ZEK_PT_FSPATH);
	EXPECT_EQ(p.len, 6u);
	EXPECT_STREQ(reinterpret_cast<const char *>(p.bytes.data()), "/tmp/x");
	// Fifteen characters and the NUL exactly fill 16 bytes; the sixteenth character below would
	// leave no room for it.
	EXPECT_EQ(parse(std::string(15, 'a'), ZEK_PT_CHARBUF, 16).len, 15u);
	const std::string full(16, 'a');
	EXPECT_EQ(error_of(full, ZEK_PT_CHARBUF, 16), "filter parameter too long:" + full);
}

TEST(filter_value_parser, ipv4_addresses_and_networks)
{
	const parsed addr = parse("10.1.2.3", ZEK_PT_IPV4ADDR);
	EXPECT_EQ(addr.len, 4u);
	// The address is stored in network byte order, the form inet_addr() returns.
	EXPECT_EQ(value_of<uint32_t>(addr), inet_addr("10.1.2.3"));
	EXPECT_EQ(error_of("10.1.2", ZEK_PT_IPV4ADDR), "unrecognized IPv4 address 10.1.2");

	struct row
	{
		const char *text;
		const char *address;
		const char *mask;
	};
	const row nets[] = {
	    {"10.1.2.3/8", "10.1.2.3", "255.0.0.0"},
	    {"192.168.0.0/16", "192.168.0.0", "255.255.0.0"},
	    {"1.2.3.4/32", "1.2.3.4", "255.255.255.255"},
	    {"1.2.3.4/0", "1.2.3.4", "0.0.0.0"},
	    {"1.2.3.4/24\nignored", "1.2.3.4", "255.255.255.0"},
	};
	for(const row &r : nets)
	{
		SCOPED_TRACE(r.text);
		const parsed p = parse(r.text, ZEK_PT_IPV4NET);
		ASSERT_EQ(p.len, 8u);
		const ipv4net net = value_of<ipv4net>(p);
		EXPECT_EQ(net.m_ip, inet_addr(r.address));
		EXPECT_EQ(net.m_netmask, inet_addr(r.mask));
	}
	// 33 is a readable number but too long a prefix. 264 fails earlier, as it doesn't fit eight
	// bits; cut to a byte it would have passed as /8.
	EXPECT_EQ(error_of("10.0.0.0/33", ZEK_PT_IPV4NET), "invalid netmask 33");
	EXPECT_EQ(error_of("10.0.0.0/264", ZEK_PT_IPV4NET), "264 is not a valid number");
	EXPECT_EQ(error_of("10.0.0.0", ZEK_PT_IPV4NET), "unrecognized IP network 10.0.0.0");
	EXPECT_EQ(error_of("10.0.0/8", ZEK_PT_IPV4NET), "unrecognized IP address 10.0.0/8");
}

TEST(filter_value_parser, ip_types_choose_the_family_by_a_dot)
{
	// Text with a dot is read as IPv4 and gives 4 bytes, text without one as IPv6 and gives 16.
	// For networks the lengths are 8 and 24, so the length alone tells which family was chosen.
	const parsed v6 = parse("::1", ZEK_PT_IPADDR);
	EXPECT_EQ(v6.len, 16u);
	EXPECT_TRUE(value_of<ipv6addr>(v6) == ipv6addr("::1"));
	EXPECT_EQ(parse("127.0.0.1", ZEK_PT_IPADDR).len, 4u);
	EXPECT_EQ(parse("10.0.0.0/8", ZEK_PT_IPNET).len, 8u);
	EXPECT_EQ(parse("2001:db8::/32", ZEK_PT_IPNET).len, 24u);
	EXPECT_EQ(parse("2001:db8::1", ZEK_PT_IPV6ADDR).len, 16u);
	EXPECT_EQ(error_of("zz::1", ZEK_PT_IPV6ADDR), "unrecognized IPv6 address zz::1");
}

TEST(filter_value_parser, types_without_filter_values_are_refused)
{
	// The text "1" is a readable number throughout, so the refusal is due to the type alone. The
	// message carries the type's number.
	for(zek_param_type type :
	    {ZEK_PT_NONE, ZEK_PT_BYTEBUF, ZEK_PT_SOCKTUPLE, ZEK_PT_PID, ZEK_PT_UID, ZEK_PT_GID,
	     ZEK_PT_DOUBLE, ZEK_PT_SIGSET, static_cast<zek_param_type>(47)})
	{
		EXPECT_EQ(error_of("1", type), "wrong parameter type " + std::to_string(type));
	}
}

TEST(filter_value_parser, a_small_destination_is_never_overrun)
{
	// Both values need eight bytes and get four. Only the presence of an error is required, not
	// its wording.
	EXPECT_NE(error_of("5", ZEK_PT_UINT64, 4), "");
	EXPECT_NE(error_of("10.0.0.0/8", ZEK_PT_IPV4NET, 4), "");
}
