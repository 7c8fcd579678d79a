#include "mesos/mesos_collector.h"

#include "mesos/mesos_http.h"
#include "recording_mesos_owner.h"
#include "trovi_exception.h"
#include "trovi_log_recorder.h"
#include "trovi_platform_scope.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <string>

namespace
{
// A connection over one end of a socket pair whose reads answer as told.
class scripted_connection : public mesos_http
{
public:
	enum reply_t
	{
		OK,
		FAIL,
		FAIL_AGAIN,
		THROW
	};

	scripted_connection(mesos_http_owner &owner, const std::string &framework_id,
	                    reply_t reply = OK)
	    : mesos_http(owner, uri("http://127.0.0.1:1/v2/groups"), false, false, 1000, ""),
	      m_reply(reply)
	{
		m_framework_id = framework_id;
		if(socketpair(AF_UNIX, SOCK_STREAM, 0, m_pair) != 0)
		{
			throw std::runtime_error("socketpair");
		}
	}
	~scripted_connection() override
	{
		close(m_pair[0]);
		close(m_pair[1]);
	}

	int get_socket(long timeout_ms) override
	{
		m_socket_timeout = timeout_ms;
		return m_pair[0];
	}
	bool on_data() override
	{
		m_reads++;
		char c;
		(void)read(m_pair[0], &c, 1);
		switch(m_reply)
		{
		case OK:
			return true;
		case FAIL:
			return false;
		case FAIL_AGAIN:
			errno = EAGAIN;
			return false;
		case THROW:
			throw trovi_exception("read went wrong");
		}
		return true;
	}
	void on_error(const std::string &message, bool) override { m_errors.push_back(message); }

	void make_readable() { ASSERT_EQ(1, write(m_pair[1], "x", 1)); }
	int fd() const { return m_pair[0]; }

	reply_t m_reply;
	int m_pair[2] = {-1, -1};
	int m_reads = 0;
	long m_socket_timeout = 0;
	std::vector<std::string> m_errors;
};

using connection_ptr = std::shared_ptr<scripted_connection>;

struct collector_fixture : ::testing::Test
{
	connection_ptr make(const std::string &id = "",
	                    scripted_connection::reply_t r = scripted_connection::OK)
	{
		return std::make_shared<scripted_connection>(owner, id, r);
	}

	static int &polls()
	{
		static int s_polls;
		return s_polls;
	}
	void count_polls()
	{
		polls() = 0;
		platform.change(
		    [](libtrovi::trovi_platform &t)
		    {
			    t.poll = [](pollfd *fds, unsigned long n, int ms)
			    {
				    polls()++;
				    return libtrovi::libc_platform()->poll(fds, n, ms);
			    };
		    });
	}

	recording_owner owner;
	trovi_platform_scope platform;
	trovi_log_recorder log;
};
} // namespace

TEST_F(collector_fixture, empty_collector_stops_without_polling)
{
	count_polls();
	mesos_collector collector(false, 1000);
	collector.get_data();
	EXPECT_TRUE(collector.is_stopped());
	EXPECT_EQ(0, polls());
	EXPECT_EQ(1u, log.count_starting("Mesos collector is empty. Stopping."));
	EXPECT_FALSE(collector.is_active());
}

TEST_F(collector_fixture, health_counts_registered_connections)
{
	const struct
	{
		size_t connections;
		size_t expected;
		bool healthy;
	} cases[] = {{0, 0, true}, {1, 2, false}, {1, 1, true}, {2, 1, true}};
	for(const auto &c : cases)
	{
		mesos_collector collector(false, 1000);
		std::vector<connection_ptr> kept;
		for(size_t i = 0; i < c.connections; i++)
		{
			kept.push_back(make());
			collector.add(kept.back());
		}
		EXPECT_EQ(c.healthy, collector.is_healthy(c.expected));
		EXPECT_EQ(c.connections, collector.subscription_count());
		EXPECT_EQ(c.connections > 0, collector.is_active());
	}
}

TEST_F(collector_fixture, registration_by_descriptor)
{
	mesos_collector collector(false, 750);
	connection_ptr a = make();
	connection_ptr b = make();
	collector.add(a);
	collector.add(b);
	EXPECT_EQ(750, a->m_socket_timeout);
	EXPECT_EQ(std::max(a->fd(), b->fd()), collector.get_nfds());
	connection_ptr high = a->fd() > b->fd() ? a : b;
	connection_ptr low = high == a ? b : a;
	EXPECT_TRUE(collector.remove(high));
	EXPECT_FALSE(collector.remove(high));
	EXPECT_EQ(low->fd(), collector.get_nfds());
	EXPECT_TRUE(collector.has(low));
	EXPECT_FALSE(collector.has(high));
	collector.remove_all();
	EXPECT_EQ(0, collector.get_nfds());
	EXPECT_EQ(0u, collector.subscription_count());
}

TEST_F(collector_fixture, same_descriptor_replaces_the_connection)
{
	mesos_collector collector(false, 1000);
	connection_ptr a = make();
	collector.add(a);
	// A connection answering with an already registered descriptor.
	struct same_fd : scripted_connection
	{
		same_fd(mesos_http_owner &o, int fd) : scripted_connection(o, ""), m_fd(fd) {}
		int get_socket(long) override { return m_fd; }
		int m_fd;
	};
	auto replacement = std::make_shared<same_fd>(owner, a->fd());
	collector.add(replacement);
	EXPECT_EQ(1u, collector.subscription_count());
	EXPECT_FALSE(collector.has(a));
	EXPECT_TRUE(collector.has(replacement));
}

TEST_F(collector_fixture, quiet_connections_are_not_read)
{
	mesos_collector collector(false, 1000);
	connection_ptr a = make();
	collector.add(a);
	collector.get_data();
	EXPECT_EQ(0, a->m_reads);
	EXPECT_TRUE(collector.has(a));
	EXPECT_FALSE(collector.is_stopped());
}

TEST_F(collector_fixture, read_outcomes)
{
	const struct
	{
		scripted_connection::reply_t reply;
		const char *framework;
		bool kept;
		const char *logged;
	} cases[] = {
	    {scripted_connection::OK, "fw", true, nullptr},
	    {scripted_connection::FAIL_AGAIN, "fw", true, nullptr},
	    {scripted_connection::FAIL, "fw", false,
	     "Mesos collector data handling error, removing Marathon socket for framework [fw]"},
	    {scripted_connection::FAIL, "", false,
	     "Mesos collector data handling error, removing Mesos state socket."},
	};
	for(const auto &c : cases)
	{
		mesos_collector collector(false, 1000);
		connection_ptr a = make(c.framework, c.reply);
		connection_ptr quiet = make("other");
		collector.add(a);
		collector.add(quiet);
		a->make_readable();
		log.clear();
		// Left over from earlier calls, it must not keep a failed read registered.
		errno = EAGAIN;
		collector.get_data();
		EXPECT_EQ(1, a->m_reads);
		EXPECT_EQ(c.kept, collector.has(a)) << c.logged;
		EXPECT_TRUE(collector.has(quiet));
		EXPECT_TRUE(a->m_errors.empty());
		if(c.logged != nullptr)
		{
			EXPECT_EQ(1u, log.count_starting(c.logged));
		}
	}
}

TEST_F(collector_fixture, socket_errors_call_on_error_and_drop)
{
	platform.change(
	    [](libtrovi::trovi_platform &t)
	    {
		    t.poll = [](pollfd *fds, unsigned long n, int)
		    {
			    for(unsigned long i = 0; i < n; i++)
			    {
				    fds[i].revents = POLLERR;
			    }
			    return static_cast<int>(n);
		    };
	    });
	mesos_collector collector(false, 1000);
	connection_ptr marathon = make("fw-9");
	connection_ptr state = make("");
	collector.add(marathon);
	collector.add(state);
	collector.get_data();
	EXPECT_EQ(0u, collector.subscription_count());
	EXPECT_EQ(1u, marathon->m_errors.size());
	EXPECT_EQ(0u, marathon->m_errors.at(0).find("Mesos collector select errfd: "));
	EXPECT_EQ(
	    1u, log.count_starting(
	            "Mesos collector socket error, removing Marathon socket for framework [fw-9]"));
	EXPECT_EQ(1u,
	          log.count_starting("Mesos collector socket error, removing Mesos state socket."));
	EXPECT_EQ(0, marathon->m_reads);
}

TEST_F(collector_fixture, poll_failure_drops_everything_without_stopping)
{
	platform.change(
	    [](libtrovi::trovi_platform &t)
	    {
		    t.poll = [](pollfd *, unsigned long, int)
		    {
			    errno = EBADF;
			    return -1;
		    };
	    });
	mesos_collector collector(false, 1000);
	connection_ptr a = make();
	collector.add(a);
	collector.get_data();
	EXPECT_EQ(0u, collector.subscription_count());
	EXPECT_FALSE(collector.is_stopped());
	EXPECT_EQ(1u, log.count_starting("Mesos collector select error, removing all sockets ("));
	// Looping, the next pass finds it empty and stops.
	mesos_collector looping(true, 10);
	looping.add(a);
	looping.get_data();
	EXPECT_TRUE(looping.is_stopped());
}

TEST_F(collector_fixture, exception_of_a_read_stops_the_collector)
{
	mesos_collector collector(false, 1000);
	connection_ptr a = make("", scripted_connection::THROW);
	connection_ptr b = make();
	collector.add(a);
	collector.add(b);
	a->make_readable();
	collector.get_data();
	EXPECT_TRUE(collector.is_stopped());
	EXPECT_EQ(0u, collector.subscription_count());
	EXPECT_EQ(1u, log.count_starting("Mesos collector error: read went wrong"));
}
