#include "event_types.h"
#include "parser_fixture.h"

#include "fd/trovi_fdtable.h"
#include "fd/trovi_partial_transaction.h"
#include "protodecoders/trovi_decoder_syslog.h"
#include "stub_protodecoder.h"
#include "trovi_exception.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{

constexpr int64_t PID = 40;

template <typename T> void put(std::vector<uint8_t> &out, T v)
{
	const uint8_t *p = reinterpret_cast<const uint8_t *>(&v);
	out.insert(out.end(), p, p + sizeof(v));
}

std::vector<uint8_t> ipv4_tuple(uint32_t sip, uint16_t sport, uint32_t dip, uint16_t dport)
{
	std::vector<uint8_t> t{2};
	put(t, sip);
	put(t, sport);
	put(t, dip);
	put(t, dport);
	return t;
}

std::vector<uint8_t> ipv4_address(uint32_t ip, uint16_t port)
{
	std::vector<uint8_t> t{2};
	put(t, ip);
	put(t, port);
	return t;
}

// 16 bytes: ::ffff:ip when mapped, else 2001:db8::ip.
std::vector<uint8_t> ipv6_bytes(uint32_t ip, bool mapped)
{
	std::vector<uint8_t> a(16, 0);
	if(mapped)
	{
		a[10] = a[11] = 0xff;
	}
	else
	{
		a[0] = 0x20;
		a[1] = 0x01;
		a[2] = 0x0d;
		a[3] = 0xb8;
	}
	memcpy(a.data() + 12, &ip, sizeof(ip));
	return a;
}

std::vector<uint8_t> ipv6_tuple(const std::vector<uint8_t> &sip, uint16_t sport,
                                const std::vector<uint8_t> &dip, uint16_t dport)
{
	std::vector<uint8_t> t{10};
	t.insert(t.end(), sip.begin(), sip.end());
	put(t, sport);
	t.insert(t.end(), dip.begin(), dip.end());
	put(t, dport);
	return t;
}

std::vector<uint8_t> unix_tuple(uint64_t source, uint64_t destination, const std::string &path)
{
	std::vector<uint8_t> t{1};
	put(t, source);
	put(t, destination);
	t.insert(t.end(), path.begin(), path.end());
	t.push_back(0);
	return t;
}

const uint32_t LOCAL = 0x0100000a, PEER = 0x0200000a, OTHER = 0x0300000a;

class net_test : public parser_fixture
{
protected:
	net_test() { add_process(PID); }

	// A socket made by socket(domain, type, protocol) under fd.
	trovi_fdinfo_t *make_socket(int64_t fd, uint32_t domain, uint32_t type, uint32_t protocol)
	{
		feed(build_event(SOCKET_E, next_ts(), PID, 0, domain, type, protocol));
		feed(build_event(SOCKET_X, next_ts(), PID, 0, fd));
		return fd_of(PID, fd);
	}

	// Socket 6 whose connect enter named PEER port 80.
	trovi_fdinfo_t *socket_connecting_to_peer()
	{
		trovi_fdinfo_t *rec = make_socket(6, 2, 1, 0);
		feed(build_event(CONNECT_E, next_ts(), PID, 0, int64_t(6),
		                 event_bytes(ipv4_address(PEER, 80))));
		return rec;
	}

	trovi_evt &sendto(int64_t fd, const std::vector<uint8_t> &tuple, const std::string &data)
	{
		feed(build_event(SENDTO_E, next_ts(), PID, 0, fd, uint32_t(data.size()),
		                 event_bytes(tuple)));
		return feed(build_event(SENDTO_X, next_ts(), PID, 0, int64_t(data.size()),
		                        event_bytes(data)));
	}

	trovi_evt &recvfrom(int64_t fd, const std::vector<uint8_t> &tuple, const std::string &data)
	{
		feed(build_event(RECVFROM_E, next_ts(), PID, 0, fd, uint32_t(100)));
		return feed(build_event(RECVFROM_X, next_ts(), PID, 0, int64_t(data.size()),
		                        event_bytes(data), event_bytes(tuple)));
	}

	trovi_evt &connect_exit(int64_t fd, int64_t res, const std::vector<uint8_t> &tuple)
	{
		feed(build_event(CONNECT_E, next_ts(), PID, 0, fd, event_bytes(std::string())));
		return feed(build_event(CONNECT_X, next_ts(), PID, 0, res, event_bytes(tuple), fd));
	}

	size_t count(const std::string &op) const
	{
		size_t n = 0;
		for(const fd_listener_call &call : m_listener.m_calls)
		{
			n += call.m_op == op ? 1 : 0;
		}
		return n;
	}
};

struct socket_case
{
	uint32_t domain, type, protocol;
	int32_t record_type;
	uint8_t l4proto;
};

TEST_F(net_test, socket_records_take_kind_and_protocol_from_the_call)
{
	const socket_case cases[] = {
	    {2, 1, 0, MORV_FD_IPV4, MORV_L4_TCP},
	    {2, 2, 0, MORV_FD_IPV4, MORV_L4_UDP},
	    {2, 3, 0, MORV_FD_IPV4, 0},
	    {2, 1, 6, MORV_FD_IPV4, MORV_L4_TCP},
	    {2, 3, 6, MORV_FD_IPV4, MORV_L4_RAW},
	    {10, 2, 17, MORV_FD_IPV6, MORV_L4_UDP},
	    {10, 3, 17, MORV_FD_IPV6, MORV_L4_RAW},
	    {2, 2, 1, MORV_FD_IPV4, 4},
	    {2, 3, 1, MORV_FD_IPV4, MORV_L4_RAW},
	    {2, 3, 255, MORV_FD_IPV4, MORV_L4_RAW},
	    {2, 1, 132, MORV_FD_IPV4, 0},
	    {1, 1, 0, MORV_FD_UNIX, 0},
	    {16, 3, 0, MORV_FD_NETLINK, 0},
	    {17, 3, 0, MORV_FD_UNKNOWN, 0},
	};
	int64_t fd = 3;
	for(const socket_case &c : cases)
	{
		trovi_fdinfo_t *rec = make_socket(fd, c.domain, c.type, c.protocol);
		ASSERT_NE(rec, nullptr) << c.domain << "/" << c.type << "/" << c.protocol;
		EXPECT_EQ(rec->m_type, c.record_type)
		    << c.domain << "/" << c.type << "/" << c.protocol;
		if(c.record_type == MORV_FD_IPV4)
		{
			EXPECT_EQ(rec->m_sockinfo.m_ipv4info.l4proto, c.l4proto)
			    << c.domain << "/" << c.type << "/" << c.protocol;
			EXPECT_EQ(rec->m_sockinfo.m_ipv4info.sip, 0u);
		}
		else if(c.record_type == MORV_FD_IPV6)
		{
			EXPECT_EQ(rec->m_sockinfo.m_ipv6info.l4proto, c.l4proto) << c.domain;
		}
		++fd;
	}
	// A failed socket call adds nothing.
	feed(build_event(SOCKET_E, next_ts(), PID, 0, 2u, 1u, 0u));
	feed(build_event(SOCKET_X, next_ts(), PID, 0, int64_t(-24)));
	EXPECT_EQ(fd_of(PID, -24), nullptr);
}

TEST_F(net_test, each_event_tells_whether_it_renamed_its_socket)
{
	ASSERT_NE(make_socket(7, 2, 1, 0), nullptr);
	EXPECT_FALSE(m_inspector->m_event.m_fd_name_changed) << "a new socket has no name yet";
	const struct
	{
		const char *what;
		std::function<trovi_evt &()> event;
		bool changed;
	} steps[] = {
	    {"connect",
	     [this]() -> trovi_evt &
	     { return connect_exit(7, 0, ipv4_tuple(LOCAL, 40000, PEER, 80)); },
	     true},
	    {"read",
	     [this]() -> trovi_evt &
	     { return recvfrom(7, ipv4_tuple(OTHER, 9, OTHER, 10), "data"); },
	     false},
	    {"same connect again",
	     [this]() -> trovi_evt &
	     { return connect_exit(7, 0, ipv4_tuple(LOCAL, 40000, PEER, 80)); },
	     false},
	    {"connect elsewhere",
	     [this]() -> trovi_evt &
	     { return connect_exit(7, 0, ipv4_tuple(LOCAL, 40001, OTHER, 443)); },
	     true},
	};
	for(const auto &step : steps)
	{
		trovi_evt &evt = step.event();
		ASSERT_NE(evt.m_fdinfo, nullptr) << step.what;
		EXPECT_EQ(evt.m_fd_name_changed, step.changed) << step.what;
	}
}

TEST_F(net_test, udp_peer_that_sends_then_receives_keeps_one_tuple)
{
	make_socket(5, 2, 2, 0);
	m_listener.m_calls.clear();
	sendto(5, ipv4_tuple(LOCAL, 4000, PEER, 53), "query");
	trovi_fdinfo_t *rec = fd_of(PID, 5);
	ASSERT_NE(rec, nullptr);
	const morv_ipv4_tuple before = rec->m_sockinfo.m_ipv4info;
	EXPECT_EQ(before.sip, LOCAL);
	EXPECT_EQ(before.dip, PEER);
	EXPECT_EQ(before.dport, 53);
	EXPECT_TRUE(rec->is_role_client());
	const std::string name = rec->tostring();
	EXPECT_FALSE(name.empty());

	// The answer comes with the tuple seen from the other side.
	recvfrom(5, ipv4_tuple(PEER, 53, LOCAL, 4000), "answer");
	const morv_ipv4_tuple after = rec->m_sockinfo.m_ipv4info;
	EXPECT_EQ(after.sip, before.sip);
	EXPECT_EQ(after.sport, before.sport);
	EXPECT_EQ(after.dip, before.dip);
	EXPECT_EQ(after.dport, before.dport);
	EXPECT_EQ(rec->tostring(), name);
	EXPECT_EQ(count("on_write"), 1u);
	EXPECT_EQ(count("on_read"), 1u);
	EXPECT_EQ(m_listener.m_calls.back().m_len, 6u);
	EXPECT_EQ(m_listener.m_calls.back().m_fd, 5);
}

TEST_F(net_test, sendto_on_an_unseen_descriptor_creates_a_udp_socket)
{
	trovi_evt &enter = feed(build_event(SENDTO_E, next_ts(), PID, 0, int64_t(9), uint32_t(4),
	                                    event_bytes(ipv4_tuple(LOCAL, 4000, PEER, 514))));
	trovi_fdinfo_t *rec = fd_of(PID, 9);
	ASSERT_NE(rec, nullptr);
	EXPECT_EQ(enter.m_fdinfo, rec);
	EXPECT_EQ(rec->m_type, MORV_FD_IPV4);
	EXPECT_EQ(rec->m_sockinfo.m_ipv4info.l4proto, MORV_L4_UDP);
	// The enter was saved after the record was made: the exit takes its tuple.
	feed(
	    build_event(SENDTO_X, next_ts(), PID, 0, int64_t(4), event_bytes(std::string("ping"))));
	EXPECT_EQ(rec->m_sockinfo.m_ipv4info.dip, PEER);
	EXPECT_EQ(rec->m_sockinfo.m_ipv4info.dport, 514);
	EXPECT_EQ(count("on_write"), 1u);

	// A unix destination does not make a socket.
	feed(build_event(SENDTO_E, next_ts(), PID, 0, int64_t(10), uint32_t(4),
	                 event_bytes(unix_tuple(1, 2, "/run/x"))));
	EXPECT_EQ(fd_of(PID, 10), nullptr);
}

TEST_F(net_test, sendto_exit_without_its_enter_passes_no_data)
{
	make_socket(5, 2, 2, 0);
	feed(build_event(WRITE_E, next_ts(), PID, 0, int64_t(5), uint32_t(4)));
	m_listener.m_calls.clear();
	// Exit of another call than the saved enter.
	feed(
	    build_event(SENDTO_X, next_ts(), PID, 0, int64_t(4), event_bytes(std::string("ping"))));
	EXPECT_EQ(count("on_write"), 0u);
}

TEST_F(net_test, connect_exit_with_a_known_destination_fills_only_the_source)
{
	trovi_fdinfo_t *rec = socket_connecting_to_peer();
	ASSERT_NE(rec, nullptr);
	EXPECT_EQ(rec->m_sockinfo.m_ipv4info.dip, PEER);
	m_listener.m_calls.clear();
	// The exit's tuple names another destination; the known one stays.
	feed(build_event(CONNECT_X, next_ts(), PID, 0, int64_t(0),
	                 event_bytes(ipv4_tuple(LOCAL, 40000, OTHER, 8080)), int64_t(6)));
	EXPECT_EQ(rec->m_sockinfo.m_ipv4info.sip, LOCAL);
	EXPECT_EQ(rec->m_sockinfo.m_ipv4info.sport, 40000);
	EXPECT_EQ(rec->m_sockinfo.m_ipv4info.dip, PEER);
	EXPECT_EQ(rec->m_sockinfo.m_ipv4info.dport, 80);
	EXPECT_TRUE(rec->is_role_client());
	EXPECT_NE(rec->m_flags & trovi_fdinfo_t::FLAGS_SOCKET_CONNECTED, 0u);
	EXPECT_EQ(count("on_connect"), 1u);
	EXPECT_NE(rec->tostring().find("40000"), std::string::npos) << rec->tostring();
}

TEST_F(net_test, a_connect_enter_without_an_address_forgets_the_destination)
{
	trovi_fdinfo_t *rec = socket_connecting_to_peer();
	ASSERT_NE(rec, nullptr);
	EXPECT_EQ(rec->m_sockinfo.m_ipv4info.dip, PEER);
	EXPECT_EQ(rec->m_sockinfo.m_ipv4info.dport, 80);
	// A record of an old capture carries the descriptor alone.
	feed(build_event(CONNECT_E, next_ts(), PID, 0, int64_t(6)));
	EXPECT_EQ(rec->m_sockinfo.m_ipv4info.dip, 0u);
	EXPECT_EQ(rec->m_sockinfo.m_ipv4info.dport, 0);
	EXPECT_EQ(rec->tostring().find("80"), std::string::npos) << rec->tostring();
}

struct connect_case
{
	bool tracking;
	int64_t res;
	uint32_t state; // 0: the handler ended before the state
};

TEST_F(net_test, connect_results_set_the_connection_state)
{
	const uint32_t pending = trovi_fdinfo_t::FLAGS_CONNECTION_PENDING;
	const uint32_t connected = trovi_fdinfo_t::FLAGS_SOCKET_CONNECTED;
	const uint32_t failed = trovi_fdinfo_t::FLAGS_CONNECTION_FAILED;
	const connect_case cases[] = {
	    {false, 0, connected}, {false, -115, connected}, {false, -111, 0},
	    {true, 0, connected},  {true, -115, pending},    {true, -111, failed},
	};
	int64_t fd = 3;
	for(const connect_case &c : cases)
	{
		m_inspector->m_parser->set_track_connection_status(c.tracking);
		trovi_fdinfo_t *rec = make_socket(fd, 2, 1, 0);
		ASSERT_NE(rec, nullptr);
		m_listener.m_calls.clear();
		connect_exit(fd, c.res, ipv4_tuple(LOCAL, 40000, PEER, 80));
		EXPECT_EQ(rec->m_flags & (pending | connected | failed), c.state)
		    << c.tracking << " " << c.res;
		EXPECT_EQ(count("on_connect"), c.state == 0 ? 0u : 1u)
		    << c.tracking << " " << c.res;
		EXPECT_EQ(rec->m_sockinfo.m_ipv4info.sip, c.state == 0 ? 0u : LOCAL);
		++fd;
	}
}

TEST_F(net_test, read_on_a_named_ipv4_tcp_socket_keeps_its_tuple)
{
	trovi_fdinfo_t *rec = make_socket(7, 2, 1, 0);
	ASSERT_NE(rec, nullptr);
	connect_exit(7, 0, ipv4_tuple(LOCAL, 40000, PEER, 80));
	const std::string name = rec->tostring();
	ASSERT_FALSE(name.empty());
	recvfrom(7, ipv4_tuple(OTHER, 9, OTHER, 10), "data");
	EXPECT_EQ(rec->m_sockinfo.m_ipv4info.sip, LOCAL);
	EXPECT_EQ(rec->m_sockinfo.m_ipv4info.dip, PEER);
	EXPECT_EQ(rec->tostring(), name);
}

TEST_F(net_test, ipv6_tuples_set_the_record_kind)
{
	struct
	{
		bool source_mapped, destination_mapped;
		int32_t type;
	} cases[] = {
	    {true, true, MORV_FD_IPV4}, {false, false, MORV_FD_IPV6}, {true, false, MORV_FD_IPV6}};
	int64_t fd = 3;
	for(const auto &c : cases)
	{
		trovi_fdinfo_t *rec = make_socket(fd, 10, 2, 0);
		ASSERT_NE(rec, nullptr);
		recvfrom(fd,
		         ipv6_tuple(ipv6_bytes(PEER, c.source_mapped), 53,
		                    ipv6_bytes(LOCAL, c.destination_mapped), 4000),
		         "x");
		EXPECT_EQ(rec->m_type, c.type) << c.source_mapped << c.destination_mapped;
		if(c.type == MORV_FD_IPV4)
		{
			const morv_ipv4_tuple &t = rec->m_sockinfo.m_ipv4info;
			EXPECT_TRUE((t.sip == PEER && t.dip == LOCAL) ||
			            (t.sip == LOCAL && t.dip == PEER));
		}
		++fd;
	}
}

TEST_F(net_test, address_parameters_shorter_than_their_layout_count_as_empty)
{
	const std::vector<uint8_t> v4 = ipv4_tuple(LOCAL, 4000, PEER, 53);
	const std::vector<uint8_t> v6 =
	    ipv6_tuple(ipv6_bytes(PEER, false), 53, ipv6_bytes(LOCAL, false), 4000);
	const std::vector<uint8_t> un = unix_tuple(1, 2, "");
	const std::vector<std::vector<uint8_t>> shorts = {
	    {v4.begin(), v4.end() - 1}, {v6.begin(), v6.end() - 1}, {un.begin(), un.begin() + 16}};
	int64_t fd = 3;
	for(const std::vector<uint8_t> &tuple : shorts)
	{
		trovi_fdinfo_t *rec = make_socket(fd, 2, 2, 0);
		ASSERT_NE(rec, nullptr);
		const trovi_sockinfo before = rec->m_sockinfo;
		m_listener.m_calls.clear();
		recvfrom(fd, tuple, "x");
		EXPECT_EQ(rec->m_type, MORV_FD_IPV4) << tuple.size();
		EXPECT_EQ(memcmp(&rec->m_sockinfo, &before, sizeof(before)), 0) << tuple.size();
		EXPECT_EQ(count("on_read"), 1u);
		// A connect with the short tuple fills nothing but still connects.
		connect_exit(fd, 0, tuple);
		EXPECT_EQ(memcmp(&rec->m_sockinfo, &before, sizeof(before)), 0) << tuple.size();
		EXPECT_EQ(count("on_connect"), 0u);
		++fd;
	}
	// A bind address needs seven bytes for IPv4.
	trovi_fdinfo_t *rec = make_socket(20, 2, 1, 0);
	feed(build_event(BIND_E, next_ts(), PID, 0, int64_t(20)));
	const std::vector<uint8_t> addr = ipv4_address(LOCAL, 80);
	feed(build_event(BIND_X, next_ts(), PID, 0, int64_t(0),
	                 event_bytes(addr.data(), addr.size() - 1)));
	EXPECT_EQ(rec->m_type, MORV_FD_IPV4);
	EXPECT_FALSE(rec->is_role_server());
}

TEST_F(net_test, unix_tuple_path_ends_inside_the_parameter)
{
	trovi_fdinfo_t *rec = make_socket(8, 1, 2, 0);
	ASSERT_NE(rec, nullptr);
	std::vector<uint8_t> tuple = unix_tuple(0x11, 0x22, "/run/sock");
	tuple.pop_back(); // no NUL
	recvfrom(8, tuple, "x");
	EXPECT_EQ(rec->m_type, MORV_FD_UNIX);
	EXPECT_EQ(rec->m_sockinfo.m_unixinfo.source, 0x11u);
	EXPECT_EQ(rec->m_sockinfo.m_unixinfo.destination, 0x22u);
	EXPECT_NE(rec->tostring().find("/run/sock"), std::string::npos) << rec->tostring();
}

TEST_F(net_test, bind_makes_a_server_socket)
{
	trovi_fdinfo_t *rec = make_socket(4, 2, 1, 0);
	feed(build_event(BIND_E, next_ts(), PID, 0, int64_t(4)));
	m_listener.m_calls.clear();
	feed(build_event(BIND_X, next_ts(), PID, 0, int64_t(0),
	                 event_bytes(ipv4_address(LOCAL, 80))));
	EXPECT_EQ(rec->m_type, MORV_FD_IPV4_SERVER);
	EXPECT_EQ(rec->m_sockinfo.m_ipv4serverinfo.ip, LOCAL);
	EXPECT_EQ(rec->m_sockinfo.m_ipv4serverinfo.port, 80);
	EXPECT_EQ(rec->m_sockinfo.m_ipv4serverinfo.l4proto, MORV_L4_TCP);
	EXPECT_TRUE(rec->is_role_server());
	EXPECT_FALSE(rec->tostring().empty());
	EXPECT_EQ(count("on_bind"), 1u);
}

TEST_F(net_test, accepted_connection_without_a_listener_is_connected_server)
{
	m_inspector->m_parser->set_fd_listener(nullptr);
	feed(build_event(ACCEPT_E, next_ts(), PID, 0));
	trovi_evt &evt = feed(build_event(ACCEPT_X, next_ts(), PID, 0, int64_t(11),
	                                  event_bytes(ipv4_tuple(PEER, 50000, LOCAL, 80)),
	                                  uint8_t(0), uint32_t(0), uint32_t(0)));
	trovi_fdinfo_t *rec = fd_of(PID, 11);
	ASSERT_NE(rec, nullptr);
	EXPECT_EQ(evt.m_fdinfo, rec);
	EXPECT_EQ(rec->m_flags, 0x2008u);
	EXPECT_EQ(rec->m_type, MORV_FD_IPV4);
	EXPECT_EQ(rec->m_sockinfo.m_ipv4info.l4proto, MORV_L4_TCP);
	EXPECT_EQ(rec->m_sockinfo.m_ipv4info.sport, 50000);
	EXPECT_EQ(thread(PID)->m_lastevent_fd, 11);
}

TEST_F(net_test, an_accept_exit_without_its_enter_reads_its_own_result)
{
	// The failed accept before must not lend it its result.
	feed(build_event(ACCEPT_E, next_ts(), PID, 0));
	feed(build_event(ACCEPT_X, next_ts(), PID, 0, int64_t(-11),
	                 event_bytes(ipv4_tuple(PEER, 50000, LOCAL, 80)), uint8_t(0), uint32_t(0),
	                 uint32_t(0)));
	feed(build_event(READ_E, next_ts(), PID, 0, int64_t(5), uint32_t(10)));
	feed(build_event(ACCEPT_X, next_ts(), PID, 0, int64_t(12),
	                 event_bytes(ipv4_tuple(PEER, 50001, LOCAL, 80)), uint8_t(0), uint32_t(0),
	                 uint32_t(0)));
	ASSERT_NE(fd_of(PID, 12), nullptr);
	EXPECT_EQ(thread(PID)->m_lastevent_fd, 12);
}

// A listener that, as the analyzer does, attaches its state to the accepted
// record, and notes the record's flags as it sees them.
class attaching_listener : public recording_fd_listener
{
public:
	void on_accept(trovi_evt *evt, int64_t newfd, uint8_t *packed_data,
	               trovi_fdinfo_t *new_fdinfo) override
	{
		recording_fd_listener::on_accept(evt, newfd, packed_data, new_fdinfo);
		m_seen_flags.push_back(new_fdinfo->m_flags);
		m_seen_names.push_back(new_fdinfo->tostring());
		new_fdinfo->m_usrstate = std::make_unique<trovi_partial_transaction>();
		m_attached.push_back(new_fdinfo->m_usrstate.get());
	}

	std::vector<uint32_t> m_seen_flags;
	std::vector<std::string> m_seen_names;
	std::vector<trovi_partial_transaction *> m_attached;
};

// Puts the fixture's listener back, so that the inspector never outlives the
// one it was given.
struct listener_swap
{
	listener_swap(trovi_parser *parser, trovi_fd_listener *use, trovi_fd_listener *back)
	    : m_parser(parser), m_back(back)
	{
		m_parser->set_fd_listener(use);
	}
	~listener_swap() { m_parser->set_fd_listener(m_back); }
	trovi_parser *m_parser;
	trovi_fd_listener *m_back;
};

TEST_F(net_test, an_accepted_record_keeps_what_the_listener_attached_and_a_pending_close_mark)
{
	attaching_listener listener;
	const listener_swap swap(m_inspector->get_parser(), &listener, &m_listener);
	make_socket(11, 2, 1, 0);
	feed(build_event(CLOSE_E, next_ts(), PID, 0, int64_t(11)));
	ASSERT_NE(fd_of(PID, 11)->m_flags & trovi_fdinfo_t::FLAGS_CLOSE_IN_PROGRESS, 0u);
	for(const int64_t fd : {int64_t(11), int64_t(12)})
	{
		feed(build_event(ACCEPT_E, next_ts(), PID, 0));
		trovi_evt &evt = feed(build_event(ACCEPT_X, next_ts(), PID, 0, fd,
		                                  event_bytes(ipv4_tuple(PEER, 50000, LOCAL, 80)),
		                                  uint8_t(0), uint32_t(0), uint32_t(0)));
		trovi_fdinfo_t *rec = fd_of(PID, fd);
		ASSERT_NE(rec, nullptr) << fd;
		EXPECT_EQ(evt.m_fdinfo, rec) << fd;
		// The number being closed: its new record carries the table's mark.
		EXPECT_EQ(rec->m_flags, fd == 11 ? 0x2028u : 0x2008u) << fd;
		EXPECT_EQ(rec->m_usrstate.get(), listener.m_attached.back())
		    << "not a copy: " << fd;
		EXPECT_EQ(rec->tostring(), "10.0.0.2:50000->10.0.0.1:80") << fd;
	}
	EXPECT_EQ(listener.m_seen_flags, (std::vector<uint32_t>{0, 0}));
	EXPECT_EQ(listener.m_seen_names, (std::vector<std::string>{"10.0.0.2:50000->10.0.0.1:80",
	                                                           "10.0.0.2:50000->10.0.0.1:80"}));
	ASSERT_NE(fd_of(PID, trovi_fdtable::CLOSE_OVERTAKEN_FD), nullptr);
	EXPECT_EQ(fd_of(PID, trovi_fdtable::CLOSE_OVERTAKEN_FD)->m_type, MORV_FD_IPV4);
}

TEST_F(net_test, an_accept_into_a_full_table_is_reported_and_stores_nothing)
{
	attaching_listener listener;
	const listener_swap swap(m_inspector->get_parser(), &listener, &m_listener);
	make_socket(11, 2, 1, 0);
	const uint32_t limit = m_inspector->m_max_fdtable_size;
	m_inspector->m_max_fdtable_size = 1;
	feed(build_event(ACCEPT_E, next_ts(), PID, 0));
	trovi_evt &evt = feed(build_event(ACCEPT_X, next_ts(), PID, 0, int64_t(12),
	                                  event_bytes(ipv4_tuple(PEER, 50000, LOCAL, 80)),
	                                  uint8_t(0), uint32_t(0), uint32_t(0)));
	m_inspector->m_max_fdtable_size = limit;
	EXPECT_EQ(evt.m_fdinfo, nullptr);
	EXPECT_EQ(fd_of(PID, 12), nullptr);
	EXPECT_EQ(thread(PID)->m_lastevent_fd, 12);
	EXPECT_EQ(listener.m_seen_flags, (std::vector<uint32_t>{0}));
	EXPECT_EQ(listener.m_seen_names, (std::vector<std::string>{"10.0.0.2:50000->10.0.0.1:80"}));
}

TEST_F(net_test, an_accepted_socket_is_named_after_its_tuple_in_every_family)
{
	std::vector<uint8_t> mapped =
	    ipv6_tuple(ipv6_bytes(PEER, true), 50000, ipv6_bytes(LOCAL, true), 80);
	std::vector<uint8_t> long_ipv4 = ipv4_tuple(PEER, 50000, LOCAL, 80);
	long_ipv4.push_back(0);
	std::vector<uint8_t> long_ipv6 =
	    ipv6_tuple(ipv6_bytes(PEER, false), 50000, ipv6_bytes(LOCAL, false), 80);
	long_ipv6.push_back(0);
	std::vector<uint8_t> unterminated = unix_tuple(0xab, 0xcd, "/run/x");
	unterminated.pop_back();
	const struct
	{
		const char *what;
		std::vector<uint8_t> tuple;
		int32_t type;
		std::string name;
	} cases[] = {
	    {"ipv4", ipv4_tuple(PEER, 50000, LOCAL, 80), MORV_FD_IPV4,
	     "10.0.0.2:50000->10.0.0.1:80"},
	    {"ipv4 zero", ipv4_tuple(0, 0, 0, 0), MORV_FD_IPV4, "0.0.0.0:0->0.0.0.0:0"},
	    {"ipv4 longer than a tuple", long_ipv4, MORV_FD_IPV4, "INVALID IPv4"},
	    {"ipv4-mapped ipv6", mapped, MORV_FD_IPV4, "10.0.0.2:50000->10.0.0.1:80"},
	    {"ipv6", ipv6_tuple(ipv6_bytes(PEER, false), 50000, ipv6_bytes(LOCAL, false), 80),
	     MORV_FD_IPV6, "2001:db8::a00:2:50000->2001:db8::a00:1:80"},
	    {"ipv6 with one mapped end",
	     ipv6_tuple(ipv6_bytes(PEER, true), 50000, ipv6_bytes(LOCAL, false), 80), MORV_FD_IPV6,
	     "::ffff:10.0.0.2:50000->2001:db8::a00:1:80"},
	    {"ipv6 longer than a tuple", long_ipv6, MORV_FD_IPV6, "INVALID IPv6"},
	    {"unix", unix_tuple(0xffff9a1b2c3d4e00, 0x10, "/run/app.sock"), MORV_FD_UNIX,
	     "ffff9a1b2c3d4e00->10 /run/app.sock"},
	    {"unix without path", unix_tuple(0, 0, ""), MORV_FD_UNIX, "0->0 "},
	    {"unix path not printable", unix_tuple(1, 2, "/run/a\tb\x01.sock"), MORV_FD_UNIX,
	     "1->2 /run/ab.sock"},
	    {"unix path without its end", unterminated, MORV_FD_UNIX, "ab->cd /run/x"},
	    {"unix path cut at its end", unix_tuple(1, 2, std::string("/a\0/b", 5)), MORV_FD_UNIX,
	     "1->2 /a"},
	};
	int64_t fd = 20;
	for(const auto &c : cases)
	{
		feed(build_event(ACCEPT_E, next_ts(), PID, 0));
		trovi_evt &evt =
		    feed(build_event(ACCEPT_X, next_ts(), PID, 0, fd, event_bytes(c.tuple),
		                     uint8_t(0), uint32_t(0), uint32_t(0)));
		trovi_fdinfo_t *rec = fd_of(PID, fd);
		ASSERT_NE(rec, nullptr) << c.what;
		EXPECT_EQ(rec->m_type, c.type) << c.what;
		// A copy made before the name is read reads the same.
		const trovi_fdinfo_t copy = *rec;
		EXPECT_EQ(copy.tostring(), c.name) << c.what;
		EXPECT_EQ(rec->tostring(), c.name) << c.what;
		EXPECT_EQ(rec->tostring_clean(), c.name) << c.what;
		EXPECT_EQ(evt.get_param_value_str(1, false), c.name) << c.what;
		++fd;
	}
}

TEST_F(net_test, so_error_queries_mark_the_socket)
{
	struct
	{
		int64_t value;
		uint32_t len;
		uint32_t state;
	} cases[] = {{-111, 9, trovi_fdinfo_t::FLAGS_CONNECTION_FAILED},
	             {0, 9, trovi_fdinfo_t::FLAGS_SOCKET_CONNECTED},
	             {-111, 8, trovi_fdinfo_t::FLAGS_CONNECTION_PENDING}};
	m_inspector->m_parser->set_track_connection_status(true);
	int64_t fd = 3;
	for(const auto &c : cases)
	{
		trovi_fdinfo_t *rec = make_socket(fd, 2, 1, 0);
		ASSERT_NE(rec, nullptr);
		connect_exit(fd, -115, ipv4_tuple(LOCAL, 40000, PEER, 80));
		m_listener.m_calls.clear();
		std::vector<uint8_t> val{1};
		put(val, c.value);
		feed(build_event(GETSOCKOPT_X, next_ts(), PID, 0, int64_t(0), fd, uint8_t(1),
		                 uint8_t(4), event_bytes(val.data(), c.len), uint32_t(8)));
		EXPECT_EQ(rec->m_flags & (trovi_fdinfo_t::FLAGS_CONNECTION_PENDING |
		                          trovi_fdinfo_t::FLAGS_SOCKET_CONNECTED |
		                          trovi_fdinfo_t::FLAGS_CONNECTION_FAILED),
		          c.state)
		    << c.value << "/" << c.len;
		EXPECT_EQ(count("on_socket_status_changed"), c.len >= 9 ? 1u : 0u);
		++fd;
	}
}

TEST_F(net_test, failed_transfer_marks_a_tracked_socket_failed_without_reporting_data)
{
	m_inspector->m_parser->set_track_connection_status(true);
	trovi_fdinfo_t *rec = make_socket(5, 2, 1, 0);
	connect_exit(5, 0, ipv4_tuple(LOCAL, 40000, PEER, 80));
	m_listener.m_calls.clear();
	feed(build_event(READ_E, next_ts(), PID, 0, int64_t(5), uint32_t(10)));
	feed(build_event(READ_X, next_ts(), PID, 0, int64_t(-104), event_bytes(std::string())));
	EXPECT_NE(rec->m_flags & trovi_fdinfo_t::FLAGS_CONNECTION_FAILED, 0u);
	EXPECT_EQ(count("on_read"), 0u);
	EXPECT_EQ(count("on_socket_status_changed"), 1u);
}

// Counts the data it is handed.
class counting_decoder : public stub_protodecoder
{
public:
	void on_write(trovi_evt *, char *data, uint32_t len) override
	{
		m_written += std::string(data, len);
	}
	std::string m_written;
};

TEST_F(net_test, writes_reach_the_decoders_of_the_descriptor)
{
	trovi_fdinfo_t *rec = make_socket(5, 2, 1, 0);
	counting_decoder decoder;
	rec->register_event_callback(CT_WRITE, &decoder);
	feed(build_event(WRITE_E, next_ts(), PID, 0, int64_t(5), uint32_t(5)));
	feed(
	    build_event(WRITE_X, next_ts(), PID, 0, int64_t(5), event_bytes(std::string("hello"))));
	EXPECT_EQ(decoder.m_written, "hello");
}

TEST(parser_tuple, reversed_tuple_is_unchanged_and_empty_destination_is_filled)
{
	trovi_fdinfo_t rec;
	memset(&rec.m_sockinfo, 0, sizeof(rec.m_sockinfo));
	rec.m_type = MORV_FD_IPV4;
	EXPECT_TRUE(trovi_parser::update_ipv4_addresses_and_ports(&rec, LOCAL, 1, 0, 0, false));
	// Filling an empty destination with zero still counts.
	EXPECT_TRUE(trovi_parser::update_ipv4_addresses_and_ports(&rec, LOCAL, 1, PEER, 2, false));
	EXPECT_FALSE(trovi_parser::update_ipv4_addresses_and_ports(&rec, PEER, 2, LOCAL, 1, false));
	EXPECT_FALSE(
	    trovi_parser::update_ipv4_addresses_and_ports(&rec, LOCAL, 1, OTHER, 3, false));
	EXPECT_EQ(rec.m_sockinfo.m_ipv4info.dip, PEER);
	EXPECT_TRUE(trovi_parser::update_ipv4_addresses_and_ports(&rec, LOCAL, 1, OTHER, 3, true));
	EXPECT_EQ(rec.m_sockinfo.m_ipv4info.dip, OTHER);
	EXPECT_EQ(rec.m_sockinfo.m_ipv4info.dport, 3);
}

TEST_F(net_test, protodecoders_are_made_once_by_name)
{
	trovi_protodecoder *first = m_inspector->m_parser->add_protodecoder("syslog");
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(m_inspector->m_parser->add_protodecoder("syslog"), first);
	EXPECT_EQ(m_inspector->m_parser->m_decoders.size(), 1u);
	try
	{
		m_inspector->m_parser->add_protodecoder("smtp");
		ADD_FAILURE() << "no error for an unknown decoder";
	}
	catch(const trovi_exception &e)
	{
		EXPECT_STREQ(e.what(), "unknown protocol decoder smtp");
	}
}

struct syslog_case
{
	std::string data;
	int32_t priority;
	const char *facility;
	const char *severity;
	const char *message;
};

TEST_F(net_test, syslog_writes_are_decoded)
{
	const syslog_case cases[] = {
	    {"<13>hello", 13, "user", "notice", "hello"},
	    {"<13>", 13, "user", "notice", ""},
	    {"<191>x", 191, "local7", "debug", "x"},
	    {"<192>x", 192, "<NA>", "emerg", "x"},
	    {"<1a>x", -1, nullptr, nullptr, nullptr},
	    {"<>x", -1, nullptr, nullptr, nullptr},
	    {"<13", -1, nullptr, nullptr, nullptr},
	    {"<", -1, nullptr, nullptr, nullptr},
	    {"<99999999999>x", -1, nullptr, nullptr, nullptr},
	    {"<123456789012345", -1, nullptr, nullptr, nullptr},
	};
	auto *decoder =
	    static_cast<trovi_decoder_syslog *>(m_inspector->m_parser->add_protodecoder("syslog"));
	feed(build_event(2, next_ts(), PID, 0, "/srv/jail/dev/log", 1u, 0u));
	feed(build_event(3, next_ts(), PID, 0, int64_t(6), "/srv/jail/dev/log", 1u, 0u, 0u));
	trovi_fdinfo_t *rec = fd_of(PID, 6);
	ASSERT_NE(rec, nullptr);
	ASSERT_NE(rec->m_callbacks, nullptr);
	ASSERT_EQ(rec->m_callbacks->m_write_callbacks.size(), 1u);
	for(const syslog_case &c : cases)
	{
		m_inspector->m_decoders_to_reset.clear();
		feed(build_event(WRITE_E, next_ts(), PID, 0, int64_t(6), uint32_t(c.data.size())));
		feed(build_event(WRITE_X, next_ts(), PID, 0, int64_t(c.data.size()),
		                 event_bytes(c.data)));
		EXPECT_EQ(decoder->m_priority, c.priority) << c.data;
		if(c.priority == -1)
		{
			EXPECT_FALSE(decoder->is_data_valid());
			continue;
		}
		EXPECT_EQ(decoder->m_facility, static_cast<uint32_t>(c.priority) >> 3);
		EXPECT_STREQ(decoder->get_facility_str(), c.facility) << c.data;
		EXPECT_STREQ(decoder->get_severity_str(), c.severity) << c.data;
		EXPECT_EQ(decoder->m_msg, c.message) << c.data;
		char *line = nullptr;
		EXPECT_TRUE(decoder->get_info_line(&line));
		EXPECT_EQ(std::string(line),
		          std::string("syslog sev=") + c.severity + " msg=" + c.message);
		// The inspector resets it before the next event.
		ASSERT_EQ(m_inspector->m_decoders_to_reset.size(), 1u) << c.data;
		m_inspector->m_decoders_to_reset[0]->on_reset(nullptr);
		EXPECT_FALSE(decoder->is_data_valid());
	}
	// Other names are not watched.
	feed(build_event(3, next_ts(), PID, 0, int64_t(7), "/var/log/dev.log", 1u, 0u, 0u));
	ASSERT_NE(fd_of(PID, 7), nullptr);
	EXPECT_EQ(fd_of(PID, 7)->m_callbacks, nullptr);
}

TEST_F(net_test, every_transfer_exit_marks_its_socket_connected)
{
	// read, write, send, sendto, recv, recvfrom, sendmsg, recvmsg, pread,
	// pwrite, readv, writev, preadv, pwritev: each exit after its enter,
	// with the result alone; the socket is marked before the data is read,
	// with a listener to hand it to or without. A failed one leaves it as
	// it was.
	int64_t fd = 3;
	for(const bool listener : {true, false})
	{
		m_inspector->m_parser->set_fd_listener(listener ? &m_listener : nullptr);
		for(uint16_t exit : {7, 9, 29, 31, 33, 35, 49, 53, 113, 115, 117, 119, 121, 123})
		{
			trovi_fdinfo_t *rec = make_socket(fd, 2, 1, 0);
			ASSERT_NE(rec, nullptr) << exit;
			ASSERT_EQ(rec->m_flags & trovi_fdinfo_t::FLAGS_SOCKET_CONNECTED, 0u)
			    << exit;
			const uint16_t enter = static_cast<uint16_t>(exit - 1);
			feed(build_event(enter, next_ts(), PID, 0, fd));
			feed(build_event(exit, next_ts(), PID, 0, int64_t(-11)));
			EXPECT_EQ(rec->m_flags & trovi_fdinfo_t::FLAGS_SOCKET_CONNECTED, 0u)
			    << exit << " listener " << listener;
			feed(build_event(enter, next_ts(), PID, 0, fd));
			feed(build_event(exit, next_ts(), PID, 0, int64_t(4)));
			EXPECT_NE(rec->m_flags & trovi_fdinfo_t::FLAGS_SOCKET_CONNECTED, 0u)
			    << exit << " listener " << listener;
			++fd;
		}
	}
}
} // namespace
