#pragma once
// A stand-in Docker Engine API for the container engines' tests: one thread
// serving keep-alive HTTP/1.1 GETs on a Unix socket. Each request line is
// recorded; the answer comes from a table of request targets (path with its
// query): a status with a JSON body, a redirect, a close without answer or
// silence. Targets not in the table get 404 with a Docker-style message.
// A test can hold every answer back (hold/release) to keep a lookup in flight.
// The socket lives at <root>/<relative path>, so a test can put it below a
// host root; the root is a short temporary folder (socket paths hold 107
// bytes) removed with the object.

#include "test_files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tvx_test
{

class fake_docker_api
{
public:
	struct answer
	{
		enum kind_t
		{
			RESPOND,  // status and body, connection kept
			REDIRECT, // 301 to location
			CLOSE,    // the connection is closed without an answer
			SILENT,   // nothing is ever sent
			RAW,      // body sent as it is, then the connection is closed
		};
		kind_t kind = RESPOND;
		int status = 200;
		std::string body;
		std::string location;

		static answer json(std::string body, int status = 200)
		{
			return {RESPOND, status, std::move(body), ""};
		}
		static answer redirect(std::string location)
		{
			return {REDIRECT, 301, "", location};
		}
		static answer close() { return {CLOSE, 0, "", ""}; }
		static answer silent() { return {SILENT, 0, "", ""}; }
		static answer raw(std::string text) { return {RAW, 0, std::move(text), ""}; }
	};

	explicit fake_docker_api(const std::string &socket_rel = "docker.sock")
	    : m_root(make_temp_dir("tvdk")), m_socket_rel(socket_rel)
	{
		const std::string path = socket_path();
		std::filesystem::create_directories(std::filesystem::path(path).parent_path());
		sockaddr_un addr{};
		if(path.size() >= sizeof(addr.sun_path))
		{
			throw std::runtime_error("socket path too long: " + path);
		}
		addr.sun_family = AF_UNIX;
		strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
		m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		if(m_listen < 0 ||
		   bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
		   listen(m_listen, 8) != 0 || pipe2(m_wake, O_CLOEXEC) != 0)
		{
			throw std::runtime_error("fake docker api cannot listen on " + path);
		}
		m_thread = std::thread([this] { run(); });
	}

	~fake_docker_api()
	{
		release();
		const char stop = 's';
		(void)!::write(m_wake[1], &stop, 1);
		m_thread.join();
		for(const connection &c : m_connections)
		{
			::close(c.fd);
		}
		::close(m_listen);
		::close(m_wake[0]);
		::close(m_wake[1]);
		remove_tree(m_root);
	}
	fake_docker_api(const fake_docker_api &) = delete;
	fake_docker_api &operator=(const fake_docker_api &) = delete;

	// The folder the socket is below (the host root of a test).
	const std::string &root() const { return m_root; }
	// The socket path below the root, with its leading "/".
	std::string socket_rel() const { return "/" + m_socket_rel; }
	std::string socket_path() const { return m_root + socket_rel(); }

	void set(const std::string &target, answer a)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_table[target] = std::move(a);
	}

	// Request lines so far, e.g. "GET /v1.24/containers/abc/json HTTP/1.1".
	std::vector<std::string> requests() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_requests;
	}
	void wait_for_requests(size_t count) const
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		m_cv.wait(lock, [&] { return m_requests.size() >= count; });
	}
	// Requests that arrive after hold() are recorded but answered only after release().
	void hold()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_held = true;
	}
	void release()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_held = false;
		m_cv.notify_all();
	}

	// Connections accepted so far.
	size_t connections() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_accepted;
	}

	static std::string response(int status, const std::string &body,
	                            const std::string &extra_headers = "")
	{
		return "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
		       "\r\nContent-Type: application/json\r\nContent-Length: " +
		       std::to_string(body.size()) + "\r\n" + extra_headers + "\r\n" + body;
	}

private:
	struct connection
	{
		int fd;
		std::string buffer;
		bool silent;
	};

	static const char *reason(int status)
	{
		switch(status)
		{
		case 200:
			return "OK";
		case 301:
			return "Moved Permanently";
		case 404:
			return "Not Found";
		default:
			return "Status";
		}
	}

	void run()
	{
		while(true)
		{
			std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
			for(const connection &c : m_connections)
			{
				fds.push_back({c.fd, static_cast<short>(c.silent ? 0 : POLLIN), 0});
			}
			if(::poll(fds.data(), fds.size(), -1) < 0)
			{
				continue;
			}
			if(fds[0].revents != 0)
			{
				return;
			}
			// Connections polled this turn; one accepted now waits for the next.
			const size_t polled = m_connections.size();
			if(fds[1].revents & POLLIN)
			{
				const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
				if(fd >= 0)
				{
					m_connections.push_back({fd, "", false});
					std::lock_guard<std::mutex> lock(m_mutex);
					++m_accepted;
				}
			}
			std::vector<connection> kept;
			for(size_t i = 0; i < m_connections.size(); ++i)
			{
				connection &c = m_connections[i];
				if(i < polled && fds[i + 2].revents != 0 && !serve(c))
				{
					::close(c.fd);
					continue;
				}
				kept.push_back(std::move(c));
			}
			m_connections = std::move(kept);
		}
	}

	// Reads what arrived and answers whole requests; false when it is closed.
	bool serve(connection &c)
	{
		char buf[4096];
		const ssize_t n = ::recv(c.fd, buf, sizeof(buf), 0);
		if(n <= 0)
		{
			return false;
		}
		c.buffer.append(buf, static_cast<size_t>(n));
		size_t end;
		while(!c.silent && (end = c.buffer.find("\r\n\r\n")) != std::string::npos)
		{
			const std::string head = c.buffer.substr(0, end);
			c.buffer.erase(0, end + 4);
			const std::string line = head.substr(0, head.find("\r\n"));
			answer a = lookup(line);
			std::string out;
			switch(a.kind)
			{
			case answer::RESPOND:
				out = response(a.status, a.body);
				break;
			case answer::REDIRECT:
				out = response(301, "", "Location: " + a.location + "\r\n");
				break;
			case answer::CLOSE:
				return false;
			case answer::SILENT:
				c.silent = true;
				break;
			case answer::RAW:
				send_all(c.fd, a.body);
				return false;
			}
			if(!send_all(c.fd, out))
			{
				return false;
			}
		}
		return true;
	}

	answer lookup(const std::string &line)
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		m_requests.push_back(line);
		m_cv.notify_all();
		m_cv.wait(lock, [this] { return !m_held; });
		const size_t start = line.find(' ') + 1;
		const std::string target = line.substr(start, line.rfind(' ') - start);
		auto it = m_table.find(target);
		if(it != m_table.end())
		{
			return it->second;
		}
		return answer::json("{\"message\":\"page not found: " + target + "\"}", 404);
	}

	static bool send_all(int fd, const std::string &data)
	{
		size_t done = 0;
		while(done < data.size())
		{
			const ssize_t n =
			    ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
			if(n <= 0)
			{
				return false;
			}
			done += static_cast<size_t>(n);
		}
		return true;
	}

	std::string m_root;
	std::string m_socket_rel;
	int m_listen = -1;
	int m_wake[2] = {-1, -1};
	std::thread m_thread;
	std::vector<connection> m_connections;
	mutable std::mutex m_mutex;
	mutable std::condition_variable m_cv;
	std::map<std::string, answer> m_table;
	std::vector<std::string> m_requests;
	size_t m_accepted = 0;
	bool m_held = false;
};

} // namespace tvx_test
