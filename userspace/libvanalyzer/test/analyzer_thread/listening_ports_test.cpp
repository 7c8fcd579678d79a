/*
 * Checks how a thread record collects its listening ports, from the server sockets in its
 * descriptor table and from /proc. The fixture puts a settable clock and a counting opendir in
 * place of the platform's, so tests can step over the scan intervals and see whether /proc was
 * opened. scan_listening_ports(true) may read /proc, while scan_listening_ports(false) takes the
 * descriptors and the /proc ports already stored. Tests change the table, the clock or real
 * loopback sockets between two scans and compare the resulting sets.
 */
#include "agent_platform_scope.h"
#include "fd/trovi_fdinfo.h"
#include "fd/trovi_fdtable.h"
#include "inspector/trovi.h"
#include "log_capture.h"
#include "records/analyzer_thread.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace
{
// The platform table takes plain function pointers, so the clock and the counter are globals, and
// the fixture sets both anew for each test.
uint64_t s_now_ns = 0;
int s_opendir_calls = 0;

uint64_t fake_now()
{
	return s_now_ns;
}

DIR *counting_opendir(const char *path)
{
	s_opendir_calls++;
	// The call still goes to the real function, so the scan reads the true /proc.
	return agent_platform_scope::libc().opendir(path);
}

// A TCP listener on a free loopback port; closed with the object.
class loopback_listener
{
public:
	explicit loopback_listener(bool ipv6)
	{
		m_fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
		// Zeroed, so the port is 0 and bind lets the kernel choose a free one.
		sockaddr_storage address{};
		socklen_t length;
		if(ipv6)
		{
			auto *in6 = reinterpret_cast<sockaddr_in6 *>(&address);
			in6->sin6_family = AF_INET6;
			in6->sin6_addr = in6addr_loopback;
			length = sizeof(*in6);
		}
		else
		{
			auto *in4 = reinterpret_cast<sockaddr_in *>(&address);
			in4->sin_family = AF_INET;
			in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
			length = sizeof(*in4);
		}
		EXPECT_EQ(0, bind(m_fd, reinterpret_cast<sockaddr *>(&address), length));
		EXPECT_EQ(0, listen(m_fd, 4));
		// Only after bind is the chosen port known; it is read back here and converted from
		// network byte order below.
		EXPECT_EQ(0, getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length));
		m_port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port
		                    : reinterpret_cast<sockaddr_in *>(&address)->sin_port);
	}
	~loopback_listener() { close(m_fd); }

	uint16_t m_port = 0;

private:
	int m_fd = -1;
};

class ports_fixture : public ::testing::Test
{
protected:
	ports_fixture() : m_thread(new thread_analyzer_info(nullptr, nullptr, 1))
	{
		// The record stands for the test process itself, so a /proc scan finds the sockets the
		// test opens.
		m_thread->m_tid = m_thread->m_pid = getpid();
		m_thread->init();
		tvagent::agent_platform table{};
		table.monotonic_ns = fake_now;
		table.opendir = counting_opendir;
		m_platform.reset(new agent_platform_scope(table));
		s_now_ns = 1000000000000ULL;
		s_opendir_calls = 0;
	}

	// Descriptor j gets port first_port + j, even ones as IPv4 and odd ones as IPv6. The ports are
	// distinct as long as first_port + count fits in 16 bits, and descriptor 0 is IPv4, so tests
	// can change its port through the IPv4 member.
	void server_fds(size_t count, uint16_t first_port)
	{
		for(size_t j = 0; j < count; j++)
		{
			trovi_fdinfo_t &fd = m_thread->m_fdtable.writable_records()[int64_t(j)];
			fd.m_type = j % 2 == 0 ? MORV_FD_IPV4_SERVER : MORV_FD_IPV6_SERVER;
			if(j % 2 == 0)
			{
				fd.m_sockinfo.m_ipv4serverinfo.port = uint16_t(first_port + j);
			}
			else
			{
				fd.m_sockinfo.m_ipv6serverinfo.port = uint16_t(first_port + j);
			}
		}
	}

	std::unique_ptr<thread_analyzer_info> m_thread;
	std::unique_ptr<agent_platform_scope> m_platform;
};

TEST_F(ports_fixture, own_process_listeners_found_through_proc)
{
	loopback_listener v4(false);
	loopback_listener v6(true);
	// The descriptor table is empty, so both ports can come only from /proc.
	m_thread->scan_listening_ports(true);
	ASSERT_TRUE(m_thread->m_listening_ports);
	EXPECT_EQ(1u, m_thread->m_listening_ports->count(v4.m_port));
	EXPECT_EQ(1u, m_thread->m_listening_ports->count(v6.m_port));
	EXPECT_EQ(1u, m_thread->m_procfs_ports.count(v6.m_port));
}

TEST_F(ports_fixture, large_descriptor_tables_are_rescanned_every_20_seconds)
{
	struct throttle_case
	{
		size_t fds;
		uint64_t later_ns;
		bool rescanned;
	};
	const throttle_case cases[] = {
	    {199, 1, true}, {200, 19999999999ULL, false}, {200, 20000000000ULL, true}};
	for(const auto &c : cases)
	{
		m_thread->m_fdtable.writable_records().clear();
		// Without a set the next scan reads the table whatever the throttle says. The second case
		// needs this, as its first scan comes at the same clock time as the last scan of the case
		// before.
		m_thread->m_listening_ports.reset();
		server_fds(c.fds, 1000);
		m_thread->scan_listening_ports(false);
		ASSERT_EQ(c.fds, m_thread->m_listening_ports->size());
		// Same number of descriptors, one port changed.
		m_thread->m_fdtable.writable_records()[0].m_sockinfo.m_ipv4serverinfo.port = 5000;
		s_now_ns += c.later_ns;
		m_thread->scan_listening_ports(false);
		EXPECT_EQ(c.rescanned, m_thread->m_listening_ports->count(5000) == 1) << c.fds;
	}
}

TEST_F(ports_fixture, each_rescan_holds_the_descriptors_ports_and_those_of_proc)
{
	struct scan_case
	{
		std::vector<uint16_t> fd_ports;
		std::set<uint16_t> procfs_ports;
	};
	// Kept, grown, shrunk, changed, emptied; one port on two descriptors;
	// a port both in a descriptor and in /proc; /proc's ports gone.
	const scan_case cases[] = {
	    {{80, 443}, {}},    {{80, 443}, {}}, {{80, 443, 8080}, {}}, {{443}, {}},
	    {{22}, {}},         {{}, {}},        {{22, 22}, {}},        {{22, 80}, {80, 9000}},
	    {{22, 80}, {9000}}, {{22, 80}, {}}};
	// The port set is carried from case to case, so each scan must also remove what the previous
	// case left in it.
	for(const auto &c : cases)
	{
		m_thread->m_fdtable.writable_records().clear();
		for(size_t j = 0; j < c.fd_ports.size(); j++)
		{
			trovi_fdinfo_t &fd = m_thread->m_fdtable.writable_records()[int64_t(j)];
			fd.m_type = MORV_FD_IPV4_SERVER;
			fd.m_sockinfo.m_ipv4serverinfo.port = c.fd_ports[j];
		}
		// Set by hand because a scan with false does not read /proc but still merges these ports.
		m_thread->m_procfs_ports = c.procfs_ports;
		m_thread->scan_listening_ports(false);
		// The expected set is the union: descriptors 22 and 80 with 80 and 9000 from /proc give
		// 22, 80 and 9000. In the next case 80 stays because a descriptor still holds it.
		std::set<uint16_t> expected(c.fd_ports.begin(), c.fd_ports.end());
		expected.insert(c.procfs_ports.begin(), c.procfs_ports.end());
		ASSERT_TRUE(m_thread->m_listening_ports);
		EXPECT_EQ(expected, *m_thread->m_listening_ports)
		    << c.fd_ports.size() << " descriptors, " << c.procfs_ports.size()
		    << " from /proc";
	}
}

TEST_F(ports_fixture, proc_is_read_once_per_interval_and_its_ports_stay)
{
	loopback_listener listener(false);
	// The setting is shared by the whole process, so its old value is put back at the end.
	const uint32_t saved = c_procfs_scan_interval.get_value();
	c_procfs_scan_interval.set(20);
	m_thread->scan_listening_ports(true);
	EXPECT_EQ(1, s_opendir_calls);
	s_now_ns += 19900000000ULL;
	m_thread->scan_listening_ports(true);
	EXPECT_EQ(1, s_opendir_calls);
	EXPECT_EQ(1u, m_thread->m_listening_ports->count(listener.m_port))
	    << "ports of the last read stay";
	// 19.9 s and 0.1 s make exactly the 20 s interval, at which /proc is opened a second time.
	s_now_ns += 100000000ULL;
	m_thread->scan_listening_ports(true);
	EXPECT_EQ(2, s_opendir_calls);
	c_procfs_scan_interval.set(saved);
}

TEST_F(ports_fixture, a_shrinking_set_reports_no_new_ports)
{
	tvx_test::log_capture log;
	auto first = std::make_unique<loopback_listener>(false);
	loopback_listener second(false);
	m_thread->scan_listening_ports(true);
	EXPECT_TRUE(log.contains("Found 2 new ports")) << log.joined();
	// Closes one of the two sockets, so the next read of /proc finds fewer ports than the last.
	first.reset();
	s_now_ns += 60000000000ULL;
	m_thread->scan_listening_ports(true);
	// Going from two ports to one must count as 0 new ones, not as a difference below zero; the
	// line still lists the port that is left.
	EXPECT_TRUE(log.contains("Found 0 new ports: " + std::to_string(second.m_port)))
	    << log.joined();
}
} // namespace

namespace
{
// A change made to the table between two scans, and the ports the second scan must show.
struct change_case
{
	const char *what;
	std::function<void(trovi_fdtable &)> change;
	std::set<uint16_t> ports;
};

trovi_fdinfo_t ipv4_listener(uint16_t port)
{
	trovi_fdinfo_t fd;
	fd.m_type = MORV_FD_IPV4_SERVER;
	fd.m_sockinfo.m_ipv4serverinfo.port = port;
	return fd;
}
} // namespace

// A scan of records it already read may stand; a descriptor that came, went
// or changed by any path, one the analyzer's listener never hears of
// included, shows at the next scan.
TEST_F(ports_fixture, the_next_scan_sees_descriptors_of_every_path)
{
	const change_case cases[] = {
	    {"nothing", [](trovi_fdtable &) {}, {1000}},
	    {"added as the /proc scan and a dup add",
	     [](trovi_fdtable &t) { t.add(7, ipv4_listener(2000)); },
	     {1000, 2000}},
	    {"a socket an event's lookup turns into a listener",
	     [](trovi_fdtable &t)
	     {
		     // The record is changed through the pointer from find, with no add or erase, and its
		     // port must still show up.
		     trovi_fdinfo_t *fd = t.find(4);
		     fd->m_type = MORV_FD_IPV4_SERVER;
		     fd->m_sockinfo.m_ipv4serverinfo.port = 2000;
	     },
	     {1000, 2000}},
	    {"the listener closed", [](trovi_fdtable &t) { t.erase(3); }, {}},
	    {"the table cleared", [](trovi_fdtable &t) { t.clear(); }, {}},
	    {"a fork's copy of its parent's",
	     [](trovi_fdtable &t)
	     {
		     trovi_fdtable parent(t.m_inspector);
		     parent.add(5, ipv4_listener(3000));
		     // The copied records replace the table's own, so port 1000 goes. The parent is
		     // destroyed when this function returns, and port 3000 must still be there for the
		     // scan after it.
		     t.share_from(parent);
	     },
	     {3000}},
	};
	// The size limit of an add is the inspector's.
	trovi inspector;
	for(const change_case &c : cases)
	{
		// A new thread for each case, so that no ports or scan state of the case before remain.
		m_thread.reset(new thread_analyzer_info(nullptr, nullptr, 1));
		m_thread->m_tid = m_thread->m_pid = getpid();
		m_thread->init();
		trovi_fdtable &table = m_thread->m_fdtable;
		table.m_inspector = &inspector;
		table.add(3, ipv4_listener(1000));
		// A plain IPv4 socket that does not listen: it adds no port until the lookup case turns it
		// into a listener.
		table.add(4)->m_type = MORV_FD_IPV4;
		m_thread->scan_listening_ports(false);
		ASSERT_EQ(std::set<uint16_t>{1000}, *m_thread->m_listening_ports) << c.what;
		c.change(table);
		m_thread->scan_listening_ports(false);
		EXPECT_EQ(c.ports, *m_thread->m_listening_ports) << c.what;
		// The inspector is local to this test and is destroyed before the fixture's thread, so the
		// table must not keep pointing to it.
		table.m_inspector = nullptr;
	}
}

// A scan that stands still counts as one for the throttle of large tables.
TEST_F(ports_fixture, a_scan_of_unchanged_records_restarts_the_throttle)
{
	server_fds(200, 1000);
	m_thread->scan_listening_ports(false);
	s_now_ns += 21000000000ULL;
	// Nothing has changed since the first scan, yet the 20 s now run from here.
	m_thread->scan_listening_ports(false);
	m_thread->m_fdtable.writable_records()[0].m_sockinfo.m_ipv4serverinfo.port = 5000;
	// 25 s after the first scan but only 4 s after the second, so the new port must stay unseen.
	s_now_ns += 4000000000ULL;
	m_thread->scan_listening_ports(false);
	EXPECT_EQ(0u, m_thread->m_listening_ports->count(5000)) << "within 20 s of the last scan";
	// This makes 20 s since the second scan, and the table is read again.
	s_now_ns += 16000000000ULL;
	m_thread->scan_listening_ports(false);
	EXPECT_EQ(1u, m_thread->m_listening_ports->count(5000));
}
