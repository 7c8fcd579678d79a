// The network topology end to end: a window's report reaches the transmit
// queue as a frame of its type and parses back to what was recorded.
#include "transmit/protocol_handler.h"

#include "feature_switch.h"
#include "log_capture.h"
#include "transmit_fixtures.h"

#include "config/configuration_manager.h"
#include "config/yaml_configuration.h"
#include "inspector/trovi.h"
#include "records/analyzer_thread.h"
#include "security/secure_netsec.h"

#include "secure.pb.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace
{
// Records one connection of a known thread, flushes the topology window into a real protocol
// handler, and parses the queued frame back. The inspector must know the thread before the
// connection refers to it, and the cluster id is set before the flush that reports it. The
// configuration is process-wide, so the test replaces it at the start and puts an empty one back
// at the end.
constexpr uint64_t TOPOLOGY_TS = 1700000000000000000ULL;

TEST(network_topology_report, a_window_report_is_a_type_31_frame)
{
	// Turns off the random window start, so the flush time does not depend on chance.
	configuration_manager::instance()->init_config(
	    yaml_configuration(std::string("network_topology:\n  randomize_start: false\n")));
	tvx_test::feature_switch on(NETWORK_TOPOLOGY, true);
	tvx_test::log_capture log;
	transmit_queue queue{4};
	protocol_handler handler{queue};
	trovi inspector;
	auto *thread = new thread_analyzer_info(&inspector, nullptr, 1);
	thread->init();
	thread->m_tid = thread->m_pid = 42;
	thread->m_comm = "curl";
	thread->m_container_id = "c1";
	ASSERT_TRUE(inspector.add_thread(thread));

	secure_netsec netsec(handler);
	netsec.init(nullptr);
	trovi_connection conn(TOPOLOGY_TS);
	conn.m_client_tid = conn.m_client_pid = 42;
	// The lookup relies on add_thread above; the process name "curl" in the report comes from this
	// thread.
	conn.m_client_thread = inspector.get_thread_ref(42, false, true, false);
	morv_ipv4_tuple t{};
	t.sip = inet_addr("10.0.0.1");
	t.dip = inet_addr("10.0.0.2");
	t.sport = 40000;
	t.dport = 443;
	t.l4proto = 2;
	ASSERT_TRUE(netsec.add_connection(conn, t));
	netsec.set_cluster_id("cluster-7");
	netsec.flush(TOPOLOGY_TS);

	std::shared_ptr<serialized_buffer> buffer;
	ASSERT_EQ(1u, queue.size(transmit_queue::DEFAULT_PRIORITY));
	ASSERT_TRUE(queue.get(&buffer, 0));
	EXPECT_EQ(31, buffer->message_type);
	EXPECT_EQ(TOPOLOGY_TS, buffer->ts_ns);
	secure::K8SCommunicationSummary parsed;
	ASSERT_TRUE(parsed.ParseFromString(transmit_test::encoding_of(*buffer)));
	ASSERT_EQ(1, parsed.clusters_size());
	EXPECT_EQ("cluster-7", parsed.clusters(0).cluster_id());
	ASSERT_EQ(1, parsed.clusters(0).egresses_size());
	const secure::K8SCommunication &egress = parsed.clusters(0).egresses(0);
	EXPECT_EQ(0x0A000001u, egress.client_ipv4());
	EXPECT_EQ(0x0A000002u, egress.server_ipv4());
	EXPECT_EQ(443u, egress.server_port());
	EXPECT_EQ("curl", egress.client_comm());
	EXPECT_TRUE(log.contains("secure_netsec_communication len="));
	// Later tests in the same process would otherwise inherit the topology setting.
	configuration_manager::instance()->init_config(yaml_configuration(std::string()));
}
} // namespace
