/*
 * Drives the component under test through one cycle: optional settings, start(), connections fed
 * directly or through the manager, then flush() with an explicit time. The outcome is read from
 * three recorders: m_handler keeps the reports sent, m_sink the internal pairs and the counters,
 * and m_log the messages. Settings and the random source go in before start(), which is where they
 * are read. flush() takes its time as an argument, so tests that move past the first window
 * advance m_clock by the same amount.
 */
#include "netsec_fixture.h"
#include "trovi_log_recorder.h"

using namespace tvx_test;

namespace
{
class report : public netsec_test
{
protected:
	/** A client in container c1 connecting out. */
	void egress(const std::string &server, uint16_t sport = 40000)
	{
		// Repeated calls share thread 100, which is added on the first one, so a test can open
		// several connections by varying server or sport.
		if(!ref(100))
		{
			add_thread(100, 100, "curl", "c1");
		}
		trovi_connection conn = connection(100, 0);
		m_netsec->add_connection(conn, tuple("10.0.0.1", sport, server, 80));
	}

	// Needs a flush that has reached the sink, because back() on an empty vector is undefined.
	const std::array<int, 8> &last_counters() const { return m_sink.m_counters.back(); }
};
} // namespace

TEST_F(report, an_interval_outside_one_to_thirty_minutes_becomes_three_minutes)
{
	// The values sit on the bounds: 59999999999 is one nanosecond short of a minute and
	// 1800000000001 one past thirty minutes, so both become 180 s, while the exact bounds are
	// kept.
	const struct
	{
		uint64_t configured;
		uint64_t used;
	} cases[] = {
	    {59999999999ULL, 180000000000ULL},
	    {1800000000001ULL, 180000000000ULL},
	    {60000000000ULL, 60000000000ULL},
	    {1800000000000ULL, 1800000000000ULL},
	};
	for(const auto &c : cases)
	{
		settings("  report_interval: " + std::to_string(c.configured) + "\n");
		// Without this, the message from an earlier rejected value would still be found when a
		// valid value is checked.
		m_log.clear();
		start();
		EXPECT_EQ(c.used, secure_netsec::c_secure_netsec_report_interval.get_value())
		    << c.configured;
		// The comparison is itself the expected value: the message must appear for a replaced
		// interval and must be absent for a kept one.
		EXPECT_EQ(
		    c.used != c.configured,
		    m_log.contains("Invalid secure netsec report interval (resetting it to default "
		                   "180000000000 ns)"))
		    << c.configured;
	}
}

TEST_F(report, without_random_start_the_first_flush_reports)
{
	start();
	egress("10.0.0.2");
	m_netsec->flush(c_start_ns);
	ASSERT_EQ(1u, m_handler.m_reports.size());
	EXPECT_EQ(c_start_ns, m_handler.m_reports[0].first);
	EXPECT_EQ(1, reported().egresses_size());
	ASSERT_EQ(1u, m_sink.m_internal.size());
	EXPECT_EQ(1, m_sink.m_internal[0].first);

	// 60 s is inside the 180 s interval, so the handler is not called again. The sink still is,
	// with a zero pair and zeroed counters, which also shows that the first report reset them.
	m_netsec->flush(c_start_ns + 60 * c_s);
	EXPECT_EQ(1u, m_handler.m_reports.size()) << "the next window is three minutes on";
	EXPECT_EQ((std::pair<int, uint64_t>(0, 0)), m_sink.m_internal.back());
	EXPECT_EQ((std::array<int, 8>{}), last_counters());
}

TEST_F(report, with_random_start_nothing_reports_before_the_drawn_time)
{
	settings("  randomize_start: true\n");
	uint64_t asked_max = 0;
	// Installed before start(), which draws the delay. The lambda records the upper bound it is
	// given, the 180 s interval, and returns 30 s, so the first report is due at c_start_ns + 30
	// s.
	m_netsec->set_random_source(
	    [&asked_max](uint64_t max)
	    {
		    asked_max = max;
		    return 30 * c_s;
	    });
	start();
	EXPECT_EQ(180 * c_s, asked_max);
	EXPECT_EQ(c_start_ns + 30 * c_s, m_netsec->first_report_ns());
	EXPECT_TRUE(m_log.contains("First flush at: "));
	egress("10.0.0.2");

	// One second before the drawn time the sink stays silent too, unlike a flush that falls
	// between two later reports.
	m_clock.advance(29 * c_s);
	m_netsec->flush(c_start_ns + 29 * c_s);
	EXPECT_TRUE(m_handler.m_reports.empty());
	EXPECT_TRUE(m_sink.m_internal.empty());
	EXPECT_TRUE(m_sink.m_counters.empty());

	m_clock.advance(1 * c_s);
	m_netsec->flush(c_start_ns + 30 * c_s);
	EXPECT_EQ(1u, m_handler.m_reports.size());
	EXPECT_EQ(1u, m_sink.m_counters.size());
}

TEST_F(report, a_flush_before_init_calls_neither_handler_nor_sink)
{
	// start() is left out on purpose, so both the connection and the flush meet a component that
	// was not initialised.
	egress("10.0.0.2");
	m_netsec->flush(c_start_ns);
	EXPECT_TRUE(m_handler.m_reports.empty());
	EXPECT_TRUE(m_sink.m_internal.empty());
	EXPECT_TRUE(m_sink.m_counters.empty());
}

TEST_F(report, a_window_of_objects_only_is_not_sent_but_its_counters_are)
{
	start();
	EXPECT_TRUE(m_netsec->add_cg(
	    group("k8s_service", "svc-1").tag("kubernetes.service.name", "web").cg));
	m_netsec->flush(c_start_ns);
	EXPECT_TRUE(m_handler.m_reports.empty());
	EXPECT_TRUE(m_log.contains("secure_netsec: no secure netsec messages generated"));
	ASSERT_EQ(1u, m_sink.m_internal.size());
	EXPECT_EQ((std::pair<int, uint64_t>(0, 0)), m_sink.m_internal[0]);
	EXPECT_EQ(1u, m_sink.m_counters.size());
	// The model is emptied at the end of the window even though no report was sent.
	EXPECT_TRUE(m_netsec->model().m_services.empty()) << "the next window starts empty";
}

TEST_F(report, a_window_of_host_activity_only_is_sent_with_empty_lists)
{
	make_infra();
	// The node has the address the client connects to, so the connection counts as host traffic:
	// it appears in neither list, yet it is enough for a report to go out.
	add_group(group("k8s_node", "node-1").ip("10.0.0.2").tag("kubernetes.node.name", "n1"));
	start(false);
	egress("10.0.0.2");
	m_netsec->flush(c_start_ns);
	ASSERT_EQ(1u, m_handler.m_reports.size());
	EXPECT_EQ(0, reported().egresses_size());
	EXPECT_EQ(0, reported().ingresses_size());
}

TEST_F(report, the_summary_carries_times_host_cluster_and_known_ranges)
{
	settings("  cluster_cidr: 10.0.0.0/16\n  service_cidr: 10.96.0.0/12\n");
	start();
	m_netsec->set_cluster_id("cid");
	m_netsec->set_cluster_name("prod");
	egress("10.0.0.2");
	m_netsec->flush(c_start_ns);
	ASSERT_EQ(1u, m_handler.m_reports.size());
	const secure::K8SCommunicationSummary &summary = m_handler.m_reports[0].second;
	EXPECT_EQ(c_start_ns, summary.timestamp_ns());
	// The window start is computed back from the flush time by one interval, even for the first
	// window, so it lies before c_start_ns.
	EXPECT_EQ(c_start_ns - 180 * c_s, summary.window_start_ns());
	EXPECT_EQ(c_start_ns, summary.window_end_ns());
	ASSERT_EQ(1, summary.clusters_size());
	EXPECT_EQ("cid", reported().cluster_id());
	EXPECT_EQ("prod", reported().cluster_metadata().cluster_name());
	EXPECT_EQ(host_ip("10.0.0.0"), reported().cluster_metadata().cluster_cidr().ip());
	// A /16 prefix sets the upper sixteen bits, giving 0xFFFF0000.
	EXPECT_EQ(0xFFFF0000u, reported().cluster_metadata().cluster_cidr().netmask());
	EXPECT_EQ(host_ip("10.96.0.0"), reported().cluster_metadata().service_cidr().ip());
	EXPECT_TRUE(m_log.contains("Kubernetes Cluster/Service CIDR has been configured"));
}

TEST_F(report, the_counters_go_to_the_sink_connections_first)
{
	settings("  connections_limit: 2\n");
	start();
	add_thread(100, 100, "curl", "c1");
	for(uint16_t port = 1; port <= 4; ++port)
	{
		m_manager.add_connection(tuple("10.0.0.1", port, "10.0.0.2", 80), nullptr, 100, 100,
		                         3, true, c_start_ns, 0, 0);
	}
	// Connections still in the manager's table are fed again during a flush and counted in the
	// closing window, which would disturb the exact counters below.
	m_manager.m_connections.clear();
	m_netsec->flush(c_start_ns);
	ASSERT_EQ(1u, m_sink.m_counters.size());
	// Slot 0 holds the counted connections and slot 1 the dropped ones: with a limit of 2, the
	// four connections split into 3 and 1.
	EXPECT_EQ((std::array<int, 8>{3, 1, 0, 0, 0, 0, 1, 0}), last_counters());
}

TEST_F(report, a_negative_limit_never_drops)
{
	settings("  connections_limit: -1\n");
	start();
	add_thread(100, 100, "curl", "c1");
	for(uint16_t port = 1; port <= 5; ++port)
	{
		trovi_connection conn = connection(100, 0);
		m_netsec->add_connection_async(tuple("10.0.0.1", port, "10.0.0.2", 80), conn, {});
	}
	EXPECT_EQ(5, m_netsec->get_counters().connections);
	EXPECT_EQ(0, m_netsec->get_counters().connections_dropped);
}

TEST_F(report, a_long_lived_tcp_connection_is_fed_again_into_the_next_window_udp_is_not)
{
	start();
	add_thread(100, 100, "curl", "c1");
	m_manager.add_connection(tuple("10.0.0.1", 1, "10.0.0.2", 80), nullptr, 100, 100, 3, true,
	                         c_start_ns, 0, 0);
	// This is the UDP connection. It adds nothing to the first report or to its connection
	// counter.
	m_manager.add_connection(tuple("10.0.0.1", 2, "10.0.0.3", 53, 3), nullptr, 100, 100, 4,
	                         true, c_start_ns, 0, 0);
	m_netsec->flush(c_start_ns);
	ASSERT_EQ(1u, m_handler.m_reports.size());
	EXPECT_EQ(1, reported().egresses_size());
	// The TCP connection is counted once on arrival and once when the flush feeds it again, which
	// makes 2.
	EXPECT_EQ(2, last_counters()[0]) << "the re-fed connection counts in the closed window";

	// Nothing is added between the two flushes, so the egress in the second report can come only
	// from the connection that was fed again.
	m_clock.advance(180 * c_s);
	m_netsec->flush(c_start_ns + 180 * c_s);
	ASSERT_EQ(2u, m_handler.m_reports.size());
	ASSERT_EQ(1, reported(1).egresses_size());
	EXPECT_EQ(host_ip("10.0.0.2"), reported(1).egresses(0).server_ipv4());
}

TEST_F(report, a_second_init_subscribes_no_second_time)
{
	start();
	// A second subscription would show up twice: as another handler in the manager, and as a
	// connection count of 2 for one connection.
	start();
	add_thread(100, 100, "curl", "c1");
	m_manager.add_connection(tuple("10.0.0.1", 1, "10.0.0.2", 80), nullptr, 100, 100, 3, true,
	                         c_start_ns, 0, 0);
	EXPECT_EQ(1u, m_manager.m_new_tcp_handlers.size());
	EXPECT_EQ(1, m_netsec->get_counters().connections);
}

TEST_F(report, the_subscriptions_do_nothing_once_the_component_is_gone)
{
	start();
	// The manager outlives the component and may still hold its handlers. Adding a connection must
	// then not reach the destroyed object, and must still return the connection.
	m_netsec.reset();
	add_thread(100, 100, "curl", "c1");
	const trovi_connection *conn = m_manager.add_connection(
	    tuple("10.0.0.1", 1, "10.0.0.2", 80), nullptr, 100, 100, 3, true, c_start_ns, 0, 0);
	EXPECT_NE(nullptr, conn);
}

TEST_F(report, without_a_sink_a_report_still_goes_out)
{
	m_netsec->set_internal_metrics(nullptr);
	start();
	egress("10.0.0.2");
	m_netsec->flush(c_start_ns);
	EXPECT_EQ(1u, m_handler.m_reports.size());
	EXPECT_TRUE(m_sink.m_counters.empty());
}

TEST_F(report, without_a_manager_init_warns_and_flushes_still_report_counters)
{
	// Created before start(), so that it catches what initialisation logs.
	trovi_log_recorder recorder;
	start(false);
	ASSERT_EQ(1u, recorder.count("secure_netsec failed registering add connection callback"));
	for(const auto &line : recorder.lines())
	{
		EXPECT_EQ(trovi_logger::SEV_WARNING, line.second) << line.first;
	}
	m_netsec->flush(c_start_ns);
	EXPECT_TRUE(m_handler.m_reports.empty());
	EXPECT_EQ(1u, m_sink.m_counters.size());
}

TEST_F(report, the_feature_off_makes_the_component_do_nothing)
{
	start();
	// Switched off after start(), so a check made during initialisation alone would not be enough:
	// adding a connection and flushing must respect the switch as well.
	feature_switch off(NETWORK_TOPOLOGY, false);
	egress("10.0.0.2");
	m_netsec->flush(c_start_ns);
	EXPECT_TRUE(m_handler.m_reports.empty());
	EXPECT_TRUE(m_sink.m_counters.empty());
	EXPECT_EQ(0, m_netsec->get_counters().connections);
}
