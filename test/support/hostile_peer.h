#pragma once
// Peers that misbehave on purpose, on a free 127.0.0.1 port, one connection
// at a time: one that accepts and never answers, one that answers a byte at
// a time with a pause between bytes, one that sends its answer followed by
// what it received (a proxy quoting the request), and one that greets with
// bytes of another protocol at once. It records what it received and how
// many connections it saw; it stops (and closes every connection) when
// destroyed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace tvx_test
{

class hostile_peer
{
public:
	enum class behaviour
	{
		silent,   // reads whatever arrives, never writes
		trickle,  // after the first bytes arrive, writes answer one byte per gap
		echo,     // after a blank line arrives, writes answer and then all it received
		greeting, // writes answer at once, then reads and never writes again
	};

	explicit hostile_peer(behaviour how, std::string answer = "",
	                      std::chrono::milliseconds gap = std::chrono::milliseconds(0))
	    : m_how(how), m_answer(std::move(answer)), m_gap(gap)
	{
		std::signal(SIGPIPE, SIG_IGN);
		m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in addr{};
		addr.sin_family = AF_INET;
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		if(m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
		   ::listen(m_fd, 16) != 0)
		{
			throw std::runtime_error("hostile peer: cannot listen");
		}
		socklen_t len = sizeof(addr);
		getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &len);
		m_port = ntohs(addr.sin_port);
		m_thread = std::thread([this] { serve(); });
	}

	~hostile_peer()
	{
		m_stop = true;
		m_thread.join();
		::close(m_fd);
	}

	hostile_peer(const hostile_peer &) = delete;
	hostile_peer &operator=(const hostile_peer &) = delete;

	uint16_t port() const { return m_port; }
	size_t connections() const { return m_connections; }
	std::string received() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_received;
	}

private:
	// Waits up to 20 ms for the descriptor; false when the peer is stopping.
	bool wait(int fd, short events) const
	{
		while(!m_stop)
		{
			pollfd pfd{fd, events, 0};
			if(::poll(&pfd, 1, 20) > 0)
			{
				return true;
			}
		}
		return false;
	}

	// One read of what is there; false once the other side is gone.
	bool read_some(int fd)
	{
		if(!wait(fd, POLLIN))
		{
			return false;
		}
		char buf[4096];
		const ssize_t got = ::recv(fd, buf, sizeof(buf), 0);
		if(got <= 0)
		{
			return false;
		}
		std::lock_guard<std::mutex> lock(m_mutex);
		m_received.append(buf, static_cast<size_t>(got));
		return true;
	}

	void write_all(int fd, const std::string &bytes) const
	{
		::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
	}

	void trickle(int fd) const
	{
		for(const char c : m_answer)
		{
			const auto until = std::chrono::steady_clock::now() + m_gap;
			while(!m_stop && std::chrono::steady_clock::now() < until)
			{
				std::this_thread::sleep_for(std::chrono::milliseconds(5));
			}
			if(m_stop || ::send(fd, &c, 1, MSG_NOSIGNAL) != 1)
			{
				return;
			}
		}
	}

	void handle(int fd)
	{
		switch(m_how)
		{
		case behaviour::silent:
			break;
		case behaviour::trickle:
			if(read_some(fd))
			{
				trickle(fd);
			}
			break;
		case behaviour::echo:
			while(received().find("\r\n\r\n") == std::string::npos)
			{
				if(!read_some(fd))
				{
					return;
				}
			}
			write_all(fd, m_answer + received());
			break;
		case behaviour::greeting:
			write_all(fd, m_answer);
			break;
		}
		// Hold the connection until the other side gives up.
		while(read_some(fd))
		{
		}
	}

	void serve()
	{
		while(wait(m_fd, POLLIN))
		{
			const int client = accept(m_fd, nullptr, nullptr);
			if(client < 0)
			{
				continue;
			}
			++m_connections;
			const int one = 1;
			setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
			handle(client);
			::close(client);
		}
	}

	const behaviour m_how;
	const std::string m_answer;
	const std::chrono::milliseconds m_gap;
	int m_fd = -1;
	uint16_t m_port = 0;
	std::atomic<bool> m_stop{false};
	std::atomic<size_t> m_connections{0};
	mutable std::mutex m_mutex;
	std::string m_received;
	std::thread m_thread;
};

} // namespace tvx_test
