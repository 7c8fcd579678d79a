// Plain and TLS sockets of the collector link against the link's own listener.

#include "collector/cm_openssl_socket.h"
#include "collector/cm_poco_secure_socket.h"
#include "collector/cm_poco_socket.h"

#include "agent_platform_scope.h"
#include "link_fixture.h"
#include "log_capture.h"

#include "config/type_config.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>

#include <openssl/bio.h>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include <cstring>
#include <unistd.h>

using link_test::certs;

namespace
{
// This SetUp overrides the base class's virtual one without calling it. It runs before each TEST_F
// below and so before a listener is opened. Nothing in this class puts the old timeout value back
// afterwards.
class sockets_test : public link_test::listener_test
{
protected:
	void SetUp() override { c_listen_timeout_ms.set(50); }
};

// The one CA directory does not exist, so ca_file is the only usable CA source the test hands
// over. The shared pointer lets the result sit in a list of cm_socket pointers beside the other
// socket types.
std::shared_ptr<cm_poco_secure_socket> tls_client(const std::string &ca_file, bool verify)
{
	return std::make_shared<cm_poco_secure_socket>(
	    std::vector<std::string>{"/nonexistent-ca-dir"}, ca_file, verify);
}
} // namespace

TEST(cm_socket_poll, empty_list_is_refused_and_output_kept)
{
	// The output starts with a marker entry whose ctx is 7, so clearing the list and overwriting
	// the entry would both show up.
	std::vector<cm_socket::poll_sock> out{{nullptr, reinterpret_cast<void *>(7)}};
	EXPECT_FALSE(cm_socket::poll({}, out, std::chrono::milliseconds(1)));
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(out[0].ctx, reinterpret_cast<void *>(7));
}

// A wait that fails leaves the output as it was; a socket that reports only
// an error is warned about and not handed out as ready.
TEST(cm_socket_poll, failed_wait_and_error_only_events)
{
	// A lambda without captures can still reach static locals, so the loop changes these two
	// values to steer the fake poll for each case.
	static int s_result = 0;
	static short s_revents = 0;
	tvagent::agent_platform table{};
	table.poll = [](pollfd *fds, nfds_t, int)
	{
		if(s_result < 0)
		{
			// The expected warning quotes strerror(EINTR), so the fake has to set errno as a real
			// failed poll would.
			errno = EINTR;
			return -1;
		}
		// Writing the first entry is enough because the test polls exactly one socket.
		fds[0].revents = s_revents;
		return s_result;
	};
	struct
	{
		int result;
		short revents;
		bool ok;
		// Size expected of the output list. In the first case the 1 is the marker entry left in
		// place; in the second the marker is gone and nothing is ready; in the third the 1 is the
		// socket itself, since POLLIN beside POLLERR still counts as ready and is not warned
		// about.
		size_t ready;
		std::string line;
	} cases[] = {
	    {-1, 0, false, 1,
	     std::string("Error polling socket for data: ") + strerror(EINTR) + " (" +
	         std::to_string(EINTR) + ")"},
	    {1, POLLERR, true, 0, "Unexpected poll event type " + std::to_string(POLLERR)},
	    {1, POLLIN | POLLERR, true, 1, ""},
	};
	// The socket is not connected. That is enough here, because the fake poll does not look at the
	// descriptor.
	cm_poco_socket sock;
	for(const auto &c : cases)
	{
		s_result = c.result;
		s_revents = c.revents;
		std::vector<cm_socket::poll_sock> out{{nullptr, reinterpret_cast<void *>(7)}};
		tvx_test::log_capture logs;
		agent_platform_scope scope(table);
		EXPECT_EQ(cm_socket::poll({{&sock, nullptr}}, out, std::chrono::milliseconds(1)),
		          c.ok)
		    << c.line;
		ASSERT_EQ(out.size(), c.ready) << c.line;
		// A size of 1 alone proves little, as the failed wait also ends with one entry. The socket
		// is compared only where the call succeeded.
		if(c.ok && c.ready == 1)
		{
			EXPECT_EQ(out[0].sock, &sock);
		}
		if(c.line.empty())
		{
			// Both warnings in the table contain "poll", so this one word rules out either of
			// them.
			EXPECT_FALSE(logs.contains("poll")) << logs.joined();
		}
		else
		{
			EXPECT_TRUE(logs.contains(c.line)) << logs.joined();
		}
	}
}

TEST_F(sockets_test, unconnected_sockets_have_no_descriptor)
{
	cm_poco_socket plain;
	uint8_t byte = 0;
	// Without a connection get_fd gives a negative number, while send and receive give 0 rather
	// than an error. Callers therefore cannot tell from a 0 whether the peer closed or there was
	// no connection at all.
	EXPECT_EQ(plain.get_fd(), -32);
	EXPECT_EQ(plain.send(&byte, 1), 0);
	EXPECT_EQ(plain.receive(&byte, 1), 0);
	EXPECT_FALSE(plain.has_pending());
	auto tls = tls_client("", false);
	EXPECT_EQ(tls->get_fd(), -32);
	EXPECT_FALSE(tls->connect(std::string("/tmp/some.sock")));
	cm_openssl_socket raw("", {}, false);
	EXPECT_EQ(raw.get_fd(), -32);
	// Relies on nothing listening on port 1 of the loopback address.
	EXPECT_FALSE(raw.connect("127.0.0.1", 1));
}

TEST_F(sockets_test, plain_exchange_poll_and_peer_close)
{
	const uint16_t port = listen_plain();
	ASSERT_NE(port, 0);
	cm_poco_socket client;
	ASSERT_TRUE(client.connect("127.0.0.1", port));
	// The accepted side is found by its position in the order of acceptance, counted from 0. The
	// pointer is borrowed: the test may close the socket but does not delete it.
	cm_socket *server = m_accepted.wait_for(0);
	ASSERT_NE(server, nullptr);

	std::vector<cm_socket::poll_sock> ready;
	// A wait that runs out is a success with an empty list; false is kept for a wait that fails or
	// has nothing to wait on.
	ASSERT_TRUE(cm_socket::poll({{server, nullptr}}, ready, std::chrono::milliseconds(10)));
	EXPECT_TRUE(ready.empty());

	ASSERT_TRUE(link_test::send_all(client, "hello"));
	// The silent client stands first with a null ctx and the server second with ctx 2. Getting
	// back the server with 2 shows that the ctx follows its socket and not the position in the
	// list.
	ASSERT_TRUE(cm_socket::poll({{&client, nullptr}, {server, reinterpret_cast<void *>(2)}},
	                            ready, std::chrono::milliseconds(2000)));
	ASSERT_EQ(ready.size(), 1u);
	EXPECT_EQ(ready[0].sock, server);
	EXPECT_EQ(ready[0].ctx, reinterpret_cast<void *>(2));
	EXPECT_TRUE(server->has_pending());
	EXPECT_EQ(link_test::receive_n(*server, 5), "hello");

	// The server has read all five bytes by now. Closing a TCP socket with unread data sends a
	// reset on Linux, and the client would then see an error instead of the 0 of an orderly end.
	server->close();
	uint8_t byte = 0;
	EXPECT_EQ(client.receive(&byte, 1), 0);
	client.close();
	EXPECT_EQ(client.get_fd(), -32);
}

TEST_F(sockets_test, plain_receive_time_out_and_reset)
{
	const uint16_t port = listen_plain();
	cm_poco_socket client;
	// Set before connecting, so the receive below gives up after about 50 ms instead of blocking
	// on a peer that sends nothing.
	client.set_send_recv_timeout(std::chrono::milliseconds(50));
	ASSERT_TRUE(client.connect("127.0.0.1", port));
	cm_socket *server = m_accepted.wait_for(0);
	ASSERT_NE(server, nullptr);
	uint8_t byte = 0;
	EXPECT_EQ(client.receive(&byte, 1), -110);

	// An abortive close makes the peer see a reset.
	linger lg{1, 0};
	// Linger switched on with zero seconds makes close drop the connection with a reset instead of
	// the normal shutdown. The option has to be in place before close, which is the call that
	// sends the reset.
	setsockopt(server->get_fd(), SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
	server->close();
	// Gives the reset time to arrive, so the receive meets it at once and does not race its own 50
	// ms time-out.
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	EXPECT_EQ(client.receive(&byte, 1), -104);
}

// The connect failures every socket reports the same way: false, a log
// line, and the socket library's own words for the reason.
TEST_F(sockets_test, failed_connects_return_false_with_the_reason)
{
	using kind = cm_socket::connect_failure::kind;
	struct
	{
		const char *name;
		tvagent::agent_platform table;
		const char *host;
		kind what;
		const char *error_name;
	} cases[] = {
	    {"refused", {}, "127.0.0.1", kind::io, "Connection refused"},
	    {"not resolved",
	     []
	     {
		     tvagent::agent_platform t{};
		     // Replacing the resolver keeps the case independent of the machine's DNS setup.
		     t.getaddrinfo = tvx_test::resolve_nothing;
		     return t;
	     }(),
	     "collector.invalid", kind::unresolved, "Host not found"},
	    {"timed out",
	     []
	     {
		     tvagent::agent_platform t{};
		     // The two fakes work as a pair: the connect stays in progress and the poll waiting
		     // for it sees nothing happen. That takes the time-out path without needing an
		     // unreachable host.
		     t.connect = tvx_test::connect_in_progress;
		     t.poll = tvx_test::poll_nothing_happens;
		     return t;
	     }(),
	     "127.0.0.1", kind::timed_out, "Timeout"},
	};
	// The refused case needs a port on which nobody listens.
	const uint16_t port = tvx_test::free_port();
	for(const auto &c : cases)
	{
		// Each case gets new sockets, so no failure record is left over from the case before.
		// Holding them as cm_socket lets one set of checks cover every type.
		std::vector<std::shared_ptr<cm_socket>> socks{
		    std::make_shared<cm_poco_socket>(),
		    std::make_shared<cm_openssl_socket>("", std::vector<std::string>{}, false)};
		// The TLS library's socket makes its own TCP connection; the rest is shared.
		if(c.what != kind::timed_out)
		{
			// So "refused" and "not resolved" run with three sockets and "timed out" with two.
			socks.push_back(tls_client("", false));
		}
		for(const auto &sock : socks)
		{
			sock->set_connect_timeout(std::chrono::milliseconds(200));
			tvx_test::log_capture logs;
			agent_platform_scope scope(c.table);
			// Starts as true so that an exception, which would skip the assignment, also fails the
			// check on the next line.
			bool connected = true;
			EXPECT_NO_THROW(connected = sock->connect(c.host, port)) << c.name;
			EXPECT_FALSE(connected) << c.name;
			EXPECT_EQ(sock->last_connect_failure().what, c.what) << c.name;
			EXPECT_EQ(sock->last_connect_failure().name, c.error_name) << c.name;
			// The line is put together from the socket's own failure text, which ties the log to
			// last_connect_failure. For the unresolved case it begins "Unable to connect to
			// collector.invalid:" followed by the port. The kind and the name are held against
			// fixed values above.
			EXPECT_TRUE(logs.contains(std::string("Unable to connect to ") + c.host +
			                          ":" + std::to_string(port) + ": " +
			                          sock->last_connect_failure().text))
			    << c.name << ": " << logs.joined();
			EXPECT_EQ(sock->get_fd(), -32) << c.name;
		}
	}
}

TEST(cm_socket_resolve, agrees_with_the_socket_library)
{
	// A name that may have both IPv4 and IPv6 addresses, literals of both families and an address
	// that need not be reachable, since nothing connects here.
	for(const std::string host : {"localhost", "127.0.0.1", "::1", "10.1.2.3"})
	{
		Poco::Net::SocketAddress ours;
		cm_socket::connect_failure failure;
		ASSERT_TRUE(cm_socket::resolve(host, 6443, ours, failure)) << host;
		// Comparing the printed form covers address and port together. For localhost it also pins
		// down which of several addresses is picked.
		EXPECT_EQ(ours.toString(), Poco::Net::SocketAddress(host, 6443).toString()) << host;
		EXPECT_EQ(failure.what, cm_socket::connect_failure::kind::none) << host;
	}
}

TEST(cm_socket_resolve, resolver_errors_in_the_socket_library_words)
{
	struct
	{
		int code;
		const char *name;
	} cases[] = {{EAI_NONAME, "Host not found"},
	             {EAI_AGAIN, "DNS error"},
	             {EAI_FAIL, "DNS error"},
	             {EAI_NODATA, "No address found"}};
	static int s_code = 0;
	tvagent::agent_platform table{};
	// The fake leaves the result pointer untouched. That is fine because each code in the table is
	// an error, after which there is no address list to read.
	table.getaddrinfo = [](const char *, const char *, const addrinfo *, addrinfo **)
	{ return s_code; };
	// One scope covers the whole loop, since only s_code changes between the cases.
	agent_platform_scope scope(table);
	for(const auto &c : cases)
	{
		s_code = c.code;
		Poco::Net::SocketAddress out;
		cm_socket::connect_failure failure;
		EXPECT_FALSE(cm_socket::resolve("collector.invalid", 6443, out, failure)) << c.code;
		EXPECT_EQ(failure.what, cm_socket::connect_failure::kind::unresolved) << c.code;
		EXPECT_EQ(failure.name, c.name) << c.code;
		// The fixed name does not say which host failed, so the message has to.
		EXPECT_NE(failure.message.find("collector.invalid"), std::string::npos)
		    << failure.message;
	}
}

TEST_F(sockets_test, tls_verified_with_the_ca_file)
{
	const uint16_t port = listen_tls(certs().leaf_cert, certs().leaf_key);
	ASSERT_NE(port, 0);
	// The capture must exist before connect, because the identity line is logged while connecting.
	tvx_test::log_capture logs;
	auto client = tls_client(certs().ca_cert, true);
	// The name given here is also the one the certificate is checked against, so the leaf
	// certificate has to be valid for "localhost".
	ASSERT_TRUE(client->connect("localhost", port));
	EXPECT_TRUE(logs.contains("SSL identity verified"));
	cm_socket *server = m_accepted.wait_for(0);
	ASSERT_NE(server, nullptr);
	ASSERT_TRUE(link_test::send_all(*client, "ping"));
	EXPECT_EQ(link_test::receive_n(*server, 4), "ping");
	ASSERT_TRUE(link_test::send_all(*server, "pong!"));
	EXPECT_EQ(link_test::receive_n(*client, 5), "pong!");
	EXPECT_GT(client->get_fd(), 0);
}

TEST_F(sockets_test, tls_verification_failures_and_no_verify)
{
	struct
	{
		const char *name;
		// Each bad certificate is tried twice, once with the CA file and verification and once
		// with neither. The refusal is thus tied to the check and not to the listener or the key
		// pair.
		std::string cert, key, ca;
		bool verify;
		bool works;
	} cases[] = {
	    {"self-signed, verified", certs().self_cert, certs().self_key, certs().ca_cert, true,
	     false},
	    {"self-signed, not verified", certs().self_cert, certs().self_key, "", false, true},
	    {"other name, verified", certs().other_cert, certs().other_key, certs().ca_cert, true,
	     false},
	    {"other name, not verified", certs().other_cert, certs().other_key, "", false, true},
	};
	for(const auto &c : cases)
	{
		const uint16_t port = listen_tls(c.cert, c.key);
		ASSERT_NE(port, 0) << c.name;
		auto client = tls_client(c.ca, c.verify);
		// Starts as the wrong answer, so an exception fails the comparison below in either
		// direction. A case that should work starts from false.
		bool connected = !c.works;
		EXPECT_NO_THROW(connected = client->connect("localhost", port)) << c.name;
		EXPECT_EQ(connected, c.works) << c.name;
		// The listener is reached through static calls, not through an object of this test. It has
		// to be stopped before the next pass can listen with another certificate.
		cm_socket::stop_listening(true);
	}
}

TEST_F(sockets_test, each_tls_socket_keeps_its_own_verification)
{
	const uint16_t port = listen_tls(certs().self_cert, certs().self_key);
	auto lax = tls_client("", false);
	// Both sockets exist before either connects. If they shared one verification setting they
	// would give the same answer, so one success and one refusal show that each keeps its own.
	auto strict = tls_client(certs().ca_cert, true);
	EXPECT_TRUE(lax->connect("localhost", port));
	EXPECT_FALSE(strict->connect("localhost", port));
	// A certificate the socket library refuses is an error of the connection.
	EXPECT_EQ(strict->last_connect_failure().what, cm_socket::connect_failure::kind::io);
	EXPECT_FALSE(strict->last_connect_failure().text.empty());
}

TEST_F(sockets_test, openssl_socket_on_a_descriptor)
{
	const uint16_t port = listen_tls(certs().leaf_cert, certs().leaf_key);
	struct
	{
		// The name to check the certificate against, not the address to reach: the TCP connection
		// goes to loopback in every case. The leaf certificate has to cover both "localhost" and
		// 127.0.0.1.
		const char *host;
		bool works;
	} cases[] = {{"localhost", true}, {"127.0.0.1", true}, {"elsewhere.test", false}};
	// Moves on only after a successful handshake. The refused host stands last in the table, so
	// its connection cannot shift the index of a later case; keep it last when adding rows.
	size_t next_accepted = 0;
	for(const auto &c : cases)
	{
		const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in addr{};
		addr.sin_family = AF_INET;
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		addr.sin_port = htons(port);
		ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
		cm_openssl_socket client(certs().ca_cert, {}, true);
		const bool connected = client.connect(fd, c.host);
		EXPECT_EQ(connected, c.works) << c.host;
		// After a refusal the descriptor is still open and is closed here by the caller.
		if(!connected)
		{
			::close(fd);
			continue;
		}
		EXPECT_TRUE(client.is_valid());
		EXPECT_EQ(client.get_fd(), fd);
		ASSERT_TRUE(link_test::send_all(client, "abc"));
		cm_socket *server = m_accepted.wait_for(next_accepted++);
		ASSERT_NE(server, nullptr);
		EXPECT_EQ(link_test::receive_n(*server, 3), "abc");
		client.close();
		// Opened after close, so the line looked for below comes from the receive on the closed
		// socket.
		tvx_test::log_capture logs;
		uint8_t byte = 0;
		// A closed TLS socket gives -1 for both directions, unlike the unconnected plain socket,
		// which gives 0.
		EXPECT_EQ(client.receive(&byte, 1), -1);
		EXPECT_TRUE(logs.contains("Attempt to read data on invalid connection"));
		EXPECT_EQ(client.send(&byte, 1), -1);
		EXPECT_EQ(client.get_fd(), -32);
	}
}

// The warning only when no CA at all could be loaded: a missing default file
// beside a usable one, or beside a CA folder, is no concern.
TEST_F(sockets_test, openssl_socket_warns_only_without_any_ca)
{
	// The folder itself exists, so the missing file is the only thing wrong with this path.
	const std::string missing = certs().dir + "/root.cert";
	struct
	{
		const char *name;
		std::string ca_path;
		std::vector<std::string> files;
		bool warned;
		// Counts only certificates read from the extra files. In the fourth case the CA file is
		// given as the CA path and loads without such a line, so the count is 0 and yet no warning
		// is due.
		size_t loaded;
	} cases[] = {
	    {"an extra file, no CA path", "", {certs().ca_cert}, false, 1},
	    {"a missing file before a usable one", "", {missing, certs().ca_cert}, false, 1},
	    {"a CA folder and a missing file", certs().dir, {missing}, false, 0},
	    {"a CA file and a missing file", certs().ca_cert, {missing}, false, 0},
	    {"only a missing file", "", {missing}, true, 0},
	    {"nothing at all", "", {}, true, 0},
	};
	for(const auto &c : cases)
	{
		tvx_test::log_capture logs;
		// Loading and warning both happen in the constructor, so no listener or connection is
		// needed.
		cm_openssl_socket client(c.ca_path, c.files, true);
		EXPECT_EQ(
		    logs.contains("Could not load a certificate store. Certificate validation "
		                  "may fail if enabled."),
		    c.warned)
		    << c.name;
		EXPECT_EQ(logs.count("Loaded certificate"), c.loaded) << c.name;
	}
}

TEST_F(sockets_test, send_time_out_with_more_than_the_buffer)
{
	const uint16_t port = listen_plain();
	cm_poco_socket client;
	client.set_send_recv_timeout(std::chrono::milliseconds(100));
	ASSERT_TRUE(client.connect("127.0.0.1", port));
	// Waits until the connection is accepted, but nothing in the test reads from that side.
	ASSERT_NE(m_accepted.wait_for(0), nullptr);
	// The peer never reads: the buffers fill, then a send times out.
	const std::string big(300000, 'x');
	tvx_test::log_capture logs;
	int64_t ret = 0;
	// The loop is bounded so that a send which keeps succeeding cannot hang the test: 200 rounds
	// of 300000 bytes stop at 60 million. Early rounds may succeed while the buffers still have
	// room.
	for(int i = 0; i < 200; ++i)
	{
		ret = client.send(reinterpret_cast<const uint8_t *>(big.data()),
		                  static_cast<uint32_t>(big.size()));
		if(ret <= 0)
		{
			break;
		}
	}
	EXPECT_EQ(ret, -11);
	// The text holds both sizes, so changing the length of the payload means changing this line
	// too. 300000 is 37856 bytes above the limit of 262144.
	EXPECT_TRUE(logs.contains(
	    "Attempted to transmit more data than the buffer can hold (300000 > 262144): "))
	    << logs.joined();
}

TEST_F(sockets_test, tls_send_time_out_with_more_than_the_buffer)
{
	const uint16_t port = listen_tls(certs().leaf_cert, certs().leaf_key);
	// Verification is off because only the sending matters here.
	auto client = tls_client("", false);
	client->set_send_recv_timeout(std::chrono::milliseconds(100));
	ASSERT_TRUE(client->connect("localhost", port));
	ASSERT_NE(m_accepted.wait_for(0), nullptr);
	const std::string big(300000, 'x');
	tvx_test::log_capture logs;
	int64_t ret = 0;
	for(int i = 0; i < 200; ++i)
	{
		ret = client->send(reinterpret_cast<const uint8_t *>(big.data()),
		                   static_cast<uint32_t>(big.size()));
		if(ret <= 0)
		{
			break;
		}
	}
	// The same stall ends in -22 here and in -11 on the plain socket, so code that tells failures
	// apart by number has to know which socket it holds.
	EXPECT_EQ(ret, -22);
	EXPECT_TRUE(logs.contains(
	    "Attempted to transmit more data than the buffer can hold (300000 > 262144): "))
	    << logs.joined();
}

TEST_F(sockets_test, unix_domain_stream_socket_by_path)
{
	const std::string dir = tvx_test::make_temp_dir("tvx-unix");
	const std::string path = dir + "/collector.sock";
	const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
	sockaddr_un addr{};
	addr.sun_family = AF_UNIX;
	// The structure was zeroed and the copy stops one byte short, so the path always ends in a
	// null byte. A path longer than the field would be cut without notice, so the temporary
	// directory has to stay short.
	std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
	ASSERT_EQ(bind(server, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
	ASSERT_EQ(::listen(server, 1), 0);
	cm_poco_socket client;
	// The connect succeeds before accept is called because the kernel completes it against the
	// listen queue. One thread can therefore play both sides.
	ASSERT_TRUE(client.connect(path));
	const int peer = accept(server, nullptr, nullptr);
	ASSERT_GE(peer, 0);
	ASSERT_EQ(::send(peer, "unix", 4, 0), 4);
	EXPECT_EQ(link_test::receive_n(client, 4), "unix");
	::close(peer);
	::close(server);
	// Closing the sockets leaves the socket's file in place; it goes with the directory.
	tvx_test::remove_tree(dir);
}

TEST_F(sockets_test, failed_tls_handshake_is_reported_with_the_error_queue)
{
	const uint16_t port = listen_plain();
	// The test makes the TCP connection itself, so the later failure can only come from the TLS
	// handshake.
	const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in addr{};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	addr.sin_port = htons(port);
	ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
	cm_socket *server = m_accepted.wait_for(0);
	ASSERT_NE(server, nullptr);
	// The peer answers the client hello with plain text.
	link_test::send_all(*server, std::string("HTTP/1.0 400 Bad Request\r\n\r\n"));
	// The answer was sent before the handshake starts, so no second thread is needed to play the
	// peer.
	tvx_test::log_capture logs;
	cm_openssl_socket client("", {}, false);
	EXPECT_FALSE(client.connect(fd, "localhost"));
	EXPECT_FALSE(client.is_valid());
	EXPECT_TRUE(logs.contains("Could not establish SSL connection to server. Perhaps "
	                          "certificate validation failed?: "))
	    << logs.joined();
	// The failure is logged twice over: a sentence for the reader, then the TLS library's own
	// queued errors.
	EXPECT_TRUE(logs.contains("SSL error ")) << logs.joined();
	::close(fd);
}

TEST_F(sockets_test, openssl_socket_connects_by_host_and_port)
{
	const uint16_t port = listen_tls(certs().leaf_cert, certs().leaf_key);
	struct
	{
		const char *host;
		bool works;
	} cases[] = {{"localhost", true}, {"127.0.0.1", true}, {"127.0.0.2", false}};
	size_t next_accepted = 0;
	for(const auto &c : cases)
	{
		cm_openssl_socket client(certs().ca_cert, {}, true);
		EXPECT_EQ(client.connect(c.host, port), c.works) << c.host;
		if(!c.works)
		{
			// The kind is io and not unresolved, as an address literal needs no lookup.
			EXPECT_EQ(client.last_connect_failure().what,
			          cm_socket::connect_failure::kind::io);
			EXPECT_EQ(client.get_fd(), -32);
			continue;
		}
		// Kept in a variable because get_fd no longer gives the number after close, and the last
		// check needs it.
		const int fd = client.get_fd();
		ASSERT_GT(fd, 0) << c.host;
		ASSERT_TRUE(link_test::send_all(client, "xyz"));
		cm_socket *server = m_accepted.wait_for(next_accepted++);
		ASSERT_NE(server, nullptr);
		EXPECT_EQ(link_test::receive_n(*server, 3), "xyz");
		// The connection carries the send and receive time-out, not the connect one.
		timeval tv{};
		socklen_t len = sizeof(tv);
		ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len), 0);
		// Brings the kernel's seconds and microseconds to milliseconds: 2 s and 500000 us would be
		// 2000 + 500 = 2500.
		EXPECT_EQ(tv.tv_sec * 1000 + tv.tv_usec / 1000,
		          client.get_send_recv_timeout().count());
		client.close();
		// The socket owned its descriptor and closed it.
		EXPECT_EQ(fcntl(fd, F_GETFD), -1) << c.host;
	}
}

// A peer name the TLS library cannot be told to check (empty, or longer
// than a server name may be) must stop the connection before any byte goes
// out, on a descriptor and on a BIO alike.
TEST_F(sockets_test, unusable_peer_name_fails_before_the_handshake)
{
	const uint16_t port = listen_plain();
	size_t next_accepted = 0;
	for(const bool over_bio : {false, true})
	{
		// With the loop around it this makes four passes. 256 characters is one more than the 255
		// that OpenSSL accepts as a server name.
		for(const std::string &name : {std::string(), std::string(256, 'a')})
		{
			const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
			sockaddr_in addr{};
			addr.sin_family = AF_INET;
			addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
			addr.sin_port = htons(port);
			ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)),
			          0);
			// Should a handshake start anyway, it gives up instead of hanging.
			cm_socket::set_io_timeout(fd, std::chrono::milliseconds(500));
			// The TCP connection succeeds in every pass, so the index moves on each time even
			// though the TLS connect is refused.
			cm_socket *server = m_accepted.wait_for(next_accepted++);
			ASSERT_NE(server, nullptr);
			tvx_test::log_capture logs;
			// Verification is off, which shows that an unusable name is refused even when the
			// certificate would not be checked.
			cm_openssl_socket client("", {}, false);
			// BIO_NOCLOSE leaves the descriptor to the test, so freeing the BIO does not close it
			// and the close below is the only one.
			BIO *transport = over_bio ? BIO_new_socket(fd, BIO_NOCLOSE) : nullptr;
			const bool connected =
			    over_bio ? client.connect(transport, name) : client.connect(fd, name);
			EXPECT_FALSE(connected) << name.size() << " over bio " << over_bio;
			EXPECT_TRUE(logs.contains("Cannot check the peer's certificate against \"" +
			                          name + "\"; connection refused"))
			    << logs.joined();
			std::vector<cm_socket::poll_sock> ready;
			// Looks from the server's side: a client hello would make this socket readable within
			// the 100 ms.
			ASSERT_TRUE(cm_socket::poll({{server, nullptr}}, ready,
			                            std::chrono::milliseconds(100)));
			EXPECT_TRUE(ready.empty()) << "no client hello was sent";
			if(transport != nullptr)
			{
				// A refused connect leaves the BIO with the caller. The client object is destroyed
				// only after the BIO is freed and the descriptor closed, so it must not have kept
				// hold of either.
				BIO_free(transport);
			}
			::close(fd);
		}
	}
}
