#pragma once
// Peers that misbehave on purpose, on a free 127.0.0.1 port, one connection
// at a time: one that accepts and never answers, one that answers a byte at
// a time with a pause between bytes, one that sends its answer followed by
// what it received (a proxy quoting the request), one that greets with
// bytes of another protocol at once, and one that answers each request head
// with its answer. It records what it received and how many connections it
// saw; it stops (and closes every connection) when destroyed. The
// hostile_http functions make the answers of a hostile HTTP server: a stream
// line without end, a deflate bomb, deep JSON, huge documents and redirects.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <zlib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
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
		respond,  // after each blank line that arrives, writes answer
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

	void respond(int fd)
	{
		// What earlier connections sent is not this one's.
		const size_t start = received().size();
		size_t answered = 0;
		while(read_some(fd))
		{
			size_t heads = 0;
			const std::string seen = received();
			for(size_t at = seen.find("\r\n\r\n", start); at != std::string::npos;
			    at = seen.find("\r\n\r\n", at + 4))
			{
				heads++;
			}
			for(; answered < heads; answered++)
			{
				write_all(fd, m_answer);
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
		case behaviour::respond:
			respond(fd);
			return;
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

namespace hostile_http
{
inline std::string response(const std::string &body, const std::string &extra_headers = "",
                            int status = 200, const std::string &reason = "OK")
{
	return "HTTP/1.1 " + std::to_string(status) + " " + reason +
	       "\r\nContent-Type: application/json\r\nContent-Length: " +
	       std::to_string(body.size()) + "\r\n" + extra_headers + "\r\n" + body;
}

// The head of a chunked stream and one chunk of size bytes without a newline.
inline std::string endless_line(size_t size)
{
	char chunk_size[32];
	snprintf(chunk_size, sizeof(chunk_size), "%zx\r\n", size);
	return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: "
	       "chunked\r\n\r\n" +
	       std::string(chunk_size) + "{\"pad\":\"" + std::string(size - 8, 'p') + "\"}\r\n";
}

// A body that decodes to decoded_size blanks, deflate-encoded (zlib format).
inline std::string deflate_bomb(size_t decoded_size)
{
	const std::string plain(decoded_size, ' ');
	uLongf size = compressBound(static_cast<uLong>(plain.size()));
	std::string packed(size, '\0');
	compress2(reinterpret_cast<Bytef *>(&packed[0]), &size,
	          reinterpret_cast<const Bytef *>(plain.data()), static_cast<uLong>(plain.size()),
	          Z_BEST_COMPRESSION);
	packed.resize(size);
	return response(packed, "Content-Encoding: deflate\r\n");
}

// An array nested depth levels deep.
inline std::string deep_json(size_t depth)
{
	return std::string(depth, '[') + std::string(depth, ']');
}

inline std::string redirect(const std::string &location)
{
	return response("", "Location: " + location + "\r\n", 302, "Found");
}
} // namespace hostile_http

} // namespace tvx_test
