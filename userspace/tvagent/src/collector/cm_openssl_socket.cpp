/*
 * Runs TLS directly on OpenSSL and gives every route the same end state: m_ssl, m_fd and m_valid,
 * which send, receive, get_fd and close then work from. The host and port connect resolves and
 * opens a descriptor, then hands it to the descriptor overload; the BIO overload stacks a TLS
 * filter on a chain the caller built, and the last one adopts a finished SSL object. Who closes
 * the descriptor depends on the route: close() does it itself unless m_ssl_bio is set, in which
 * case freeing the chain does. Failed connects leave their reason in m_failure.
 */
#include "collector/cm_openssl_socket.h"

#include "collector/ssl_helpers.h"

#include "logging/log_sink.h"
#include "platform/agent_platform.h"

#include <Poco/Net/SocketAddress.h>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

static log_sink s_log("cm_socket", "");

namespace
{
constexpr unsigned MAX_READ_RETRIES = 8;
} // namespace

cm_openssl_socket::cm_openssl_socket(SSL_CTX *ctx) : m_ctx(ctx) {}

cm_openssl_socket::cm_openssl_socket(const std::string &ca_path,
                                     const std::vector<std::string> &additional_certs, bool verify)
{
	if(!verify)
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Not verifying certificate");
	}
	// A failed build leaves m_ctx null instead of raising, and the overloads that create their own
	// SSL object check for that and return false. m_owns_ctx is set only once there is a context
	// to free.
	m_ctx = ssl_helpers::make_client_context({verify, ca_path, additional_certs});
	if(m_ctx == nullptr)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "Unable to build SSL context for client");
		return;
	}
	m_owns_ctx = true;
}

cm_openssl_socket::~cm_openssl_socket()
{
	// close() has to run before anything is freed: it sends the TLS shutdown through m_ssl and may
	// ask the chain for its descriptor.
	close();
	// The filter made by BIO_new_ssl owns its SSL object, so freeing the chain frees m_ssl too.
	// Calling SSL_free as well would free it twice, hence the either-or.
	if(m_ssl_bio != nullptr && m_transport_bio != nullptr)
	{
		BIO_free_all(m_ssl_bio);
	}
	else if(m_ssl != nullptr)
	{
		SSL_free(m_ssl);
	}
	if(m_owns_ctx && m_ctx != nullptr)
	{
		SSL_CTX_free(m_ctx);
	}
}

bool cm_openssl_socket::connect(const std::string &host, uint16_t port)
{
	const std::string target = target_of(host, port);
	if(m_ctx == nullptr)
	{
		return fail_connect(target, connect_failure{connect_failure::kind::other, "", "",
		                                            "no TLS context"});
	}
	Poco::Net::SocketAddress address;
	if(!resolve_target(host, port, address))
	{
		return false;
	}
	const int fd = open_target(target, address);
	if(fd < 0)
	{
		return false;
	}
	// The handshake runs under the connect time-out, the connection under
	// the send and receive time-out.
	set_io_timeout(fd, m_connect_timeout);
	// On failure the descriptor overload leaves fd with its caller, which is this method, so it is
	// closed here. On success m_fd holds it and close() ends it.
	if(!connect(fd, host))
	{
		tvagent::get_agent_platform()->close(fd);
		// The inner connect left OpenSSL's reason in the same m_failure that is replaced next.
		// Reason R for target T becomes "SSL connection to T failed: R"; without a reason the
		// colon is dropped as well.
		const std::string reason = m_failure.text;
		m_failure = connect_failure{connect_failure::kind::io, "", "",
		                            "SSL connection to " + target + " failed" +
		                                (reason.empty() ? "" : ": " + reason)};
		return false;
	}
	set_io_timeout(fd, m_send_recv_timeout);
	m_failure = connect_failure();
	return true;
}

bool cm_openssl_socket::prepare_ssl(SSL *ssl, const std::string &server_name)
{
	return ssl_helpers::set_expected_peer(ssl, server_name);
}

bool cm_openssl_socket::connect(int fd, const std::string &server_name)
{
	// Cleared first so that a reason from an earlier attempt cannot be taken for this one's. The
	// early returns below leave it blank.
	m_failure = connect_failure();
	if(m_ctx == nullptr)
	{
		return false;
	}
	SSL *ssl = SSL_new(m_ctx);
	if(ssl == nullptr)
	{
		return false;
	}
	// SSL_set_fd attaches the descriptor without taking it over, so the SSL_free calls on the
	// failure paths leave it open for the caller.
	const int set = SSL_set_fd(ssl, fd);
	if(set != 1)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "Error setting sock fd: %d (%d)",
		          set, SSL_get_error(ssl, set));
		SSL_free(ssl);
		return false;
	}
	if(!prepare_ssl(ssl, server_name))
	{
		SSL_free(ssl);
		return false;
	}
	const int ret = SSL_connect(ssl);
	if(ret != 1)
	{
		m_failure = connect_failure{connect_failure::kind::io, "", "",
		                            ssl_helpers::handshake_failure(ssl)};
		ssl_helpers::print_ssl_error("Could not establish SSL connection to server. "
		                             "Perhaps certificate validation failed?",
		                             ssl, ret);
		SSL_free(ssl);
		return false;
	}
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, "SSL connection successful");
	// Members are set only after the handshake succeeded, so a failed attempt never makes
	// is_valid() true.
	m_ssl = ssl;
	m_fd = fd;
	m_valid = true;
	return true;
}

bool cm_openssl_socket::connect(BIO *transport, const std::string &server_name)
{
	m_failure = connect_failure();
	if(m_ctx == nullptr)
	{
		return false;
	}
	BIO *filter = BIO_new_ssl(m_ctx, 1);
	if(filter == nullptr)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "Couldn't create SSL BIO object");
		return false;
	}
	// From here until success each failure must pop the filter before freeing it. That detaches
	// the transport intact, because the caller still owns it and frees it itself.
	BIO_push(filter, transport);
	SSL *ssl = nullptr;
	BIO_get_ssl(filter, &ssl);
	if(ssl == nullptr)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "Couldn't create SSL object for server connection");
		BIO_pop(filter);
		BIO_free(filter);
		return false;
	}
	if(!prepare_ssl(ssl, server_name))
	{
		BIO_pop(filter);
		BIO_free(filter);
		return false;
	}
	int fd = -1;
	// Descriptor 0 is as good as any other (standard input may be closed).
	BIO_get_fd(transport, &fd);
	if(fd < 0)
	{
		ssl_helpers::print_ssl_error("BIO_get_fd failed", ssl, fd);
		BIO_pop(filter);
		BIO_free(filter);
		return false;
	}
	m_fd = fd;
	// Drives the handshake through the filter and whatever lies beneath it, which may itself be a
	// TLS layer to a proxy.
	const long ret = BIO_do_handshake(filter);
	if(ret != 1)
	{
		m_failure = connect_failure{connect_failure::kind::io, "", "",
		                            ssl_helpers::handshake_failure(ssl)};
		ssl_helpers::print_ssl_error("Could not establish SSL connection to server.", ssl,
		                             static_cast<int>(ret));
		m_fd = -1;
		BIO_pop(filter);
		BIO_free(filter);
		return false;
	}
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, "SSL connection successful");
	m_transport_bio = transport;
	m_ssl_bio = filter;
	m_ssl = ssl;
	m_valid = true;
	return true;
}

bool cm_openssl_socket::connect(SSL *ssl)
{
	m_ssl = ssl;
	// Ownership passes to this socket: close() closes this descriptor and the destructor frees the
	// object. Without a descriptor SSL_get_fd gives -1, and is_valid() then stays false.
	m_fd = SSL_get_fd(ssl);
	m_valid = true;
	return true;
}

bool cm_openssl_socket::is_valid() const
{
	return m_valid && m_ssl != nullptr && (m_fd >= 0 || m_ssl_bio != nullptr);
}

bool cm_openssl_socket::error_is_retryable(int ret) const
{
	if(m_ssl == nullptr)
	{
		return false;
	}
	// SSL_get_error judges the last operation on this thread, so it must be asked right after the
	// failed call, with no other OpenSSL call in between.
	const int kind = SSL_get_error(m_ssl, ret);
	return kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE;
}

void cm_openssl_socket::apply_io_timeout()
{
	const int fd = get_fd();
	if(fd < 0)
	{
		return;
	}
	set_io_timeout(fd, m_send_recv_timeout);
}

void cm_openssl_socket::close()
{
	if(m_valid)
	{
		SSL_shutdown(m_ssl);
		if(m_ssl_bio != nullptr)
		{
			// The BIO chain owns the descriptor and closes it when freed;
			// closing it here too could close a reused number later.
			tvagent::get_agent_platform()->shutdown(get_fd(), SHUT_RDWR);
		}
		else if(m_fd >= 0)
		{
			tvagent::get_agent_platform()->close(m_fd);
		}
	}
	// Clearing both makes a second close() do nothing, including the one from the destructor.
	// m_ssl stays allocated until then, but is_valid() already refuses it.
	m_fd = -1;
	m_valid = false;
}

int64_t cm_openssl_socket::send(const uint8_t *buf, uint32_t len)
{
	if(!is_valid())
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "Attempt to send data on invalid connection");
		return -1;
	}
	int ret = SSL_write(m_ssl, buf, static_cast<int>(len));
	if(ret < 0 && error_is_retryable(ret))
	{
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "Retrying socket send due to SSL error (%d)", ret);
		// OpenSSL expects a repeated write to carry the same buffer and length. There is one
		// retry, and its result is returned whatever it is.
		ret = SSL_write(m_ssl, buf, static_cast<int>(len));
	}
	return ret;
}

int64_t cm_openssl_socket::receive(uint8_t *buf, uint32_t len)
{
	if(!is_valid())
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "Attempt to read data on invalid connection");
		return -1;
	}
	int ret = 0;
	// The bound is inclusive, so 8 retries mean at most 9 reads, numbered 0 to 8 in the log.
	for(unsigned attempt = 0; attempt <= MAX_READ_RETRIES; ++attempt)
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "Performing SSL read (attempt %u of %u)", attempt, MAX_READ_RETRIES);
		ret = SSL_read(m_ssl, buf, static_cast<int>(len));
		if(ret >= 0)
		{
			return ret;
		}
		// A retryable error is tried again only if the descriptor already has input. After a
		// receive time-out with nothing waiting, the negative result goes back at once instead of
		// blocking for another period.
		if(!error_is_retryable(ret) || !has_pending())
		{
			return ret;
		}
	}
	return ret;
}

bool cm_openssl_socket::has_pending() const
{
	if(m_fd < 0)
	{
		return false;
	}
	pollfd pfd{m_fd, POLLIN, 0};
	// A zero time-out makes this a check that returns immediately.
	const int ret = tvagent::get_agent_platform()->poll(&pfd, 1, 0);
	if(ret < 0)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "Error polling socket: %d", ret);
		return false;
	}
	return ret > 0 && (pfd.revents & POLLIN) != 0;
}

int cm_openssl_socket::translate_error(int ret) const
{
	if(m_ssl == nullptr)
	{
		return -1;
	}
	return SSL_get_error(m_ssl, ret);
}

int cm_openssl_socket::get_fd() const
{
	if(!m_valid || m_ssl == nullptr)
	{
		return NO_FD;
	}
	if(m_fd >= 0)
	{
		return m_fd;
	}
	if(m_ssl_bio == nullptr)
	{
		return NO_FD;
	}
	int fd = -1;
	BIO_get_fd(m_ssl_bio, &fd);
	return fd;
}
