#include "fake_dns_server.h"
#include "handler_fixture.h"
#include "scripted_http_peer.h"
#include "test_files.h"
#include "test_peers.h"
#include "trovi_log_recorder.h"
#include "trovi_platform_scope.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace
{
std::atomic<int> s_resolver_calls{0};
std::atomic<int> s_polls{0};
std::atomic<int> s_getsockopts{0};
std::string s_servers;

const char *test_servers()
{
	s_resolver_calls++;
	return s_servers.c_str();
}

int short_timeout()
{
	return 100;
}

int counting_poll(pollfd *fds, unsigned long count, int timeout_ms)
{
	s_polls++;
	return ::poll(fds, count, timeout_ms);
}

int counting_getsockopt(int fd, int level, int name, void *value, socklen_t *len)
{
	s_getsockopts++;
	return ::getsockopt(fd, level, name, value, len);
}

// Points the resolver at the fake server and counts the calls through the table.
class connect_test : public testing::Test
{
protected:
	void SetUp() override
	{
		s_servers = m_dns.servers();
		s_resolver_calls = 0;
		s_polls = 0;
		s_getsockopts = 0;
		m_scope.change(
		    [](libtrovi::trovi_platform &p)
		    {
			    p.resolver_servers = test_servers;
			    p.resolver_timeout_ms = short_timeout;
			    p.poll = counting_poll;
			    p.getsockopt = counting_getsockopt;
		    });
	}

	fake_dns_server m_dns;
	trovi_platform_scope m_scope;
	recording_owner m_owner;
};
} // namespace

TEST_F(connect_test, numeric_host_needs_no_resolver)
{
	tvx_test::scripted_http_peer peer({});
	const auto h =
	    make_handler(m_owner, "http://127.0.0.1:" + std::to_string(peer.port()) + "/");
	EXPECT_TRUE(h->try_resolve());
	connect_handler(*h);
	EXPECT_EQ(s_resolver_calls, 0);
	h->send_request();
	EXPECT_EQ(peer.request().rfind("GET /stream HTTP/1.1\r\n", 0), 0u);
}

TEST_F(connect_test, name_is_looked_up_once)
{
	tvx_test::scripted_http_peer peer({});
	m_dns.answer("api.cluster.test", "127.0.0.1");
	const auto h =
	    make_handler(m_owner, "http://api.cluster.test:" + std::to_string(peer.port()) + "/");
	// The socket exists while the lookup runs.
	const int fd = h->get_socket();
	EXPECT_GE(fd, 0);
	EXPECT_FALSE(h->is_connected());
	connect_handler(*h);
	EXPECT_EQ(m_dns.queries("api.cluster.test"), 1);
	EXPECT_EQ(s_resolver_calls, 1);
	EXPECT_TRUE(h->try_resolve());
	h->send_request();
	EXPECT_NE(peer.request().find("Host: api.cluster.test:" + std::to_string(peer.port())),
	          std::string::npos);
}

TEST_F(connect_test, failed_lookups_name_the_host)
{
	m_dns.stay_silent("quiet.test");
	for(const std::string host : {"missing.test", "quiet.test"})
	{
		const auto h = make_handler(m_owner, "http://" + host + ":80/");
		const std::string error = thrown_by([&] { connect_handler(*h); });
		EXPECT_NE(error.find("Socket handler (h1): cannot resolve " + host),
		          std::string::npos)
		    << error;
		// The lookup is not started again.
		const int queries = m_dns.queries(host);
		EXPECT_GE(queries, 1);
		EXPECT_NE(thrown_by([&] { h->try_resolve(); }), "");
		EXPECT_EQ(m_dns.queries(host), queries);
	}
}

TEST_F(connect_test, resolver_that_cannot_start_names_the_host)
{
	m_scope.change([](libtrovi::trovi_platform &p)
	               { p.resolver_servers = [] { return "not a server list"; }; });
	const auto h = make_handler(m_owner, "http://api.cluster.test:80/");
	const std::string error = thrown_by([&] { h->try_resolve(); });
	EXPECT_EQ(error.rfind("Socket handler (h1): cannot resolve api.cluster.test (", 0), 0u)
	    << error;
	EXPECT_EQ(m_dns.queries("api.cluster.test"), 0);
}

TEST_F(connect_test, refused_connection_fails_once_then_stays_failed)
{
	const uint16_t port = tvx_test::free_port();
	const auto h = make_handler(m_owner, "http://127.0.0.1:" + std::to_string(port) + "/");
	const std::string error = thrown_by([&] { connect_handler(*h); });
	EXPECT_NE(error.find("Socket handler (h1) an error occurred while connecting to "
	                     "http://127.0.0.1:" +
	                     std::to_string(port) + "/: "),
	          std::string::npos)
	    << error;
	EXPECT_TRUE(h->connection_error());
	s_polls = 0;
	s_getsockopts = 0;
	EXPECT_FALSE(h->try_connect());
	EXPECT_FALSE(h->try_connect());
	EXPECT_EQ(s_polls, 0);
	EXPECT_EQ(s_getsockopts, 0);
}

TEST_F(connect_test, unix_socket_path_length)
{
	const tvx_test::temp_dir dir("sock");
	// 107 characters is the longest path the address holds.
	std::string path = dir.path() + "/";
	path += std::string(107 - path.size(), 's');
	ASSERT_EQ(path.size(), 107u);
	tvx_test::scripted_http_peer peer(path, {});
	const auto ok = make_handler(m_owner, "file://" + path);
	connect_handler(*ok);
	ok->send_request();
	EXPECT_NE(peer.request(), "");

	const auto too_long = make_handler(m_owner, "file://" + path + "x");
	EXPECT_EQ(thrown_by([&] { too_long->get_socket(); }),
	          "Invalid address (too long): [" + path + "x]");
}

TEST_F(connect_test, unknown_scheme_and_socket_failure)
{
	const auto ftp = make_handler(m_owner, "ftp://127.0.0.1:21/");
	EXPECT_EQ(thrown_by([&] { ftp->get_socket(); }),
	          "Socket handler (h1): ftp protocol not supported.");

	m_scope.change([](libtrovi::trovi_platform &p)
	               { p.socket = [](int, int, int) { return errno = EMFILE, -1; }; });
	const auto h = make_handler(m_owner, "http://u:secret@127.0.0.1:80/");
	const std::string error = thrown_by([&] { h->get_socket(); });
	EXPECT_EQ(error,
	          "Socket handler h1 (http://***:***@127.0.0.1:80/) error obtaining socket: " +
	              std::string(strerror(EMFILE)));
}

TEST_F(connect_test, closed_handler_connects_again)
{
	tvx_test::scripted_http_peer first({});
	const auto h =
	    make_handler(m_owner, "http://127.0.0.1:" + std::to_string(first.port()) + "/");
	connect_handler(*h);
	h->enable();
	h->close_socket();
	EXPECT_FALSE(h->is_connected());
	EXPECT_FALSE(h->is_enabled());
	// Same address, new socket, its own connect (the listener's backlog takes
	// it): a socket that was never connected could not send.
	connect_handler(*h);
	EXPECT_TRUE(h->is_connected());
	EXPECT_EQ(thrown_by([&] { h->send_request(); }), "");
}

TEST_F(connect_test, send_time_out_is_in_milliseconds_and_waits_on_the_socket)
{
	tvx_test::scripted_http_peer peer({});
	handler_options options;
	options.timeout_ms = 50;
	const auto h =
	    make_handler(m_owner, "http://127.0.0.1:" + std::to_string(peer.port()) + "/", options);
	connect_handler(*h);
	static std::atomic<uint64_t> s_now_ns{0};
	s_now_ns = 0;
	s_polls = 0;
	m_scope.change(
	    [](libtrovi::trovi_platform &p)
	    {
		    p.send = [](int, const void *, size_t, int) -> ssize_t
		    { return errno = EAGAIN, -1; };
		    p.monotonic_ns = [] { return s_now_ns.load(); };
		    // Each wait lets 20 ms of the fake clock pass.
		    p.poll = [](pollfd *, unsigned long, int) -> int
		    {
			    s_polls++;
			    s_now_ns += 20000000;
			    return 0;
		    };
	    });
	EXPECT_EQ(thrown_by([&] { h->send_request(); }), "Socket handler (h1): send timeout.");
	// 50 ms are three waits of 20 ms, not a busy loop.
	EXPECT_EQ(s_polls, 3);
}
