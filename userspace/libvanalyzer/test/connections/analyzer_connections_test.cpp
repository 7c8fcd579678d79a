#include "analyzer/trovi_analyzer.h"
#include "captured_log.h"
#include "connection_table/analyzer_connection_table.h"
#include "connections/trovi_connection_manager.h"
#include "records/analyzer_thread.h"
#include "setting_scope.h"
#include "settings/config.h"
#include "tavrix.pb.h"
#include "trovi_analyzer_test_access.h"
#include "trovi_nodriver_inspector.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
morv_ipv4_tuple tuple(const char *sip, uint16_t sport, const char *dip, uint16_t dport)
{
	morv_ipv4_tuple t{};
	inet_pton(AF_INET, sip, &t.sip);
	inet_pton(AF_INET, dip, &t.dip);
	t.sport = sport;
	t.dport = dport;
	t.l4proto = 2; // TCP
	return t;
}

class analyzer_connections : public ::testing::Test
{
protected:
	explicit analyzer_connections(const trovi_configuration &configuration = {})
	    : m_analyzer(m_inspector.get(), configuration),
	      m_sample(&trovi_analyzer_test_access(m_analyzer).new_sample())
	{
	}

	thread_analyzer_info *process(int64_t pid, int64_t program_pid)
	{
		auto *thread = new thread_analyzer_info(m_inspector.get(), &m_analyzer, 1);
		thread->m_tid = thread->m_pid = pid;
		thread->m_program_pid = program_pid;
		thread->m_comm = "p" + std::to_string(pid);
		thread->init();
		EXPECT_TRUE(m_inspector->add_thread(thread));
		return thread;
	}

	trovi_connection *side(const morv_ipv4_tuple &t, int64_t pid, bool is_client,
	                       int64_t fd = 3)
	{
		const std::string comm = "p" + std::to_string(pid);
		return table().add_connection(t, &comm, pid, pid, fd, is_client, 1, 0, 0);
	}

	trovi_connection_manager &table()
	{
		return *m_analyzer.connections().get_connection_manager();
	}

	trovi_nodriver_inspector m_inspector;
	trovi_analyzer m_analyzer;
	tavrixproto::metrics *m_sample;
};

trovi_configuration with_percentiles(const std::set<double> &percentiles)
{
	trovi_configuration configuration;
	configuration.set_percentiles(percentiles, nullptr);
	return configuration;
}

class analyzer_connections_with_percentiles : public analyzer_connections
{
protected:
	analyzer_connections_with_percentiles() : analyzer_connections(with_percentiles({10, 90}))
	{
	}
};
} // namespace

TEST_F(analyzer_connections, full_messages_scale_and_map_error_codes)
{
	process(10, 10);
	m_analyzer.set_sampling_ratio(2);
	struct
	{
		int error;
		tavrixproto::error_code expected;
	} cases[] = {{111, static_cast<tavrixproto::error_code>(111)}, {-5, tavrixproto::ERR_NONE}};
	uint16_t port = 1000;
	for(const auto &c : cases)
	{
		auto *connection = side(tuple("10.0.0.1", port++, "10.0.0.2", 80), 10, true);
		connection->m_metrics.m_client.add_out(1, 100);
		connection->m_error_code = c.error;
	}
	trovi_analyzer_test_access(m_analyzer).emit_full_connections();
	ASSERT_EQ(2, m_sample->ipv4_connections_size());
	std::set<int> codes;
	for(const auto &message : m_sample->ipv4_connections())
	{
		EXPECT_EQ(200u, message.counters().client().bytes_out());
		EXPECT_EQ(0x0a000001u, message.tuple().sip()) << "host byte order";
		EXPECT_EQ(10, message.spid());
		codes.insert(message.error_code());
	}
	EXPECT_EQ((std::set<int>{0, 111}), codes);
	for(const auto &entry : table().m_connections)
	{
		EXPECT_EQ(0u, entry.second.m_metrics.m_client.m_bytes_out)
		    << "cleared after emission";
	}
}

TEST_F(analyzer_connections, reversed_lookup_rewrites_the_tuple_and_the_last_release_closes)
{
	process(10, 10);
	const morv_ipv4_tuple client_view = tuple("10.0.0.1", 40000, "10.0.0.2", 80);
	side(client_view, 10, true);
	side(client_view, 10, true, 4);
	morv_ipv4_tuple server_view = tuple("10.0.0.2", 80, "10.0.0.1", 40000);
	trovi_connection *found = m_analyzer.get_connection(server_view, 77);
	ASSERT_NE(nullptr, found);
	EXPECT_EQ(client_view.sip, server_view.sip);
	EXPECT_EQ(40000, server_view.sport);
	EXPECT_EQ(77u, found->m_timestamp);

	const int8_t refs = found->m_refcount;
	for(int8_t i = 1; i < refs; ++i)
	{
		m_analyzer.remove_ipv4_connection(client_view);
		EXPECT_EQ(0, found->m_analysis_flags & trovi_connection::AF_CLOSED);
	}
	m_analyzer.remove_ipv4_connection(client_view);
	EXPECT_NE(0, found->m_analysis_flags & trovi_connection::AF_CLOSED);
}

TEST_F(analyzer_connections, busy_tables_report_the_top_pairs_by_merges_and_bytes)
{
	for(int i = 0; i < 100; ++i)
	{
		process(100 + i, 100 + i);
		auto *connection = side(tuple("10.0.1.1", 2000 + i, "10.0.2.1", 80), 100 + i, true);
		connection->m_metrics.m_client.add_out(1, 1000 + i);
	}
	trovi_analyzer_test_access(m_analyzer).emit_aggregated_connections();
	EXPECT_GE(m_sample->ipv4_connections_size(), 40);
	EXPECT_LE(m_sample->ipv4_connections_size(), 80);
	ASSERT_EQ(1, m_sample->hostinfo().network_by_serverports_size());
	EXPECT_EQ(80u, m_sample->hostinfo().network_by_serverports(0).port());
	bool busiest = false;
	for(const auto &message : m_sample->ipv4_connections())
	{
		busiest |= message.counters().client().bytes_out() == 1099;
	}
	EXPECT_TRUE(busiest) << "the pair with most bytes is kept";
}

TEST_F(analyzer_connections, many_outside_clients_fold_into_one)
{
	process(5, 5);
	for(int clients : {30, 31})
	{
		for(int i = 0; i < clients; ++i)
		{
			const std::string address =
			    "8.8." + std::to_string(clients) + "." + std::to_string(i);
			side(tuple(address.c_str(), 5000, "10.0.0.5", 443), 5, false, 10 + i)
			    ->m_metrics.m_server.add_in(1, 10);
		}
		m_sample = &trovi_analyzer_test_access(m_analyzer).new_sample();
		trovi_analyzer_test_access(m_analyzer).emit_aggregated_connections();
		std::set<uint32_t> sources;
		for(const auto &message : m_sample->ipv4_connections())
		{
			sources.insert(message.tuple().sip());
		}
		if(clients == 30)
		{
			EXPECT_EQ(30u, sources.size());
		}
		else
		{
			EXPECT_EQ((std::set<uint32_t>{0}), sources);
			ASSERT_EQ(1, m_sample->ipv4_connections_size());
			EXPECT_EQ(
			    31u,
			    m_sample->ipv4_connections(0).counters().n_aggregated_connections());
		}
		table().m_connections.clear();
	}
}

TEST_F(analyzer_connections, client_ports_merge_unless_reported)
{
	process(10, 10);
	process(20, 20);
	for(bool report : {false, true})
	{
		setting_scope<bool> source_port("report_source_port", "", report);
		for(uint16_t port : {3000, 3001})
		{
			const auto t = tuple("10.0.0.1", port, "10.0.0.2", 80);
			side(t, 10, true, port)->m_metrics.m_client.add_out(1, 1);
			side(t, 20, false, port);
		}
		m_sample = &trovi_analyzer_test_access(m_analyzer).new_sample();
		trovi_analyzer_test_access(m_analyzer).emit_aggregated_connections();
		if(report)
		{
			EXPECT_EQ(2, m_sample->ipv4_connections_size());
		}
		else
		{
			ASSERT_EQ(1, m_sample->ipv4_connections_size());
			EXPECT_EQ(
			    2u,
			    m_sample->ipv4_connections(0).counters().n_aggregated_connections());
			EXPECT_EQ(10, m_sample->ipv4_connections(0).spid());
			EXPECT_EQ(20, m_sample->ipv4_connections(0).dpid());
		}
		table().m_connections.clear();
	}
}

// Failed connects carry no traffic: only their state and error code make the
// merged pair reported, and the client's name is in the line of a dropped pair.
TEST_F(analyzer_connections, a_merged_pair_keeps_its_connections_state_error_and_client)
{
	captured_log log;
	setting_scope<uint32_t> top("top_connections_in_sample", "", 1);
	setting_scope<uint32_t> truncation("connection_table", "truncation_log_interval", 1);
	process(10, 10);
	process(11, 11);
	process(20, 20);
	for(int64_t client : {10, 11})
	{
		const auto t =
		    tuple("10.0.0.1", static_cast<uint16_t>(3000 + client), "10.0.0.2", 80);
		side(t, client, true);
		side(t, 20, false)->set_state(111);
	}
	trovi_analyzer_test_access(m_analyzer).emit_aggregated_connections();
	EXPECT_EQ(0, m_sample->ipv4_connections_size());
	ASSERT_EQ(1, m_sample->ipv4_incomplete_connections_size());
	const auto &reported = m_sample->ipv4_incomplete_connections(0);
	EXPECT_EQ(tavrixproto::CONN_FAILED, reported.state());
	EXPECT_EQ(static_cast<tavrixproto::error_code>(111), reported.error_code());
	const std::string dropped = reported.spid() == 10 ? "p11" : "p10";
	EXPECT_TRUE(log.contains("Dropping incomplete connection " + dropped + " 10.0.0.1:"));
}

// Below the limit every pair is reported, in the order of the table that
// merges them: the order the samples have always carried.
TEST_F(analyzer_connections, pairs_below_the_limit_keep_their_reported_order)
{
	process(30, 30);
	std::vector<int64_t> clients;
	for(int64_t client = 10; client < 22; ++client)
	{
		process(client, client);
		const auto t =
		    tuple("10.0.0.1", static_cast<uint16_t>(4000 + client), "10.0.0.2", 80);
		side(t, client, true)->m_metrics.m_client.add_out(1, 10);
		side(t, 30, false);
	}
	trovi_analyzer_test_access(m_analyzer).emit_aggregated_connections();
	std::vector<int64_t> reported;
	for(const auto &message : m_sample->ipv4_connections())
	{
		reported.push_back(message.spid());
	}
	EXPECT_EQ((std::vector<int64_t>{10, 11, 13, 14, 19, 12, 16, 17, 20, 15, 18, 21}), reported);
}

TEST_F(analyzer_connections, a_connection_whose_client_is_gone_stays_untouched)
{
	process(20, 20);
	const auto t = tuple("10.0.0.1", 3000, "10.0.0.2", 80);
	side(t, 20, false);
	auto &connection = table().m_connections.at(t);
	connection.m_client_pid = 999; // no such thread
	connection.m_client_tid = 999;
	connection.m_metrics.m_client.add_out(1, 50);
	trovi_analyzer_test_access(m_analyzer).emit_aggregated_connections();
	EXPECT_EQ(0, m_sample->ipv4_connections_size());
	EXPECT_EQ(50u, table().m_connections.at(t).m_metrics.m_client.m_bytes_out);
}

// A connection that seeds a merged pair at one flush lives on: at a later flush,
// merged into a pair seeded by another connection, its durations still count.
TEST_F(analyzer_connections_with_percentiles, a_seeding_connection_keeps_recording_durations)
{
	process(10, 10);
	const auto first = tuple("10.0.0.1", 3000, "10.0.0.2", 80);
	const auto second = tuple("10.0.0.1", 3001, "10.0.0.2", 80);
	side(first, 10, true, 3);
	side(second, 10, true, 4);
	auto &connecting = table().m_connections.at(first);
	auto &established = table().m_connections.at(second);
	// Still connecting, so each is the only connection of its pair at the first flush.
	connecting.m_analysis_flags |= trovi_connection::AF_PENDING;
	for(trovi_connection *connection : {&connecting, &established})
	{
		connection->m_metrics.m_client.add_out(1, 10);
		connection->m_transaction_metrics.add_out(1, 100);
	}
	trovi_analyzer_test_access(m_analyzer).emit_aggregated_connections();
	ASSERT_EQ(1, m_sample->ipv4_connections_size());
	ASSERT_EQ(1, m_sample->ipv4_incomplete_connections_size());

	connecting.set_state(0);
	for(trovi_connection *connection : {&connecting, &established})
	{
		connection->m_metrics.m_client.add_out(1, 10);
		connection->m_transaction_metrics.add_out(1, 5000);
	}
	m_sample = &trovi_analyzer_test_access(m_analyzer).new_sample();
	trovi_analyzer_test_access(m_analyzer).emit_aggregated_connections();
	ASSERT_EQ(1, m_sample->ipv4_connections_size());
	const auto &counters = m_sample->ipv4_connections(0).counters();
	EXPECT_EQ(2u, counters.n_aggregated_connections());
	EXPECT_EQ(2u, counters.transaction_counters().count_out());
	ASSERT_EQ(2, counters.transaction_counters().percentile_out_size())
	    << "the merged connection's durations are recorded";
	for(const auto &entry : counters.transaction_counters().percentile_out())
	{
		EXPECT_EQ(5000u, entry.value())
		    << "the first flush's durations are gone, p" << entry.percentile();
	}
}

// A pair seeded by one connection reports that connection's transactions
// and its longest one; one without any reports none (its empty set is not
// copied: the entry's own starts empty).
TEST_F(analyzer_connections_with_percentiles, a_pair_of_one_connection_reports_its_transactions)
{
	process(10, 10);
	const struct
	{
		uint16_t dport;
		uint32_t transactions;
	} cases[] = {{80, 0}, {81, 1}, {82, 3}};
	for(const auto &c : cases)
	{
		const auto t = tuple("10.0.0.1", 3000, "10.0.0.2", c.dport);
		trovi_connection *connection = side(t, 10, true, c.dport);
		connection->m_metrics.m_client.add_out(1, 10);
		for(uint32_t i = 1; i <= c.transactions; ++i)
		{
			connection->m_transaction_metrics.add_out(1, 100 * i);
		}
	}
	trovi_analyzer_test_access(m_analyzer).emit_aggregated_connections();
	ASSERT_EQ(3, m_sample->ipv4_connections_size());
	for(const auto &message : m_sample->ipv4_connections())
	{
		const auto &c = cases[message.tuple().dport() - 80];
		SCOPED_TRACE(c.dport);
		const auto &counters = message.counters();
		EXPECT_EQ(c.transactions, counters.transaction_counters().count_out());
		EXPECT_EQ(100u * c.transactions, counters.max_transaction_counters().time_ns_out());
	}
}

// Pairs of several clients, ports and connections each: every pair and
// every server port sums its own connections alone.
TEST_F(analyzer_connections, each_pair_and_port_sums_only_its_own_connections)
{
	process(20, 20);
	std::map<std::pair<int64_t, uint32_t>, uint32_t> pair_connections;
	std::map<uint32_t, uint32_t> port_connections;
	for(int64_t client = 10; client < 13; ++client)
	{
		process(client, client);
		for(uint16_t port = 80; port < 83; ++port)
		{
			for(uint16_t source = 0; source < 2 + client - 10; ++source)
			{
				const auto t = tuple(
				    "10.0.0.1", static_cast<uint16_t>(3000 + 10 * client + source),
				    "10.0.0.2", port);
				side(t, client, true, 3 + source)->m_metrics.m_client.add_out(1, 1);
				side(t, 20, false, 3 + source);
				++pair_connections[{client, port}];
				++port_connections[port];
			}
		}
	}
	trovi_analyzer_test_access(m_analyzer).emit_aggregated_connections();
	ASSERT_EQ(9, m_sample->ipv4_connections_size());
	for(const auto &message : m_sample->ipv4_connections())
	{
		const uint32_t port = message.tuple().dport();
		SCOPED_TRACE(std::to_string(message.spid()) + " to " + std::to_string(port));
		EXPECT_EQ((pair_connections[{message.spid(), port}]),
		          message.counters().n_aggregated_connections());
		EXPECT_EQ((pair_connections[{message.spid(), port}]),
		          message.counters().client().bytes_out());
	}
	ASSERT_EQ(3, m_sample->hostinfo().network_by_serverports_size());
	for(const auto &summary : m_sample->hostinfo().network_by_serverports())
	{
		SCOPED_TRACE(summary.port());
		EXPECT_EQ(port_connections[summary.port()],
		          summary.counters().n_aggregated_connections());
	}
}
