/*
 * Drives the analyzer's fd listener by calling its callbacks directly and then reading the tables
 * they update. The fixture builds an inspector, an analyzer and a listener that shares the
 * analyzer's connection table, plus one thread, 42, on which the events happen. File tests look at
 * the statistics per host, process and device. Socket tests look at connection records: who
 * creates them, which side a socket takes, and when they are released. Many tests loop over cases,
 * so tables are cleared between rounds wherever leftovers would affect the result.
 */
#include "analyzer/trovi_analyzer.h"
#include "config/configuration_manager.h"
#include "config/yaml_configuration.h"
#include "connection_table/analyzer_connection_table.h"
#include "connections/trovi_connection_manager.h"
#include "event/trovi_evt.h"
#include "event_builder.h"
#include "fd/trovi_fdinfo.h"
#include "fd_listener/trovi_analyzer_fd_listener.h"
#include "net/trovi_network_interfaces.h"
#include "records/analyzer_thread.h"
#include "setting_scope.h"
#include "settings/port_list_config.h"
#include "trovi_nodriver_inspector.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Event types for the events built below. The tests pick the callback themselves, so the type does
// not route the event.
constexpr uint16_t OPEN_X = 3, READ_X = 7, WRITE_X = 9, RECVMSG_X = 53, CONNECT_X = 23;
constexpr uint64_t TS = 1700000000000000000ULL;

trovi_fdinfo_t file(const std::string &name, uint32_t dev)
{
	trovi_fdinfo_t fd;
	fd.m_type = MORV_FD_FILE_V2;
	fd.add_filename(name);
	fd.m_dev = dev;
	return fd;
}

// Builds an IPv4 socket with no role and no transaction. inet_pton stores the addresses in network
// byte order, while the ports are kept as plain numbers. The TCP tests rely on the default
// l4proto; those for UDP pass 3.
trovi_fdinfo_t socket(const char *sip, uint16_t sport, const char *dip, uint16_t dport,
                      uint8_t l4proto = 2)
{
	trovi_fdinfo_t fd;
	fd.m_type = MORV_FD_IPV4;
	inet_pton(AF_INET, sip, &fd.m_sockinfo.m_ipv4info.sip);
	inet_pton(AF_INET, dip, &fd.m_sockinfo.m_ipv4info.dip);
	fd.m_sockinfo.m_ipv4info.sport = sport;
	fd.m_sockinfo.m_ipv4info.dport = dport;
	fd.m_sockinfo.m_ipv4info.l4proto = l4proto;
	return fd;
}

// The tuple as it is, or seen from its other end.
morv_ipv4_tuple oriented(const morv_ipv4_tuple &tuple, bool reversed)
{
	if(!reversed)
	{
		return tuple;
	}
	return {tuple.dip, tuple.sip, tuple.dport, tuple.sport, tuple.l4proto};
}

// The members are declared in the order they depend on each other: the analyzer needs the
// inspector, and the listener needs both.
class fd_listener : public ::testing::Test
{
protected:
	fd_listener()
	    : m_analyzer(m_inspector.get()),
	      m_listener(m_inspector.get(), &m_analyzer, m_analyzer.get_baseliner())
	{
		// Makes the listener write to the same table that table() returns.
		m_listener.set_ipv4_connection_manager(
		    m_analyzer.connections().get_connection_manager());
		m_thread = new thread_analyzer_info(m_inspector.get(), &m_analyzer, 1);
		m_thread->m_tid = m_thread->m_pid = 42;
		m_thread->m_comm = "app";
		m_thread->init();
		EXPECT_TRUE(m_inspector->add_thread(m_thread));
	}

	// An event of type on the test's thread with fd, ready for a callback.
	trovi_evt &event(uint16_t type, trovi_fdinfo_t *fd, int32_t error = 0)
	{
		m_records.push_back(build_event(type, TS, 42, 0));
		// Events are held by pointer, so a returned reference stays valid when later events make
		// the vector grow. Tests read the latest one through m_events.back().
		m_events.emplace_back(new trovi_evt(m_inspector.get()));
		trovi_evt &evt = *m_events.back();
		evt.bind(m_records.back().header(), 0, m_records.size());
		evt.m_tinfo = m_thread;
		evt.m_fdinfo = fd;
		evt.m_errorcode = error;
		return evt;
	}

	trovi_connection_manager &table()
	{
		return *m_analyzer.connections().get_connection_manager();
	}

	trovi_nodriver_inspector m_inspector;
	trovi_analyzer m_analyzer;
	trovi_analyzer_fd_listener m_listener;
	thread_analyzer_info *m_thread;
	std::vector<built_event> m_records;
	std::vector<std::unique_ptr<trovi_evt>> m_events;
};
} // namespace

// The thread's pid equals the agent's own, so its read is left out of the file statistics. The
// event still gets its I/O size, which is set independently of the counting.
TEST_F(fd_listener, the_agents_own_reads_are_not_counted)
{
	m_inspector->m_self_pid = 42;
	auto fd = file("/var/log/agent", 0);
	m_listener.on_read(&event(READ_X, &fd), 42, 3, &fd, nullptr, 100, 0);
	EXPECT_TRUE(m_listener.m_files_stat.empty());
	EXPECT_EQ(100u, m_events.back()->get_iosize());
}

// The agent's pid means something just on the machine where the agent runs. In a capture the same
// number belongs to some recorded process, so its 100 bytes have to be counted.
TEST_F(fd_listener, the_agents_pid_is_another_process_in_a_capture_file)
{
	m_inspector->m_self_pid = 42;
	const morv_mode_t saved = m_inspector->m_mode;
	const struct
	{
		morv_mode_t mode;
		uint32_t counted;
	} cases[] = {{MORV_MODE_LIVE, 0}, {MORV_MODE_NODRIVER, 0}, {MORV_MODE_CAPTURE, 100}};
	for(const auto &c : cases)
	{
		m_inspector->m_mode = c.mode;
		m_listener.m_files_stat.clear();
		auto fd = file("/var/log/app", 0);
		m_listener.on_read(&event(READ_X, &fd), 42, 3, &fd, nullptr, 100, 0);
		EXPECT_EQ(c.counted, m_listener.m_files_stat["/var/log/app"].m_bytes) << c.mode;
	}
	// Puts back the mode the inspector was created with before the fixture is torn down.
	m_inspector->m_mode = saved;
}

// A per-process record is made on demand, when a list of files or of devices per program is to be
// reported. With both limits at 0 the I/O goes to the host's list alone.
TEST_F(fd_listener, file_io_makes_a_process_record_only_for_a_reported_list)
{
	const struct
	{
		uint32_t files_per_program;
		uint32_t devices_per_program;
		bool made;
	} cases[] = {{0, 0, false}, {5, 0, true}, {0, 5, true}};
	for(const auto &c : cases)
	{
		setting_scope<uint32_t> files("top_files", "per_program", c.files_per_program);
		setting_scope<uint32_t> devices("top_file_devices", "per_program",
		                                c.devices_per_program);
		// Drops the record of the previous round, which would otherwise pass for a new one.
		m_thread->m_main_thread_ainfo.reset();
		auto fd = file("/data/x", 2049);
		m_listener.on_read(&event(READ_X, &fd), 42, 3, &fd, nullptr, 10, 0);
		EXPECT_EQ(c.made, m_thread->m_main_thread_ainfo != nullptr)
		    << c.files_per_program << "/" << c.devices_per_program;
	}
	// The host's table is not cleared between rounds: three reads of 10 bytes make 30.
	EXPECT_EQ(30u, m_listener.m_files_stat["/data/x"].m_bytes_in)
	    << "the host's list counts all";
}

// The host's device table follows the host limit alone. The process's table is needed for both the
// program and the container list, so either limit fills it. Files by name are recorded in all four
// rounds, because top_files per_program stays at 5.
TEST_F(fd_listener, device_tables_follow_their_limits)
{
	setting_scope<uint32_t> per_program("top_files", "per_program", 5);
	struct
	{
		uint32_t host;
		uint32_t program;
		uint32_t container;
		bool host_devices;
		bool process_devices;
	} cases[] = {{0, 0, 0, false, false},
	             {3, 0, 0, true, false},
	             {0, 3, 0, false, true},
	             {0, 0, 3, false, true}};
	for(const auto &c : cases)
	{
		setting_scope<uint32_t> host("top_file_devices", "per_host", c.host);
		setting_scope<uint32_t> program("top_file_devices", "per_program", c.program);
		setting_scope<uint32_t> container("top_file_devices", "per_container", c.container);
		// The two device tables and the names per process start empty in each round; m_files_stat
		// does not, and so ends at 4 times 10 bytes.
		m_listener.m_devs_stat.clear();
		m_thread->main_thread_ainfo()->m_file_stats_by_device.clear();
		m_thread->main_thread_ainfo()->m_file_stats_by_name.clear();
		auto fd = file("/data/x", 2049);
		m_listener.on_write(&event(WRITE_X, &fd), 42, 3, &fd, nullptr, 10, 0);
		EXPECT_EQ(c.host_devices, !m_listener.m_devs_stat.empty())
		    << c.host << c.program << c.container;
		EXPECT_EQ(c.process_devices,
		          !m_thread->main_thread_ainfo()->m_file_stats_by_device.empty());
		EXPECT_EQ(
		    10u, m_thread->main_thread_ainfo()->m_file_stats_by_name["/data/x"].m_bytes_out)
		    << "detailed reporting per program";
	}
	EXPECT_EQ(40u, m_listener.m_files_stat["/data/x"].m_bytes);
}

// An open for writing calls the write callbacks first and the general ones after them; an open for
// reading calls the general ones alone. A failed open calls neither.
TEST_F(fd_listener, opens_call_the_callbacks_by_intent)
{
	std::vector<std::string> calls;
	m_listener.m_on_file_open_write_callbacks.push_back(
	    [&](bool w, thread_analyzer_info *, uint64_t ts, const std::string &name, uint32_t) {
		    calls.push_back("write " + name + (w ? " 1" : " 0") +
		                    (ts == TS ? "" : " bad ts"));
	    });
	m_listener.m_on_file_open_callbacks.push_back(
	    [&](bool w, thread_analyzer_info *, uint64_t, const std::string &name, uint32_t)
	    { calls.push_back("all " + name + (w ? " 1" : " 0")); });

	auto fd = file("/etc/hosts", 0);
	m_listener.on_file_open(&event(OPEN_X, &fd), "/etc/hosts", 0x1);
	m_listener.on_file_open(&event(OPEN_X, &fd), "/var/log/a", 0x8);
	// There is no fd info for a failed open, so the statistics go by the name passed in. The entry
	// counts an error and no open.
	m_listener.on_file_open(&event(OPEN_X, nullptr, ENOENT), "/missing", 0x1);
	EXPECT_EQ((std::vector<std::string>{"all /etc/hosts 0", "write /var/log/a 1",
	                                    "all /var/log/a 1"}),
	          calls);
	EXPECT_EQ(1u, m_listener.m_files_stat["/missing"].m_errors);
	EXPECT_EQ(0u, m_listener.m_files_stat["/missing"].m_open_count);
	EXPECT_EQ(1u, m_listener.m_files_stat["/etc/hosts"].m_open_count);
}

// With -1 as the input fd there is no file to charge the read to. The 50 bytes are counted as
// output of /out, and no second entry appears.
TEST_F(fd_listener, sendfile_counts_both_ends_unless_the_input_is_unknown)
{
	auto out = file("/out", 0);
	m_thread->m_lastevent_fd = 4;
	m_listener.on_sendfile(&event(WRITE_X, &out), -1, 50);
	EXPECT_EQ(50u, m_listener.m_files_stat["/out"].m_bytes_out);
	EXPECT_EQ(1u, m_listener.m_files_stat.size()) << "output side only";
}

// Traffic to a blacklisted port creates no connection record, yet the event's I/O size is set as
// usual.
TEST_F(fd_listener, blacklisted_ports_are_not_tracked)
{
	auto *unit = dynamic_cast<port_list_config *>(
	    configuration_manager::instance()->get_mutable_configuration_unit("blacklisted_ports"));
	ASSERT_NE(nullptr, unit);
	unit->init(yaml_configuration(std::string("blacklisted_ports: [6666]\n")));
	auto fd = socket("10.0.0.1", 40000, "10.0.0.2", 6666);
	m_listener.on_read(&event(READ_X, &fd), 42, 3, &fd, nullptr, 10, 10);
	EXPECT_TRUE(table().m_connections.empty());
	EXPECT_EQ(10u, m_events.back()->get_iosize());
}

// The socket has no role yet, so its first write has to decide one. As a client it fills the
// record's client side, counts one write of 10 bytes there, and marks the thread as a network
// client.
TEST_F(fd_listener, first_traffic_creates_the_record_and_a_role)
{
	auto fd = socket("10.0.0.1", 40000, "10.0.0.2", 80);
	m_listener.on_write(&event(WRITE_X, &fd), 42, 3, &fd, nullptr, 10, 0);
	ASSERT_EQ(1u, table().m_connections.size());
	const trovi_connection &connection = table().m_connections.begin()->second;
	EXPECT_TRUE(fd.is_role_client()) << "not bound to the server port: the client";
	EXPECT_EQ(42, connection.m_client_pid);
	EXPECT_EQ(1u, connection.m_metrics.m_client.m_count_out);
	EXPECT_EQ(10u, connection.m_metrics.m_client.m_bytes_out);
	EXPECT_NE(0, m_thread->m_analysis_flags & thread_analyzer_info::TAF_NET_CLIENT);
}

// The old record belongs to pid 7 with fd 9. New traffic on the same tuple reuses the entry: the
// closed flag goes, and the client side now names pid 42 and fd 3.
TEST_F(fd_listener, a_closed_record_is_reset_and_reused)
{
	auto fd = socket("10.0.0.1", 40000, "10.0.0.2", 80);
	fd.m_flags |= trovi_fdinfo_t::FLAGS_ROLE_CLIENT;
	const std::string comm = "old";
	auto *old = table().add_connection(fd.m_sockinfo.m_ipv4info, &comm, 7, 7, 9, true, 1, 0, 0);
	old->m_analysis_flags = trovi_connection::AF_CLOSED;
	old->m_metrics.m_client.add_out(5, 500);
	m_listener.on_write(&event(WRITE_X, &fd), 42, 3, &fd, nullptr, 10, 0);
	const trovi_connection &connection = table().m_connections.begin()->second;
	EXPECT_EQ(42, connection.m_client_pid);
	EXPECT_EQ(0, connection.m_analysis_flags & trovi_connection::AF_CLOSED);
	EXPECT_EQ(3, connection.m_client_fd) << "this socket's side replaced the old one";
}

// The socket has no role and the record cannot tell, being closed or having both sides taken. The
// local address decides: if it is the source, the socket is the client; if it is the destination,
// the server. Port 8080 and the old owners play no part.
TEST_F(fd_listener, a_reused_connection_takes_its_role_from_the_local_addresses)
{
	in_addr local{};
	inet_pton(AF_INET, "192.0.2.1", &local);
	m_inspector->import_ipv4_interface(trovi_ipv4_ifinfo(local.s_addr, 0xffffff, 0, "test0"));
	const struct
	{
		bool closed;
		const char *sip;
		const char *dip;
		bool client;
	} cases[] = {{true, "192.0.2.1", "198.51.100.7", true},
	             {true, "198.51.100.7", "192.0.2.1", false},
	             {false, "192.0.2.1", "198.51.100.7", true},
	             {false, "198.51.100.7", "192.0.2.1", false}};
	for(const auto &c : cases)
	{
		table().m_connections.clear();
		auto fd = socket(c.sip, 40000, c.dip, 8080);
		const std::string comm = "old";
		// Both sides held by other sockets, or a record left closed.
		table().add_connection(fd.m_sockinfo.m_ipv4info, &comm, 7, 7, 9, true, 1, 0, 0);
		// Takes the server side of the record whose client side was taken just above.
		auto *old = table().add_connection(fd.m_sockinfo.m_ipv4info, &comm, 8, 8, 10, false,
		                                   1, 0, 0);
		ASSERT_NE(nullptr, old);
		if(c.closed)
		{
			old->m_analysis_flags = trovi_connection::AF_CLOSED;
		}
		m_listener.on_write(&event(WRITE_X, &fd), 42, 3, &fd, nullptr, 10, 0);
		EXPECT_EQ(c.client, fd.is_role_client()) << c.closed << " " << c.sip;
		EXPECT_EQ(!c.client, fd.is_role_server()) << c.closed << " " << c.sip;
		const trovi_connection &connection = table().m_connections.begin()->second;
		EXPECT_EQ(42, c.client ? connection.m_client_pid : connection.m_server_pid)
		    << c.closed << " " << c.sip;
	}
}

// The I/O's lookup turns the socket's tuple to its record's: the side is
// taken on that record, told with its tuple, and a full table refuses it as
// it refuses a new tuple.
TEST_F(fd_listener, io_on_a_record_found_either_way_takes_its_side_there)
{
	morv_ipv4_tuple told{};
	int messages = 0;
	table().m_message_handlers.emplace_back(
	    [&](const trovi_conn_message &message)
	    {
		    told = message.tuple;
		    ++messages;
	    });
	const struct
	{
		bool reversed;
		bool full;
	} cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
	for(const auto &c : cases)
	{
		table().m_connections.clear();
		auto fd = socket("10.0.0.1", 40000, "10.0.0.2", 80);
		const morv_ipv4_tuple stored = oriented(fd.m_sockinfo.m_ipv4info, c.reversed);
		const std::string comm = "peer";
		trovi_connection *record =
		    table().add_connection(stored, &comm, 7, 7, 9, true, 1, 0, 0);
		ASSERT_NE(nullptr, record);
		const uint32_t drops = table().m_n_drops;
		messages = 0;
		// Lowered after the record was added, so the table is exactly full, with 1 of 1, when the
		// write arrives.
		setting_scope<uint32_t> limit("connection", "max_count", c.full ? 1 : 65536);
		m_listener.on_write(&event(WRITE_X, &fd), 42, 3, &fd, nullptr, 10, 0);
		ASSERT_EQ(1u, table().m_connections.size()) << c.reversed << c.full;
		EXPECT_EQ(record, &table().m_connections.begin()->second);
		// In the reversed cases the write has turned the socket's own tuple round to match the
		// record's.
		EXPECT_TRUE(ip4t_cmp()(stored, fd.m_sockinfo.m_ipv4info)) << c.reversed << c.full;
		EXPECT_TRUE(fd.is_role_server()) << "the record's client is the other socket";
		EXPECT_EQ(c.full ? 0 : 42, record->m_server_pid) << c.reversed << c.full;
		EXPECT_EQ(c.full ? 0 : 3, record->m_server_fd) << c.reversed << c.full;
		// The peer holds one reference. The socket adds a second when it takes the server side; a
		// refused one adds none and leaves pid, fd and bytes untouched.
		EXPECT_EQ(c.full ? 1 : 2, record->m_refcount) << c.reversed << c.full;
		EXPECT_EQ(c.full ? 0u : 10u, record->m_metrics.m_server.m_bytes_out)
		    << c.reversed << c.full;
		EXPECT_EQ(drops + (c.full ? 1 : 0), table().m_n_drops) << c.reversed << c.full;
		// The record's own change callback, then the new side.
		EXPECT_EQ(c.full ? 0 : 2, messages) << c.reversed << c.full;
		if(!c.full)
		{
			EXPECT_TRUE(ip4t_cmp()(stored, told)) << c.reversed;
		}
	}
	// The handler refers to local variables of this test, so it is removed before they go out of
	// scope.
	table().m_message_handlers.pop_back();
}

// A UDP connect sends nothing, so it gets neither a record nor a transaction. For TCP, EAGAIN is
// not an outcome yet and is ignored, while ECONNREFUSED creates a record that carries the error.
TEST_F(fd_listener, udp_connects_and_eagain_changes_leave_no_record)
{
	auto udp = socket("10.0.0.1", 40000, "10.0.0.2", 53, 3);
	uint8_t family = AF_INET;
	m_listener.on_connect(&event(CONNECT_X, &udp), &family);
	EXPECT_TRUE(table().m_connections.empty());
	EXPECT_EQ(nullptr, udp.m_usrstate);

	auto tcp = socket("10.0.0.1", 40001, "10.0.0.2", 80);
	m_listener.on_socket_status_changed(&event(CONNECT_X, &tcp, EAGAIN));
	EXPECT_TRUE(table().m_connections.empty());
	m_listener.on_socket_status_changed(&event(CONNECT_X, &tcp, ECONNREFUSED));
	ASSERT_EQ(1u, table().m_connections.size());
	EXPECT_EQ(ECONNREFUSED, table().m_connections.begin()->second.m_error_code);
}

// Unlike UDP, a TCP connect sets up the state for a transaction at once. As the connection is
// still pending, its record is marked so too.
TEST_F(fd_listener, a_tcp_connect_gets_a_transaction_and_a_pending_record)
{
	auto tcp = socket("10.0.0.1", 40001, "10.0.0.2", 80);
	tcp.m_flags |= trovi_fdinfo_t::FLAGS_CONNECTION_PENDING;
	uint8_t family = AF_INET;
	m_listener.on_connect(&event(CONNECT_X, &tcp), &family);
	EXPECT_NE(nullptr, tcp.m_usrstate);
	ASSERT_EQ(1u, table().m_connections.size());
	EXPECT_NE(0, table().m_connections.begin()->second.m_analysis_flags &
	                 trovi_connection::AF_PENDING);
}

// The parent opens the socket and two children share its fd table. When one child's copy is
// erased, the connection has to survive, since the parent still uses it.
TEST_F(fd_listener, a_childs_exit_keeps_the_socket_it_shares_with_its_parent)
{
	auto fd = socket("10.0.0.1", 40000, "10.0.0.2", 80);
	fd.m_flags |= trovi_fdinfo_t::FLAGS_ROLE_CLIENT;
	const std::string comm = "app";
	table().add_connection(fd.m_sockinfo.m_ipv4info, &comm, 42, 42, 5, true, 1, 0, 0);
	m_thread->add_fd(5, fd);
	std::vector<thread_analyzer_info *> children;
	for(int64_t tid : {43, 44})
	{
		auto *child = new thread_analyzer_info(m_inspector.get(), &m_analyzer, 1);
		child->m_tid = child->m_pid = tid;
		child->m_ptid = 42;
		child->init();
		child->m_fdtable.share_from(m_thread->m_fdtable);
		// A change of its own: the child now holds the parent's records.
		child->add_fd(7, file("/log", 1));
		ASSERT_TRUE(m_inspector->add_thread(child));
		children.push_back(child);
	}
	// Remembered before the erase; equal pointers afterwards show that no table made a copy of the
	// record.
	const trovi_fdinfo_t *in_parent = m_thread->m_fdtable.records().lookup(5);

	erase_fd_params params = {false, 5, children[0], children[0]->get_fd(5), TS};
	ASSERT_NE(nullptr, params.m_fdinfo);
	// The erase relies on this flag to tell an inherited socket from one the child opened itself,
	// so the test makes sure that it is set.
	ASSERT_NE(0u, params.m_fdinfo->m_flags & trovi_fdinfo_t::FLAGS_IS_CLONED);
	m_listener.on_erase_fd(&params);

	EXPECT_EQ(1u, table().m_connections.size()) << "the parent still has the socket open";
	// Looking at the parent's record changed nothing: the other child still
	// shares it rather than holding a copy.
	EXPECT_EQ(in_parent, children[1]->m_fdtable.records().lookup(5));
	EXPECT_EQ(in_parent, m_thread->m_fdtable.records().lookup(5));
}

// How the record is found depends on the transaction. Closing an active one looks the connection
// up and turns the socket's tuple to the record's, so even a reversed record is released.
// Otherwise the tuple is used as it stands, and a reversed record stays open with its one
// reference.
TEST_F(fd_listener, an_erased_socket_releases_the_record_its_close_found_or_its_own_tuples)
{
	const struct
	{
		const char *what;
		bool transaction;
		bool active;
		bool reversed;
		bool closed;
	} cases[] = {
	    {"active, record reversed", true, true, true, true},
	    {"active", true, true, false, true},
	    // An idle transaction looks nothing up: the release takes the tuple as it is.
	    {"idle", true, false, false, true},
	    {"idle, record reversed", true, false, true, false},
	    {"no transaction", false, false, false, true},
	};
	for(const auto &c : cases)
	{
		table().m_connections.clear();
		auto fd = socket("10.0.0.1", 40000, "10.0.0.2", 80);
		fd.m_flags |= trovi_fdinfo_t::FLAGS_ROLE_CLIENT;
		const morv_ipv4_tuple stored = oriented(fd.m_sockinfo.m_ipv4info, c.reversed);
		const std::string comm = "app";
		trovi_connection *record =
		    table().add_connection(stored, &comm, 42, 42, 3, true, 1, 0, 0);
		ASSERT_NE(nullptr, record) << c.what;
		if(c.transaction)
		{
			fd.m_usrstate = std::make_unique<trovi_partial_transaction>();
			if(c.active)
			{
				fd.m_usrstate->mark_active_and_reset(
				    trovi_partial_transaction::TYPE_IP);
			}
		}
		erase_fd_params params = {true, 3, m_thread, &fd, TS};
		m_listener.on_erase_fd(&params);
		EXPECT_EQ(c.closed, (record->m_analysis_flags & trovi_connection::AF_CLOSED) != 0)
		    << c.what;
		EXPECT_EQ(c.closed ? 0 : 1, record->m_refcount) << c.what;
		// Releasing a record marks it closed but does not remove it from the table.
		EXPECT_EQ(1u, table().m_connections.size()) << c.what;
		// Without a transaction m_usrstate is null and must not be dereferenced.
		if(c.transaction)
		{
			EXPECT_FALSE(fd.m_usrstate->m_is_active) << c.what;
		}
	}
}

TEST(statsd_capture, loopback_is_the_destination_not_the_source)
{
	struct
	{
		const char *source;
		const char *destination;
		bool loopback;
	} cases[] = {
	    {"127.0.0.1", "127.0.0.1", true},
	    {"10.0.0.5", "127.0.0.1", true}, // bound to another local address
	    {"127.0.0.1", "10.0.0.9", false},
	};
	for(const auto &c : cases)
	{
		auto fd = socket(c.source, 40000, c.destination, 8125, 3);
		EXPECT_EQ(c.loopback,
		          trovi_analyzer_fd_listener::is_sent_to_loopback(fd.m_sockinfo.m_ipv4info))
		    << c.source << " -> " << c.destination;
	}
}
