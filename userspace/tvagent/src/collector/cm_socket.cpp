#include "collector/cm_socket.h"

#include "config/type_config.h"
#include "logging/log_sink.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <mutex>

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

std::atomic<bool> cm_socket::m_listen{false};
std::atomic<uint32_t> cm_socket::m_num_listen_threads{0};

namespace
{
std::mutex s_resolver_mutex;
cm_socket::resolver s_resolver;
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

Poco::Net::SocketAddress cm_socket::resolve(const std::string &host, uint16_t port)
{
	resolver r;
	{
		std::lock_guard<std::mutex> lock(s_resolver_mutex);
		r = s_resolver;
	}
	if(r)
	{
		return r(host, port);
	}
	return Poco::Net::SocketAddress(host, port);
}

void cm_socket::set_resolver(resolver r)
{
	std::lock_guard<std::mutex> lock(s_resolver_mutex);
	s_resolver = std::move(r);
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
	const int ret = ::poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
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
	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
	setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}
