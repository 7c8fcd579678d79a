// The collector link against peers that try to hold it or to get text into
// what it sends or logs: one deadline for a TLS handshake, one for a
// message read in pieces, host names that cannot carry a request line, and
// credentials masked wherever a proxy's answer quotes them.

#include "collector/cm_poco_secure_socket.h"
#include "collector/cm_proxy_tunnel.h"
#include "collector/cm_read_deadline.h"

#include "config/type_config.h"

#include "agent_platform_scope.h"
#include "hostile_peer.h"
#include "link_fixture.h"
#include "log_capture.h"
#include "test_collector.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace
{
using std::chrono::milliseconds;

// A clock that moves only when a wait asks it to, so a minute-long deadline
// runs out at once; every wait the code under test makes is recorded.
uint64_t s_now_ns = 0;
std::vector<int> s_waits_ms;

uint64_t virtual_now()
{
	return s_now_ns;
}

int wait_out_the_timeout(pollfd *fds, nfds_t count, int timeout_ms)
{
	// The TCP connect's wait (for either direction) is real: loopback answers at once.
	if((fds->events & POLLIN) != 0 && (fds->events & POLLOUT) != 0)
	{
		return agent_platform_scope::libc().poll(fds, count, timeout_ms);
	}
	s_waits_ms.push_back(timeout_ms);
	s_now_ns += static_cast<uint64_t>(timeout_ms) * 1000000;
	return 0;
}

TEST(tls_handshake_deadline, silent_or_foreign_peer_waits_the_connect_time_out_once)
{
	struct
	{
		const char *name;
		tvx_test::hostile_peer::behaviour how;
		const char *greeting;
	} cases[] = {
	    {"accepts and stays silent", tvx_test::hostile_peer::behaviour::silent, ""},
	    // A partial record: the TLS layer waits for the rest of it.
	    {"sends the start of a record and no more", tvx_test::hostile_peer::behaviour::greeting,
	     "\x16\x03\x03\x40\x00"},
	};
	for(const auto &c : cases)
	{
		tvx_test::hostile_peer peer(c.how, c.greeting);
		cm_poco_secure_socket sock({"/nonexistent-ca-dir"}, "", false);
		// The default a minute: only the virtual clock makes this test quick.
		sock.set_connect_timeout(milliseconds(60000));
		s_now_ns = 1000000000;
		s_waits_ms.clear();
		tvagent::agent_platform table{};
		table.monotonic_ns = virtual_now;
		table.poll = wait_out_the_timeout;
		const auto begin = std::chrono::steady_clock::now();
		{
			agent_platform_scope scope(table);
			EXPECT_FALSE(sock.connect("127.0.0.1", peer.port())) << c.name;
		}
		EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30))
		    << c.name;
		EXPECT_EQ(sock.last_connect_failure().what,
		          cm_socket::connect_failure::kind::timed_out)
		    << c.name;
		int waited = 0;
		for(const int ms : s_waits_ms)
		{
			waited += ms;
		}
		EXPECT_EQ(waited, 60000) << c.name;
		EXPECT_EQ(sock.get_fd(), cm_socket::NO_FD) << c.name;
	}
}

// Receive time-outs set on descriptors, in order.
std::vector<long> s_timeouts_ms;

int record_timeout(int, int level, int name, const void *value, socklen_t)
{
	if(level == SOL_SOCKET && name == SO_RCVTIMEO)
	{
		const auto *tv = static_cast<const timeval *>(value);
		s_timeouts_ms.push_back(tv->tv_sec * 1000 + tv->tv_usec / 1000);
	}
	return 0;
}

TEST(read_deadline, counts_from_the_first_bytes_and_restores_the_budget)
{
	struct
	{
		const char *name;
		std::vector<uint64_t> read_at_us; // clock at each read that got bytes
		std::vector<bool> in_time;
		std::vector<long> timeouts_ms; // set after each read, then the restore
	} cases[] = {
	    {"one read", {5000000}, {true}, {1000, 1000}},
	    {"trickle within the budget",
	     {5000000, 5400000, 5999000},
	     {true, true, true},
	     {1000, 600, 1, 1000}},
	    {"trickle past the budget",
	     {5000000, 5700000, 6000000, 6300000},
	     {true, true, false, false},
	     {1000, 300, 1000}},
	    // Sub-millisecond remainders are rounded up: zero would lift the bound.
	    {"a fraction of a millisecond left", {5000000, 5999500}, {true, true}, {1000, 1, 1000}},
	};
	for(const auto &c : cases)
	{
		s_timeouts_ms.clear();
		tvagent::agent_platform table{};
		table.monotonic_ns = virtual_now;
		table.setsockopt = record_timeout;
		agent_platform_scope scope(table);
		{
			cm_read_deadline deadline(7, milliseconds(1000));
			for(size_t i = 0; i < c.read_at_us.size(); ++i)
			{
				s_now_ns = c.read_at_us[i] * 1000;
				EXPECT_EQ(deadline.got_bytes(), c.in_time[i])
				    << c.name << " read " << i;
			}
		}
		EXPECT_EQ(s_timeouts_ms, c.timeouts_ms) << c.name;
	}
}

TEST(read_deadline, nothing_read_leaves_the_descriptor_alone)
{
	s_timeouts_ms.clear();
	tvagent::agent_platform table{};
	table.setsockopt = record_timeout;
	agent_platform_scope scope(table);
	{
		cm_read_deadline deadline(7, milliseconds(1000));
	}
	EXPECT_TRUE(s_timeouts_ms.empty());
}

TEST(request_hosts, only_names_that_cannot_end_a_request_line)
{
	struct
	{
		const char *host;
		bool valid;
	} cases[] = {
	    {"collector.example.com", true},
	    {"127.0.0.1", true},
	    {"::1", true},
	    {"[::1]", true},
	    {"", false},
	    {"127.0.0.1:9 HTTP/1.0\r\nX-Injected: yes", false},
	    {"host\n", false},
	    {"host name", false},
	    {"host\tname", false},
	    {"host/path", false},
	    {"host\x7f", false},
	    {"\x1b[2J", false},
	};
	for(const auto &c : cases)
	{
		EXPECT_EQ(cm_socket::is_valid_host(c.host), c.valid) << c.host;
	}
}

TEST(request_hosts, tunnel_refuses_them_before_connecting)
{
	tvx_test::hostile_peer proxy(tvx_test::hostile_peer::behaviour::echo,
	                             "HTTP/1.0 200 OK\r\n");
	struct
	{
		const char *name;
		http_tunnel::proxy_connection conn;
	} cases[] = {
	    {"collector host with CR LF", {}},
	    {"proxy host with a blank", {}},
	    {"user with LF", {}},
	    {"password with CR", {}},
	};
	for(auto &c : cases)
	{
		c.conn.proxy_host = "127.0.0.1";
		c.conn.proxy_port = proxy.port();
		c.conn.server_host = "127.0.0.1";
		c.conn.server_port = 9;
	}
	cases[0].conn.server_host = "127.0.0.1:9 HTTP/1.0\r\nX-Injected: yes";
	cases[1].conn.proxy_host = "127.0.0.1 x";
	cases[2].conn.proxy_user = "u\nX: y";
	cases[3].conn.proxy_user = "u";
	cases[3].conn.proxy_password = "p\rX: y";
	for(const auto &c : cases)
	{
		cm_socket::connect_failure failure;
		EXPECT_EQ(http_tunnel::establish_tunnel(c.conn, &failure), nullptr) << c.name;
		EXPECT_EQ(failure.what, cm_socket::connect_failure::kind::other) << c.name;
	}
	EXPECT_EQ(proxy.connections(), 0u);
}

TEST(proxy_answers, every_quoted_credential_is_masked)
{
	struct
	{
		const char *name;
		const char *text;
		const char *logged;
	} cases[] = {
	    {"no credentials", "HTTP/1.0 403 Forbidden\r\n\r\n", "HTTP/1.0 403 Forbidden\r\n\r\n"},
	    {"quoted once", "HTTP/1.0 403 Forbidden\r\nProxy-Authorization: Basic dTpw\r\n\r\n",
	     "HTTP/1.0 403 Forbidden\r\nProxy-Authorization: Basic <redacted>\r\n\r\n"},
	    {"quoted twice, another case",
	     "Proxy-Authorization: Basic dTpw\r\nX: 1\r\nproxy-authorization: basic dTpw\n",
	     "Proxy-Authorization: Basic <redacted>\r\nX: 1\r\nproxy-authorization: basic "
	     "<redacted>\n"},
	    {"cut inside the value", "X: 1\r\nProxy-Authorization: Basic dT",
	     "X: 1\r\nProxy-Authorization: Basic <redacted>"},
	};
	for(const auto &c : cases)
	{
		EXPECT_EQ(http_tunnel::redact_connect_string(c.text), c.logged) << c.name;
	}
}
// Every socket the code under test opens lands on descriptor 0, as when the
// program runs with standard input closed.
int socket_on_descriptor_zero(int domain, int type, int protocol)
{
	const int fd = ::socket(domain, type, protocol);
	if(fd <= 0)
	{
		return fd;
	}
	const int moved = dup2(fd, 0);
	::close(fd);
	return moved;
}

TEST(descriptor_zero, tls_through_a_plain_proxy_on_descriptor_zero)
{
	const std::string dir = tvx_test::make_temp_dir("tvx-fd0");
	{
		tvx_test::tinyproxy_peer proxy(dir);
		tvx_test::test_collector collector(tvx_test::healthy_script(),
		                                   link_test::certs().leaf_cert,
		                                   link_test::certs().leaf_key);
		const int saved_stdin = dup(0);
		for(const bool old_style : {false, true})
		{
			c_use_old_style_connect->set(old_style);
			http_tunnel::proxy_connection conn;
			conn.proxy_host = "127.0.0.1";
			conn.proxy_port = proxy.port();
			conn.server_host = "localhost";
			conn.server_port = collector.port();
			conn.ssl = true;
			conn.ca_cert_paths = {"/nonexistent-ca-dir"};
			conn.root_dir = link_test::certs().dir;
			conn.proxy_ca_certificate = "ca.pem";
			tvagent::agent_platform table{};
			table.socket = socket_on_descriptor_zero;
			agent_platform_scope scope(table);
			tvx_test::log_capture logged;
			auto sock = http_tunnel::establish_tunnel(conn);
			ASSERT_TRUE(sock) << old_style << logged.joined();
			EXPECT_EQ(sock->get_fd(), 0) << old_style;
			const std::string frame =
			    tvx_test::make_frame(4, tavrixproto::PROTOCOL_INIT, "");
			EXPECT_TRUE(link_test::send_all(*sock, frame)) << old_style;
			EXPECT_EQ(link_test::receive_n(*sock, 6).size(), 6u) << old_style;
			sock->close();
		}
		c_use_old_style_connect->set(false);
		dup2(saved_stdin, 0);
		::close(saved_stdin);
	}
	tvx_test::remove_tree(dir);
}
} // namespace
