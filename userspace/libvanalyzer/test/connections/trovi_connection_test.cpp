// Connection records: sides, state changes with their history and callback,
// the tuple hash and the aggregators' totals.
#include "connections/ip4t_hash.h"
#include "connections/process_tuple.h"
#include "connections/trovi_connection.h"
#include "connections/trovi_connection_aggregator.h"
#include "connections/trovi_connection_manager_configuration.h"
#include "tavrix.pb.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

struct callback_log
{
	std::vector<bool> m_calls;
	trovi_connection::state_callback callback()
	{
		return [this](const trovi_connection *, bool reported)
		{ m_calls.push_back(reported); };
	}
};

TEST(trovi_connection, ids_are_unique_and_rising)
{
	trovi_connection first;
	trovi_connection second(77);
	EXPECT_LT(0u, first.m_id);
	EXPECT_EQ(first.m_id + 1, second.m_id);
	EXPECT_EQ(77u, second.m_timestamp);
	EXPECT_EQ(0u, first.m_timestamp);
	EXPECT_EQ(0, first.m_refcount);
	EXPECT_FALSE(first.m_transaction_metrics.m_counter.m_percentile_in);
}

TEST(trovi_connection, sides)
{
	const struct
	{
		int64_t m_client_tid;
		int64_t m_server_tid;
		bool m_client_only;
		bool m_server_only;
		bool m_both;
	} cases[] = {{0, 0, false, false, false},
	             {5, 0, true, false, false},
	             {0, 6, false, true, false},
	             {5, 6, false, false, true}};
	for(const auto &c : cases)
	{
		trovi_connection connection;
		connection.m_client_tid = c.m_client_tid;
		connection.m_server_tid = c.m_server_tid;
		EXPECT_EQ(c.m_client_only, connection.is_client_only());
		EXPECT_EQ(c.m_server_only, connection.is_server_only());
		EXPECT_EQ(c.m_both, connection.is_client_and_server());
	}
}

TEST(trovi_connection, resets_keep_counters_and_history)
{
	trovi_connection connection(10);
	connection.m_client_pid = 1;
	connection.m_client_tid = 2;
	connection.m_client_fd = 3;
	connection.m_client_comm = "curl";
	connection.m_server_tid = 4;
	connection.m_server_comm = "nginx";
	connection.m_refcount = 2;
	connection.m_analysis_flags = trovi_connection::AF_CLOSED;
	connection.m_error_code = 5;
	connection.m_metrics.m_client.add_out(1, 100);
	connection.m_state_history.push_back({1, 1, 0});

	trovi_connection server_reset = connection;
	server_reset.reset_server();
	EXPECT_EQ(0, server_reset.m_server_tid);
	EXPECT_EQ("", server_reset.m_server_comm);
	EXPECT_EQ(2, server_reset.m_client_tid);
	EXPECT_EQ(1, server_reset.m_refcount);

	connection.reset();
	EXPECT_EQ(0, connection.m_client_pid + connection.m_client_tid + connection.m_client_fd +
	                 connection.m_server_tid);
	EXPECT_EQ("", connection.m_client_comm);
	EXPECT_EQ(0u, connection.m_timestamp);
	EXPECT_EQ(0, connection.m_refcount);
	EXPECT_EQ(0, connection.m_analysis_flags);
	EXPECT_EQ(5, connection.m_error_code);
	EXPECT_EQ(100u, connection.m_metrics.m_client.m_bytes_out);
	EXPECT_EQ(1u, connection.m_state_history.size());
	connection.clear();
	EXPECT_EQ(0u, connection.m_metrics.m_client.m_bytes_out);
}

TEST(trovi_connection, active_with_traffic_or_an_open_connect)
{
	trovi_connection idle;
	EXPECT_FALSE(idle.is_active());
	for(uint8_t flag : {trovi_connection::AF_PENDING, trovi_connection::AF_FAILED})
	{
		trovi_connection connecting;
		connecting.m_analysis_flags = flag;
		EXPECT_TRUE(connecting.is_active());
	}
	trovi_connection closed;
	closed.m_analysis_flags = trovi_connection::AF_CLOSED;
	EXPECT_FALSE(closed.is_active());
	trovi_connection busy;
	busy.m_metrics.m_server.add_in(1, 0);
	EXPECT_TRUE(busy.is_active());
	trovi_connection wrapped; // 32-bit operation counts that sum to 0
	wrapped.m_metrics.m_server.add_in(0xffffffff, 0);
	wrapped.m_metrics.m_client.add_out(1, 0);
	EXPECT_FALSE(wrapped.is_active());
}

TEST(trovi_connection, connect_outcome_is_recorded_once)
{
	trovi_connection connection;
	connection.m_analysis_flags = trovi_connection::AF_PENDING;
	connection.m_record_state_history = true;
	callback_log log;
	connection.m_state_callback = log.callback();

	connection.set_state(0);
	EXPECT_EQ(0, connection.m_analysis_flags);
	ASSERT_EQ(1u, connection.m_state_history.size());
	EXPECT_EQ(0, connection.m_state_history[0].state);
	EXPECT_LT(0u, connection.m_state_history[0].timestamp);
	EXPECT_EQ(std::vector<bool>{false}, log.m_calls);
	connection.set_state(0);
	EXPECT_EQ(1u, connection.m_state_history.size());
	EXPECT_EQ(1u, log.m_calls.size());

	connection.set_state(111);
	EXPECT_EQ(trovi_connection::AF_FAILED, connection.m_analysis_flags);
	EXPECT_EQ(111, connection.m_error_code);
	connection.set_state(0);
	EXPECT_EQ(trovi_connection::AF_FAILED, connection.m_analysis_flags);
	EXPECT_EQ(0, connection.m_error_code);
	ASSERT_EQ(3u, connection.m_state_history.size());
	EXPECT_EQ(111, connection.m_state_history[1].error_code);
	EXPECT_EQ(trovi_connection::AF_FAILED, connection.m_state_history[2].state);
	EXPECT_EQ(0, connection.m_state_history[2].error_code);
	EXPECT_EQ(3u, log.m_calls.size());
}

TEST(trovi_connection, history_off_records_nothing)
{
	trovi_connection connection;
	connection.m_analysis_flags = trovi_connection::AF_PENDING;
	connection.set_state(104);
	EXPECT_TRUE(connection.m_state_history.empty());
	EXPECT_EQ(trovi_connection::AF_FAILED, connection.m_analysis_flags);
}

TEST(trovi_connection, history_is_handed_over_once)
{
	trovi_connection connection;
	connection.m_record_state_history = true;
	connection.set_state(1);
	connection.set_state(2);
	EXPECT_EQ(2u, connection.get_state_history().size());
	EXPECT_TRUE(connection.get_state_history().empty());
	EXPECT_TRUE(connection.m_state_history.empty());
}

morv_ipv4_tuple tuple(uint32_t sip, uint32_t dip, uint16_t sport, uint16_t dport, uint8_t proto)
{
	morv_ipv4_tuple t{};
	t.sip = sip;
	t.dip = dip;
	t.sport = sport;
	t.dport = dport;
	t.l4proto = proto;
	return t;
}

TEST(ip4t_hash, every_field_counts)
{
	const morv_ipv4_tuple base = tuple(0x0100007f, 0x0200007f, 40000, 80, 2);
	const std::vector<morv_ipv4_tuple> others = {tuple(0x0100007e, 0x0200007f, 40000, 80, 2),
	                                             tuple(0x0100007f, 0x0300007f, 40000, 80, 2),
	                                             tuple(0x0100007f, 0x0200007f, 40001, 80, 2),
	                                             tuple(0x0100007f, 0x0200007f, 40000, 81, 2),
	                                             tuple(0x0100007f, 0x0200007f, 40000, 80, 17),
	                                             tuple(0x0200007f, 0x0100007f, 80, 40000, 2)};
	ip4t_hash hash;
	ip4t_cmp equal;
	EXPECT_TRUE(equal(base, tuple(0x0100007f, 0x0200007f, 40000, 80, 2)));
	EXPECT_EQ(hash(base), hash(tuple(0x0100007f, 0x0200007f, 40000, 80, 2)));
	for(const morv_ipv4_tuple &other : others)
	{
		EXPECT_FALSE(equal(base, other));
		EXPECT_NE(hash(base), hash(other));
	}
}

trovi_connection traffic(uint32_t server_in, uint32_t server_out, uint32_t client_in,
                         uint32_t client_out)
{
	trovi_connection connection;
	connection.m_metrics.m_server.add_in(1, server_in);
	connection.m_metrics.m_server.add_out(1, server_out);
	connection.m_metrics.m_client.add_in(1, client_in);
	connection.m_metrics.m_client.add_out(1, client_out);
	connection.m_transaction_metrics.add_in(1, 500);
	return connection;
}

// The connection table is walked in the order its hash gives: the values
// are part of the output's order and must not drift.
TEST(ip4t_hash, keeps_its_values)
{
	ip4t_hash hash;
	EXPECT_EQ(0x422806669af55f15ULL, hash(tuple(0x0100007f, 0x0200007f, 40000, 80, 2)));
}

// The reduced table is walked in the order its hash gives: the values are
// part of the output's order and must not drift.
TEST(process_tuple_hash, keeps_its_values)
{
	process_tuple_hash hash;
	_process_tuple key{};
	EXPECT_EQ(0x042a3110292eaa1dULL, hash(key));
	key.m_spid = 1234;
	key.m_dpid = 5678;
	key.m_sip = 0x0100007f;
	key.m_dip = 0x0200007f;
	key.m_sport = 40000;
	key.m_dport = 80;
	key.m_l4proto = 2;
	key.m_state = 1;
	EXPECT_EQ(0xce84fa71a236f5bbULL, hash(key));
}

TEST(trovi_connection_aggregator, sides_and_output)
{
	const trovi_connection a = traffic(10, 20, 30, 40);
	const trovi_connection b = traffic(1, 2, 3, 4);
	trovi_connection_aggregator both;
	both.add(&a);
	both.add(&b);
	trovi_connection_aggregator client;
	client.add_client(&a);
	trovi_connection_aggregator server;
	server.add_server(&a);
	EXPECT_EQ(2u, both.m_count);
	EXPECT_EQ(11u, both.m_metrics.m_server.m_bytes_in);
	EXPECT_EQ(0u, client.m_metrics.m_server.m_bytes_in);
	EXPECT_EQ(40u, client.m_metrics.m_client.m_bytes_out);
	EXPECT_EQ(0u, server.m_metrics.m_client.m_bytes_out);
	EXPECT_EQ(20u, server.m_metrics.m_server.m_bytes_out);
	EXPECT_EQ(1u, server.m_transaction_metrics.m_counter.m_count_in);

	tavrixproto::connection_categories message;
	both.to_protobuf(&message, 3);
	EXPECT_EQ(33u, message.server().bytes_in());
	EXPECT_EQ(132u, message.client().bytes_out());
	EXPECT_EQ(6u, message.transaction_counters().count_in());
	EXPECT_EQ(3000u, message.transaction_counters().time_ns_in());
	EXPECT_EQ(500u, message.max_transaction_counters().time_ns_in());
	EXPECT_EQ(2u, message.n_aggregated_connections());

	both.clear();
	EXPECT_EQ(0u, both.m_count);
	EXPECT_EQ(0u, both.m_metrics.m_server.m_bytes_in);
	EXPECT_EQ(0u, both.m_transaction_metrics.m_max_counter.m_time_ns_in);
}

TEST(trovi_connection_aggregator, ordered_by_total_bytes)
{
	trovi_connection_aggregator smaller;
	const trovi_connection ten_and_five = traffic(10, 0, 0, 5);
	smaller.add(&ten_and_five);
	trovi_connection_aggregator larger;
	const trovi_connection sixteen = traffic(0, 0, 16, 0);
	larger.add(&sixteen);
	EXPECT_TRUE(smaller < larger);
	EXPECT_FALSE(larger < smaller);
	EXPECT_FALSE(smaller < smaller);
}

TEST(trovi_connection_manager_configuration, defaults)
{
	using namespace trovi_connection_manager_configuration;
	EXPECT_EQ(65536u, c_max_connection_table_size.get_default());
	EXPECT_EQ("connection.max_count", c_max_connection_table_size.get_key_string());
	EXPECT_EQ(90000000000u, c_connection_timeout_ns.get_default());
	EXPECT_EQ("connection.timeout_ns", c_connection_timeout_ns.get_key_string());
}

} // namespace
