// The listening side of the collector link: one accept loop per listen, each
// on a detached thread, all governed by the process-wide m_listen flag.

#include "collector/cm_openssl_socket.h"
#include "collector/cm_poco_socket.h"
#include "collector/cm_socket.h"
#include "collector/ssl_helpers.h"

#include "config/type_config.h"
#include "logging/log_sink.h"
#include "platform/agent_platform.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

static log_sink s_log("cm_socket", "");

namespace
{
constexpr int LISTEN_BACKLOG = 128;
constexpr long CERT_VALIDITY_S = 31536000;
constexpr int RSA_BITS = 2048;
const char *const CERT_COMMON_NAME = "agent.tavrix.local";
constexpr uint64_t STOP_POLL_NS = 50000000;

void log_errno(int line, const char *fmt)
{
	const int err = errno;
	s_log.log(Poco::Message::PRIO_ERROR, line, fmt, strerror(err), err);
}

// A self-signed certificate and key for a TLS listener without one of its own.
bool use_generated_cert(SSL_CTX *ctx)
{
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Generating a temporary cert");
	EVP_PKEY *key = EVP_RSA_gen(RSA_BITS);
	if(key == nullptr)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "Could not create public key");
		return false;
	}
	X509 *cert = X509_new();
	if(cert == nullptr)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "Could not create certificate");
		EVP_PKEY_free(key);
		return false;
	}
	ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
	X509_gmtime_adj(X509_getm_notBefore(cert), 0);
	X509_gmtime_adj(X509_getm_notAfter(cert), CERT_VALIDITY_S);
	X509_set_pubkey(cert, key);
	X509_NAME *name = X509_get_subject_name(cert);
	X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC,
	                           reinterpret_cast<const unsigned char *>("US"), -1, -1, 0);
	X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
	                           reinterpret_cast<const unsigned char *>("Velmor"), -1, -1, 0);
	X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
	                           reinterpret_cast<const unsigned char *>(CERT_COMMON_NAME), -1,
	                           -1, 0);
	X509_set_issuer_name(cert, name);
	bool ok = true;
	// SHA-256: clients refuse SHA-1 signatures.
	if(X509_sign(cert, key, EVP_sha256()) == 0)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "Error signing certificate");
		ok = false;
	}
	int ret = 0;
	if(ok && (ret = SSL_CTX_use_certificate(ctx, cert)) != 1)
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__, "Error using certificate: %d",
		          ret);
		ERR_print_errors_fp(stderr);
		ok = false;
	}
	if(ok && (ret = SSL_CTX_use_PrivateKey(ctx, key)) != 1)
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__, "Error using private key: %d",
		          ret);
		ERR_print_errors_fp(stderr);
		ok = false;
	}
	if(ok)
	{
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "Generated internal cert and key");
	}
	X509_free(cert);
	EVP_PKEY_free(key);
	return ok;
}

bool use_cert_files(SSL_CTX *ctx, const std::string &cert_file, std::string key_file)
{
	if(key_file.empty())
	{
		key_file = cert_file;
	}
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
	          "Attempting to use SSL cert at %s with key %s", cert_file.c_str(),
	          key_file.c_str());
	if(SSL_CTX_use_certificate_chain_file(ctx, cert_file.c_str()) != 1)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "Unable to load SSL cert at %s",
		          cert_file.c_str());
		ERR_print_errors_fp(stderr);
		return false;
	}
	if(SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "Unable to load SSL key at %s",
		          key_file.c_str());
		ERR_print_errors_fp(stderr);
		return false;
	}
	return true;
}

// A server context, or null when it cannot serve (a listener whose every
// handshake fails is no listener).
SSL_CTX *make_listener_context(const cm_socket::port_spec &spec)
{
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "SSL flag set; preparing SSL context");
	SSL_CTX *ctx = ssl_helpers::make_server_context();
	if(ctx == nullptr)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "Unable to build SSL context");
		ERR_print_errors_fp(stderr);
		return nullptr;
	}
	const bool ok = spec.cert_file.empty() ? use_generated_cert(ctx)
	                                       : use_cert_files(ctx, spec.cert_file, spec.key_file);
	if(!ok)
	{
		SSL_CTX_free(ctx);
		return nullptr;
	}
	return ctx;
}
} // namespace

uint16_t cm_socket::listen(port_spec spec, new_connection_cb new_conn, error_cb on_error,
                           void *data)
{
	const tvagent::agent_platform *os = tvagent::get_agent_platform();
	const int fd = os->socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	if(fd < 0)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "Unable to create socket: %d", fd);
		return 0;
	}
	const int one = 1;
	if(os->setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) < 0)
	{
		log_errno(__LINE__, "Unable to modify socket options: %s (%d)");
		os->close(fd);
		return 0;
	}
	const int flags = os->fcntl(fd, F_GETFL, 0);
	if(flags < 0)
	{
		log_errno(__LINE__, "Unable to get flags for socket: %s (%d)");
		os->close(fd);
		return 0;
	}
	if(os->fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
	{
		log_errno(__LINE__, "Unable to set flags for socket: %s (%d)");
		os->close(fd);
		return 0;
	}
	sockaddr_in addr{};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_ANY);
	addr.sin_port = htons(spec.port);
	if(os->bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) < 0)
	{
		log_errno(__LINE__, "Unable to bind to address: %s (%d)");
		os->close(fd);
		return 0;
	}
	socklen_t addr_len = sizeof(addr);
	if(os->getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &addr_len) < 0)
	{
		log_errno(__LINE__, "Unable to bind to address: %s (%d)");
		os->close(fd);
		return 0;
	}
	const uint16_t bound_port = ntohs(addr.sin_port);
	const int ret = os->listen(fd, LISTEN_BACKLOG);
	if(ret < 0)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "Unable to listen on socket: %d",
		          ret);
		os->close(fd);
		return 0;
	}
	SSL_CTX *ctx = nullptr;
	if(spec.ssl)
	{
		ctx = make_listener_context(spec);
		if(ctx == nullptr)
		{
			os->close(fd);
			return 0;
		}
	}
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
	          "Listening for incoming connections on fd %d port %hu", fd, spec.port);
	m_listen.store(true, std::memory_order_seq_cst);
	// Counted before the thread runs, so a stop that waits sees this loop.
	++m_num_listen_threads;
	std::thread(listen_thread_loop, fd, ctx, std::move(new_conn), std::move(on_error), data)
	    .detach();
	return bound_port;
}

void cm_socket::listen_thread_loop(int fd, SSL_CTX *ctx, new_connection_cb new_conn,
                                   error_cb on_error, void *data)
{
	const tvagent::agent_platform *os = tvagent::get_agent_platform();
	const int timeout_ms = static_cast<int>(c_listen_timeout_ms.get_value());
	bool failed = false;
	error_type failure = error_type::ERR_POLL_FAILED;
	int failure_value = 0;
	while(m_listen.load(std::memory_order_seq_cst))
	{
		pollfd pfd{fd, POLLIN, 0};
		const int ret = os->poll(&pfd, 1, timeout_ms);
		if(ret < 0)
		{
			const int err = errno;
			s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
			          "Error listening for new connections: %s (%d)", strerror(err),
			          err);
			failed = true;
			failure = error_type::ERR_POLL_FAILED;
			failure_value = err;
			m_listen.store(false, std::memory_order_seq_cst);
			break;
		}
		if(ret == 0)
		{
			continue;
		}
		if(pfd.revents != POLLIN)
		{
			s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
			          "Unexpected event while listening for incoming connections: %d",
			          pfd.revents);
			failed = true;
			failure = error_type::ERR_UNEXPECTED_EVENT;
			failure_value = pfd.revents;
			m_listen.store(false, std::memory_order_seq_cst);
			break;
		}
		sockaddr_in peer{};
		socklen_t peer_len = sizeof(peer);
		const int client = os->accept(fd, reinterpret_cast<sockaddr *>(&peer), &peer_len);
		if(client < 0)
		{
			if(errno != EAGAIN)
			{
				s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
				          "Error while accepting incoming connection: %d", errno);
			}
			continue;
		}
		char peer_text[1024] = {};
		inet_ntop(AF_INET, &peer.sin_addr, peer_text, sizeof(peer_text) - 1);
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "Received connection from client %s:%hu", peer_text,
		          ntohs(peer.sin_port));
		cm_socket *sock = nullptr;
		if(ctx != nullptr)
		{
			SSL *ssl = SSL_new(ctx);
			const int set = ssl == nullptr ? 0 : SSL_set_fd(ssl, client);
			if(set != 1)
			{
				ssl_helpers::print_ssl_error("SSL error on incoming connection",
				                             ssl, set);
				SSL_free(ssl);
				os->close(client);
				continue;
			}
			// The loop serves one client at a time: a client that never
			// finishes its handshake must not hold it, nor a stop, forever.
			cm_socket::set_io_timeout(client, cm_socket::get_default_connect_timeout());
			const int accepted = SSL_accept(ssl);
			if(accepted < 1)
			{
				const int kind = SSL_get_error(ssl, accepted);
				if(kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE)
				{
					s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
					          "SSL_ERROR_WANT_READ/WRITE not handled yet");
				}
				ssl_helpers::print_ssl_error(
				    "SSL error accepting incoming connection", ssl, accepted);
				SSL_free(ssl);
				os->close(client);
				continue;
			}
			cm_socket::set_io_timeout(client, std::chrono::milliseconds(0));
			auto *tls = new cm_openssl_socket(ctx);
			tls->connect(ssl);
			sock = tls;
		}
		else
		{
			auto *plain = new cm_poco_socket();
			plain->connect(client);
			sock = plain;
		}
		new_conn(sock, data);
	}
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
	          "Stopped listening for incoming connections");
	os->close(fd);
	if(ctx != nullptr)
	{
		SSL_CTX_free(ctx);
	}
	if(failed)
	{
		on_error(failure, failure_value, data);
	}
	--m_num_listen_threads;
}

void cm_socket::stop_listening(bool wait)
{
	m_listen.store(false, std::memory_order_seq_cst);
	if(!wait)
	{
		return;
	}
	while(!m_listen.load(std::memory_order_seq_cst) && m_num_listen_threads.load() != 0)
	{
		tvagent::get_agent_platform()->sleep_ns(STOP_POLL_NS);
	}
}
