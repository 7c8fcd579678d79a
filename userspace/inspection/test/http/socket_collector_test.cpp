#include "http/socket_collector.h"
#include "trovi_log_recorder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace
{
// A handler stand-in over one end of a socket pair; on_data drains what
// is there and returns the next scripted result.
struct fake_handler
{
	int fd = -1;
	bool enabled = true;
	std::string id;
	std::deque<int> results;
	int reads = 0;
	int pending_error = 0;
	bool throws = false;
	long timeout_seen = 0;

	int get_socket(long timeout_ms)
	{
		timeout_seen = timeout_ms;
		return fd;
	}
	bool is_enabled() const { return enabled; }
	const std::string &get_id() const { return id; }
	int get_socket_error() const { return pending_error; }
	int on_data()
	{
		reads++;
		if(throws)
		{
			throw trovi_exception("Socket handler (" + id +
			                      "): cannot parse data (callback is "
			                      "null).");
		}
		char buf[256];
		while(::recv(fd, buf, sizeof(buf), MSG_DONTWAIT) > 0)
		{
		}
		if(results.empty())
		{
			return 0;
		}
		const int r = results.front();
		results.pop_front();
		return r;
	}
};

class collector_test : public testing::Test
{
protected:
	void SetUp() override
	{
		m_saved = g_logger.get_severity();
		g_logger.set_severity(trovi_logger::SEV_TRACE);
	}
	void TearDown() override
	{
		g_logger.set_severity(m_saved);
		for(const int fd : m_fds)
		{
			::close(fd);
		}
	}

	// A handler whose peer end is returned through peer.
	std::shared_ptr<fake_handler> handler(const std::string &id, int *peer = nullptr)
	{
		int pair[2];
		EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
		m_fds.push_back(pair[1]);
		auto h = std::make_shared<fake_handler>();
		h->fd = pair[0];
		h->id = id;
		m_own.push_back(pair[0]);
		if(peer != nullptr)
		{
			*peer = pair[1];
		}
		return h;
	}

	void readable(int peer) { ASSERT_EQ(::send(peer, "x", 1, 0), 1); }

	socket_collector<fake_handler> m_collector;
	trovi_log_recorder m_log;
	std::vector<int> m_fds;
	std::vector<int> m_own;
	trovi_logger::severity m_saved = trovi_logger::SEV_INFO;
};
} // namespace

TEST_F(collector_test, empty_collector_stops)
{
	m_collector.get_data();
	EXPECT_TRUE(m_collector.is_stopped());
	EXPECT_EQ(m_log.count("Socket collector is empty."), 1u);
}

TEST_F(collector_test, add_registers_under_the_socket_and_refuses_bad_handlers)
{
	auto a = handler("a");
	m_collector.add(a);
	EXPECT_EQ(a->timeout_seen, 1000);
	ASSERT_EQ(m_collector.get_sockets().count(a->fd), 1u);
	EXPECT_NE(m_log.count("Socket collector: handler [a] added socket (" +
	                      std::to_string(a->fd) + ")"),
	          0u);

	// Another handler under the same descriptor replaces it.
	auto b = std::make_shared<fake_handler>(*a);
	b->id = "b";
	m_collector.add(b);
	EXPECT_EQ(m_collector.get_sockets().size(), 1u);
	EXPECT_EQ(m_collector.get_sockets().at(a->fd), b);

	m_collector.add(nullptr);
	EXPECT_EQ(m_log.count("Socket collector: attempt to add null handler."), 1u);
	auto no_socket = std::make_shared<fake_handler>();
	no_socket->id = "none";
	m_collector.add(no_socket);
	EXPECT_EQ(m_collector.get_sockets().size(), 1u);
	EXPECT_NE(m_log.count("Socket collector: handler [none] has no socket yet, not added."),
	          0u);
}

TEST_F(collector_test, results_decide_who_stays)
{
	struct row
	{
		int result;
		bool kept;
		std::string logged;
	};
	const std::vector<row> rows = {
	    {0, true, ""},
	    {EAGAIN, true, ""},
	    {EINPROGRESS, true, ""},
	    {-1, false,
	     "Socket collector: connection close detected while handling data, removing handler "
	     "[h]"},
	    {104, false, "Socket collector: data handling error 104, ("},
	};
	for(const auto &r : rows)
	{
		m_log.clear();
		int peer = -1;
		auto h = handler("h", &peer);
		h->results.push_back(r.result);
		m_collector.remove_all();
		m_collector.add(h);
		readable(peer);
		m_collector.get_data();
		EXPECT_EQ(h->reads, 1) << r.result;
		EXPECT_EQ(m_collector.get_sockets().size(), r.kept ? 1u : 0u) << r.result;
		if(!r.logged.empty())
		{
			EXPECT_EQ(m_log.count(r.logged), 1u) << r.result;
		}
	}
}

TEST_F(collector_test, disabled_handlers_are_never_read)
{
	int peer = -1;
	auto h = handler("off", &peer);
	h->enabled = false;
	m_collector.add(h);
	readable(peer);
	m_collector.get_data();
	EXPECT_EQ(h->reads, 0);
	EXPECT_EQ(m_collector.get_sockets().size(), 1u);
}

TEST_F(collector_test, idle_handlers_see_no_call)
{
	auto a = handler("a");
	auto b = handler("b");
	m_collector.add(a);
	m_collector.add(b);
	m_collector.get_data();
	EXPECT_EQ(a->reads + b->reads, 0);
	EXPECT_EQ(m_log.count("Socket collector: 2 sockets total, no activity."), 1u);
}

TEST_F(collector_test, descriptor_closed_behind_its_back_is_dropped_silently)
{
	int peer_a = -1;
	auto a = handler("a", &peer_a);
	auto gone = handler("gone");
	m_collector.add(a);
	m_collector.add(gone);
	::close(gone->fd);
	m_own.erase(m_own.end() - 1);
	readable(peer_a);
	m_collector.get_data();
	EXPECT_EQ(m_collector.get_sockets().size(), 1u);
	EXPECT_EQ(a->reads, 1);
	EXPECT_EQ(gone->reads, 0);
	EXPECT_EQ(m_log.count("removing handler [gone]"), 0u);
}

TEST_F(collector_test, urgent_data_reads_then_removes)
{
	for(const int pending : {0, 111})
	{
		m_log.clear();
		// Urgent data needs TCP: a loopback connection.
		const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in addr{};
		addr.sin_family = AF_INET;
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
		listen(listener, 1);
		socklen_t len = sizeof(addr);
		getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
		const int client = ::socket(AF_INET, SOCK_STREAM, 0);
		ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
		const int server = accept(listener, nullptr, nullptr);
		::close(listener);
		m_fds.push_back(server);
		m_fds.push_back(client);
		auto h = std::make_shared<fake_handler>();
		h->fd = client;
		h->id = "urgent";
		h->pending_error = pending;
		m_collector.remove_all();
		m_collector.add(h);
		ASSERT_EQ(::send(server, "!", 1, MSG_OOB), 1);
		m_collector.get_data();
		EXPECT_EQ(m_collector.get_sockets().size(), 0u);
		if(pending == 0)
		{
			EXPECT_EQ(
			    m_log.count("Socket collector: handler [urgent] unknown socket error, "
			                "closing connection."),
			    1u);
		}
		else
		{
			EXPECT_EQ(m_log.count("Socket collector: socket error 111, ("), 1u);
		}
	}
}

TEST_F(collector_test, exception_from_a_handler_empties_the_collector)
{
	int peer = -1;
	auto bad = handler("bad", &peer);
	bad->throws = true;
	auto other = handler("other");
	m_collector.add(bad);
	m_collector.add(other);
	readable(peer);
	m_collector.get_data();
	EXPECT_TRUE(m_collector.get_sockets().empty());
	EXPECT_TRUE(m_collector.is_stopped());
	EXPECT_EQ(m_log.count("Socket collector error: Socket handler (bad): cannot parse data "
	                      "(callback is null)."),
	          1u);
}

TEST_F(collector_test, descriptors_past_1024_are_read)
{
	rlimit limit;
	getrlimit(RLIMIT_NOFILE, &limit);
	if(limit.rlim_cur < 1100)
	{
		limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 2048);
		setrlimit(RLIMIT_NOFILE, &limit);
		getrlimit(RLIMIT_NOFILE, &limit);
	}
	if(limit.rlim_cur < 1100)
	{
		GTEST_SKIP() << "descriptor limit too low";
	}
	int peer = -1;
	auto h = handler("high", &peer);
	const int high = fcntl(h->fd, F_DUPFD_CLOEXEC, 1030);
	ASSERT_GE(high, 1030);
	m_fds.push_back(high);
	h->fd = high;
	m_collector.add(h);
	readable(peer);
	m_collector.get_data();
	EXPECT_EQ(h->reads, 1);
	EXPECT_EQ(m_collector.get_sockets().count(high), 1u);
}

TEST_F(collector_test, remove_and_find_by_identity)
{
	auto a = handler("a");
	auto b = handler("b");
	m_collector.add(a);
	m_collector.add(b);
	auto it = m_collector.find(a);
	ASSERT_NE(it, m_collector.get_sockets().end());
	m_collector.remove(it);
	// The iterator moved on to the next entry.
	ASSERT_NE(it, m_collector.get_sockets().end());
	EXPECT_EQ(it->second, b);
	EXPECT_EQ(m_collector.find(a), m_collector.get_sockets().end());
	auto end = m_collector.get_sockets().end();
	m_collector.remove(end);
	EXPECT_EQ(m_collector.get_sockets().size(), 1u);
}
