/*
 * Checks how socket addresses, ports and tuples are turned into text, plus two small helpers: the
 * test for IPv4-mapped addresses and the switch for blocking mode. Addresses are parsed with
 * inet_pton and so stay in network byte order, while ports in the tuples are plain host numbers.
 * Most tests leave name resolution off to get the same text on any machine. Where it is on, the
 * expected name comes from the system's service database or from a replaced lookup that records
 * what it was asked.
 */
#include "fd/trovi_fdinfo.h"
#include "fd/trovi_socket_text.h"
#include "trovi_platform_scope.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
constexpr uint8_t ICMP = 4;

// The result goes out through an array reference because ASSERT macros can only be used in a
// function that returns void. A failure leaves this helper but not its caller, which carries on
// with the test.
void v6(const char *text, uint32_t (&out)[4])
{
	ASSERT_EQ(inet_pton(AF_INET6, text, out), 1) << text;
}

uint32_t v4(const char *text)
{
	in_addr address;
	EXPECT_EQ(inet_pton(AF_INET, text, &address), 1) << text;
	return address.s_addr;
}

trovi_sockinfo ipv6_tuple(const char *source, uint16_t sport, const char *destination,
                          uint16_t dport, uint8_t proto)
{
	trovi_sockinfo info;
	// Clears all of the structure, so that bytes which the chosen address family does not fill
	// cannot vary between runs.
	memset(&info, 0, sizeof(info));
	v6(source, info.m_ipv6info.sip);
	v6(destination, info.m_ipv6info.dip);
	info.m_ipv6info.sport = sport;
	info.m_ipv6info.dport = dport;
	info.m_ipv6info.l4proto = proto;
	return info;
}

trovi_sockinfo ipv4_tuple(const char *source, uint16_t sport, const char *destination,
                          uint16_t dport, uint8_t proto)
{
	trovi_sockinfo info;
	memset(&info, 0, sizeof(info));
	info.m_ipv4info = {v4(source), v4(destination), sport, dport, proto};
	return info;
}

std::string render(const trovi_sockinfo &info, morv_fd_type type, uint32_t size = 256)
{
	// The initial text reveals the case in which nothing is written: for types other than plain
	// IPv4 or IPv6 sockets the call still reports success and leaves the buffer alone. A size
	// below 256 imitates a smaller buffer.
	char buf[256] = "untouched";
	EXPECT_TRUE(trovi_utils::sockinfo_to_str(&info, type, buf, size, false));
	return buf;
}

TEST(socket_text, socket_names_by_family_and_protocol)
{
	// An IPv6 tuple is shortened to IPv4 form only if both ends are mapped; with one mapped end
	// both are printed as IPv6. ICMP has no ports, so only addresses appear. The raw protocol is
	// "<unknown>" for IPv6 but prints bare addresses for IPv4, and protocol 0 is "<unknown>" for
	// IPv4.
	const struct
	{
		trovi_sockinfo info;
		morv_fd_type type;
		const char *text;
	} cases[] = {
	    {ipv6_tuple("::ffff:10.0.0.1", 5000, "::ffff:10.0.0.2", 80, MORV_L4_TCP), MORV_FD_IPV6,
	     "10.0.0.1:5000->10.0.0.2:80"},
	    {ipv6_tuple("::ffff:10.0.0.1", 53, "::ffff:10.0.0.2", 5353, MORV_L4_UDP), MORV_FD_IPV6,
	     "10.0.0.1:53->10.0.0.2:5353"},
	    {ipv6_tuple("2001:db8::1", 5000, "2001:db8::2", 80, MORV_L4_TCP), MORV_FD_IPV6,
	     "2001:db8::1:5000->2001:db8::2:80"},
	    {ipv6_tuple("::ffff:10.0.0.1", 5000, "2001:db8::2", 80, MORV_L4_TCP), MORV_FD_IPV6,
	     "::ffff:10.0.0.1:5000->2001:db8::2:80"},
	    {ipv6_tuple("::ffff:10.0.0.1", 0, "::ffff:10.0.0.2", 0, ICMP), MORV_FD_IPV6,
	     "10.0.0.1->10.0.0.2"},
	    {ipv6_tuple("2001:db8::1", 0, "2001:db8::2", 0, ICMP), MORV_FD_IPV6,
	     "2001:db8::1->2001:db8::2"},
	    {ipv6_tuple("2001:db8::1", 0, "2001:db8::2", 0, MORV_L4_RAW), MORV_FD_IPV6,
	     "<unknown>"},
	    {ipv4_tuple("10.0.0.1", 5000, "10.0.0.2", 80, MORV_L4_TCP), MORV_FD_IPV4,
	     "10.0.0.1:5000->10.0.0.2:80"},
	    {ipv4_tuple("192.168.1.10", 0, "8.8.8.8", 0, ICMP), MORV_FD_IPV4,
	     "192.168.1.10->8.8.8.8"},
	    {ipv4_tuple("192.168.1.10", 0, "8.8.8.8", 0, MORV_L4_RAW), MORV_FD_IPV4,
	     "192.168.1.10->8.8.8.8"},
	    {ipv4_tuple("10.0.0.1", 1, "10.0.0.2", 2, 0), MORV_FD_IPV4, "<unknown>"},
	    {ipv4_tuple("10.0.0.1", 1, "10.0.0.2", 2, MORV_L4_TCP), MORV_FD_FILE, "untouched"},
	    {ipv4_tuple("10.0.0.1", 1, "10.0.0.2", 2, MORV_L4_TCP), MORV_FD_IPV4_SERVER,
	     "untouched"},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.text);
		EXPECT_EQ(render(c.info, c.type), c.text);
	}
}

TEST(socket_text, names_are_cut_to_the_buffer)
{
	const trovi_sockinfo info = ipv4_tuple("10.0.0.1", 5000, "10.0.0.2", 80, MORV_L4_TCP);
	// A size of 8 leaves room for seven characters and the terminating zero, which is exactly
	// "10.0.0.". Cutting the text does not count as failure, since render expects success.
	EXPECT_EQ(render(info, MORV_FD_IPV4, 8), "10.0.0.");
}

TEST(socket_text, tuples_and_server_addresses)
{
	const trovi_sockinfo v6info = ipv6_tuple("::1", 1, "fe80::2", 2, MORV_L4_TCP);
	EXPECT_EQ(ipv6tuple_to_string(&v6info.m_ipv6info, false), "::1:1->fe80::2:2");
	morv_ipv4_server server4 = {v4("127.0.0.1"), 8080, MORV_L4_TCP};
	EXPECT_EQ(ipv4serveraddr_to_string(&server4, false), "127.0.0.1:8080");
	morv_ipv6_server server6 = {};
	v6("::1", server6.ip);
	server6.port = 443;
	server6.l4proto = MORV_L4_TCP;
	EXPECT_EQ(ipv6serveraddr_to_string(&server6, false), "::1:443");
}

// Unresolved IPv4 names are written digit by digit; they read as printf writes them.
TEST(socket_text, ipv4_names_read_as_printf_writes_them)
{
	// The values sit on both sides of each change in digit count, where writing digits by hand
	// most easily drops a zero or adds one.
	const uint8_t bytes[] = {0, 1, 9, 10, 99, 100, 127, 199, 200, 254, 255};
	const uint16_t ports[] = {0, 1, 9, 10, 99, 100, 999, 1000, 9999, 10000, 65535};
	for(size_t i = 0; i < sizeof(bytes); ++i)
	{
		for(size_t j = 0; j < sizeof(ports) / sizeof(ports[0]); ++j)
		{
			const uint8_t a = bytes[i];
			const uint8_t b = bytes[(i + 3) % sizeof(bytes)];
			const uint16_t sport = ports[j];
			const uint16_t dport = ports[(j + 5) % (sizeof(ports) / sizeof(ports[0]))];
			const uint8_t source[4] = {a, b, a, b};
			const uint8_t destination[4] = {b, a, 255, a};
			morv_ipv4_tuple tuple = {};
			// Copying the bytes keeps the first octet first in memory, which is network order
			// whatever the byte order of the host.
			memcpy(&tuple.sip, source, sizeof(source));
			memcpy(&tuple.dip, destination, sizeof(destination));
			tuple.sport = sport;
			tuple.dport = dport;
			tuple.l4proto = MORV_L4_TCP;
			char end[32];
			snprintf(end, sizeof(end), "%u.%u.%u.%u:%u", a, b, a, b, sport);
			char expected[64];
			snprintf(expected, sizeof(expected), "%s->%u.%u.255.%u:%u", end, b, a, a,
			         dport);
			EXPECT_EQ(ipv4tuple_to_string(&tuple, false), expected);
			// The server address reuses the source end of the tuple, so the first half of the
			// expected text serves for both checks.
			const morv_ipv4_server server = {tuple.sip, sport, MORV_L4_TCP};
			EXPECT_EQ(ipv4serveraddr_to_string(&server, false), end);
		}
	}
}

TEST(socket_text, resolved_ports_are_the_service_databases_answer)
{
	for(uint16_t port : {22, 53, 80, 443, 1, 65000})
	{
		for(uint8_t proto : {MORV_L4_TCP, MORV_L4_UDP})
		{
			SCOPED_TRACE(std::to_string(port) + "/" + std::to_string(proto));
			// The database differs between machines, so the expected name is looked up here and
			// not written down. It is copied into a string at once, because the entry lives in
			// static storage that the lookup under test may overwrite.
			const servent *entry =
			    getservbyport(htons(port), proto == MORV_L4_TCP ? "tcp" : "udp");
			const std::string expected =
			    entry != nullptr ? entry->s_name : std::to_string(port);
			EXPECT_EQ(port_to_string(port, proto, true), expected);
			EXPECT_EQ(port_to_string(port, proto, false), std::to_string(port));
		}
	}
}

struct service_query
{
	int port;
	std::string protocol;
};
// The replacement lookup below captures nothing, so it leaves its arguments here for the test to
// read after each call.
service_query s_last_query;

TEST(socket_text, lookups_ask_for_the_tuples_protocol_in_network_order)
{
	trovi_platform_scope scope;
	scope.change(
	    [](libtrovi::trovi_platform &p)
	    {
		    p.getservbyport = [](int port, const char *protocol) -> servent *
		    {
			    // A null protocol asks the service database for a match under any protocol. It is
			    // stored as "(any)" since a string cannot be built from null.
			    s_last_query = {port, protocol != nullptr ? protocol : "(any)"};
			    // Static, because the caller reads the entry and its name after the lookup has
			    // returned.
			    static char name[] = "svc";
			    static servent entry = {name, nullptr, 0, nullptr};
			    return &entry;
		    };
	    });
	// Only TCP and UDP are named in the question; for other protocols the lookup is made without
	// one.
	const struct
	{
		uint8_t proto;
		const char *asked;
	} cases[] = {{MORV_L4_TCP, "tcp"}, {MORV_L4_UDP, "udp"}, {ICMP, "(any)"}};
	for(const auto &c : cases)
	{
		EXPECT_EQ(port_to_string(8080, c.proto, true), "svc");
		EXPECT_EQ(s_last_query.port, htons(8080));
		EXPECT_EQ(s_last_query.protocol, c.asked);
	}
	const trovi_sockinfo info = ipv4_tuple("10.0.0.1", 5000, "10.0.0.2", 80, MORV_L4_TCP);
	char buf[64];
	// Resolution applies to the ports of both ends, while the addresses stay numeric.
	trovi_utils::sockinfo_to_str(&info, MORV_FD_IPV4, buf, sizeof(buf), true);
	EXPECT_STREQ(buf, "10.0.0.1:svc->10.0.0.2:svc");
}

TEST(socket_text, ipv4_mapped_addresses)
{
	const struct
	{
		const char *address;
		bool mapped;
	} cases[] = {{"::ffff:1.2.3.4", true},
	             {"::", true},
	             {"::1", false},
	             {"::fffe:1.2.3.4", false},
	             {"1::ffff:1.2.3.4", false},
	             {"fe80::1", false}};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.address);
		uint32_t address[4];
		v6(c.address, address);
		EXPECT_EQ(trovi_utils::is_ipv4_mapped_ipv6(reinterpret_cast<uint8_t *>(address)),
		          c.mapped);
	}
}

TEST(socket_text, blocking_mode_toggles_o_nonblock)
{
	int fds[2];
	// A local socket pair gives real descriptors without touching the network.
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
	EXPECT_TRUE(set_socket_blocking(fds[0], false));
	EXPECT_NE(fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0);
	EXPECT_TRUE(set_socket_blocking(fds[0], true));
	EXPECT_EQ(fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0);
	close(fds[0]);
	close(fds[1]);
	// The descriptor is closed by now, so its flags cannot be read and the call has to report
	// failure. Nothing may open a descriptor between the close and this line, or the number could
	// be in use again.
	EXPECT_FALSE(set_socket_blocking(fds[0], false));
}
} // namespace
