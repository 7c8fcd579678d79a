// Processes and threads that exit inside an interval, read from capture
// files by the analyzer as the agent runs it: what they did is in that
// interval's sample (programs, URLs and queries, connections, host counts),
// and the next sample no longer has them.
#include "analyzer_fixture.h"
#include "event_types.h"
#include "events/zek_flag_names.h"
#include "feature_switch.h"
#include "records/analyzer_emitter.h"
#include "threads/trovi_thread_manager.h"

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

// A MySQL packet: 3-byte length, sequence number, payload.
std::string mysql_packet(uint8_t seq, const std::string &payload)
{
	const uint32_t n = static_cast<uint32_t>(payload.size());
	return std::string{char(n & 0xff), char(n >> 8 & 0xff), char(n >> 16), char(seq)} + payload;
}

std::string mysql_query(const std::string &statement)
{
	return mysql_packet(0, std::string(1, '\x03') + statement);
}

const std::string HTTP_REQUEST = "GET /index.html HTTP/1.1\r\nHost: localhost\r\n\r\n";
const std::string HTTP_RESPONSE = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";

class exit_test : public analyzer_fixture
{
protected:
	exit_test()
	    : m_protocols(PROTOCOL_STATS, true), m_http(HTTP_STATS, true),
	      m_postgres(POSTGRES_STATS, true), m_mysql(MYSQL_STATS, true),
	      m_connections(NETWORK_BREAKDOWN, true)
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
	// Opens a file as descriptor 3, writes the data into it and closes it.
	void file_write(int64_t tid, const std::string &data)
	{
		ev(OPEN_E, tid, "/tmp/out", uint32_t(1), uint32_t(0));
		ev(OPEN_X, tid, int64_t(3), "/tmp/out", uint32_t(1), uint32_t(0), uint32_t(0));
		write_to(tid, 3, data);
		close_fd(tid, 3);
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

	// The child's side of a clone or vfork (type), seen before the parent's.
	void child_clone(uint16_t type, int64_t parent, int64_t child, const std::string &comm)
	{
		ev(type, child, int64_t(0), "/bin/" + comm, event_bytes("", 0), child, child,
		   parent, "/", int64_t(1024), uint64_t(0), uint64_t(0), uint32_t(0), uint32_t(0),
		   uint32_t(0), comm, event_bytes("", 0), uint32_t(0), uint32_t(0), uint32_t(0),
		   child, int64_t(-1));
	}

	// Reads the file to its end; the samples of the interval of the events,
	// of the next one and of the end of the capture. opened runs once the
	// inspector is open, each after every event read.
	void run(const std::function<void()> &opened = {},
	         const std::function<void(trovi_evt *)> &each = {})
	{
		tick(m_base + 1500 * MS);
		tick(m_base + 2500 * MS);
		open();
		if(opened)
		{
			opened();
		}
		bool more = true;
		while(more)
		{
			trovi_evt *evt = next_event();
			more = evt != nullptr;
			if(more && each)
			{
				each(evt);
			}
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
	tvx_test::feature_switch m_mysql;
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

// The flush's summary of the host at debug: its figures, and with the
// transactions of the interval (one request from outside, served in 20 us:
// an event each 10 us) their counts times the sampling ratio, and times and
// delays per sample duration (half a second at ratio 2), as no program's
// line has them; none of it for a flush forced without emission.
TEST_F(exit_test, the_flush_logs_the_host_summary_unless_forced_without_emission)
{
	const std::vector<std::string> every = {"trovi cpu: ", "host times: ", " host h:",
	                                        "  trans)in:", "host transaction times: proc:"};
	for(const bool emitted : {true, false})
	{
		SCOPED_TRACE(emitted ? "emitted" : "forced without emission");
		begin();
		const int64_t server = 200;
		process(server, "server");
		accept(server, 7, tuple(REMOTE, 50000, LOOPBACK, 80));
		read_from(server, 7, HTTP_REQUEST);
		write_to(server, 7, HTTP_RESPONSE);
		close_fd(server, 7);
		std::vector<std::string> missing;
		std::vector<std::string> logged;
		run({},
		    [&](trovi_evt *evt)
		    {
			    if(evt->get_type() != CLOSE_X || evt->get_tid() != uint64_t(server))
			    {
				    return;
			    }
			    m_log.clear();
			    m_access->sampling_ratio() = 2;
			    m_analyzer->flush(evt, evt->get_ts(), false,
			                      emitted ? analyzer_emitter::FLUSH_FORCED
			                              : analyzer_emitter::FLUSH_FORCED_NO_EMIT);
			    for(const std::string &line : every)
			    {
				    (m_log.contains(line) ? logged : missing).push_back(line);
			    }
			    if(emitted)
			    {
				    EXPECT_TRUE(m_log.contains(
				        "  trans)in:2 out:0 tin:0.000040 tout:0.000000 "));
				    EXPECT_EQ(m_log.priority_of("trovi cpu: "),
				              Poco::Message::PRIO_DEBUG);
			    }
		    });
		if(emitted)
		{
			EXPECT_TRUE(missing.empty()) << missing.front();
		}
		else
		{
			EXPECT_TRUE(logged.empty()) << logged.front();
		}
	}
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

// Threads that start and exit in one interval, more of them than the table
// may hold: the exited ones wait for their report without keeping a live
// thread out.
TEST_F(exit_test, exited_threads_over_the_table_limit_keep_no_live_thread_out)
{
	begin();
	const int64_t parent = 600, children = 150, late = 900;
	process(parent, "make");
	for(int64_t n = 1; n <= children; ++n)
	{
		const int64_t child = parent + n;
		clone(parent, child, "cc1");
		write_to(child, 1, "x");
		exits(child);
	}
	clone(parent, late, "ld");
	write_to(late, 1, "abc");
	run([this] { m_inspector->m_thread_manager->set_max_thread_table_size(100); });

	const tavrixproto::program *p = program(m_samples[0], "cc1");
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->procinfo().count_processes(), static_cast<uint64_t>(children));
	const tavrixproto::program *l = program(m_samples[0], "ld");
	ASSERT_NE(l, nullptr) << "the live process has its place";
	EXPECT_EQ(m_inspector->m_thread_manager->m_n_drops, 0u);
	EXPECT_TRUE(in_table(late));
	EXPECT_EQ(m_inspector->m_thread_manager->m_threadtable.size(), 3u);
}

// A shell starting a command that does not exist: the child's side of the
// clone, its calls and its exit come before the parent's clone returns. The
// parent's late exit is the same child, not a new owner of its tid: after
// the interval's flush nothing of the child is left.
TEST_F(exit_test, a_child_that_exits_before_its_parents_clone_returns_leaves_no_process)
{
	constexpr uint16_t VFORK_X = 227;
	for(const uint16_t type : {CLONE_X, VFORK_X})
	{
		SCOPED_TRACE(type);
		begin();
		const int64_t parent = 600, child = 601;
		process(parent, "sh");
		child_clone(type, parent, child, "sh");
		file_write(child, "sh: 1: nosuch: not found\n");
		exits(child);
		ev(type, parent, child, "/bin/sh", event_bytes("", 0), parent, parent,
		   int64_t(INIT), "/", int64_t(1024), uint64_t(0), uint64_t(0), uint32_t(0),
		   uint32_t(0), uint32_t(0), "sh", event_bytes("", 0), uint32_t(0), uint32_t(0),
		   uint32_t(0), parent, int64_t(-1));
		write_to(parent, 1, "z");
		run();

		const tavrixproto::program *p = program(m_samples[0], "sh");
		ASSERT_NE(p, nullptr);
		EXPECT_EQ(p->procinfo().count_processes(), 2u) << "the shell and its child";
		EXPECT_EQ(p->procinfo().tcounters().io_file().bytes_out(), 25u);
		EXPECT_EQ(m_samples[0].hostinfo().resource_counters().count_processes(), 3u);
		EXPECT_FALSE(in_table(child)) << "gone after the flush";
		for(size_t n = 1; n < m_samples.size(); ++n)
		{
			EXPECT_EQ(m_samples[n].hostinfo().resource_counters().count_processes(), 2u)
			    << n;
			const tavrixproto::program *later = program(m_samples[n], "sh");
			ASSERT_NE(later, nullptr) << n;
			EXPECT_EQ(later->procinfo().count_processes(), 1u) << n;
		}
	}
}

// The periodic purge inside the interval keeps the exited threads its flush
// is still to report.
TEST_F(exit_test, a_purge_inside_the_interval_keeps_exited_threads_for_their_report)
{
	begin();
	const int64_t parent = 600, children = 5;
	process(parent, "make");
	for(int64_t n = 1; n <= children; ++n)
	{
		clone(parent, parent + n, "cc1");
		file_write(parent + n, "xy");
		exits(parent + n);
	}
	for(int i = 0; i < 3; i++)
	{
		write_to(parent, 1, "z");
	}
	int purges = 0;
	run(
	    [this]
	    {
		    // Only exited threads are due: the file cannot tell which others live.
		    m_inspector->m_thread_purge_interval_ns = 1000;
		    m_inspector->m_thread_timeout_ns = UINT64_MAX / 4;
	    },
	    [this, &purges](trovi_evt *evt)
	    {
		    if(evt->get_ts() < m_base + 1000 * MS && m_inspector->remove_inactive_threads())
		    {
			    purges++;
		    }
	    });
	EXPECT_GT(purges, 0);
	const tavrixproto::program *p = program(m_samples[0], "cc1");
	ASSERT_NE(p, nullptr) << "the exited children are in their interval's sample";
	EXPECT_EQ(p->procinfo().count_processes(), static_cast<uint64_t>(children));
	EXPECT_EQ(p->procinfo().tcounters().io_file().bytes_out(), children * 2);
	for(int64_t n = 1; n <= children; ++n)
	{
		EXPECT_FALSE(in_table(parent + n)) << "gone after the flush";
	}
}

// A process exits and a new process gets its pid in the same interval: the
// old one's thread, exited too, stays with its own process in the sample,
// and leaving the table does not touch the new process's count of threads.
TEST_F(exit_test, a_reused_pid_inside_one_interval_keeps_each_process_its_figures)
{
	begin();
	const int64_t parent = 600, pid = 700, old_thread = 701, new_thread = 702;
	process(parent, "sh");
	clone(parent, pid, "old");
	clone(pid, old_thread, "old", true);
	file_write(old_thread, std::string(10, 'o'));
	exits(old_thread);
	file_write(pid, std::string(20, 'o'));
	exits(pid);
	clone(parent, pid, "new");
	clone(pid, new_thread, "new", true);
	file_write(pid, std::string(5, 'n'));
	file_write(new_thread, std::string(3, 'n'));
	run();

	const tavrixproto::program *o = program(m_samples[0], "old");
	ASSERT_NE(o, nullptr) << "the old process is in its interval's sample";
	EXPECT_EQ(o->procinfo().tcounters().io_file().bytes_out(), 30u);
	const tavrixproto::program *n = program(m_samples[0], "new");
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n->procinfo().tcounters().io_file().bytes_out(), 8u);
	EXPECT_FALSE(in_table(old_thread));
	ASSERT_TRUE(in_table(pid));
	EXPECT_EQ(m_inspector->m_thread_manager->find_thread(pid, true)->m_comm, "new");
	EXPECT_EQ(m_inspector->m_thread_manager->find_thread(pid, true)->m_nchilds, 1u);
	const tavrixproto::program *next = program(m_samples[1], "new");
	ASSERT_NE(next, nullptr);
	EXPECT_EQ(program(m_samples[1], "old"), nullptr);
}

// A tid's next owner whose clone event was lost: its first system call on
// the exited record gives it a record of its own, so the exited one reports
// only what its own thread did. The dying thread's switch after its exit is
// still its own.
TEST_F(exit_test, a_new_owner_of_an_exited_tid_whose_clone_was_lost_has_its_own_figures)
{
	const struct
	{
		const char *name;
		bool thread;
		const char *owner; // the program the exited thread belongs to
	} cases[] = {{"a process", false, "old"}, {"a thread", true, "sh"}};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		begin();
		const int64_t parent = 600, tid = 700;
		process(parent, "sh");
		clone(parent, tid, "old", c.thread);
		file_write(tid, std::string(20, 'o'));
		exits(tid);
		ev(SWITCH, tid, parent, uint64_t(0), uint64_t(0), uint32_t(0), uint32_t(0),
		   uint32_t(0));
		bool kept_after_switch = false;
		file_write(tid, std::string(5, 'n'));
		run({},
		    [&](trovi_evt *evt)
		    {
			    if(evt->get_type() == SWITCH &&
			       evt->get_tid() == static_cast<uint64_t>(tid))
			    {
				    kept_after_switch =
				        evt->m_tinfo != nullptr &&
				        (evt->m_tinfo->m_flags & ZEK_CL_CLOSED) != 0;
			    }
		    });

		EXPECT_TRUE(kept_after_switch) << "the switch is the exited thread's";
		const tavrixproto::program *o = program(m_samples[0], c.owner);
		ASSERT_NE(o, nullptr);
		EXPECT_EQ(o->procinfo().tcounters().io_file().bytes_out(), 20u)
		    << "the exited thread's writes alone";
		uint64_t others = 0;
		for(const auto &p : m_samples[0].programs())
		{
			if(p.procinfo().details().comm() != c.owner)
			{
				others += p.procinfo().tcounters().io_file().bytes_out();
			}
		}
		EXPECT_EQ(others, 5u) << "the new owner's writes, elsewhere";
		const auto owner = m_inspector->m_thread_manager->find_thread(tid, true);
		if(owner == nullptr)
		{
			ADD_FAILURE() << "the new owner's record lives on";
			continue;
		}
		EXPECT_EQ(owner->m_flags & ZEK_CL_CLOSED, 0u);
		EXPECT_NE(owner->m_comm, "old");
	}
}

// An exited thread outlives its process's record, which left the table:
// the flush finds the process again (a placeholder from the capture file),
// adding to the table while it reports it. Every record is reported once.
TEST_F(exit_test, a_main_thread_found_again_during_the_flush_leaves_the_report_whole)
{
	begin();
	const int64_t pid = 800, thread = 801, others = 40;
	for(int64_t n = 1; n <= others; ++n)
	{
		process(1000 + n, "idle" + std::to_string(n));
	}
	process(pid, "srv");
	clone(pid, thread, "srv", true);
	file_write(thread, "abcd");
	exits(thread);
	run({},
	    [this, thread, pid](trovi_evt *evt)
	    {
		    if(evt->get_tid() == static_cast<uint64_t>(thread) &&
		       evt->get_type() == PROCEXIT_E)
		    {
			    trovi_thread_manager &threads = *m_inspector->m_thread_manager;
			    threads.store(pid, nullptr);
			    // The next insertion grows the map.
			    threads.m_threadtable.max_load_factor(0.01f);
		    }
	    });

	for(int64_t n = 1; n <= others; ++n)
	{
		const tavrixproto::program *p = program(m_samples[0], "idle" + std::to_string(n));
		ASSERT_NE(p, nullptr) << n;
		EXPECT_EQ(p->procinfo().count_processes(), 1u) << n;
	}
	// The records of the table when the walk began: init and the others.
	EXPECT_EQ(m_samples[0].hostinfo().resource_counters().count_processes(),
	          static_cast<uint32_t>(others + 1));
	EXPECT_FALSE(in_table(thread));
}

uint64_t io_time(const tavrixproto::counter_time_bytes &c)
{
	return c.time_ns_in() + c.time_ns_out() + c.time_ns_other();
}

// Every category's time of a program.
uint64_t total_time(const tavrixproto::time_categories &t)
{
	return t.unknown().time_ns() + t.other().time_ns() + t.file().time_ns() +
	       t.net().time_ns() + t.ipc().time_ns() + t.memory().time_ns() +
	       t.process().time_ns() + t.sleep().time_ns() + t.system().time_ns() +
	       t.signal().time_ns() + t.user().time_ns() + t.time().time_ns() +
	       io_time(t.io_file()) + io_time(t.io_net()) + io_time(t.io_other()) +
	       t.wait().time_ns() + t.processing().time_ns();
}

// A process alive for a few events early in the interval is charged its
// life, not the rest of the interval after its exit.
TEST_F(exit_test, an_exited_process_is_charged_no_time_after_its_exit)
{
	begin();
	const int64_t client = 300;
	process(client, "curl");
	const uint64_t born = m_ts;
	file_write(client, "x");
	exits(client);
	const uint64_t lifetime = m_ts - born;
	run();

	const tavrixproto::program *p = program(m_samples[0], "curl");
	ASSERT_NE(p, nullptr);
	EXPECT_LE(total_time(p->procinfo().tcounters()), lifetime)
	    << p->procinfo().tcounters().DebugString();
	EXPECT_EQ(p->procinfo().tcounters().other().time_ns(), 0u);
}

// A request whose parts arrive more than 0.5 s apart and which then
// completes is not counted.
// A client closes a prepared statement (or sends long data for it): the
// server never answers, so the command ends its own phase and the next
// statement carries its own bytes and time, on either side.
TEST_F(exit_test, a_mysql_command_without_a_response_leaves_the_next_statement_its_own_figures)
{
	const std::string ok = mysql_packet(1, std::string("\0\0\0\2\0\0\0", 7));
	const struct
	{
		const char *name;
		std::string command;
	} cases[] = {
	    {"COM_STMT_CLOSE", mysql_packet(0, std::string("\x19\x01\0\0\0", 5))},
	    {"COM_STMT_SEND_LONG_DATA", mysql_packet(0, std::string("\x18\x01\0\0\0\0\0ab", 9))},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		begin();
		const int64_t server = 200, client = 300;
		process(server, "mysqld");
		process(client, "app");
		const auto t = tuple(LOOPBACK, 40000, LOOPBACK, 3306);
		connect(client, 3, t);
		accept(server, 5, t);
		const auto exchange = [&](const std::string &request)
		{
			write_to(client, 3, request);
			read_from(server, 5, request);
			write_to(server, 5, ok);
			read_from(client, 3, ok);
		};
		exchange(mysql_query("SELECT 1"));
		write_to(client, 3, c.command);
		read_from(server, 5, c.command);
		m_ts += 400 * 1000;
		const std::string next = mysql_query("SELECT 2");
		const uint64_t sent = m_ts + 2 * 10 * 1000;
		exchange(next);
		// Request out, request in, answer out, answer in: an event each 10 us.
		const uint64_t client_time = m_ts - sent;
		const uint64_t server_time = m_ts - 2 * 10 * 1000 - (sent + 2 * 10 * 1000);
		exchange(mysql_query("SELECT 3"));
		close_fd(client, 3);
		close_fd(server, 5);
		run();

		const tavrixproto::sql_info &sql = m_samples[0].protos().mysql();
		const struct
		{
			const char *side;
			const google::protobuf::RepeatedPtrField<tavrixproto::sql_entry_details>
			    &queries;
			uint64_t time;
			bool client;
		} sides[] = {{"client", sql.client_queries(), client_time, true},
		             {"server", sql.server_queries(), server_time, false}};
		for(const auto &side : sides)
		{
			SCOPED_TRACE(side.side);
			const tavrixproto::sql_entry_details *entry = nullptr;
			for(const auto &q : side.queries)
			{
				entry = q.name() == "SELECT 2" ? &q : entry;
			}
			ASSERT_NE(entry, nullptr);
			const tavrixproto::counter_proto_entry &counters = entry->counters();
			EXPECT_EQ(counters.ncalls(), 1u);
			EXPECT_EQ(side.client ? counters.bytes_out() : counters.bytes_in(),
			          next.size());
			EXPECT_EQ(side.client ? counters.bytes_in() : counters.bytes_out(),
			          ok.size());
			EXPECT_EQ(counters.time_tot(), side.time);
			EXPECT_EQ(side.queries.size(), 3)
			    << "one entry per statement, none for the command";
		}
	}
}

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
