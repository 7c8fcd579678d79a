// The tunnel against real peers: tinyproxy, with stunnel in front for TLS to
// the proxy, and the test collector behind it. Relative certificate names are
// taken below root_dir on both hops.

#include "collector/cm_proxy_tunnel.h"
#include "collector/cm_socket.h"

#include "config/type_config.h"

#include "link_fixture.h"
#include "log_capture.h"
#include "test_collector.h"

using link_test::certs;

namespace
{
class tunnel_peers : public ::testing::Test
{
protected:
	// The plain tunnel waits for the proxy's answer as long as for any read of
	// the collector link, a second by default. The proxy answers only once it
	// reached the collector, which a loaded machine can delay past that.
	void SetUp() override
	{
		m_dir = tvx_test::make_temp_dir("tvx-tunnel");
		c_socket_timeout_ms.set(30000);
	}
	void TearDown() override
	{
		c_socket_timeout_ms.set(c_socket_timeout_ms.get_default());
		tvx_test::remove_tree(m_dir);
	}

	// Runs the handshake's first frame through the socket: the collector
	// answers, so bytes crossed both hops.
	static bool exchange(cm_socket &sock)
	{
		const std::string frame = tvx_test::make_frame(4, tavrixproto::PROTOCOL_INIT, "");
		if(!link_test::send_all(sock, frame))
		{
			return false;
		}
		return link_test::receive_n(sock, 6).size() == 6;
	}

	std::string m_dir;
};

http_tunnel::proxy_connection record(uint16_t proxy_port, uint16_t collector_port)
{
	http_tunnel::proxy_connection conn;
	conn.proxy_host = "localhost";
	conn.proxy_port = proxy_port;
	conn.server_host = "localhost";
	conn.server_port = collector_port;
	conn.ca_cert_paths = {"/nonexistent-ca-dir"};
	conn.root_dir = certs().dir;
	// Relative: resolved against root_dir, whatever the working directory.
	conn.proxy_ca_certificate = "ca.pem";
	return conn;
}
} // namespace

TEST_F(tunnel_peers, plain_tunnel_carries_the_protocol)
{
	tvx_test::tinyproxy_peer proxy(m_dir);
	tvx_test::test_collector collector;
	auto conn = record(proxy.port(), collector.port());
	conn.server_host = "127.0.0.1";
	tvx_test::log_capture logs;
	cm_socket::connect_failure failure;
	auto sock = http_tunnel::establish_tunnel(conn, &failure);
	ASSERT_TRUE(sock) << failure.text << "\n" << logs.joined() << "\nproxy:\n" << proxy.log();
	EXPECT_TRUE(exchange(*sock)) << "collector connections " << collector.connections() << "\n"
	                             << logs.joined() << "\nproxy:\n"
	                             << proxy.log();
}

TEST_F(tunnel_peers, tls_collector_through_a_plain_proxy)
{
	tvx_test::tinyproxy_peer proxy(m_dir);
	tvx_test::test_collector collector(tvx_test::healthy_script(), certs().leaf_cert,
	                                   certs().leaf_key);
	for(const bool old_style : {false, true})
	{
		c_use_old_style_connect->set(old_style);
		auto conn = record(proxy.port(), collector.port());
		conn.ssl = true;
		auto sock = http_tunnel::establish_tunnel(conn);
		ASSERT_TRUE(sock) << old_style;
		EXPECT_TRUE(exchange(*sock)) << old_style;
		sock->close();
	}
	c_use_old_style_connect->set(false);
}

TEST_F(tunnel_peers, tls_inside_tls_with_both_certificates_below_root_dir)
{
	tvx_test::tinyproxy_peer proxy(m_dir);
	tvx_test::stunnel_peer front(m_dir, proxy.port(), certs().leaf_cert, certs().leaf_key);
	tvx_test::test_collector collector(tvx_test::healthy_script(), certs().leaf_cert,
	                                   certs().leaf_key);
	auto conn = record(front.port(), collector.port());
	conn.ssl = true;
	conn.proxy_ssl = true;
	auto sock = http_tunnel::establish_tunnel(conn);
	ASSERT_TRUE(sock);
	EXPECT_TRUE(exchange(*sock));
	EXPECT_GT(sock->get_fd(), 0);
	sock->close();
	EXPECT_EQ(sock->get_fd(), -32);
}

TEST_F(tunnel_peers, proxy_certificate_must_name_the_proxy)
{
	tvx_test::tinyproxy_peer proxy(m_dir);
	tvx_test::stunnel_peer front(m_dir, proxy.port(), certs().other_cert, certs().other_key);
	tvx_test::test_collector collector(tvx_test::healthy_script(), certs().leaf_cert,
	                                   certs().leaf_key);
	auto conn = record(front.port(), collector.port());
	conn.ssl = true;
	conn.proxy_ssl = true;
	tvx_test::log_capture logs;
	EXPECT_FALSE(http_tunnel::establish_tunnel(conn));
	EXPECT_TRUE(logs.contains("Establishing SSL connection to proxy failed")) << logs.joined();
	conn.verify_proxy_certificate = false;
	auto sock = http_tunnel::establish_tunnel(conn);
	ASSERT_TRUE(sock);
	EXPECT_TRUE(exchange(*sock));
}

// A handshake a certificate check failed tells the user why, on either hop:
// OpenSSL's reason and the check's own.
TEST_F(tunnel_peers, a_failed_certificate_check_is_told_with_its_reasons)
{
	tvx_test::tinyproxy_peer proxy(m_dir);
	tvx_test::stunnel_peer wrong_front(m_dir, proxy.port(), certs().other_cert,
	                                   certs().other_key);
	tvx_test::test_collector wrong_collector(tvx_test::healthy_script(), certs().other_cert,
	                                         certs().other_key);
	const struct
	{
		const char *name;
		uint16_t proxy_port;
		bool proxy_ssl;
		std::string text;
	} cases[] = {
	    {"the proxy's certificate", wrong_front.port(), true,
	     "TLS with the proxy failed: certificate verify failed (hostname mismatch)"},
	    {"the collector's certificate", proxy.port(), false,
	     "TLS with the collector localhost through the proxy failed: certificate verify "
	     "failed (hostname mismatch)"},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		auto conn = record(c.proxy_port, wrong_collector.port());
		conn.ssl = true;
		conn.proxy_ssl = c.proxy_ssl;
		conn.ca_cert_paths = {certs().ca_cert};
		cm_socket::connect_failure failure;
		EXPECT_FALSE(http_tunnel::establish_tunnel(conn, &failure));
		EXPECT_EQ(failure.text, c.text);
	}
}
