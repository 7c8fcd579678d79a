// Plain and TLS sockets of the collector link against the link's own listener.

#include "collector/cm_openssl_socket.h"
#include "collector/cm_poco_secure_socket.h"
#include "collector/cm_poco_socket.h"

#include "link_fixture.h"
#include "log_capture.h"

#include "config/type_config.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <unistd.h>

using link_test::certs;

namespace
{
class sockets_test : public link_test::listener_test
{
protected:
	void SetUp() override { c_listen_timeout_ms.set(50); }
};

std::shared_ptr<cm_poco_secure_socket> tls_client(const std::string &ca_file, bool verify)
{
	return std::make_shared<cm_poco_secure_socket>(
	    std::vector<std::string>{"/nonexistent-ca-dir"}, ca_file, verify);
}
} // namespace

TEST(cm_socket_poll, empty_list_is_refused_and_output_kept)
{
	std::vector<cm_socket::poll_sock> out{{nullptr, reinterpret_cast<void *>(7)}};
	EXPECT_FALSE(cm_socket::poll({}, out, std::chrono::milliseconds(1)));
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(out[0].ctx, reinterpret_cast<void *>(7));
}

TEST_F(sockets_test, unconnected_sockets_have_no_descriptor)
{
	cm_poco_socket plain;
	uint8_t byte = 0;
	EXPECT_EQ(plain.get_fd(), -32);
	EXPECT_EQ(plain.send(&byte, 1), 0);
	EXPECT_EQ(plain.receive(&byte, 1), 0);
	EXPECT_FALSE(plain.has_pending());
	auto tls = tls_client("", false);
	EXPECT_EQ(tls->get_fd(), -32);
	EXPECT_FALSE(tls->connect(std::string("/tmp/some.sock")));
	cm_openssl_socket raw("", "", false);
	EXPECT_EQ(raw.get_fd(), -32);
	EXPECT_FALSE(raw.connect("127.0.0.1", 1));
}

TEST_F(sockets_test, plain_exchange_poll_and_peer_close)
{
	const uint16_t port = listen_plain();
	ASSERT_NE(port, 0);
	cm_poco_socket client;
	ASSERT_TRUE(client.connect("127.0.0.1", port));
	cm_socket *server = m_accepted.wait_for(0);
	ASSERT_NE(server, nullptr);

	std::vector<cm_socket::poll_sock> ready;
	ASSERT_TRUE(cm_socket::poll({{server, nullptr}}, ready, std::chrono::milliseconds(10)));
	EXPECT_TRUE(ready.empty());

	ASSERT_TRUE(link_test::send_all(client, "hello"));
	ASSERT_TRUE(cm_socket::poll({{&client, nullptr}, {server, reinterpret_cast<void *>(2)}},
	                            ready, std::chrono::milliseconds(2000)));
	ASSERT_EQ(ready.size(), 1u);
	EXPECT_EQ(ready[0].sock, server);
	EXPECT_EQ(ready[0].ctx, reinterpret_cast<void *>(2));
	EXPECT_TRUE(server->has_pending());
	EXPECT_EQ(link_test::receive_n(*server, 5), "hello");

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
	client.set_send_recv_timeout(std::chrono::milliseconds(50));
	ASSERT_TRUE(client.connect("127.0.0.1", port));
	cm_socket *server = m_accepted.wait_for(0);
	ASSERT_NE(server, nullptr);
	uint8_t byte = 0;
	EXPECT_EQ(client.receive(&byte, 1), -110);

	// An abortive close makes the peer see a reset.
	linger lg{1, 0};
	setsockopt(server->get_fd(), SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
	server->close();
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	EXPECT_EQ(client.receive(&byte, 1), -104);
}

TEST_F(sockets_test, refused_connect_reaches_the_caller)
{
	cm_poco_socket client;
	EXPECT_THROW(client.connect("127.0.0.1", tvx_test::free_port()),
	             Poco::Net::ConnectionRefusedException);
}

TEST_F(sockets_test, resolver_failure_is_host_not_found)
{
	cm_socket::set_resolver([](const std::string &host, uint16_t) -> Poco::Net::SocketAddress
	                        { throw Poco::Net::HostNotFoundException(host); });
	cm_poco_socket plain;
	EXPECT_THROW(plain.connect("collector.invalid", 6443), Poco::Net::HostNotFoundException);
	auto tls = tls_client("", false);
	EXPECT_THROW(tls->connect("collector.invalid", 6443), Poco::Net::HostNotFoundException);
	cm_socket::set_resolver(nullptr);
}

TEST_F(sockets_test, tls_verified_with_the_ca_file)
{
	const uint16_t port = listen_tls(certs().leaf_cert, certs().leaf_key);
	ASSERT_NE(port, 0);
	tvx_test::log_capture logs;
	auto client = tls_client(certs().ca_cert, true);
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
		bool connected = false;
		try
		{
			connected = client->connect("localhost", port);
		}
		catch(const Poco::Exception &)
		{
		}
		EXPECT_EQ(connected, c.works) << c.name;
		cm_socket::stop_listening(true);
	}
}

TEST_F(sockets_test, each_tls_socket_keeps_its_own_verification)
{
	const uint16_t port = listen_tls(certs().self_cert, certs().self_key);
	auto lax = tls_client("", false);
	auto strict = tls_client(certs().ca_cert, true);
	EXPECT_TRUE(lax->connect("localhost", port));
	EXPECT_THROW(strict->connect("localhost", port), Poco::Exception);
}

TEST_F(sockets_test, openssl_socket_on_a_descriptor)
{
	const uint16_t port = listen_tls(certs().leaf_cert, certs().leaf_key);
	struct
	{
		const char *host;
		bool works;
	} cases[] = {{"localhost", true}, {"127.0.0.1", true}, {"elsewhere.test", false}};
	size_t next_accepted = 0;
	for(const auto &c : cases)
	{
		const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in addr{};
		addr.sin_family = AF_INET;
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		addr.sin_port = htons(port);
		ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
		cm_openssl_socket client(certs().ca_cert, "", true);
		const bool connected = client.connect(fd, c.host);
		EXPECT_EQ(connected, c.works) << c.host;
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
		tvx_test::log_capture logs;
		uint8_t byte = 0;
		EXPECT_EQ(client.receive(&byte, 1), -1);
		EXPECT_TRUE(logs.contains("Attempt to read data on invalid connection"));
		EXPECT_EQ(client.send(&byte, 1), -1);
		EXPECT_EQ(client.get_fd(), -32);
	}
}

TEST_F(sockets_test, openssl_socket_without_ca_warns_and_loads_the_extra_cert)
{
	tvx_test::log_capture logs;
	cm_openssl_socket client("", certs().ca_cert, true);
	EXPECT_TRUE(logs.contains(
	    "Could not load a certificate store. Certificate validation may fail if enabled."));
	EXPECT_EQ(logs.count("Loaded certificate"), 1u);
}

TEST_F(sockets_test, send_time_out_with_more_than_the_buffer)
{
	const uint16_t port = listen_plain();
	cm_poco_socket client;
	client.set_send_recv_timeout(std::chrono::milliseconds(100));
	ASSERT_TRUE(client.connect("127.0.0.1", port));
	ASSERT_NE(m_accepted.wait_for(0), nullptr);
	// The peer never reads: the buffers fill, then a send times out.
	const std::string big(300000, 'x');
	tvx_test::log_capture logs;
	int64_t ret = 0;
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
	EXPECT_TRUE(logs.contains(
	    "Attempted to transmit more data than the buffer can hold (300000 > 262144): "))
	    << logs.joined();
}

TEST_F(sockets_test, tls_send_time_out_with_more_than_the_buffer)
{
	const uint16_t port = listen_tls(certs().leaf_cert, certs().leaf_key);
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
	std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
	ASSERT_EQ(bind(server, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
	ASSERT_EQ(::listen(server, 1), 0);
	cm_poco_socket client;
	ASSERT_TRUE(client.connect(path));
	const int peer = accept(server, nullptr, nullptr);
	ASSERT_GE(peer, 0);
	ASSERT_EQ(::send(peer, "unix", 4, 0), 4);
	EXPECT_EQ(link_test::receive_n(client, 4), "unix");
	::close(peer);
	::close(server);
	tvx_test::remove_tree(dir);
}

TEST_F(sockets_test, failed_tls_handshake_is_reported_with_the_error_queue)
{
	const uint16_t port = listen_plain();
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
	tvx_test::log_capture logs;
	cm_openssl_socket client("", "", false);
	EXPECT_FALSE(client.connect(fd, "localhost"));
	EXPECT_FALSE(client.is_valid());
	EXPECT_TRUE(logs.contains("Could not establish SSL connection to server. Perhaps "
	                          "certificate validation failed?: "))
	    << logs.joined();
	EXPECT_TRUE(logs.contains("SSL error ")) << logs.joined();
	::close(fd);
}
