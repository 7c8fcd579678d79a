#pragma once
// A listener of the code under test that hands accepted sockets to the test,
// and the certificates the TLS cases use.

#include "collector/cm_socket.h"

#include "test_peers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace link_test
{

// A peer that hangs up must not end the test program.
inline const bool s_sigpipe_ignored = (std::signal(SIGPIPE, SIG_IGN), true);

class accepted_sockets
{
public:
	~accepted_sockets()
	{
		for(auto *s : m_socks)
		{
			delete s;
		}
	}

	static void on_new(cm_socket *sock, void *data)
	{
		static_cast<accepted_sockets *>(data)->add(sock);
	}
	static void on_error(cm_socket::error_type, int, void *data)
	{
		++static_cast<accepted_sockets *>(data)->m_errors;
	}

	// The n-th accepted socket, waiting for it a while (null if none came).
	cm_socket *wait_for(size_t n,
	                    std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		m_cv.wait_for(lock, limit, [&] { return m_socks.size() > n; });
		return m_socks.size() > n ? m_socks[n] : nullptr;
	}

	size_t count()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_socks.size();
	}

	int errors() const { return m_errors; }

private:
	void add(cm_socket *sock)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_socks.push_back(sock);
		m_cv.notify_all();
	}

	std::mutex m_mutex;
	std::condition_variable m_cv;
	std::vector<cm_socket *> m_socks;
	std::atomic<int> m_errors{0};
};

// Certificates shared by every case of one test program, removed at exit.
inline const tvx_test::test_certs &certs()
{
	struct holder
	{
		std::string dir = tvx_test::make_temp_dir("tvx-link-certs");
		tvx_test::test_certs certs{dir};
		~holder() { tvx_test::remove_tree(dir); }
	};
	static const holder h;
	return h.certs;
}

class listener_test : public ::testing::Test
{
protected:
	void TearDown() override { cm_socket::stop_listening(true); }

	uint16_t listen_plain()
	{
		cm_socket::port_spec spec;
		return cm_socket::listen(spec, accepted_sockets::on_new, accepted_sockets::on_error,
		                         &m_accepted);
	}

	uint16_t listen_tls(const std::string &cert, const std::string &key)
	{
		cm_socket::port_spec spec;
		spec.ssl = true;
		spec.cert_file = cert;
		spec.key_file = key;
		return cm_socket::listen(spec, accepted_sockets::on_new, accepted_sockets::on_error,
		                         &m_accepted);
	}

	accepted_sockets m_accepted;
};

// Sends everything, for sockets whose send may write less.
inline bool send_all(cm_socket &sock, const std::string &data)
{
	size_t sent = 0;
	while(sent < data.size())
	{
		const int64_t ret = sock.send(reinterpret_cast<const uint8_t *>(data.data()) + sent,
		                              static_cast<uint32_t>(data.size() - sent));
		if(ret <= 0)
		{
			return false;
		}
		sent += static_cast<size_t>(ret);
	}
	return true;
}

inline std::string receive_n(cm_socket &sock, size_t n)
{
	std::string out(n, '\0');
	size_t got = 0;
	while(got < n)
	{
		const int64_t ret = sock.receive(reinterpret_cast<uint8_t *>(&out[got]),
		                                 static_cast<uint32_t>(n - got));
		if(ret <= 0)
		{
			break;
		}
		got += static_cast<size_t>(ret);
	}
	out.resize(got);
	return out;
}

} // namespace link_test
