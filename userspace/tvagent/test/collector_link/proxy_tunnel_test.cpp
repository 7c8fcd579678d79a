// The CONNECT request, the judging of the proxy's answer, and the tunnel ways
// against a scripted proxy (real proxies are exercised end to end).

#include "collector/cm_proxy_tunnel.h"

#include "agent_platform_scope.h"
#include "link_fixture.h"

#include "config/type_config.h"
#include "log_capture.h"
#include "test_peers.h"

#include <Poco/Net/NetException.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// Accepts one connection, reads the request headers, answers with the
// given pieces (a pause between them) and keeps the connection open a moment.
class scripted_proxy
{
public:
	// wait_ms: how long to wait for the agent; hold_ms: how long to keep the
	// connection open after answering.
	explicit scripted_proxy(std::vector<std::string> answer, int wait_ms = 3000,
	                        int hold_ms = 50)
	    : m_answer(std::move(answer)), m_wait_ms(wait_ms), m_hold_ms(hold_ms)
	{
		m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in addr{};
		addr.sin_family = AF_INET;
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
		::listen(m_fd, 4);
		socklen_t len = sizeof(addr);
		getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &len);
		m_port = ntohs(addr.sin_port);
		m_thread = std::thread([this] { serve(); });
	}

	~scripted_proxy()
	{
		finish();
		::close(m_fd);
	}

	// Waits until the proxy has served its one connection (or given up).
	void finish()
	{
		if(m_thread.joinable())
		{
			m_thread.join();
		}
	}

	uint16_t port() const { return m_port; }
	// What arrived after the answer; read after finish().
	const std::string &after_answer() const { return m_after; }
	const std::string &request() const { return m_request; }
	bool contacted() const { return m_contacted; }

private:
	void serve()
	{
		pollfd pfd{m_fd, POLLIN, 0};
		if(::poll(&pfd, 1, m_wait_ms) <= 0)
		{
			return;
		}
		const int client = accept(m_fd, nullptr, nullptr);
		m_contacted = true;
		char buf[1024];
		while(m_request.find("\r\n\r\n") == std::string::npos)
		{
			const ssize_t n = ::recv(client, buf, sizeof(buf), 0);
			if(n <= 0)
			{
				break;
			}
			m_request.append(buf, static_cast<size_t>(n));
		}
		for(const auto &piece : m_answer)
		{
			::send(client, piece.data(), piece.size(), MSG_NOSIGNAL);
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
		}
		// What the agent sends after the answer, while the connection is held.
		pollfd cfd{client, POLLIN, 0};
		while(::poll(&cfd, 1, m_hold_ms) > 0)
		{
			const ssize_t n = ::recv(client, buf, sizeof(buf), 0);
			if(n <= 0)
			{
				break;
			}
			m_after.append(buf, static_cast<size_t>(n));
		}
		::close(client);
	}

	std::vector<std::string> m_answer;
	int m_wait_ms;
	int m_hold_ms;
	int m_fd = -1;
	uint16_t m_port = 0;
	std::string m_request;
	std::string m_after;
	std::atomic<bool> m_contacted{false};
	std::thread m_thread;
};

http_tunnel::proxy_connection plain_record(uint16_t proxy_port)
{
	http_tunnel::proxy_connection conn;
	conn.proxy_host = "127.0.0.1";
	conn.proxy_port = proxy_port;
	conn.server_host = "collector.example";
	conn.server_port = 6443;
	conn.ssl = false;
	conn.proxy_ssl = false;
	conn.root_dir = ".";
	return conn;
}
} // namespace

TEST(proxy_tunnel, request_without_credentials)
{
	auto conn = plain_record(3128);
	EXPECT_EQ(http_tunnel::build_proxy_connect_string(conn),
	          "CONNECT collector.example:6443 HTTP/1.0\r\n"
	          "Host: collector.example:6443\r\n"
	          "Content-Length: 0\r\n"
	          "Connection: Keep-Alive\r\n"
	          "Pragma: no-cache\r\n"
	          "\r\n");
}

TEST(proxy_tunnel, request_with_credentials_and_its_redacted_form)
{
	auto conn = plain_record(3128);
	conn.proxy_user = "user";
	conn.proxy_password = "pass";
	const std::string request = http_tunnel::build_proxy_connect_string(conn);
	EXPECT_NE(
	    request.find("Pragma: no-cache\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n"),
	    std::string::npos);
	const std::string shown = http_tunnel::redact_connect_string(request);
	EXPECT_EQ(shown.find("dXNlcjpwYXNz"), std::string::npos);
	EXPECT_NE(shown.find("Proxy-Authorization: Basic <redacted>\r\n\r\n"), std::string::npos);
	conn.proxy_password = "";
	EXPECT_NE(http_tunnel::build_proxy_connect_string(conn).find(
	              "Proxy-Authorization: Basic dXNlcjo=\r\n"),
	          std::string::npos);
}

TEST(proxy_tunnel, credentials_are_base64_on_one_line)
{
	EXPECT_EQ(http_tunnel::encode_auth("user", "pass"), "dXNlcjpwYXNz");
	EXPECT_EQ(http_tunnel::encode_auth("a", ""), "YTo=");
	const std::string long_auth =
	    http_tunnel::encode_auth(std::string(100, 'u'), std::string(100, 'p'));
	EXPECT_EQ(long_auth.find('\n'), std::string::npos);
	EXPECT_EQ(long_auth.size(), 268u); // 201 bytes -> 67 groups of four
}

TEST(proxy_tunnel, status_line_judging)
{
	struct
	{
		std::string text;
		bool accepted;
		uint16_t code;
	} cases[] = {
	    {"HTTP/1.1 200 Connection established\r\n\r\n", true, 200},
	    {"HTTP/1.0 200\r\n\r\n", true, 200},
	    {"HTTP/1.0 407 Proxy Authentication Required\r\n", true, 407},
	    {"HTTP/1.0 403 Forbidden\r\n", true, 403},
	    {"HTTP/1.0 200 OK", true, 200},
	    {"", false, 0},
	    {"HTTP/1.0  200 OK\r\n", false, 0},
	    {"HTTP/1.0 2x0 OK\r\n", false, 0},
	    {"HTTP/1.0 200 OK\n\n", false, 0},
	    {"HTTP/1.0\r\n", false, 0},
	    {"HTTP/1.0 000 Zero\r\n", false, 0},
	    {"HTTP/1.0 20 Short\r\n", false, 0},
	    {"HTTP/1.0 2000 Long\r\n", false, 0},
	    {"HTTP/1.0 65736 Wraps\r\n", false, 0},
	    {"HTTP/1.0 600 Beyond\r\n", false, 0},
	    {"HTTP/1.0 099 Below\r\n", false, 0},
	    {"HTTP/1.0 200 OK\rX", false, 0},
	};
	for(const auto &c : cases)
	{
		const auto result = http_tunnel::parse_resp(c.text);
		EXPECT_EQ(result.first, c.accepted) << c.text;
		EXPECT_EQ(result.second, c.code) << c.text;
	}
}

TEST(proxy_tunnel, answer_completeness)
{
	EXPECT_TRUE(http_tunnel::is_resp_complete(std::string("HTTP/1.0 200 OK\r\n\r\n")));
	EXPECT_TRUE(http_tunnel::is_resp_complete(std::string("x\r\n\r\ny")));
	EXPECT_FALSE(http_tunnel::is_resp_complete(std::string("HTTP/1.0 200 OK\r\n")));
	const uint8_t bytes[] = {'a', '\r', '\n', '\r', '\n'};
	EXPECT_TRUE(http_tunnel::is_resp_complete(bytes, 5));
	EXPECT_FALSE(http_tunnel::is_resp_complete(bytes, 4));
}

TEST(proxy_tunnel, answer_in_two_reads_opens_the_tunnel)
{
	scripted_proxy proxy(
	    {"HTTP/1.0 200 Connection established\r\n", "Proxy-agent: test\r\n\r\n"});
	tvx_test::log_capture logs;
	auto sock = http_tunnel::establish_tunnel(plain_record(proxy.port()));
	ASSERT_TRUE(sock);
	EXPECT_TRUE(logs.contains("Connected through HTTP proxy"));
	EXPECT_EQ(proxy.request().rfind("CONNECT collector.example:6443 HTTP/1.0\r\n", 0), 0u);
}

TEST(proxy_tunnel, refusals_of_the_proxy)
{
	struct
	{
		std::string answer;
		const char *line;
		std::string reason; // what the caller is told
	} cases[] = {
	    {"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n",
	     "Proxy server authentication failed (error code 407)",
	     "the proxy refused the tunnel: HTTP/1.0 407 Proxy Authentication Required"},
	    {"HTTP/1.0 403 Forbidden\r\nX: y\r\n\r\n",
	     "Proxy server returned non-success error code 403",
	     "the proxy refused the tunnel: HTTP/1.0 403 Forbidden"},
	    {"garbage\r\n\r\n", "Received invalid response from proxy server",
	     "the proxy's answer is not HTTP: garbage"},
	    {"HTTP/1.0 200 OK\r\n", "Connection to proxy unexpectedly terminated during response",
	     "the proxy closed the connection before its answer ended"},
	};
	for(const auto &c : cases)
	{
		for(const bool tls : {false, true})
		{
			scripted_proxy proxy({c.answer});
			auto conn = plain_record(proxy.port());
			conn.ssl = tls;
			tvx_test::log_capture logs;
			cm_socket::connect_failure failure;
			EXPECT_FALSE(http_tunnel::establish_tunnel(conn, &failure)) << c.line;
			EXPECT_TRUE(logs.contains(c.line)) << logs.joined();
			EXPECT_EQ(failure.what, cm_socket::connect_failure::kind::other) << c.line;
			EXPECT_EQ(failure.text, c.reason) << tls;
		}
	}
}

// The proxy's words reach the operator's terminal: control characters are
// escaped and a long status line is cut.
TEST(proxy_tunnel, a_quoted_status_line_is_escaped_and_cut)
{
	const std::string reason = "Go\x1b[2J away " + std::string(1000, 'x');
	scripted_proxy proxy({"HTTP/1.0 403 " + reason + "\r\n\r\n"});
	cm_socket::connect_failure failure;
	EXPECT_FALSE(http_tunnel::establish_tunnel(plain_record(proxy.port()), &failure));
	const std::string head = "the proxy refused the tunnel: HTTP/1.0 403 Go\\x1b[2J away xxx";
	EXPECT_EQ(failure.text.rfind(head, 0), 0u) << failure.text;
	EXPECT_EQ(failure.text.find('\x1b'), std::string::npos);
	EXPECT_LT(failure.text.size(), 300u) << failure.text;
}

// The refusing proxy's whole answer is logged at debug (what -v shows): its
// escapes, bells and lone CRs must not forge or hide a line of ours.
TEST(proxy_tunnel, a_refusing_answer_reaches_the_debug_line_escaped)
{
	scripted_proxy proxy({"HTTP/1.0 403 No\x07\r\nX-Why: \x1b[2J\rhandshake OK\xc2\x9b"
	                      "1m" +
	                      std::string(5000, 'y') + "\r\n\r\n"});
	tvx_test::log_capture logs;
	EXPECT_FALSE(http_tunnel::establish_tunnel(plain_record(proxy.port())));
	EXPECT_TRUE(
	    logs.contains("HTTP/1.0 403 No\\x07\\r\\nX-Why: \\x1b[2J\\rhandshake OK\\u009b1m"))
	    << logs.joined();
	EXPECT_EQ(logs.unsafe_line(4096), "");
	EXPECT_FALSE(logs.contains("\xc2\x9b"));
}

TEST(proxy_tunnel, a_proxy_that_refuses_the_connection_is_named)
{
	const uint16_t closed = tvx_test::free_port();
	auto conn = plain_record(closed);
	for(const bool tls : {false, true})
	{
		conn.ssl = tls;
		cm_socket::connect_failure failure;
		EXPECT_FALSE(http_tunnel::establish_tunnel(conn, &failure)) << tls;
		EXPECT_EQ(failure.what, cm_socket::connect_failure::kind::io) << tls;
		EXPECT_EQ(failure.message, "127.0.0.1:" + std::to_string(closed)) << tls;
		EXPECT_EQ(failure.name, "Connection refused") << tls;
	}
}

TEST(proxy_tunnel, endless_answer_is_refused)
{
	scripted_proxy proxy({"HTTP/1.0 200 OK\r\n", std::string(20000, 'h')});
	tvx_test::log_capture logs;
	EXPECT_FALSE(http_tunnel::establish_tunnel(plain_record(proxy.port())));
	EXPECT_TRUE(logs.contains("Received invalid response from proxy server"));
}

TEST(proxy_tunnel, proxy_tls_without_collector_tls_contacts_nobody)
{
	scripted_proxy proxy({"HTTP/1.0 200 OK\r\n\r\n"}, 200);
	auto conn = plain_record(proxy.port());
	conn.proxy_ssl = true;
	conn.ssl = false;
	tvx_test::log_capture logs;
	EXPECT_FALSE(http_tunnel::establish_tunnel(conn));
	EXPECT_TRUE(
	    logs.contains("Invalid configuration: SSL enabled to proxy but not to collector"));
	EXPECT_FALSE(proxy.contacted());
}

TEST(proxy_tunnel, trace_line_hides_credentials)
{
	scripted_proxy proxy({"HTTP/1.0 407 No\r\n\r\n"});
	auto conn = plain_record(proxy.port());
	conn.proxy_user = "user";
	conn.proxy_password = "secret-password";
	tvx_test::log_capture logs(Poco::Message::PRIO_TRACE);
	EXPECT_FALSE(http_tunnel::establish_tunnel(conn));
	EXPECT_TRUE(logs.contains("Proxy-Authorization: Basic <redacted>"));
	EXPECT_FALSE(logs.contains(http_tunnel::encode_auth("user", "secret-password")));
	EXPECT_FALSE(logs.contains("secret-password"));
}

TEST(proxy_tunnel, unresolvable_proxy_is_reported_to_the_caller)
{
	tvagent::agent_platform table{};
	table.getaddrinfo = tvx_test::resolve_nothing;
	agent_platform_scope scope(table);
	auto conn = plain_record(3128);
	conn.proxy_host = "proxy.invalid";
	for(const bool tls : {false, true})
	{
		conn.ssl = tls;
		cm_socket::connect_failure failure;
		http_tunnel::socket_ptr sock;
		EXPECT_NO_THROW(sock = http_tunnel::establish_tunnel(conn, &failure)) << tls;
		EXPECT_FALSE(sock) << tls;
		EXPECT_EQ(failure.what, cm_socket::connect_failure::kind::unresolved) << tls;
		EXPECT_EQ(failure.message, "proxy.invalid") << tls;
		EXPECT_EQ(failure.name, "Host not found") << tls;
	}
}

// TLS to a peer whose name cannot be checked must not start: the proxy, or
// the collector behind it, sees no byte of a handshake.
TEST(proxy_tunnel, unusable_peer_name_sends_no_handshake)
{
	c_connect_timeout_ms.set(500);
	const std::string long_name(256, 'p');
	struct
	{
		const char *name;
		bool proxy_ssl;
		bool old_style;
		std::string proxy_host;
		std::string server_host;
	} cases[] = {
	    {"collector name, new style", false, false, "127.0.0.1", long_name},
	    {"collector name, old style", false, true, "127.0.0.1", long_name},
	    {"proxy name", true, false, long_name, "collector.example"},
	};
	tvagent::agent_platform table{};
	table.getaddrinfo = tvx_test::resolve_to_loopback;
	table.freeaddrinfo = tvx_test::release_nothing;
	agent_platform_scope scope(table);
	for(const auto &c : cases)
	{
		c_use_old_style_connect->set(c.old_style);
		// A proxy reached over TLS gets no CONNECT request before its handshake.
		scripted_proxy proxy(c.proxy_ssl
		                         ? std::vector<std::string>{}
		                         : std::vector<std::string>{"HTTP/1.0 200 OK\r\n\r\n"},
		                     3000, 300);
		auto conn = plain_record(proxy.port());
		conn.proxy_host = c.proxy_host;
		conn.server_host = c.server_host;
		conn.ssl = true;
		conn.proxy_ssl = c.proxy_ssl;
		conn.verify_proxy_certificate = true;
		tvx_test::log_capture logs;
		EXPECT_FALSE(http_tunnel::establish_tunnel(conn)) << c.name;
		EXPECT_TRUE(logs.contains("Cannot check the peer's certificate against \"" +
		                          long_name + "\""))
		    << c.name << ": " << logs.joined();
		proxy.finish();
		EXPECT_TRUE(proxy.contacted()) << c.name;
		EXPECT_EQ(proxy.after_answer(), "") << c.name;
		if(c.proxy_ssl)
		{
			EXPECT_EQ(proxy.request(), "") << c.name;
		}
	}
	c_use_old_style_connect->set(false);
	c_connect_timeout_ms.set(c_connect_timeout_ms.get_default());
}

TEST(proxy_tunnel, silent_proxy_times_out)
{
	c_connect_timeout_ms.set(200);
	c_socket_timeout_ms.set(200);
	for(const bool tls : {false, true})
	{
		scripted_proxy proxy({}, 3000, 600);
		auto conn = plain_record(proxy.port());
		conn.ssl = tls;
		tvx_test::log_capture logs;
		EXPECT_FALSE(http_tunnel::establish_tunnel(conn)) << tls;
		EXPECT_TRUE(logs.contains("Error when reading proxy response: ")) << logs.joined();
	}
	c_connect_timeout_ms.set(c_connect_timeout_ms.get_default());
	c_socket_timeout_ms.set(c_socket_timeout_ms.get_default());
}

TEST(proxy_tunnel, random_answers_give_only_real_status_codes)
{
	std::mt19937 rng(7);
	const std::string alphabet = "HTP/1.0 2345679x\r\n\0";
	for(int round = 0; round < 20000; ++round)
	{
		std::string text;
		const size_t len = rng() % 24;
		for(size_t i = 0; i < len; ++i)
		{
			text.push_back(alphabet[rng() % alphabet.size()]);
		}
		const auto result = http_tunnel::parse_resp(text);
		if(result.first)
		{
			EXPECT_GE(result.second, 100) << text;
			EXPECT_LE(result.second, 599) << text;
		}
		else
		{
			EXPECT_EQ(result.second, 0) << text;
		}
	}
}
