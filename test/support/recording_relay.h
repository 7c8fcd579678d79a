#pragma once
// A loopback TCP relay between one client and an upstream server that keeps
// every read of either side as one chunk, in the order they happened, so a
// test can replay real traffic read by read.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tvx_test
{
class recording_relay
{
public:
	struct chunk
	{
		bool from_client;
		std::string bytes;
	};

	/** Listens on a free loopback port at once; relays the first connection to upstream. */
	explicit recording_relay(uint16_t upstream_port) : m_upstream(upstream_port)
	{
		m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in addr = loopback(0);
		socklen_t len = sizeof(addr);
		if(m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr *>(&addr), len) != 0 ||
		   listen(m_listen, 1) != 0 ||
		   getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
		{
			throw std::runtime_error("relay: cannot listen");
		}
		m_port = ntohs(addr.sin_port);
		m_thread = std::thread([this] { run(); });
	}

	~recording_relay()
	{
		finish();
		::close(m_listen);
	}

	recording_relay(const recording_relay &) = delete;
	recording_relay &operator=(const recording_relay &) = delete;

	uint16_t port() const { return m_port; }

	/** Waits until both sides have closed (or nobody came) and gives the chunks. */
	const std::vector<chunk> &finish()
	{
		if(m_thread.joinable())
		{
			m_thread.join();
		}
		return m_chunks;
	}

private:
	static sockaddr_in loopback(uint16_t port)
	{
		sockaddr_in addr{};
		addr.sin_family = AF_INET;
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		addr.sin_port = htons(port);
		return addr;
	}

	static bool write_all(int fd, const char *data, size_t len)
	{
		while(len > 0)
		{
			const ssize_t n = ::write(fd, data, len);
			if(n <= 0)
			{
				return false;
			}
			data += n;
			len -= static_cast<size_t>(n);
		}
		return true;
	}

	void run()
	{
		pollfd waiting{m_listen, POLLIN, 0};
		if(poll(&waiting, 1, 20000) != 1)
		{
			return;
		}
		const int client = accept(m_listen, nullptr, nullptr);
		const int server = ::socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in addr = loopback(m_upstream);
		if(client < 0 || server < 0 ||
		   connect(server, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
		{
			::close(client);
			::close(server);
			return;
		}
		bool open[2] = {true, true}; // client, server still sending
		while(open[0] || open[1])
		{
			pollfd fds[2] = {{client, short(open[0] ? POLLIN : 0), 0},
			                 {server, short(open[1] ? POLLIN : 0), 0}};
			if(poll(fds, 2, 20000) <= 0)
			{
				break;
			}
			for(int side = 0; side < 2; side++)
			{
				if(!open[side] || fds[side].revents == 0)
				{
					continue;
				}
				char buf[65536];
				const ssize_t n = ::read(fds[side].fd, buf, sizeof(buf));
				const int other = side == 0 ? server : client;
				if(n <= 0)
				{
					open[side] = false;
					shutdown(other, SHUT_WR);
					continue;
				}
				m_chunks.push_back(
				    {side == 0, std::string(buf, static_cast<size_t>(n))});
				write_all(other, buf, static_cast<size_t>(n));
			}
		}
		::close(client);
		::close(server);
	}

	uint16_t m_upstream;
	int m_listen = -1;
	uint16_t m_port = 0;
	std::vector<chunk> m_chunks;
	std::thread m_thread;
};
} // namespace tvx_test
