/*
 * Checks IPv6 addresses and networks through tables of text: which addresses a prefix holds, which
 * texts are refused and with what message, and how addresses compare. Failures are compared as
 * exception text, with a marker for input that was accepted. Membership is tested at and beside
 * prefix edges, ordering over every pair and triple of a small list.
 */
#include "net/ipv6addr.h"
#include "net/ipv6net.h"
#include "trovi_exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace
{
// Turns the outcome into text, so one comparison covers both refusal and message. Other exception
// types pass through and fail the test.
std::string failure_of(const std::function<void()> &fn)
{
	try
	{
		fn();
	}
	catch(const trovi_exception &e)
	{
		return e.what();
	}
	return "(accepted)";
}

struct membership_case
{
	const char *network;
	const char *address;
	bool inside;
};

TEST(ipv6net, prefix_membership)
{
	// Prefixes that end inside a byte are the delicate rows. For /10, febf shares its first ten
	// bits with fe80 and is inside, while fec0 differs in the tenth. Bits of the network text past
	// the prefix, as in fe80::1/64, are ignored.
	const membership_case cases[] = {
	    {"fe80::1/64", "fe80::1:2:3:4", true},
	    {"fe80::1/64", "fe80:0:0:1::1", false},
	    {"fe80::/10", "febf::1", true},
	    {"fe80::/10", "fec0::1", false},
	    {"fe80::/10", "fe80::", true},
	    {"::1/128", "::1", true},
	    {"::1/128", "::2", false},
	    {"::1/128", "::", false},
	    {"::1/128", "1::1", false},
	    {"8000::/1", "ffff::", true},
	    {"8000::/1", "7fff::", false},
	    {"2001:db8::/32", "2001:db8:ffff::1", true},
	    {"2001:db8::/32", "2001:db9::1", false},
	    {"2001:db8::/33", "2001:db8:7fff::", true},
	    {"2001:db8::/33", "2001:db8:8000::", false},
	    {"2001:db8::ff/127", "2001:db8::fe", true},
	    {"2001:db8::ff/127", "2001:db8::fd", false},
	};
	for(const membership_case &c : cases)
	{
		SCOPED_TRACE(std::string(c.network) + " " + c.address);
		EXPECT_EQ(ipv6net(c.network).in_cidr(ipv6addr(c.address)), c.inside);
	}
}

TEST(ipv6net, malformed_networks)
{
	// A prefix must lie between 1 and 128 and have nothing after its digits, not even a space.
	const struct
	{
		std::string text;
		std::string error;
	} cases[] = {
	    {"fe80::1", "invalid v6 netmask: fe80::1"},
	    {"fe80::/0", "invalid v6 netmask 0"},
	    {"fe80::/129", "invalid v6 netmask 129"},
	    {"zz::/64", "unrecognized IPv6 address zz::/64"},
	    {"1.2.3.4/8", "unrecognized IPv6 address 1.2.3.4/8"},
	    {"fe80::/x", "x is not a valid number"},
	    {"fe80::/64 ", "64  is not a valid number"},
	    // Past 8 bits the prefix is refused, not wrapped to /44.
	    {"fe80::/300", "300 is not a valid number"},
	    {"fe80::/", " is not a valid number"},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.text);
		EXPECT_EQ(failure_of([&] { ipv6net net(c.text); }), c.error);
	}
}

TEST(ipv6addr, parsing_and_equality)
{
	EXPECT_EQ(failure_of([] { ipv6addr a("1.2.3.4"); }), "unrecognized IPv6 address 1.2.3.4");
	EXPECT_EQ(failure_of([] { ipv6addr a(""); }), "unrecognized IPv6 address ");
	// An IPv4 address is accepted only in its mapped IPv6 form.
	EXPECT_EQ(failure_of([] { ipv6addr a("::ffff:1.2.3.4"); }), "(accepted)");
	EXPECT_EQ(ipv6addr::empty_address, ipv6addr("::"));
	EXPECT_EQ(ipv6addr::empty_address, ipv6addr());
	EXPECT_EQ(ipv6addr("2001:DB8::1"), ipv6addr("2001:db8:0::1"));
	EXPECT_NE(ipv6addr("2001:db8::1"), ipv6addr("2001:db8::2"));
	EXPECT_FALSE(ipv6addr("2001:db8::1") != ipv6addr("2001:db8::1"));
}

TEST(ipv6addr, same_64_prefix)
{
	const ipv6addr a("2001:db8::1");
	EXPECT_TRUE(a.in_subnet(ipv6addr("2001:db8::ffff:1")));
	EXPECT_TRUE(a.in_subnet(ipv6addr("2001:db8::")));
	// The fourth group is the last inside the first 64 bits, so a difference there separates the
	// subnets.
	EXPECT_FALSE(a.in_subnet(ipv6addr("2001:db8:0:1::1")));
	EXPECT_FALSE(a.in_subnet(ipv6addr("2001:db9::1")));
}

TEST(ipv6addr, ordering_is_strict_and_weak)
{
	std::vector<ipv6addr> addresses;
	for(const char *text : {"::", "::1", "::2", "1::", "ff00::", "2001:db8::1",
	                        "2001:db8::", "fe80::1", "::ffff:10.0.0.1", "::1"})
	{
		addresses.emplace_back(text);
	}
	for(const ipv6addr &a : addresses)
	{
		EXPECT_FALSE(a < a);
		for(const ipv6addr &b : addresses)
		{
			EXPECT_FALSE(a < b && b < a);
			// Two addresses that neither precede the other must be equal, or a set would merge
			// different addresses.
			EXPECT_EQ(!(a < b) && !(b < a), a == b);
			for(const ipv6addr &c : addresses)
			{
				if(a < b && b < c)
				{
					EXPECT_TRUE(a < c);
				}
			}
		}
	}
	const std::set<ipv6addr> unique(addresses.begin(), addresses.end());
	// "::1" is listed twice, so ten entries give nine distinct addresses.
	EXPECT_EQ(unique.size(), addresses.size() - 1);
}
} // namespace
