#include "collector/cm_socket.h"

#include "config/type_config.h"
#include "logging/log_sink.h"
#include "platform/agent_platform.h"

#include <Poco/Exception.h>
#include <Poco/Net/DNS.h>
#include <Poco/Net/HostEntry.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketImpl.h>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <memory>

// Every file of the collector sockets logs under the tag "cm_socket".
static log_sink s_log("cm_socket", "");

type_config<uint32_t> c_connect_timeout_ms(60000, "Timeout for connecting to the backend.",
                                           "connect_timeout", "", "");
type_config<uint32_t> c_socket_timeout_ms(
    1000, "Timeout for send and receive operations to the collector, in milliseconds.",
    "socket_timeout", "", "");
type_config<uint32_t> c_listen_timeout_ms(1000,
                                          "Timeout for listen operations on the server socket.",
                                          "socket", "poll_timeout", "");
std::shared_ptr<type_config<uint32_t>> c_transmitbuffer_size =
    type_config_builder<uint32_t>(
        262144, "Size of the socket buffer for transmitting metrics data to the backend.",
        "transmitbuffer_size", "", "")
        .hidden()
        .get();

namespace
{
// A time-out of 0 would lift every bound on a silent peer: refused, the
// default stands (a negative one does not convert to begin with).
[[maybe_unused]] const bool s_timeouts_checked = []
{
	const auto positive = [](const uint32_t &value) { return value > 0; };
	const std::string rule = "is not a time-out: at least 1 ms";
	c_connect_timeout_ms.valid_if(positive, rule);
	c_socket_timeout_ms.valid_if(positive, rule);
	return true;
}();
} // namespace

std::atomic<bool> cm_socket::m_listen{false};
std::atomic<uint32_t> cm_socket::m_num_listen_threads{0};

namespace
{
constexpr uint64_t NS_PER_MS = 1000000;

// The socket library's own wording of resolver and socket errors, so that a
// failure reads the same whichever code made the call.
struct dns_errors : Poco::Net::DNS
{
	using Poco::Net::DNS::aierror;
};

struct socket_errors : Poco::Net::SocketImpl
{
	using Poco::Net::SocketImpl::error;
};

cm_socket::connect_failure describe(const std::exception &error)
{
	using kind = cm_socket::connect_failure::kind;
	cm_socket::connect_failure failure;
	const auto *poco = dynamic_cast<const Poco::Exception *>(&error);
	if(poco == nullptr)
	{
		failure.what = kind::other;
		failure.text = error.what();
		return failure;
	}
	if(dynamic_cast<const Poco::Net::DNSException *>(poco) != nullptr)
	{
		failure.what = kind::unresolved;
	}
	else if(dynamic_cast<const Poco::TimeoutException *>(poco) != nullptr)
	{
		failure.what = kind::timed_out;
	}
	else if(dynamic_cast<const Poco::IOException *>(poco) != nullptr)
	{
		failure.what = kind::io;
	}
	else
	{
		failure.what = kind::other;
	}
	failure.message = poco->message();
	failure.name = poco->name();
	failure.text = poco->displayText();
	failure.code = poco->code();
	return failure;
}

// The failure the socket library reports for a system error of a connect.
cm_socket::connect_failure describe_system_error(int err, const std::string &arg)
{
	try
	{
		socket_errors::error(err, arg);
	}
	catch(const std::exception &ex)
	{
		cm_socket::connect_failure failure = describe(ex);
		failure.code = err;
		return failure;
	}
	return {cm_socket::connect_failure::kind::io, "", "", strerror(err), err};
}

// What wait_connected returns when the time ran out.
constexpr int WAIT_TIMED_OUT = -1;

// Waits for a connect in progress: 0 once connected, WAIT_TIMED_OUT, or the
// error number.
int wait_connected(int fd, std::chrono::milliseconds timeout)
{
	const tvagent::agent_platform *os = tvagent::get_agent_platform();
	const uint64_t deadline =
	    os->monotonic_ns() + static_cast<uint64_t>(timeout.count()) * NS_PER_MS;
	int ret = 0;
	while(true)
	{
		const uint64_t now = os->monotonic_ns();
		const int left_ms =
		    now >= deadline ? 0 : static_cast<int>((deadline - now) / NS_PER_MS);
		pollfd pfd{fd, POLLIN | POLLOUT, 0};
		ret = os->poll(&pfd, 1, left_ms);
		if(ret >= 0 || errno != EINTR)
		{
			break;
		}
	}
	if(ret < 0)
	{
		return errno;
	}
	if(ret == 0)
	{
		return WAIT_TIMED_OUT;
	}
	int err = 0;
	socklen_t len = sizeof(err);
	if(os->getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
	{
		return errno;
	}
	return err;
}
} // namespace

cm_socket::cm_socket()
    : m_connect_timeout(c_connect_timeout_ms.get_value()),
      m_send_recv_timeout(c_socket_timeout_ms.get_value())
{
}

bool cm_socket::connect(const std::string &address)
{
	return false;
}

std::chrono::milliseconds cm_socket::get_default_connect_timeout()
{
	return std::chrono::milliseconds(c_connect_timeout_ms.get_value());
}

bool cm_socket::resolve(const std::string &host, uint16_t port, Poco::Net::SocketAddress &out,
                        connect_failure &failure)
{
	try
	{
		Poco::Net::IPAddress ip;
		if(Poco::Net::IPAddress::tryParse(host, ip))
		{
			out = Poco::Net::SocketAddress(ip, port);
			return true;
		}
		const tvagent::agent_platform *os = tvagent::get_agent_platform();
		addrinfo hints{};
		hints.ai_flags = AI_CANONNAME | AI_ADDRCONFIG;
		addrinfo *found = nullptr;
		const int rc = os->getaddrinfo(host.c_str(), nullptr, &hints, &found);
		if(rc != 0)
		{
			dns_errors::aierror(rc, host);
		}
		const std::unique_ptr<addrinfo, void (*)(addrinfo *)> owned(found,
		                                                            os->freeaddrinfo);
		const Poco::Net::HostEntry entry(found);
		if(entry.addresses().empty())
		{
			throw Poco::Net::HostNotFoundException("No address found for host", host);
		}
		out = Poco::Net::SocketAddress(entry.addresses().front(), port);
		return true;
	}
	catch(const std::exception &ex)
	{
		failure = describe(ex);
		return false;
	}
}

bool cm_socket::connect_fd(int fd, const Poco::Net::SocketAddress &address,
                           std::chrono::milliseconds timeout, connect_failure &failure)
{
	const tvagent::agent_platform *os = tvagent::get_agent_platform();
	const int flags = os->fcntl(fd, F_GETFL, 0);
	os->fcntl(fd, F_SETFL, flags | O_NONBLOCK);
	int err = 0;
	// The socket library names the address only when the connect fails at once.
	bool at_once = true;
	if(os->connect(fd, address.addr(), address.length()) != 0)
	{
		err = errno;
		if(err == EINPROGRESS || err == EWOULDBLOCK)
		{
			at_once = false;
			err = wait_connected(fd, timeout);
		}
	}
	os->fcntl(fd, F_SETFL, flags);
	if(err == 0)
	{
		return true;
	}
	if(err == WAIT_TIMED_OUT)
	{
		failure = describe(Poco::TimeoutException("connect timed out", address.toString()));
		failure.code = ETIMEDOUT;
		return false;
	}
	failure = describe_system_error(err, at_once ? address.toString() : std::string());
	return false;
}

int cm_socket::open_connected(const Poco::Net::SocketAddress &address,
                              std::chrono::milliseconds timeout, connect_failure &failure)
{
	const tvagent::agent_platform *os = tvagent::get_agent_platform();
	const int fd = os->socket(address.af(), SOCK_STREAM, 0);
	if(fd < 0)
	{
		failure = describe_system_error(errno, "");
		return -1;
	}
	if(!connect_fd(fd, address, timeout, failure))
	{
		os->close(fd);
		return -1;
	}
	return fd;
}

bool cm_socket::is_valid_host(const std::string &host)
{
	if(host.empty())
	{
		return false;
	}
	for(const char ch : host)
	{
		const auto c = static_cast<unsigned char>(ch);
		if(c <= ' ' || c == 0x7f || c == '/')
		{
			return false;
		}
	}
	return true;
}

std::string cm_socket::target_of(const std::string &host, uint16_t port)
{
	return host + ":" + std::to_string(port);
}

bool cm_socket::resolve_target(const std::string &host, uint16_t port,
                               Poco::Net::SocketAddress &out)
{
	connect_failure failure;
	return resolve(host, port, out, failure) || fail_connect(target_of(host, port), failure);
}

int cm_socket::open_target(const std::string &target, const Poco::Net::SocketAddress &address)
{
	connect_failure failure;
	const int fd = open_connected(address, m_connect_timeout, failure);
	if(fd < 0)
	{
		fail_connect(target, failure);
	}
	return fd;
}

bool cm_socket::fail_connect(const std::string &target, connect_failure failure)
{
	m_failure = std::move(failure);
	s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "Unable to connect to %s: %s",
	          target.c_str(), m_failure.text.c_str());
	return false;
}

bool cm_socket::fail_connect(const std::string &target, const std::exception &error)
{
	return fail_connect(target, describe(error));
}

bool cm_socket::exceeds_transmit_buffer(uint32_t len, const std::string &error_text)
{
	const uint32_t limit = c_transmitbuffer_size->get_value();
	if(len <= limit)
	{
		return false;
	}
	s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
	          "Attempted to transmit more data than the buffer can hold (%u > %u): %s", len,
	          limit, error_text.c_str());
	return true;
}

bool cm_socket::poll(const std::vector<poll_sock> &socks, std::vector<poll_sock> &out,
                     std::chrono::milliseconds timeout)
{
	if(socks.empty())
	{
		return false;
	}
	std::vector<pollfd> fds;
	fds.reserve(socks.size());
	for(const auto &entry : socks)
	{
		fds.push_back(pollfd{entry.sock->get_fd(), POLLIN, 0});
	}
	const int ret = tvagent::get_agent_platform()->poll(fds.data(), fds.size(),
	                                                    static_cast<int>(timeout.count()));
	if(ret < 0)
	{
		const int err = errno;
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "Error polling socket for data: %s (%d)", strerror(err), err);
		return false;
	}
	out.clear();
	if(ret > 0)
	{
		for(size_t i = 0; i < fds.size(); ++i)
		{
			if(fds[i].revents & POLLIN)
			{
				out.push_back(socks[i]);
			}
			else if(fds[i].revents != 0)
			{
				s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
				          "Unexpected poll event type %d", fds[i].revents);
			}
		}
	}
	return true;
}

void cm_socket::set_io_timeout(int fd, std::chrono::milliseconds timeout)
{
	timeval tv{};
	tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
	tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
	const tvagent::agent_platform *os = tvagent::get_agent_platform();
	os->setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
	os->setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}
