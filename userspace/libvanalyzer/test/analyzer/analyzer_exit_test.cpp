// Processes and threads that exit inside an interval, read from capture
// files by the analyzer as the agent runs it: what they did is in that
// interval's sample (programs, URLs and queries, connections, host counts),
// and the next sample no longer has them.
#include "analyzer_fixture.h"
#include "event_types.h"
#include "events/zek_flag_names.h"
#include "feature_switch.h"

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace
{
constexpr uint16_t PROCEXIT_E = 186;
constexpr uint32_t LOOPBACK = 0x0100007f; // 127.0.0.1 in network order
constexpr uint32_t REMOTE = 0x0900000a;   // 10.0.0.9
constexpr int64_t INIT = 1;

std::vector<uint8_t> tuple(uint32_t sip, uint16_t sport, uint32_t dip, uint16_t dport)
{
	std::vector<uint8_t> t{2};
	const auto put = [&t](const void *p, size_t n) {
		t.insert(t.end(), static_cast<const uint8_t *>(p),
		         static_cast<const uint8_t *>(p) + n);
	};
	put(&sip, sizeof(sip));
	put(&sport, sizeof(sport));
	put(&dip, sizeof(dip));
	put(&dport, sizeof(dport));
	return t;
}

std::string be32(uint32_t v)
{
	const char bytes[] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
	return std::string(bytes, 4);
}

// A PostgreSQL message: its type byte, its length and its body.
std::string pg_message(char type, const std::string &body)
{
	return std::string(1, type) + be32(static_cast<uint32_t>(body.size() + 4)) + body;
}

std::string pg_query(const std::string &statement)
{
	return pg_message('Q', statement + std::string(1, '\0'));
}

std::string pg_result()
{
	return pg_message('C', std::string("SELECT 1") + '\0') + pg_message('Z', "I");
}

const std::string HTTP_REQUEST = "GET /index.html HTTP/1.1\r\nHost: localhost\r\n\r\n";
const std::string HTTP_RESPONSE = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";

class exit_test : public analyzer_fixture
{
protected:
	exit_test()
	    : m_protocols(PROTOCOL_STATS, true), m_http(HTTP_STATS, true),
	      m_postgres(POSTGRES_STATS, true), m_connections(NETWORK_BREAKDOWN, true)
	{
	}

	// An empty file with the process list's init; its first event places the
	// interval [m_base, m_base + 1 s). A run before is forgotten. Each run
	// has seconds of its own: the analyzer queues one sample per second of
	// the process only once.
	void begin()
	{
		m_analyzer.reset();
		m_source.reset();
		m_inspector.reset();
		m_events.clear();
		m_samples.clear();
		m_writer->m_thread_manager->clear();
		process(INIT, "init");
		static uint64_t s_runs = 0;
		m_base = T0 + 1000 * S + 10 * S * s_runs++;
		tick(m_base + 100 * MS);
	}

	template <typename... V> void ev(uint16_t type, int64_t tid, const V &...values)
	{
		m_ts += 10 * 1000;
		event(build_event(type, m_ts, static_cast<uint64_t>(tid), 0, values...));
	}
	void tick(uint64_t ts)
	{
		m_ts = ts;
		event(build_event(1, ts, INIT, 0, uint16_t(1)));
	}

	void connect(int64_t tid, int64_t fd, const std::vector<uint8_t> &t)
	{
		ev(SOCKET_E, tid, 2u, 1u, 0u);
		ev(SOCKET_X, tid, fd);
		ev(CONNECT_E, tid, fd, event_bytes(std::string()));
		ev(CONNECT_X, tid, int64_t(0), event_bytes(t), fd);
	}
	void accept(int64_t tid, int64_t fd, const std::vector<uint8_t> &t)
	{
		ev(ACCEPT_E, tid);
		ev(ACCEPT_X, tid, fd, event_bytes(t), uint8_t(0), uint32_t(0), uint32_t(0));
	}
	void write_to(int64_t tid, int64_t fd, const std::string &data)
	{
		ev(WRITE_E, tid, fd, uint32_t(data.size()));
		ev(WRITE_X, tid, int64_t(data.size()), event_bytes(data));
	}
	void read_from(int64_t tid, int64_t fd, const std::string &data)
	{
		ev(READ_E, tid, fd, uint32_t(data.size()));
		ev(READ_X, tid, int64_t(data.size()), event_bytes(data));
	}
	void close_fd(int64_t tid, int64_t fd)
	{
		ev(CLOSE_E, tid, fd);
		ev(CLOSE_X, tid, int64_t(0));
	}
	void exits(int64_t tid)
	{
		ev(PROCEXIT_E, tid, int64_t(0), int64_t(0), uint8_t(0), uint8_t(0));
	}
	// The parent's side of a clone: a process, or a thread of the parent.
	void clone(int64_t parent, int64_t child, const std::string &comm, bool thread = false)
	{
		const uint32_t flags = thread ? ZEK_CL_CLONE_THREAD | ZEK_CL_CLONE_FILES : 0;
		ev(CLONE_X, parent, child, "/bin/" + comm, event_bytes("", 0), parent, parent,
		   int64_t(INIT), "/", int64_t(1024), uint64_t(0), uint64_t(0), uint32_t(0),
		   uint32_t(0), uint32_t(0), comm, event_bytes("", 0), flags, uint32_t(0),
		   uint32_t(0), parent, int64_t(-1));
	}

	// Reads the file to its end; the samples of the interval of the events,
	// of the next one and of the end of the capture.
	void run()
	{
		tick(m_base + 1500 * MS);
		tick(m_base + 2500 * MS);
		open();
		bool more = true;
		while(more)
		{
			more = next_event() != nullptr;
			for(const auto &message : queued())
			{
				m_samples.push_back(*message->m_metrics);
			}
		}
		ASSERT_GE(m_samples.size(), 2u);
	}

	static const tavrixproto::program *program(const tavrixproto::metrics &sample,
	                                           const std::string &comm)
	{
		for(const auto &p : sample.programs())
		{
			if(p.procinfo().details().comm() == comm)
			{
				return &p;
			}
		}
		return nullptr;
	}
	static int connections_of(const tavrixproto::metrics &sample, int64_t pid)
	{
		int n = 0;
		for(const auto &c : sample.ipv4_connections())
		{
			n += c.spid() == static_cast<uint64_t>(pid) ? 1 : 0;
		}
		return n;
	}
	bool in_table(int64_t tid) { return m_inspector->find_thread_test(tid, true) != nullptr; }

	tvx_test::feature_switch m_protocols;
	tvx_test::feature_switch m_http;
	tvx_test::feature_switch m_postgres;
	tvx_test::feature_switch m_connections;
	uint64_t m_base = T0;
	uint64_t m_ts = T0;
	std::vector<tavrixproto::metrics> m_samples;
};

// A client process that connects to a server, makes its requests and exits
// in the interval.
struct client_case
{
	const char *name;
	uint16_t port;
	std::vector<std::pair<std::string, std::string>> exchanges;
	// The request's entry in the sample's client table, or null.
	std::function<const char *(const tavrixproto::proto_info &, uint32_t *calls)> entry;
};

TEST_F(exit_test, a_client_that_exits_in_the_interval_is_in_its_sample)
{
	const int64_t server = 200, client = 300;
	const client_case cases[] = {
	    {"HTTP",
	     80,
	     {{HTTP_REQUEST, HTTP_RESPONSE}, {HTTP_REQUEST, HTTP_RESPONSE}},
	     [](const tavrixproto::proto_info &p, uint32_t *calls) -> const char *
	     {
		     for(const auto &u : p.http().client_urls())
		     {
			     if(u.url().find("/index.html") != std::string::npos)
			     {
				     *calls = u.counters().ncalls();
				     return u.url().c_str();
			     }
		     }
		     return nullptr;
	     }},
	    {"PostgreSQL",
	     5432,
	     {{pg_query("SELECT 42 AS answer"), pg_result()},
	      {pg_query("SELECT 42 AS answer"), pg_result()}},
	     [](const tavrixproto::proto_info &p, uint32_t *calls) -> const char *
	     {
		     for(const auto &q : p.postgres().client_queries())
		     {
			     if(q.name() == "SELECT 42 AS answer")
			     {
				     *calls = q.counters().ncalls();
				     return q.name().c_str();
			     }
		     }
		     return nullptr;
	     }},
	};
	for(const client_case &c : cases)
	{
		SCOPED_TRACE(c.name);
		begin();
		process(server, "server");
		process(client, "client");
		const auto t = tuple(LOOPBACK, 40000, LOOPBACK, c.port);
		connect(client, 3, t);
		accept(server, 5, t);
		uint32_t in = 0, out = 0;
		for(const auto &exchange : c.exchanges)
		{
			write_to(client, 3, exchange.first);
			read_from(server, 5, exchange.first);
			write_to(server, 5, exchange.second);
			read_from(client, 3, exchange.second);
			out += static_cast<uint32_t>(exchange.first.size());
			in += static_cast<uint32_t>(exchange.second.size());
		}
		close_fd(client, 3);
		exits(client);
		close_fd(server, 5);
		run();

		const tavrixproto::metrics &sample = m_samples[0];
		const tavrixproto::program *p = program(sample, "client");
		ASSERT_NE(p, nullptr) << "the client is in its interval's sample";
		uint32_t calls = 0;
		EXPECT_NE(c.entry(sample.protos(), &calls), nullptr);
		EXPECT_EQ(calls, c.exchanges.size());
		EXPECT_EQ(p->procinfo().transaction_counters().count_out(), c.exchanges.size());
		EXPECT_EQ(p->procinfo().tcounters().io_net().bytes_out(), out);
		EXPECT_EQ(p->procinfo().tcounters().io_net().bytes_in(), in);
		ASSERT_EQ(connections_of(sample, client), 1) << "its connection, written once";
		for(const auto &conn : sample.ipv4_connections())
		{
			if(conn.spid() == static_cast<uint64_t>(client))
			{
				EXPECT_EQ(conn.dpid(), static_cast<uint64_t>(server));
				EXPECT_EQ(conn.counters().client().bytes_out(), out);
			}
		}
		EXPECT_EQ(sample.hostinfo().resource_counters().count_processes(), 3u);

		EXPECT_EQ(program(m_samples[1], "client"), nullptr) << "gone in the next sample";
		EXPECT_EQ(connections_of(m_samples[1], client), 0);
		EXPECT_EQ(m_samples[1].hostinfo().resource_counters().count_processes(), 2u);
		EXPECT_FALSE(in_table(client));
	}
}

// A server's thread serves one request from outside and exits.
TEST_F(exit_test, a_server_thread_that_exits_in_the_interval_is_in_its_sample)
{
	begin();
	const int64_t server = 200, worker = 201;
	process(server, "server");
	clone(server, worker, "server", true);
	accept(worker, 7, tuple(REMOTE, 50000, LOOPBACK, 80));
	read_from(worker, 7, HTTP_REQUEST);
	write_to(worker, 7, HTTP_RESPONSE);
	close_fd(worker, 7);
	exits(worker);
	run();

	const tavrixproto::program *p = program(m_samples[0], "server");
	ASSERT_NE(p, nullptr);
	bool url = false;
	for(const auto &u : m_samples[0].protos().http().server_urls())
	{
		url = url || u.url().find("/index.html") != std::string::npos;
	}
	EXPECT_TRUE(url);
	EXPECT_EQ(p->procinfo().transaction_counters().count_in(), 1u);
	EXPECT_EQ(p->procinfo().tcounters().io_net().bytes_in(), HTTP_REQUEST.size());
	EXPECT_EQ(p->procinfo().tcounters().io_net().bytes_out(), HTTP_RESPONSE.size());
	EXPECT_EQ(m_samples[0].hostinfo().resource_counters().count_processes(), 2u);
	EXPECT_EQ(m_samples[0].hostinfo().transaction_counters().count_in(), 1u);

	const tavrixproto::program *next = program(m_samples[1], "server");
	ASSERT_NE(next, nullptr) << "the process lives on";
	EXPECT_EQ(next->procinfo().tcounters().io_net().bytes_in(), 0u);
	EXPECT_FALSE(in_table(worker));
	EXPECT_TRUE(in_table(server));
}

// Many short-lived children of one parent in one interval, each writing to
// a file before it exits.
TEST_F(exit_test, a_fork_storm_in_one_interval_is_in_its_sample)
{
	begin();
	const int64_t parent = 600, children = 200;
	const std::string data(10, 'x');
	process(parent, "make");
	for(int64_t n = 1; n <= children; ++n)
	{
		const int64_t child = parent + n;
		clone(parent, child, "cc1");
		ev(OPEN_E, child, "/tmp/out", uint32_t(1), uint32_t(0));
		ev(OPEN_X, child, int64_t(3), "/tmp/out", uint32_t(1), uint32_t(0), uint32_t(0));
		write_to(child, 3, data);
		close_fd(child, 3);
		exits(child);
	}
	run();

	const tavrixproto::program *p = program(m_samples[0], "cc1");
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->procinfo().count_processes(), static_cast<uint64_t>(children));
	EXPECT_EQ(p->procinfo().tcounters().io_file().bytes_out(), children * data.size());
	EXPECT_EQ(m_samples[0].hostinfo().resource_counters().count_processes(),
	          static_cast<uint32_t>(children + 2));

	EXPECT_EQ(program(m_samples[1], "cc1"), nullptr);
	EXPECT_EQ(m_samples[1].hostinfo().resource_counters().count_processes(), 2u);
	EXPECT_EQ(m_inspector->m_thread_manager->m_threadtable.size(), 2u);
}

// A request whose parts arrive more than 0.5 s apart and which then
// completes is not counted.
TEST_F(exit_test, a_stalled_request_that_completes_counts_nothing)
{
	begin();
	const int64_t server = 200;
	process(server, "server");
	accept(server, 7, tuple(REMOTE, 50000, LOOPBACK, 80));
	read_from(server, 7, "GET /index.html HTTP/1.1\r\n");
	m_ts += 600 * MS;
	read_from(server, 7, "Host: localhost\r\n");
	read_from(server, 7, "\r\n");
	write_to(server, 7, HTTP_RESPONSE);
	close_fd(server, 7);
	run();

	const tavrixproto::program *p = program(m_samples[0], "server");
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->procinfo().transaction_counters().count_in(), 0u);
	EXPECT_EQ(m_samples[0].protos().http().server_urls_size(), 0);
	EXPECT_EQ(m_samples[0].hostinfo().transaction_counters().count_in(), 0u);
}
} // namespace
