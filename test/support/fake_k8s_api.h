#pragma once
// A stand-in Kubernetes API server for the client's tests: plain or TLS on
// a free loopback port, any number of keep-alive connections, answers
// scripted per path (each request takes the next answer, the last one
// repeats; an empty answer closes the connection unanswered), watch paths
// streamed as chunked responses the test pushes to, and every request
// recorded with its head. With a token set, a request without exactly
// "Authorization: Bearer <token>" gets 401 with a Status body. A request
// body announced by Content-Length is read and recorded with its request.

#include "scripted_http_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tvx_test
{

// A Node object as the API server lists and streams it, with one address.
inline std::string k8s_node_document(const std::string &name, const std::string &uid)
{
	return R"({"kind":"Node","apiVersion":"v1","metadata":{"name":")" + name + R"(","uid":")" +
	       uid + R"("},"status":{"addresses":[{"address":"10.0.0.1"}]}})";
}

inline std::string k8s_status_body(int code, const std::string &reason, const std::string &message)
{
	return R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":")" +
	       message + R"(","reason":")" + reason + R"(","details":{"kind":"x"},"code":)" +
	       std::to_string(code) + "}\n";
}

inline std::string k8s_status_response(int code, const std::string &phrase,
                                       const std::string &reason, const std::string &message)
{
	return http_sized_response(k8s_status_body(code, reason, message), code, phrase);
}

inline std::string http_chunked_response(const std::string &body, int status = 200,
                                         const std::string &phrase = "OK")
{
	return http_chunked_head(status, phrase) + http_chunk(body) + "0\r\n\r\n";
}

class fake_k8s_api
{
public:
	struct request
	{
		std::string target;
		std::string head;
		std::string body;
	};

	// address: a numeric loopback address to listen on (127.0.0.2 stands for a second host).
	explicit fake_k8s_api(const std::string &cert = "", const std::string &key = "",
	                      const std::string &address = "127.0.0.1")
	    : m_address(address)
	{
		m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in addr{};
		addr.sin_family = AF_INET;
		if(inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1)
		{
			throw std::runtime_error("fake API server: bad address " + address);
		}
		if(bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
		   listen(m_listen, 16) != 0)
		{
			throw std::runtime_error("fake API server cannot listen");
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
				throw std::runtime_error("fake API server cannot load " + cert);
			}
		}
		m_accept = std::thread([this] { accept_loop(); });
	}

	~fake_k8s_api()
	{
		m_stop = true;
		m_accept.join();
		for(auto &c : m_connections)
		{
			c->thread.join();
		}
		::close(m_listen);
		if(m_ctx != nullptr)
		{
			SSL_CTX_free(m_ctx);
		}
	}

	fake_k8s_api(const fake_k8s_api &) = delete;
	fake_k8s_api &operator=(const fake_k8s_api &) = delete;

	uint16_t port() const { return m_port; }
	std::string url(const std::string &user_info = "") const
	{
		return std::string(m_ctx != nullptr ? "https" : "http") + "://" + user_info +
		       m_address + ":" + std::to_string(m_port);
	}

	void set_token(const std::string &token)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_token = token;
	}

	/** Whole HTTP responses for path, one per request; the last repeats. */
	void answer(const std::string &path, std::vector<std::string> responses)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_routes[path] = std::deque<std::string>(responses.begin(), responses.end());
	}

	/** Requests for path wait until release. */
	void hold(const std::string &path)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_held[path] = true;
	}
	void release(const std::string &path)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_held[path] = false;
	}

	/** Raw bytes to every open watch stream of path. */
	void push_raw(const std::string &path, const std::string &bytes)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		for(auto &c : m_connections)
		{
			if(c->watch_path == path)
			{
				c->outbox.push_back(bytes);
			}
		}
	}
	/** One chunk to every open watch stream of path. */
	void push(const std::string &path, const std::string &text)
	{
		push_raw(path, http_chunk(text));
	}
	/** Ends the chunked responses of path's watches; the connections stay open. */
	void end_watch(const std::string &path)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		for(auto &c : m_connections)
		{
			if(c->watch_path == path)
			{
				c->outbox.push_back("0\r\n\r\n");
				c->watch_path.clear();
			}
		}
	}
	/**
	 * Closes the connections of path's watches without ending their
	 * responses, once what was pushed to them is written.
	 */
	void drop_watch(const std::string &path)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		for(auto &c : m_connections)
		{
			if(c->watch_path == path)
			{
				c->drop = true;
			}
		}
	}
	/** Number of watch streams of path now open. */
	size_t watchers(const std::string &path)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		size_t n = 0;
		for(auto &c : m_connections)
		{
			n += c->watch_path == path && !c->closed ? 1 : 0;
		}
		return n;
	}

	std::vector<request> requests()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_requests;
	}
	/** Requests for path, whatever their query. */
	size_t count_path(const std::string &path)
	{
		size_t n = 0;
		for(const request &r : requests())
		{
			n += r.target.substr(0, r.target.find('?')) == path ? 1 : 0;
		}
		return n;
	}
	/** Answers to requests for target written whole into their connection. */
	size_t answered(const std::string &target)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		const auto it = m_answered.find(target);
		return it == m_answered.end() ? 0 : it->second;
	}
	/** Requests whose target equals target. */
	size_t count(const std::string &target)
	{
		size_t n = 0;
		for(const request &r : requests())
		{
			n += r.target == target ? 1 : 0;
		}
		return n;
	}

private:
	struct connection
	{
		int fd = -1;
		SSL *ssl = nullptr;
		std::string watch_path;
		std::string target;
		std::deque<std::string> outbox;
		bool closed = false;
		bool drop = false;
		std::thread thread;
	};

	void accept_loop()
	{
		while(!m_stop)
		{
			pollfd pfd{m_listen, POLLIN, 0};
			if(::poll(&pfd, 1, 20) <= 0)
			{
				continue;
			}
			const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
			if(fd < 0)
			{
				continue;
			}
			auto c = std::make_shared<connection>();
			c->fd = fd;
			std::lock_guard<std::mutex> lock(m_mutex);
			m_connections.push_back(c);
			c->thread = std::thread([this, c] { serve(*c); });
		}
	}

	void write_all(connection &c, const std::string &data)
	{
		size_t done = 0;
		while(done < data.size())
		{
			const int n =
			    c.ssl != nullptr
			        ? SSL_write(c.ssl, data.data() + done,
			                    static_cast<int>(data.size() - done))
			        : static_cast<int>(::send(c.fd, data.data() + done,
			                                  data.size() - done, MSG_NOSIGNAL));
			if(n <= 0)
			{
				return;
			}
			done += static_cast<size_t>(n);
		}
	}

	void flush(connection &c)
	{
		std::deque<std::string> out;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			out.swap(c.outbox);
		}
		for(const std::string &data : out)
		{
			write_all(c, data);
		}
	}

	// Reads until a request head is complete; false when the peer went away.
	bool read_head(connection &c, std::string &buffer, std::string &head)
	{
		while(!m_stop)
		{
			const size_t end = buffer.find("\r\n\r\n");
			if(end != std::string::npos)
			{
				head = buffer.substr(0, end + 4);
				buffer.erase(0, end + 4);
				return true;
			}
			flush(c);
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				// What was pushed before the drop is written first.
				if(c.drop && c.outbox.empty())
				{
					return false;
				}
			}
			pollfd pfd{c.fd, POLLIN, 0};
			const bool pending = c.ssl != nullptr && SSL_pending(c.ssl) > 0;
			if(!pending && ::poll(&pfd, 1, 5) <= 0)
			{
				continue;
			}
			char buf[4096];
			const int n = c.ssl != nullptr
			                  ? SSL_read(c.ssl, buf, sizeof(buf))
			                  : static_cast<int>(::recv(c.fd, buf, sizeof(buf), 0));
			if(n <= 0)
			{
				return false;
			}
			buffer.append(buf, static_cast<size_t>(n));
		}
		return false;
	}

	// Reads the body the head announces (its first Content-Length).
	bool read_body(connection &c, std::string &buffer, const std::string &head,
	               std::string &body)
	{
		size_t length = 0;
		const std::string name = "\r\ncontent-length:";
		std::string lower = head;
		for(char &ch : lower)
		{
			ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
		}
		const size_t at = lower.find(name);
		if(at != std::string::npos)
		{
			length = std::stoul(head.substr(at + name.size()));
		}
		while(buffer.size() < length && !m_stop)
		{
			pollfd pfd{c.fd, POLLIN, 0};
			const bool pending = c.ssl != nullptr && SSL_pending(c.ssl) > 0;
			if(!pending && ::poll(&pfd, 1, 5) <= 0)
			{
				continue;
			}
			char buf[4096];
			const int n = c.ssl != nullptr
			                  ? SSL_read(c.ssl, buf, sizeof(buf))
			                  : static_cast<int>(::recv(c.fd, buf, sizeof(buf), 0));
			if(n <= 0)
			{
				return false;
			}
			buffer.append(buf, static_cast<size_t>(n));
		}
		body = buffer.substr(0, length);
		buffer.erase(0, body.size());
		return body.size() == length;
	}

	// The answer to one request; empty means: close unanswered.
	std::string respond(connection &c, const std::string &head, const std::string &body)
	{
		const size_t sp1 = head.find(' ');
		const size_t sp2 = head.find(' ', sp1 + 1);
		const std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
		const std::string path = target.substr(0, target.find('?'));
		std::unique_lock<std::mutex> lock(m_mutex);
		m_requests.push_back({target, head, body});
		c.target = target;
		if(!m_token.empty() &&
		   head.find("\r\nAuthorization: Bearer " + m_token + "\r\n") == std::string::npos)
		{
			return k8s_status_response(401, "Unauthorized", "Unauthorized",
			                           "Unauthorized");
		}
		while(m_held[path] && !m_stop)
		{
			lock.unlock();
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
			lock.lock();
		}
		auto route = m_routes.find(path);
		if(route != m_routes.end() && !route->second.empty())
		{
			std::string response = route->second.front();
			if(route->second.size() > 1)
			{
				route->second.pop_front();
			}
			return response.empty() ? std::string() : response;
		}
		if(path.find("/watch/") != std::string::npos)
		{
			c.watch_path = path;
			return http_chunked_head();
		}
		return k8s_status_response(404, "Not Found", "NotFound",
		                           "the server could not find " + path);
	}

	void serve(connection &c)
	{
		if(m_ctx != nullptr)
		{
			c.ssl = SSL_new(m_ctx);
			SSL_set_fd(c.ssl, c.fd);
			if(SSL_accept(c.ssl) != 1)
			{
				ERR_clear_error();
				finish(c);
				return;
			}
		}
		std::string buffer;
		std::string head;
		std::string body;
		while(!m_stop && read_head(c, buffer, head) && read_body(c, buffer, head, body))
		{
			const std::string response = respond(c, head, body);
			if(response.empty())
			{
				break;
			}
			write_all(c, response);
			std::lock_guard<std::mutex> lock(m_mutex);
			m_answered[c.target]++;
		}
		finish(c);
	}

	void finish(connection &c)
	{
		if(c.ssl != nullptr)
		{
			SSL_shutdown(c.ssl);
			SSL_free(c.ssl);
			c.ssl = nullptr;
		}
		::close(c.fd);
		std::lock_guard<std::mutex> lock(m_mutex);
		c.closed = true;
		c.watch_path.clear();
	}

	std::string m_address;
	int m_listen = -1;
	uint16_t m_port = 0;
	SSL_CTX *m_ctx = nullptr;
	std::atomic<bool> m_stop{false};
	std::thread m_accept;
	std::mutex m_mutex;
	std::string m_token;
	std::map<std::string, std::deque<std::string>> m_routes;
	std::map<std::string, bool> m_held;
	std::map<std::string, size_t> m_answered;
	std::vector<std::shared_ptr<connection>> m_connections;
	std::vector<request> m_requests;
};

} // namespace tvx_test
