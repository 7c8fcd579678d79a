// The listening socket: ports, certificates, stopping, and failures.

#include "collector/cm_poco_socket.h"

#include "link_fixture.h"
#include "log_capture.h"

#include "config/type_config.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>

using link_test::certs;

namespace
{
class listener_cases : public link_test::listener_test
{
protected:
	void SetUp() override { c_listen_timeout_ms.set(50); }
};

// The certificate a TLS server on the port presents, fetched with a bare handshake.
X509 *fetch_certificate(uint16_t port)
{
	SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
	const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
	// A listener that never answers fails the fetch instead of hanging the test.
	timeval tv{5, 0};
	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
	sockaddr_in addr{};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	addr.sin_port = htons(port);
	X509 *cert = nullptr;
	if(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0)
	{
		SSL *ssl = SSL_new(ctx);
		SSL_set_fd(ssl, fd);
		if(SSL_connect(ssl) == 1)
		{
			cert = SSL_get1_peer_certificate(ssl);
		}
		SSL_free(ssl);
	}
	::close(fd);
	SSL_CTX_free(ctx);
	return cert;
}

std::string name_of(X509_NAME *name)
{
	char buf[512];
	X509_NAME_oneline(name, buf, sizeof(buf));
	return buf;
}

std::string combined_pem()
{
	const std::string path = certs().dir + "/combined.pem";
	tvx_test::write_file(path, tvx_test::read_file(certs().leaf_cert) +
	                               tvx_test::read_file(certs().leaf_key));
	return path;
}
} // namespace

TEST_F(listener_cases, port_zero_gets_a_system_port)
{
	tvx_test::log_capture logs;
	const uint16_t port = listen_plain();
	ASSERT_NE(port, 0);
	EXPECT_TRUE(logs.contains("Listening for incoming connections on fd"));
	EXPECT_TRUE(logs.contains(" port 0"));
	cm_poco_socket client;
	ASSERT_TRUE(client.connect("127.0.0.1", port));
	EXPECT_NE(m_accepted.wait_for(0), nullptr);
	EXPECT_TRUE(logs.contains("Received connection from client 127.0.0.1:"));
}

TEST_F(listener_cases, port_in_use_is_refused)
{
	const int other = ::socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in addr{};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_ANY);
	ASSERT_EQ(bind(other, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
	ASSERT_EQ(::listen(other, 1), 0);
	socklen_t len = sizeof(addr);
	getsockname(other, reinterpret_cast<sockaddr *>(&addr), &len);
	tvx_test::log_capture logs;
	cm_socket::port_spec spec;
	spec.port = ntohs(addr.sin_port);
	EXPECT_EQ(cm_socket::listen(spec, link_test::accepted_sockets::on_new,
	                            link_test::accepted_sockets::on_error, &m_accepted),
	          0);
	EXPECT_TRUE(logs.contains("Unable to bind to address: "));
	::close(other);
}

TEST_F(listener_cases, generated_certificate_is_self_signed_sha256_for_a_year)
{
	const uint16_t port = listen_tls("", "");
	ASSERT_NE(port, 0);
	X509 *cert = fetch_certificate(port);
	ASSERT_NE(cert, nullptr);
	EXPECT_EQ(name_of(X509_get_subject_name(cert)), name_of(X509_get_issuer_name(cert)));
	EXPECT_NE(name_of(X509_get_subject_name(cert)).find("/C=US/O=Velmor/CN="),
	          std::string::npos);
	EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(cert)), 1);
	int days = 0;
	int secs = 0;
	ASSERT_EQ(ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(cert), X509_get0_notAfter(cert)),
	          1);
	EXPECT_EQ(days, 365);
	EXPECT_EQ(secs, 0);
	EXPECT_EQ(X509_get_signature_nid(cert), NID_sha256WithRSAEncryption);
	X509_free(cert);
}

TEST_F(listener_cases, key_read_from_the_certificate_file)
{
	const uint16_t port = listen_tls(combined_pem(), "");
	ASSERT_NE(port, 0);
	X509 *cert = fetch_certificate(port);
	ASSERT_NE(cert, nullptr);
	EXPECT_NE(name_of(X509_get_subject_name(cert)).find("CN=localhost"), std::string::npos);
	X509_free(cert);
}

TEST_F(listener_cases, unloadable_certificate_or_key_is_refused)
{
	struct
	{
		std::string cert, key;
		const char *line;
	} cases[] = {
	    {"/nonexistent/cert.pem", "", "Unable to load SSL cert at /nonexistent/cert.pem"},
	    {certs().leaf_cert, certs().other_key, "Unable to load SSL key at "},
	};
	for(const auto &c : cases)
	{
		tvx_test::log_capture logs;
		EXPECT_EQ(listen_tls(c.cert, c.key), 0) << c.line;
		EXPECT_TRUE(logs.contains(c.line)) << logs.joined();
	}
}

TEST_F(listener_cases, plain_client_on_tls_listener_is_dropped_and_loop_goes_on)
{
	const uint16_t port = listen_tls(certs().leaf_cert, certs().leaf_key);
	tvx_test::log_capture logs;
	{
		cm_poco_socket plain;
		plain.set_send_recv_timeout(std::chrono::milliseconds(2000));
		ASSERT_TRUE(plain.connect("127.0.0.1", port));
		link_test::send_all(plain, std::string("GET / HTTP/1.0\r\n\r\n"));
		uint8_t byte = 0;
		plain.receive(&byte, 1);
	}
	for(int i = 0; i < 100 && !logs.contains("SSL error accepting incoming connection"); ++i)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	EXPECT_TRUE(logs.contains("SSL error accepting incoming connection"));
	X509 *cert = fetch_certificate(port);
	EXPECT_NE(cert, nullptr);
	X509_free(cert);
	EXPECT_NE(m_accepted.wait_for(0), nullptr);
}

TEST_F(listener_cases, silent_client_cannot_hold_the_tls_accept_loop)
{
	c_connect_timeout_ms.set(200);
	const uint16_t port = listen_tls(certs().leaf_cert, certs().leaf_key);
	tvx_test::log_capture logs;
	// Connects and never says a word: its handshake runs out after the connect time-out.
	cm_poco_socket silent;
	ASSERT_TRUE(silent.connect("127.0.0.1", port));
	// Were the loop held, the fetch's own 5 s read limit would end its handshake first.
	X509 *cert = fetch_certificate(port);
	c_connect_timeout_ms.set(c_connect_timeout_ms.get_default());
	EXPECT_NE(cert, nullptr) << "the next client is served";
	X509_free(cert);
	EXPECT_TRUE(logs.contains("SSL error accepting incoming connection"));
	// The served client's socket carries no time-out of the handshake.
	cm_socket *accepted = m_accepted.wait_for(0);
	ASSERT_NE(accepted, nullptr);
	timeval tv{};
	socklen_t len = sizeof(tv);
	ASSERT_EQ(getsockopt(accepted->get_fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, &len), 0);
	EXPECT_EQ(tv.tv_sec, 0);
	EXPECT_EQ(tv.tv_usec, 0);
	cm_socket::stop_listening(true);
}

TEST_F(listener_cases, stop_ends_every_loop_without_error_callbacks)
{
	const uint16_t first = listen_plain();
	const uint16_t second = listen_plain();
	ASSERT_NE(first, 0);
	ASSERT_NE(second, 0);
	cm_socket::stop_listening(false);
	cm_socket::stop_listening(true);
	EXPECT_EQ(m_accepted.errors(), 0);
	EXPECT_FALSE(tvx_test::port_accepts(first));
	EXPECT_FALSE(tvx_test::port_accepts(second));
}
