// The connection table: additions of client and server sides, what the
// subscribers are told, and the thread records attached for them.
#include "connections/trovi_connection_manager.h"
#include "connections/trovi_connection_manager_configuration.h"
#include "features/feature_base.h"
#include "inspector/trovi.h"
#include "security/secure_audit.h"
#include "security/secure_netsec.h"
#include "tavrix.pb.h"
#include "threads/trovi_threadinfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using cfg = type_config<uint32_t>;

constexpr uint8_t TCP = 2;
constexpr uint8_t UDP = 17;

// The two features that make the table attach thread records: the activity
// audit's own, and a stand-in for the network topology's.
feature_base &secure_audit()
{
	return secure_audit_feature;
}

feature_base &network_topology()
{
	return network_topology_feature;
}

morv_ipv4_tuple tuple(uint16_t sport, uint8_t proto = TCP)
{
	morv_ipv4_tuple t{};
	t.sip = 0x0100007f;
	t.dip = 0x0200007f;
	t.sport = sport;
	t.dport = 80;
	t.l4proto = proto;
	return t;
}

class connection_table : public testing::Test
{
protected:
	void SetUp() override
	{
		secure_audit().set_enabled(false);
		network_topology().set_enabled(false);
		add_process(100);
		add_process(200);
	}

	void TearDown() override
	{
		trovi_connection_manager_configuration::c_max_connection_table_size.set(
		    trovi_connection_manager_configuration::c_max_connection_table_size
		        .get_default());
		secure_audit().set_enabled(false);
		network_topology().set_enabled(false);
	}

	void add_process(int64_t pid)
	{
		auto *tinfo = new trovi_threadinfo(&m_inspector);
		tinfo->m_tid = pid;
		tinfo->m_pid = pid;
		ASSERT_TRUE(m_inspector.add_thread(tinfo));
	}

	trovi_connection_manager make(bool audit_tap, bool track_pending = true,
	                              const std::set<double> &percentiles = {})
	{
		trovi_connection_manager manager(&m_inspector, audit_tap, percentiles,
		                                 track_pending);
		manager.m_message_handlers.push_back([this](const trovi_conn_message &m)
		                                     { m_messages.push_back(m); });
		manager.m_new_tcp_handlers.push_back(
		    [this](const morv_ipv4_tuple &, trovi_connection &,
		           trovi_connection::state_transition t) { m_new_tcp.push_back(t); });
		return manager;
	}

	std::vector<int32_t> states() const
	{
		std::vector<int32_t> out;
		for(const trovi_conn_message &m : m_messages)
		{
			out.push_back(m.state);
		}
		return out;
	}

	trovi m_inspector;
	const std::string m_curl = "curl";
	const std::string m_nginx = "nginx";
	std::vector<trovi_conn_message> m_messages;
	std::vector<trovi_connection::state_transition> m_new_tcp;
};

TEST_F(connection_table, full_table_refuses_even_known_tuples)
{
	trovi_connection_manager_configuration::c_max_connection_table_size.set(2);
	trovi_connection_manager manager = make(false);
	ASSERT_NE(nullptr, manager.add_connection(tuple(1), &m_curl, 100, 101, 3, true, 10, 0, 0));
	ASSERT_NE(nullptr, manager.add_connection(tuple(2), &m_curl, 100, 101, 4, true, 10, 0, 0));
	EXPECT_EQ(nullptr, manager.add_connection(tuple(1), &m_curl, 100, 101, 3, true, 20, 0, 0));
	EXPECT_EQ(nullptr, manager.add_connection(tuple(3), &m_curl, 100, 101, 5, true, 20, 0, 0));
	EXPECT_EQ(2u, manager.m_n_drops);
	EXPECT_EQ(2u, manager.m_connections.size());
}

TEST_F(connection_table, client_then_server_side)
{
	trovi_connection_manager manager = make(false);
	trovi_connection *connection =
	    manager.add_connection(tuple(1), &m_curl, 100, 101, 3, true, 10, 0, 0);
	ASSERT_NE(nullptr, connection);
	EXPECT_EQ(1, connection->m_refcount);
	EXPECT_EQ(100, connection->m_client_pid);
	EXPECT_EQ(101, connection->m_client_tid);
	EXPECT_EQ("curl", connection->m_client_comm);
	EXPECT_EQ(10u, connection->m_timestamp);
	ASSERT_EQ(std::vector<int32_t>{0}, states());
	EXPECT_TRUE(m_messages[0].new_connection);
	EXPECT_EQ(connection, m_messages[0].conn);
	EXPECT_EQ(1u, m_new_tcp.size());

	m_messages.clear();
	EXPECT_EQ(connection,
	          manager.add_connection(tuple(1), &m_nginx, 200, 201, 7, false, 20, 0, 0));
	EXPECT_EQ(2, connection->m_refcount);
	EXPECT_EQ((std::vector<int32_t>{2, 1}), states());
	EXPECT_FALSE(m_messages[1].new_connection);
	EXPECT_EQ(2u, m_new_tcp.size());
	EXPECT_TRUE(connection->is_client_and_server());
	EXPECT_EQ("curl", connection->m_client_comm);
	EXPECT_EQ("nginx", connection->m_server_comm);
	EXPECT_EQ(20u, connection->m_timestamp);
}

TEST_F(connection_table, replaced_side_marks_reuse)
{
	trovi_connection_manager manager = make(false);
	manager.add_connection(tuple(1), &m_curl, 100, 101, 3, true, 10, 0, 0);
	manager.add_connection(tuple(1), &m_nginx, 200, 201, 7, false, 20, 0, 0);
	m_messages.clear();
	trovi_connection *connection =
	    manager.add_connection(tuple(1), &m_curl, 100, 102, 9, true, 30, 0x10, 0);
	EXPECT_EQ(trovi_connection::AF_REUSED | 0x10, connection->m_analysis_flags);
	EXPECT_EQ(2, connection->m_refcount);
	EXPECT_EQ(102, connection->m_client_tid);
	EXPECT_EQ((std::vector<int32_t>{2, 2}), states());
	EXPECT_EQ(3u, m_new_tcp.size());
}

TEST_F(connection_table, closed_record_taken_over)
{
	trovi_connection_manager manager = make(false);
	trovi_connection *connection =
	    manager.add_connection(tuple(1), &m_curl, 100, 101, 3, true, 10, 0, 0);
	connection->m_refcount = 0;
	connection->m_analysis_flags = trovi_connection::AF_CLOSED;
	manager.add_connection(tuple(1), &m_curl, 100, 103, 4, true, 20, 0, 0);
	EXPECT_EQ(1, connection->m_refcount);
	EXPECT_EQ(trovi_connection::AF_REUSED, connection->m_analysis_flags);
	EXPECT_EQ(0, m_messages.back().state);
	EXPECT_EQ(2u, m_new_tcp.size());
}

TEST_F(connection_table, references_stop_at_three)
{
	trovi_connection_manager manager = make(false);
	trovi_connection *connection =
	    manager.add_connection(tuple(1), &m_curl, 100, 101, 3, true, 10, 0, 0);
	connection->m_analysis_flags = trovi_connection::AF_REUSED;
	for(int i = 0; i < 5; ++i)
	{
		manager.add_connection(tuple(1), &m_curl, 100, 101, 3, true, 20, 0, 0);
	}
	EXPECT_EQ(3, connection->m_refcount);
}

TEST_F(connection_table, failed_connect_is_state_four)
{
	trovi_connection_manager manager = make(false);
	manager.add_connection(tuple(1), &m_curl, 100, 101, 3, true, 10,
	                       trovi_connection::AF_FAILED, 111);
	EXPECT_EQ(std::vector<int32_t>{4}, states());
	EXPECT_EQ(111, m_messages[0].conn->m_error_code);
}

TEST_F(connection_table, pending_connects_can_stay_unreported)
{
	for(uint8_t proto : {TCP, UDP})
	{
		m_messages.clear();
		trovi_connection_manager manager = make(true, false);
		trovi_connection *connection =
		    manager.add_connection(tuple(1, proto), &m_curl, 100, 101, 3, true, 10,
		                           trovi_connection::AF_PENDING, 0);
		ASSERT_NE(nullptr, connection);
		EXPECT_EQ(101, connection->m_client_tid);
		EXPECT_TRUE(m_messages.empty());
		EXPECT_TRUE(m_new_tcp.empty());
		EXPECT_TRUE(connection->m_state_history.empty());
		EXPECT_FALSE(connection->m_state_callback);
	}
}

TEST_F(connection_table, tracked_pending_connect_then_outcome)
{
	trovi_connection_manager manager = make(true);
	trovi_connection *connection = manager.add_connection(tuple(1), &m_curl, 100, 101, 3, true,
	                                                      10, trovi_connection::AF_PENDING, 0);
	EXPECT_EQ(std::vector<int32_t>{0}, states());
	EXPECT_TRUE(m_new_tcp.empty()); // still pending
	ASSERT_EQ(1u, connection->m_state_history.size());
	EXPECT_EQ(10u, connection->m_state_history[0].timestamp);
	EXPECT_EQ(trovi_connection::AF_PENDING, connection->m_state_history[0].state);

	connection->set_state(0);
	EXPECT_EQ((std::vector<int32_t>{0, 2}), states());
	EXPECT_EQ(2u, connection->m_state_history.size());
	connection->m_state_callback(connection, true);
	EXPECT_EQ(5, m_messages.back().state);
	EXPECT_FALSE(m_messages.back().new_connection);
	EXPECT_EQ(1, m_messages.back().tuple.sport);
}

TEST_F(connection_table, state_changes_report_the_tuple_also_from_a_copy_that_outlives_the_table)
{
	trovi_connection_manager manager = make(false);
	manager.add_connection(tuple(1), &m_curl, 100, 101, 3, true, 10, 0, 0);
	manager.add_connection(tuple(2), &m_curl, 100, 101, 4, true, 10, 0, 0);
	trovi_connection copy = manager.m_connections.at(tuple(2));
	manager.m_connections.clear();
	m_messages.clear();
	copy.set_state(111);
	ASSERT_EQ(std::vector<int32_t>{2}, states());
	EXPECT_EQ(2, m_messages[0].tuple.sport);
	EXPECT_EQ(80, m_messages[0].tuple.dport);
	EXPECT_EQ(&copy, m_messages[0].conn);
}

TEST_F(connection_table, udp_is_not_a_new_tcp_connection)
{
	trovi_connection_manager manager = make(false);
	manager.add_connection(tuple(1, UDP), &m_curl, 100, 101, 3, true, 10, 0, 0);
	EXPECT_EQ(std::vector<int32_t>{0}, states());
	EXPECT_TRUE(m_new_tcp.empty());
}

TEST_F(connection_table, threads_attached_only_when_someone_needs_them)
{
	const struct
	{
		bool m_audit_tap;
		bool m_secure_audit;
		bool m_network_topology;
		bool m_attached;
	} cases[] = {{false, false, false, false},
	             {true, false, false, true},
	             {false, true, false, true},
	             {false, false, true, true}};
	for(const auto &c : cases)
	{
		secure_audit().set_enabled(c.m_secure_audit);
		network_topology().set_enabled(c.m_network_topology);
		trovi_connection_manager manager = make(c.m_audit_tap);
		trovi_connection *connection =
		    manager.add_connection(tuple(1), &m_curl, 100, 101, 3, true, 10, 0, 0);
		manager.add_connection(tuple(1), &m_nginx, 200, 201, 4, false, 10, 0, 0);
		EXPECT_EQ(c.m_audit_tap, connection->m_record_state_history);
		ASSERT_EQ(c.m_attached, connection->m_client_thread != nullptr);
		if(c.m_attached)
		{
			EXPECT_EQ(100, connection->m_client_thread->m_pid);
			EXPECT_EQ(200, connection->m_server_thread->m_pid);
		}
		// A process the table does not know leaves no thread.
		trovi_connection *unknown =
		    manager.add_connection(tuple(2), &m_curl, 999, 999, 3, true, 10, 0, 0);
		EXPECT_EQ(nullptr, unknown->m_client_thread);
	}
}

TEST_F(connection_table, transactions_get_the_configured_percentiles)
{
	trovi_connection_manager manager = make(false, true, {50, 99});
	trovi_connection *connection =
	    manager.add_connection(tuple(1), &m_curl, 100, 101, 3, true, 10, 0, 0);
	EXPECT_TRUE(connection->m_transaction_metrics.m_has_percentiles);
	EXPECT_TRUE(connection->m_transaction_metrics.m_counter.m_percentile_in);
	trovi_connection_manager plain = make(false);
	trovi_connection *without =
	    plain.add_connection(tuple(1), &m_curl, 100, 101, 3, true, 10, 0, 0);
	EXPECT_FALSE(without->m_transaction_metrics.m_has_percentiles);
}

} // namespace
