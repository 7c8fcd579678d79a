#pragma once
// A fake HTTP server for the streaming clients' tests: one connection on a
// free loopback port or a unix socket, plain or TLS. It records the request
// and then plays its script: each write is sent on its own (so a response
// can be cut at chosen offsets), pauses, and at the end a close with or
// without the TLS close_notify, or the connection is kept open. Given one
// script per connection, it serves the connections one after the other
// (each script ending in a close) and records every request.

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tvx_test
{

struct peer_step
{
	enum kind_t
	{
		WRITE,
		PAUSE_MS,
		CLOSE,    // close (TLS: after close_notify)
		DROP,     // close the descriptor at once (TLS: no close_notify)
		SEND_OOB, // one byte of urgent data (plain TCP)
		HANG_UP,  // first step only: close once the client sent something, nothing read
	};
	kind_t kind;
	std::string data;
	int ms = 0;

	static peer_step write(std::string text) { return {WRITE, std::move(text), 0}; }
	static peer_step pause(int ms) { return {PAUSE_MS, "", ms}; }
	static peer_step close() { return {CLOSE, "", 0}; }
	static peer_step drop() { return {DROP, "", 0}; }
	static peer_step oob() { return {SEND_OOB, "", 0}; }
	static peer_step hang_up() { return {HANG_UP, "", 0}; }
};

// One chunk of a chunked body.
inline std::string http_chunk(const std::string &data)
{
	char size[32];
	snprintf(size, sizeof(size), "%zx\r\n", data.size());
	return size + data + "\r\n";
}

inline std::string http_chunked_head(int status = 200, const std::string &reason = "OK")
{
	return "HTTP/1.1 " + std::to_string(status) + " " + reason +
	       "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
}

inline std::string http_sized_response(const std::string &body, int status = 200,
                                       const std::string &reason = "OK")
{
	return "HTTP/1.1 " + std::to_string(status) + " " + reason +
	       "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class scripted_http_peer
{
public:
	// A loopback TCP peer; with cert and key files it speaks TLS.
	explicit scripted_http_peer(std::vector<peer_step> script, const std::string &cert = "",
	                            const std::string &key = "")
	    : scripted_http_peer(std::vector<std::vector<peer_step>>{std::move(script)}, cert, key)
	{
	}

	// One script per connection, in the order the connections come.
	scripted_http_peer(std::vector<std::vector<peer_step>> connections, const std::string &cert,
	                   const std::string &key)
	    : m_scripts(std::move(connections))
	{
		m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in addr{};
		addr.sin_family = AF_INET;
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		if(bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
		   listen(m_listen, 4) != 0)
		{
			throw std::runtime_error("scripted peer cannot listen");
		}
		socklen_t len = sizeof(addr);
		getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len);
		m_port = ntohs(addr.sin_port);
		if(!cert.empty())
		{
			m_ctx = SSL_CTX_new(TLS_server_method());
			if(SSL_CTX_use_certificate_file(m_ctx, cert.c_str(), SSL_FILETYPE_PEM) !=
			       1 ||
			   SSL_CTX_use_PrivateKey_file(m_ctx, key.c_str(), SSL_FILETYPE_PEM) != 1)
			{
				throw std::runtime_error("scripted peer cannot load " + cert);
			}
		}
		m_thread = std::thread([this] { run(); });
	}

	// A peer on a unix socket at path.
	scripted_http_peer(const std::string &path, std::vector<peer_step> script)
	    : m_scripts{std::move(script)}
	{
		m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_un addr{};
		addr.sun_family = AF_UNIX;
		strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
		unlink(path.c_str());
		if(bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
		   listen(m_listen, 4) != 0)
		{
			throw std::runtime_error("scripted peer cannot listen on " + path);
		}
		m_thread = std::thread([this] { run(); });
	}

	~scripted_http_peer()
	{
		m_stop = true;
		m_thread.join();
		::close(m_listen);
		if(m_ctx != nullptr)
		{
			SSL_CTX_free(m_ctx);
		}
	}

	scripted_http_peer(const scripted_http_peer &) = delete;
	scripted_http_peer &operator=(const scripted_http_peer &) = delete;

	uint16_t port() const { return m_port; }

	// The request head once it has arrived (empty if none came within limit).
	std::string request(std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		m_cv.wait_for(lock, limit, [this] { return m_request_done; });
		return m_request;
	}

	// Whether the script has been played to its end.
	bool finished() const { return m_finished; }

	// Every request head received so far, one per connection served.
	std::vector<std::string> requests() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_requests;
	}

private:
	bool wait_readable(int fd)
	{
		while(!m_stop)
		{
			pollfd pfd{fd, POLLIN, 0};
			if(::poll(&pfd, 1, 20) > 0)
			{
				return true;
			}
		}
		return false;
	}

	void run()
	{
		for(const auto &script : m_scripts)
		{
			if(m_stop)
			{
				return;
			}
			serve(script);
		}
	}

	void serve(const std::vector<peer_step> &script)
	{
		if(!wait_readable(m_listen))
		{
			return;
		}
		const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
		if(fd < 0)
		{
			return;
		}
		if(!script.empty() && script.front().kind == peer_step::HANG_UP)
		{
			// After the client's first bytes, so that it is past its connect.
			wait_readable(fd);
			::close(fd);
			finish_request();
			m_finished = true;
			return;
		}
		SSL *ssl = nullptr;
		if(m_ctx != nullptr)
		{
			ssl = SSL_new(m_ctx);
			SSL_set_fd(ssl, fd);
			if(SSL_accept(ssl) != 1)
			{
				ERR_clear_error();
				SSL_free(ssl);
				::close(fd);
				finish_request();
				return;
			}
		}
		read_request(fd, ssl);
		bool open = true;
		for(const auto &step : script)
		{
			switch(step.kind)
			{
			case peer_step::WRITE:
				write_all(fd, ssl, step.data);
				break;
			case peer_step::PAUSE_MS:
				std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
				break;
			case peer_step::SEND_OOB:
				::send(fd, "!", 1, MSG_OOB | MSG_NOSIGNAL);
				break;
			case peer_step::CLOSE:
				if(ssl != nullptr)
				{
					SSL_shutdown(ssl);
				}
				open = false;
				break;
			case peer_step::DROP:
			case peer_step::HANG_UP:
				open = false;
				break;
			}
			if(!open)
			{
				break;
			}
		}
		m_finished = true;
		if(open)
		{
			while(!m_stop)
			{
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
			}
		}
		if(ssl != nullptr)
		{
			SSL_free(ssl);
		}
		::close(fd);
	}

	void read_request(int fd, SSL *ssl)
	{
		std::string text;
		char buf[1024];
		while(text.find("\r\n\r\n") == std::string::npos && wait_readable(fd))
		{
			const int n = ssl != nullptr
			                  ? SSL_read(ssl, buf, sizeof(buf))
			                  : static_cast<int>(::recv(fd, buf, sizeof(buf), 0));
			if(n <= 0)
			{
				break;
			}
			text.append(buf, static_cast<size_t>(n));
		}
		std::lock_guard<std::mutex> lock(m_mutex);
		if(!m_request_done)
		{
			m_request = text;
		}
		m_requests.push_back(text);
		m_request_done = true;
		m_cv.notify_all();
	}

	void finish_request()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_request_done = true;
		m_cv.notify_all();
	}

	static void write_all(int fd, SSL *ssl, const std::string &data)
	{
		size_t done = 0;
		while(done < data.size())
		{
			const int n =
			    ssl != nullptr
			        ? SSL_write(ssl, data.data() + done,
			                    static_cast<int>(data.size() - done))
			        : static_cast<int>(::send(fd, data.data() + done,
			                                  data.size() - done, MSG_NOSIGNAL));
			if(n <= 0)
			{
				return;
			}
			done += static_cast<size_t>(n);
		}
	}

	std::vector<std::vector<peer_step>> m_scripts;
	int m_listen = -1;
	uint16_t m_port = 0;
	SSL_CTX *m_ctx = nullptr;
	std::atomic<bool> m_stop{false};
	std::atomic<bool> m_finished{false};
	mutable std::mutex m_mutex;
	std::condition_variable m_cv;
	std::string m_request;
	std::vector<std::string> m_requests;
	bool m_request_done = false;
	std::thread m_thread;
};

} // namespace tvx_test
