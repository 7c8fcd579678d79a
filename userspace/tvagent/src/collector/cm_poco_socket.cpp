/*
 * Carries the collector link over plain TCP or a Unix-domain stream. Both address-based connects
 * go through adopt_connected, which opens the descriptor, wraps it in a Poco socket and sets its
 * options; an already connected descriptor can also be adopted as it is. m_socket is null while
 * there is no connection, and send and receive then return 0. Many Poco exceptions are turned into
 * negative errno values on the way out.
 */
#include "collector/cm_poco_socket.h"

#include "config/type_config.h"
#include "logging/log_sink.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/Timespan.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

static log_sink s_log("cm_socket", "");

namespace
{
// Unacknowledged data for a minute fails the connection instead of hanging.
constexpr int TCP_USER_TIMEOUT_OPTION = 18;
constexpr int TCP_USER_TIMEOUT_MS = 60000;

Poco::Timespan to_timespan(std::chrono::milliseconds ms)
{
	return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(ms.count()) * 1000);
}
} // namespace

void cm_poco_socket::set_connected_options(bool tcp)
{
	// Also sets the limit that matters when a send times out: more data than the buffer holds is
	// reported differently from a peer that is merely slow.
	m_socket->setSendBufferSize(static_cast<int>(c_transmitbuffer_size->get_value()));
	m_socket->setSendTimeout(to_timespan(m_send_recv_timeout));
	m_socket->setReceiveTimeout(to_timespan(m_send_recv_timeout));
	// A Unix-domain socket has no TCP level, so the option below does not apply to it.
	if(!tcp)
	{
		return;
	}
	try
	{
		m_socket->setOption(IPPROTO_TCP, TCP_USER_TIMEOUT_OPTION, TCP_USER_TIMEOUT_MS);
	}
	catch(const Poco::Exception &)
	{
		// Older kernels lack the option; the connection still works.
	}
}

bool cm_poco_socket::connect(const std::string &host, uint16_t port)
{
	m_socket.reset();
	Poco::Net::SocketAddress address;
	// The order matters: address is filled by resolve_target, and a failed lookup skips the
	// connect altogether.
	return resolve_target(host, port, address) &&
	       adopt_connected(target_of(host, port), address, true);
}

bool cm_poco_socket::connect(const std::string &address)
{
	m_socket.reset();
	// Building the address can raise, for example for a path too long for a Unix-domain address,
	// so it happens inside the try.
	try
	{
		return adopt_connected(
		    address,
		    Poco::Net::SocketAddress(Poco::Net::SocketAddress::UNIX_LOCAL, address), false);
	}
	catch(const std::exception &ex)
	{
		return fail_connect(address, ex);
	}
}

bool cm_poco_socket::adopt_connected(const std::string &target,
                                     const Poco::Net::SocketAddress &address, bool tcp)
{
	const int fd = open_target(target, address);
	if(fd < 0)
	{
		return false;
	}
	try
	{
		m_socket =
		    std::make_shared<Poco::Net::StreamSocket>(new Poco::Net::StreamSocketImpl(fd));
		set_connected_options(tcp);
	}
	catch(const std::exception &ex)
	{
		// The descriptor belongs to m_socket once wrapped, so closing that is enough if setting an
		// option raised.
		close();
		return fail_connect(target, ex);
	}
	m_failure = connect_failure();
	return true;
}

bool cm_poco_socket::connect(int fd)
{
	// The wrapper takes over fd. No time-outs or buffer size are set here, so the descriptor keeps
	// those it came with.
	m_socket = std::make_shared<Poco::Net::StreamSocket>(new Poco::Net::StreamSocketImpl(fd));
	return true;
}

void cm_poco_socket::close()
{
	if(m_socket)
	{
		m_socket->close();
		m_socket.reset();
	}
}

int64_t cm_poco_socket::send(const uint8_t *buf, uint32_t len)
{
	if(!m_socket)
	{
		return 0;
	}
	try
	{
		return m_socket->sendBytes(buf, static_cast<int>(len), 0);
	}
	catch(const Poco::TimeoutException &)
	{
		// Poco's TimeoutException is not an IOException, so it needs a handler of its own.
		return -ETIMEDOUT;
	}
	catch(const Poco::IOException &ex)
	{
		// A broken pipe, for instance, returns 0 like a closed peer. EAGAIN gives -11 when the
		// data exceeds the send buffer and is raised again otherwise.
		if(ex.code() != EAGAIN)
		{
			return 0;
		}
		if(exceeds_transmit_buffer(len, ex.displayText()))
		{
			return -EAGAIN;
		}
		throw;
	}
}

int64_t cm_poco_socket::receive(uint8_t *buf, uint32_t len)
{
	return receive_with_flags(buf, len, MSG_WAITALL);
}

int64_t cm_poco_socket::receive_some(uint8_t *buf, uint32_t len)
{
	return receive_with_flags(buf, len, 0);
}

int64_t cm_poco_socket::receive_with_flags(uint8_t *buf, uint32_t len, int flags)
{
	if(!m_socket)
	{
		return 0;
	}
	try
	{
		return m_socket->receiveBytes(buf, static_cast<int>(len), flags);
	}
	catch(const Poco::Net::ConnectionResetException &)
	{
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, "Connection reset on receive");
		return -ECONNRESET;
	}
	catch(const Poco::TimeoutException &)
	{
		return -ETIMEDOUT;
	}
	catch(const Poco::IOException &ex)
	{
		return -ex.code();
	}
}

bool cm_poco_socket::has_pending() const
{
	if(!m_socket)
	{
		return false;
	}
	return m_socket->poll(Poco::Timespan(0),
	                      Poco::Net::Socket::SELECT_READ | Poco::Net::Socket::SELECT_ERROR);
}

int cm_poco_socket::get_fd() const
{
	if(!m_socket)
	{
		return NO_FD;
	}
	return m_socket->impl()->sockfd();
}
