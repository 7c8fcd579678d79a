#include "handler_fixture.h"
#include "scripted_http_peer.h"
#include "test_files.h"
#include "test_peers.h"
#include "trovi_log_recorder.h"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tvx_test::http_chunk;
using tvx_test::http_chunked_head;
using tvx_test::peer_step;
using tvx_test::scripted_http_peer;

namespace
{
// One set of certificates for the whole program: making them takes a while.
const tvx_test::test_certs &certs()
{
	static tvx_test::temp_dir s_dir("socket_tls_test");
	static tvx_test::test_certs s_certs(s_dir.path());
	return s_certs;
}

class tls_test : public testing::Test
{
protected:
	void SetUp() override
	{
		m_saved = g_logger.get_severity();
		g_logger.set_severity(trovi_logger::SEV_TRACE);
	}
	void TearDown() override { g_logger.set_severity(m_saved); }

	std::shared_ptr<test_handler> handler_for(const scripted_http_peer &peer,
	                                          std::shared_ptr<trovi_ssl> ssl)
	{
		handler_options options;
		options.ssl = std::move(ssl);
		return make_handler(
		    m_owner, "https://127.0.0.1:" + std::to_string(peer.port()) + "/", options);
	}

	std::string connect_error(test_handler &h)
	{
		try
		{
			connect_handler(h);
		}
		catch(const trovi_exception &e)
		{
			return e.what();
		}
		return "";
	}

	recording_owner m_owner;
	trovi_log_recorder m_log;
	trovi_logger::severity m_saved = trovi_logger::SEV_INFO;
};

std::vector<peer_step> stream_of(const std::string &lines, peer_step end)
{
	return {peer_step::write(http_chunked_head() + http_chunk(lines)), end};
}
} // namespace

TEST_F(tls_test, verified_peer_streams_documents)
{
	scripted_http_peer peer(stream_of("{\"n\":1}\n{\"n\":2}\n", peer_step::close()),
	                        certs().leaf_cert, certs().leaf_key);
	const auto h = handler_for(
	    peer, std::make_shared<trovi_ssl>("", "", "", certs().ca_cert, true, "PEM"));
	connect_handler(*h);
	EXPECT_NE(m_log.count("Socket handler (h1): SSL connected to 127.0.0.1"), 0u);
	EXPECT_NE(m_log.count("Socket handler SSL CA verified: "), 0u);
	h->send_request();
	EXPECT_EQ(peer.request().rfind("GET /stream HTTP/1.1\r\n", 0), 0u);
	EXPECT_EQ(read_to_end(*h), -1);
	EXPECT_EQ(m_owner.documents, (std::vector<std::string>{"{\"n\":1}", "{\"n\":2}"}));
}

TEST_F(tls_test, decrypted_data_past_the_limit_is_not_left_behind)
{
	std::string lines;
	for(int i = 0; i < 40; i++)
	{
		lines += "{\"n\":" + std::to_string(100000 + i) + ",\"pad\":\"" +
		         std::string(80, 'p') + "\"}\n";
	}
	// One write: one TLS record of about 4 KB.
	scripted_http_peer peer({peer_step::write(http_chunked_head() + http_chunk(lines))},
	                        certs().leaf_cert, certs().leaf_key);
	handler_options options;
	options.ssl = std::make_shared<trovi_ssl>("", "", "", certs().ca_cert, true, "PEM");
	options.data_limit = 100;
	const auto h = make_handler(
	    m_owner, "https://127.0.0.1:" + std::to_string(peer.port()) + "/", options);
	connect_handler(*h);
	h->send_request();
	const auto end = deadline_in();
	int pending = 0;
	while((!peer.finished() || pending < 4000) && std::chrono::steady_clock::now() < end)
	{
		ioctl(h->get_socket(), FIONREAD, &pending);
	}
	// The socket will not signal again: one call takes the whole record.
	EXPECT_EQ(h->on_data(), 0);
	EXPECT_EQ(m_owner.documents.size(), 40u);
}

TEST_F(tls_test, close_without_close_notify_ends_the_handler)
{
	scripted_http_peer peer(stream_of("{\"n\":1}\n", peer_step::drop()), certs().leaf_cert,
	                        certs().leaf_key);
	const auto h = handler_for(
	    peer, std::make_shared<trovi_ssl>("", "", "", certs().ca_cert, true, "PEM"));
	connect_handler(*h);
	h->send_request();
	EXPECT_EQ(read_to_end(*h), -1);
	EXPECT_EQ(m_owner.documents, std::vector<std::string>{"{\"n\":1}"});
}

TEST_F(tls_test, verification_failures)
{
	struct row
	{
		const char *name;
		std::string cert, key;
		std::string logged;
	};
	const std::vector<row> rows = {
	    {"self-signed", certs().self_cert, certs().self_key,
	     "Socket handler SSL CA verify error: num="},
	    {"other host", certs().other_cert, certs().other_key,
	     "Socket handler SSL CA verify error: num=" +
	         std::to_string(X509_V_ERR_IP_ADDRESS_MISMATCH)},
	};
	for(const auto &r : rows)
	{
		m_log.clear();
		scripted_http_peer peer(stream_of("{}\n", peer_step::close()), r.cert, r.key);
		const auto h = handler_for(
		    peer, std::make_shared<trovi_ssl>("", "", "", certs().ca_cert, true, "PEM"));
		const std::string error = connect_error(*h);
		EXPECT_NE(error.find("SSL errors:"), std::string::npos) << r.name << ": " << error;
		EXPECT_NE(m_log.count(r.logged), 0u) << r.name;
		EXPECT_FALSE(h->is_connected());
	}
}

TEST_F(tls_test, peer_closing_during_the_handshake_fails_the_connection)
{
	scripted_http_peer peer({peer_step::hang_up()});
	auto h = handler_for(peer,
	                     std::make_shared<trovi_ssl>("", "", "", certs().ca_cert, true, "PEM"));
	const int fd = h->get_socket();
	ASSERT_GE(fd, 0);
	// The process survives the peer's reset (no SIGPIPE) and the step fails.
	EXPECT_NE(connect_error(*h), "");
	EXPECT_FALSE(h->is_connected());
	h.reset();
	EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

TEST_F(tls_test, verification_without_a_named_ca_checks_the_system_trust)
{
	struct row
	{
		const char *name;
		std::shared_ptr<trovi_ssl> ssl;
	};
	for(const row &r : std::vector<row>{
	        {"no material", nullptr},
	        {"verification on, no CA",
	         std::make_shared<trovi_ssl>("", "", "", "", true, "PEM")},
	    })
	{
		// The test CA is not among the system's certificates.
		scripted_http_peer peer(stream_of("{}\n", peer_step::close()), certs().leaf_cert,
		                        certs().leaf_key);
		const size_t before = m_log.count("Socket handler SSL CA verify error: num=");
		const auto h = handler_for(peer, r.ssl);
		const std::string error = connect_error(*h);
		EXPECT_NE(error, "") << r.name;
		EXPECT_GT(m_log.count("Socket handler SSL CA verify error: num="), before)
		    << r.name;
		EXPECT_FALSE(h->is_connected()) << r.name;
	}
}

TEST_F(tls_test, verification_off_accepts_any_certificate)
{
	scripted_http_peer peer(stream_of("{\"ok\":true}\n", peer_step::close()), certs().self_cert,
	                        certs().self_key);
	const auto h = handler_for(peer, std::make_shared<trovi_ssl>("", "", "", "", false, "PEM"));
	connect_handler(*h);
	EXPECT_NE(m_log.count("Socket handler SSL CA verification disabled, certificate accepted."),
	          0u);
	h->send_request();
	EXPECT_EQ(read_to_end(*h), -1);
	EXPECT_EQ(m_owner.documents, std::vector<std::string>{"{\"ok\":true}"});
}

TEST_F(tls_test, context_configuration_errors)
{
	const tvx_test::temp_dir dir("socket_tls_cfg");
	const std::string missing = dir.path() + "/missing.pem";
	struct row
	{
		const char *name;
		trovi_ssl ssl;
		std::string error;
	};
	const std::string who = "Socket handler (h1): ";
	const std::vector<row> rows = {
	    {"CA not loadable", trovi_ssl("", "", "", missing, true, "PEM"),
	     who + "Can't load SSL CA certificate (" + missing + ").\n"},
	    {"certificate without key", trovi_ssl(certs().leaf_cert, "", "", "", false, "PEM"),
	     who + "Invalid SSL configuration: public certificate specified without private key."},
	    {"certificate not loadable", trovi_ssl(missing, certs().leaf_key, "", "", false, "PEM"),
	     who + "Can't load SSL certificate  from " + missing + ".\n"},
	    {"key not loadable", trovi_ssl(certs().leaf_cert, missing, "", "", false, "PEM"),
	     who + "Can't load SSL private key from " + missing + ".\n"},
	    // OpenSSL 3 already refuses the key of another certificate while loading it.
	    {"key of another certificate",
	     trovi_ssl(certs().leaf_cert, certs().self_key, "", "", false, "PEM"),
	     who + "Can't load SSL private key from " + certs().self_key + ".\n"},
	};
	for(const auto &r : rows)
	{
		handler_options options;
		options.ssl = std::make_shared<trovi_ssl>(r.ssl);
		const auto h = make_handler(m_owner, "https://127.0.0.1:1/", options);
		for(int attempt = 0; attempt < 2; attempt++)
		{
			// A failed set-up keeps no context: the second attempt fails the same way.
			try
			{
				h->init_ssl_context();
				ADD_FAILURE() << r.name << ": no exception";
			}
			catch(const trovi_exception &e)
			{
				EXPECT_EQ(std::string(e.what()).substr(0, r.error.size()), r.error)
				    << r.name;
			}
		}
	}
	// Verification off without a certificate needs nothing else.
	handler_options options;
	options.ssl = std::make_shared<trovi_ssl>("", "", "", "", false, "PEM");
	const auto h = make_handler(m_owner, "https://127.0.0.1:1/", options);
	EXPECT_NO_THROW(h->init_ssl_context());
	EXPECT_NE(m_log.count("Socket handler (h1): SSL public certificate not provided."), 0u);
}

TEST_F(tls_test, password_callback_and_error_text)
{
	char buf[8];
	char password[] = "secret";
	EXPECT_EQ(socket_handler_core::ssl_key_password_cb(buf, sizeof(buf), 0, password), 6);
	EXPECT_STREQ(buf, "secret");
	char exact[] = "12345678";
	EXPECT_EQ(socket_handler_core::ssl_key_password_cb(buf, sizeof(buf), 0, exact), 0);
	EXPECT_EQ(buf[0], '\0');
	EXPECT_EQ(socket_handler_core::ssl_key_password_cb(buf, sizeof(buf), 0, nullptr), 0);

	const auto plain = make_handler(m_owner, "http://127.0.0.1:1/");
	ERR_put_error(ERR_LIB_SSL, 0, SSL_R_BAD_LENGTH, __FILE__, __LINE__);
	EXPECT_EQ(plain->ssl_errors(), "");
	const auto tls = make_handler(m_owner, "https://127.0.0.1:1/");
	const std::string text = tls->ssl_errors();
	EXPECT_EQ(text.rfind("Socket handler (h1, socket=-1) SSL errors:\n", 0), 0u) << text;
	EXPECT_EQ(tls->ssl_errors(), "");
}
