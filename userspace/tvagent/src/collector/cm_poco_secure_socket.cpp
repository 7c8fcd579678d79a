/*
 * Carries the collector link over TLS with Poco. The constructor prepares a client context with
 * its trust settings; connect then resolves, opens the descriptor and passes it to
 * handshake_and_verify, which drives the handshake without blocking against a single deadline and
 * switches back to blocking before data flows. m_socket is the state the other methods share: it
 * is null before a connect, after a failed one and after close(), and they test it first. send and
 * receive turn Poco's want-read and want-write results and its send time-outs into the numeric
 * results callers expect.
 */
#include "collector/cm_poco_secure_socket.h"

#include "collector/ssl_helpers.h"

#include "config/type_config.h"
#include "logging/log_sink.h"
#include "platform/agent_platform.h"

#include <Poco/Crypto/X509Certificate.h>
#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/Net/VerificationErrorArgs.h>
#include <Poco/Timespan.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <mutex>

static log_sink s_log("cm_socket", "");

namespace
{
constexpr int TCP_USER_TIMEOUT_OPTION = 18;
constexpr int TCP_USER_TIMEOUT_MS = 60000;
constexpr uint64_t NS_PER_MS = 1000000;

Poco::Timespan to_timespan(std::chrono::milliseconds ms)
{
	// Poco counts a Timespan in microseconds, so 250 ms becomes 250000. The cast comes before the
	// multiplication so that it is done in Poco's 64-bit type.
	return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(ms.count()) * 1000);
}

void initialize_ssl_once()
{
	static std::once_flag s_once;
	// Several sockets may be constructed at the same time; call_once lets one thread initialise
	// while the others wait for it to finish.
	std::call_once(s_once, [] { Poco::Net::initializeSSL(); });
}

void add_ca_file(Poco::Net::Context &context, const std::string &file)
{
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, "openssl loading cert: %s",
	          file.c_str());
	std::string reason;
	// An unreadable file is logged and skipped, not raised. The context then keeps the trust it
	// already had, and a collector that depends on this file fails at the handshake instead.
	auto certs = ssl_helpers::read_certificates(file, reason);
	if(certs.empty())
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "Cannot read certificate %s: %s",
		          file.c_str(), reason.c_str());
		return;
	}
	try
	{
		// The try surrounds the whole loop, so one certificate that cannot be added ends it. Those
		// added before it stay in the context, and the remaining ones are freed with the vector.
		for(auto &x509 : certs)
		{
			// The wrapper takes over the object.
			const Poco::Crypto::X509Certificate cert(x509.release());
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Loading chain cert CN = %s, SN = %s", cert.commonName().c_str(),
			          cert.subjectName().c_str());
			context.addCertificateAuthority(cert);
		}
	}
	catch(const Poco::Net::SSLException &ex)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "Unable to add ssl ca certificate: %s", ex.message().c_str());
	}
	catch(const std::exception &)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "Unable to load ssl ca certificate: %s", file.c_str());
	}
}
} // namespace

// The false argument subscribes the handler to client-side verification errors, the side this
// socket is on.
LoggingCertificateHandler::LoggingCertificateHandler() : Poco::Net::InvalidCertificateHandler(false)
{
}

void LoggingCertificateHandler::onInvalidCertificate(const void *sender,
                                                     Poco::Net::VerificationErrorArgs &args)
{
	s_log.log(
	    Poco::Message::PRIO_ERROR, __LINE__,
	    "Certificate verification failed: %s (%d), Issuer: %s,Subject: %s, chain position %d",
	    args.errorMessage().c_str(), args.errorNumber(),
	    args.certificate().issuerName().c_str(), args.certificate().subjectName().c_str(),
	    args.errorDepth());
	// States explicitly that the error stands; with true here the handshake would carry on despite
	// the bad certificate.
	args.setIgnoreError(false);
}

cm_poco_secure_socket::cm_poco_secure_socket(const std::vector<std::string> &ca_cert_paths,
                                             const std::string &ca_cert_file, bool verify)
{
	initialize_ssl_once();
	std::string ca_location;
	Poco::Net::Context::VerificationMode mode = Poco::Net::Context::VERIFY_NONE;
	if(verify)
	{
		// The handler receives verification errors while it exists, so it is kept as a member and
		// lives as long as the socket.
		m_cert_handler = std::make_unique<LoggingCertificateHandler>();
		ca_location = ssl_helpers::find_ca_cert_path(ca_cert_paths);
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, "SSL CA cert path: %s",
		          ca_location.c_str());
		// Without verify the mode stays VERIFY_NONE and ca_location stays empty, so neither the CA
		// search nor the handler is involved.
		mode = Poco::Net::Context::VERIFY_STRICT;
	}
	// A context of its own: another socket's verification setting never
	// reaches this one.
	m_context =
	    new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", "", ca_location, mode);
	// The link's ciphers, minimum version and chain depth, as on every other context.
	ssl_helpers::apply_link_policy(m_context->sslContext());
	if(!ca_cert_file.empty())
	{
		add_ca_file(*m_context, ca_cert_file);
	}
}

bool cm_poco_secure_socket::connect(const std::string &host, uint16_t port)
{
	// Dropping the old connection first means that a failure anywhere below leaves no socket, and
	// send and receive then return 0.
	m_socket.reset();
	Poco::Net::SocketAddress address;
	if(!resolve_target(host, port, address))
	{
		return false;
	}
	// The TCP connect and the handshake share one connect time-out: a peer
	// that accepts and stays silent (or speaks something else) is given up
	// on once it is spent.
	const uint64_t deadline = tvagent::get_agent_platform()->monotonic_ns() +
	                          static_cast<uint64_t>(m_connect_timeout.count()) * NS_PER_MS;
	const std::string target = target_of(host, port);
	const int fd = open_target(target, address);
	if(fd < 0)
	{
		return false;
	}
	try
	{
		// The Poco socket inside takes over fd, so neither failure path closes it here. Resetting
		// m_socket drops this object's reference, and the descriptor closes with the last one.
		if(!handshake_and_verify(host, fd, deadline))
		{
			m_socket.reset();
			m_failure = connect_failure{connect_failure::kind::io, "", "",
			                            "SSL Handshake didn't complete"};
			return false;
		}
	}
	catch(const std::exception &ex)
	{
		m_socket.reset();
		return fail_connect(target, ex);
	}
	m_failure = connect_failure();
	return true;
}

bool cm_poco_secure_socket::handshake_and_verify(const std::string &host, int fd, uint64_t deadline)
{
	// The library's socket owns the descriptor from here on. Non-blocking
	// before TLS is attached, so the library returns at every wait for the
	// peer and each wait is ours, bounded by what is left of the deadline.
	Poco::Net::StreamSocket plain(new Poco::Net::StreamSocketImpl(fd));
	plain.setBlocking(false);
	if(s_log.is_enabled(Poco::Message::PRIO_DEBUG))
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Connecting to %s (%s)",
		          plain.peerAddress().host().toString().c_str(), host.c_str());
	}
	// The attached socket works on the same underlying implementation as plain, which is why
	// switching plain back to blocking further down also applies to m_socket. The host given here
	// is the name the peer's certificate is checked against.
	m_socket = std::make_shared<Poco::Net::SecureStreamSocket>(
	    Poco::Net::SecureStreamSocket::attach(plain, host, m_context));
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, "Performing SSL handshake");
	const tvagent::agent_platform *os = tvagent::get_agent_platform();
	int ret = m_socket->completeHandshake();
	while(ret == Poco::Net::SecureStreamSocket::ERR_SSL_WANT_READ ||
	      ret == Poco::Net::SecureStreamSocket::ERR_SSL_WANT_WRITE)
	{
		const uint64_t now = os->monotonic_ns();
		if(now >= deadline)
		{
			throw Poco::TimeoutException("SSL handshake timed out", host);
		}
		// The wait must be for the direction TLS asked for. Polling for output while it wants
		// input would return at once and spin until the deadline.
		const short events =
		    ret == Poco::Net::SecureStreamSocket::ERR_SSL_WANT_READ ? POLLIN : POLLOUT;
		pollfd pfd{fd, events, 0};
		// Rounded up to whole milliseconds: 1,500,000 ns left gives 2, and 1 ns gives 1. Rounding
		// down would turn the last fraction into a zero time-out and a busy loop.
		const int left_ms = static_cast<int>((deadline - now + NS_PER_MS - 1) / NS_PER_MS);
		// An interrupted wait is no failure. The handshake is simply tried again, and the deadline
		// check at the top of the loop still bounds the total.
		if(os->poll(&pfd, 1, left_ms) < 0 && errno != EINTR)
		{
			throw Poco::IOException("SSL handshake wait failed", errno);
		}
		ret = m_socket->completeHandshake();
	}
	// Must come before the send and receive time-outs below matter, since those bound blocking
	// calls.
	plain.setBlocking(true);
	if(ret != 1)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "SSL Handshake didn't complete");
		return false;
	}
	// Needs the finished handshake, because the peer's certificate is known only then. A mismatch
	// raises, and connect turns that into a recorded failure.
	m_socket->verifyPeerCertificate();
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, "SSL identity verified");
	m_socket->setSendBufferSize(static_cast<int>(c_transmitbuffer_size->get_value()));
	m_socket->setSendTimeout(to_timespan(m_send_recv_timeout));
	m_socket->setReceiveTimeout(to_timespan(m_send_recv_timeout));
	try
	{
		m_socket->setOption(IPPROTO_TCP, TCP_USER_TIMEOUT_OPTION, TCP_USER_TIMEOUT_MS);
	}
	catch(const Poco::Exception &)
	{
		// Older kernels lack the option; the connection still works.
	}
	return true;
}

void cm_poco_secure_socket::close()
{
	if(m_socket)
	{
		m_socket->close();
		m_socket.reset();
	}
}

int64_t cm_poco_secure_socket::send(const uint8_t *buf, uint32_t len)
{
	if(!m_socket)
	{
		return 0;
	}
	try
	{
		// Two attempts at most. A positive count, 0 or another result leaves at once, want-read
		// gives -1, and want-write twice in a row gives -1 as well.
		for(int attempt = 0; attempt < 2; ++attempt)
		{
			const int ret = m_socket->sendBytes(buf, static_cast<int>(len), 0);
			if(ret == Poco::Net::SecureStreamSocket::ERR_SSL_WANT_READ)
			{
				s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
				          "Internal error: Unexpected SSL_WANT_READ on a write. "
				          "Disconnecting.");
				return -1;
			}
			if(ret != Poco::Net::SecureStreamSocket::ERR_SSL_WANT_WRITE)
			{
				return ret;
			}
			if(attempt == 0)
			{
				s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
				          "Got SSL_WANT_WRITE on a write. Retrying write.");
			}
		}
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "Internal error: Retry of SSL_WANT_WRITE failed. Disconnecting. If the "
		          "problem persists, "
		          "try restarting the agent.");
		return -1;
	}
	catch(const Poco::TimeoutException &ex)
	{
		// The TLS layer reports a send time-out as a time-out rather than as
		// EAGAIN; a message larger than the buffer is told apart all the same.
		return exceeds_transmit_buffer(len, ex.displayText()) ? -EINVAL : -ETIMEDOUT;
	}
	catch(const Poco::IOException &ex)
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Got IOException %s",
		          ex.displayText().c_str());
		// EAGAIN is treated as a time-out and becomes -22 or -110. Other I/O errors leave as
		// exceptions, so callers must be ready for both forms of failure.
		if(ex.code() != EAGAIN)
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Rethrowing IOException to be handled by connection manager");
			throw;
		}
		return exceeds_transmit_buffer(len, ex.displayText()) ? -EINVAL : -ETIMEDOUT;
	}
}

int64_t cm_poco_secure_socket::receive(uint8_t *buf, uint32_t len)
{
	if(!m_socket)
	{
		return 0;
	}
	for(int attempt = 0; attempt < 2; ++attempt)
	{
		// Nothing is caught here, so unlike in send, Poco's exceptions, time-outs included, reach
		// the caller.
		const int ret = m_socket->receiveBytes(buf, static_cast<int>(len), MSG_WAITALL);
		if(ret == Poco::Net::SecureStreamSocket::ERR_SSL_WANT_WRITE)
		{
			s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
			          "Internal error: Got SSL_WANT_WRITE on receive. Disconnecting.");
			return -1;
		}
		if(ret != Poco::Net::SecureStreamSocket::ERR_SSL_WANT_READ)
		{
			return ret;
		}
		if(attempt == 0)
		{
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			          "Got SSL_WANT_READ on receive. Retrying read.");
		}
	}
	s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
	          "Retry of SSL_WANT_READ on receive failed. Disconnecting.");
	return -1;
}

bool cm_poco_secure_socket::has_pending() const
{
	if(!m_socket)
	{
		return false;
	}
	// The zero time-out makes this return immediately. Asking for errors too means a broken
	// connection counts as pending, so the next receive gets to report it.
	return m_socket->poll(Poco::Timespan(0),
	                      Poco::Net::Socket::SELECT_READ | Poco::Net::Socket::SELECT_ERROR);
}

int cm_poco_secure_socket::get_fd() const
{
	if(!m_socket)
	{
		return NO_FD;
	}
	return m_socket->impl()->sockfd();
}
