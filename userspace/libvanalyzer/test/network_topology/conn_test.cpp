/*
 * Creates connection records from messages and checks which messages are refused, how later ones
 * change a record's state, how each side finds its pod and owner, and what serialize() writes. A
 * connection names its local processes by pid, and the threads registered in the fixture tie those
 * pids to containers. Groups added before create() can be resolved at once; groups added later
 * need on_container() to trigger another lookup. Live records are also listed in the index behind
 * conns_by_container_id(), which has to follow them when a side changes container or the record is
 * destroyed.
 */
#include "netsec_fixture.h"
#include "security/secure_netsec_cidr.h"
#include "security/secure_netsec_conn.h"
#include "security/secure_netsec_util.h"
#include "security/secure_netsec_v2.h"

using namespace tvx_test;

namespace
{
class conn_record : public netsec_test
{
protected:
	// Threads 100 and 200 are ordinary container processes. Thread 300 has no container and 400
	// runs a command that is filtered by default, so each of these two leads to a refusal. The
	// state must be made here because create() dereferences m_infra.
	conn_record()
	{
		make_infra();
		add_thread(100, 100, "curl", "c1");
		add_thread(200, 200, "nginx", "c2");
		add_thread(300, 300, "sshd", "");
		add_thread(400, 400, "kubelet", "c4");
	}

	// The message keeps a pointer to conn, so the connection has to outlive it. Tests use this to
	// change the flags of one connection between messages.
	static trovi_conn_message message(int32_t state, const morv_ipv4_tuple &t,
	                                  const trovi_connection &conn)
	{
		return {state, t, &conn, false};
	}

	std::unique_ptr<secure_netsec_conn> create(const trovi_conn_message &msg)
	{
		// The callback stores each kind and uid it is given in m_resolved, so a test can see which
		// owner was reported. It captures the fixture, which therefore has to outlive the record.
		return secure_netsec_conn::create(
		    msg, m_cidr, *m_infra,
		    [this](const std::string &kind, const std::string &uid)
		    { m_resolved.emplace_back(kind, uid); },
		    secure_netsec_util::trovi_conn_message_key(msg), m_stats);
	}

	/** A pod at the address holding the container, owned by a deployment. */
	void owned_pod(const std::string &pod, const std::string &address,
	               const std::string &container, const std::string &deployment)
	{
		// The links run upward from container to pod to deployment. The deployment's name doubles
		// as its uid, which is why tests expect values such as "front" in the owner uid fields.
		add_group(group("k8s_deployment", deployment)
		              .tag("kubernetes.deployment.name", deployment));
		add_group(group("k8s_pod", pod).ip(address).parent("k8s_deployment", deployment));
		add_group(group("container", container).parent("k8s_pod", pod));
	}

	secure_netsec_cidr m_cidr;
	secure_netsec_metric_stats m_stats;
	std::vector<std::pair<std::string, std::string>> m_resolved;
};
} // namespace

TEST_F(conn_record, first_messages_not_worth_a_record_make_none)
{
	// This tuple passes the checks, so a row that uses it is refused for its other fields.
	const morv_ipv4_tuple good = tuple("10.0.0.1", 1, "10.0.0.2", 80);
	const struct
	{
		const char *name;
		int32_t state;
		morv_ipv4_tuple t;
		uint8_t flags;
		int64_t client;
		// How much the row adds to communication_invalid. Loopback and udp count as invalid; the
		// other refusals leave the counter alone.
		int invalid;
	} cases[] = {
	    {"closed message", 3, good, 0, 100, 0},
	    {"failed message", 4, good, 0, 100, 0},
	    {"pending record", 0, good, trovi_connection::AF_PENDING, 100, 0},
	    {"loopback", 0, tuple("127.0.0.1", 1, "10.0.0.2", 80), 0, 100, 1},
	    {"udp", 0, tuple("10.0.0.1", 1, "10.0.0.2", 80, 3), 0, 100, 1},
	    {"server port 0", 0, tuple("10.0.0.1", 1, "10.0.0.2", 0), 0, 100, 0},
	    {"no container", 0, good, 0, 300, 0},
	    {"filtered command", 0, good, 0, 400, 0},
	};
	// The counter is not reset between rows, so it is compared with a running total: 0 for the
	// first three rows, 1 after loopback, 2 from udp onward.
	int invalid = 0;
	for(const auto &c : cases)
	{
		trovi_connection conn = connection(c.client, 0);
		conn.m_analysis_flags = c.flags;
		EXPECT_EQ(nullptr, create(message(c.state, c.t, conn))) << c.name;
		invalid += c.invalid;
		EXPECT_EQ(invalid, m_stats.communication_invalid) << c.name;
	}
	// The control case: the same tuple with thread 100 and no flags does make a record.
	trovi_connection conn = connection(100, 0);
	EXPECT_NE(nullptr, create(message(0, good, conn)));
}

TEST_F(conn_record, with_a_configured_cidr_a_tuple_outside_is_counted_and_dropped)
{
	ASSERT_TRUE(parse_k8s_cidr("10.0.0.0/16", &m_cidr.m_cluster_ip, &m_cidr.m_cluster_netmask));
	ASSERT_TRUE(
	    parse_k8s_cidr("10.96.0.0/12", &m_cidr.m_service_ip, &m_cidr.m_service_netmask));
	m_cidr.m_configured = true;
	trovi_connection conn = connection(100, 0);
	EXPECT_EQ(nullptr, create(message(0, tuple("192.168.0.1", 1, "192.168.0.2", 80), conn)));
	EXPECT_EQ(1, m_stats.communication_cidr_out);
	EXPECT_EQ(nullptr, create(message(0, tuple("192.168.0.1", 1, "10.0.0.2", 0), conn)));
	EXPECT_EQ(1, m_stats.communication_cidr_in) << "counted, then refused for its port";
}

TEST_F(conn_record, a_message_of_another_connection_only_counts_a_mismatch)
{
	trovi_connection first = connection(100, 0);
	const auto record = create(message(0, tuple("10.0.0.1", 1, "10.0.0.2", 80), first));
	ASSERT_NE(nullptr, record);
	// Tuple and pids equal those of the first connection, so the record must recognise its
	// connection by more than these. Both the failed flag and message type 4 would end the record,
	// so a state that is still active shows that nothing of the message was applied.
	trovi_connection second = connection(100, 0);
	second.m_analysis_flags = trovi_connection::AF_FAILED;
	record->accept_conn_msg(message(4, tuple("10.0.0.1", 1, "10.0.0.2", 80), second));
	EXPECT_EQ(1u, record->conn_id_mismatch());
	EXPECT_EQ(secure_netsec_conn::active, record->get_state());
}

TEST_F(conn_record, pending_closed_and_failed_are_final)
{
	// The first three rows set the state through the connection's flags, with a message type that
	// changes nothing by itself. The next two leave the flags clear and rely on the type. The last
	// has neither and stays active.
	const struct
	{
		uint8_t flags;
		int32_t type;
		uint32_t state;
	} cases[] = {
	    {trovi_connection::AF_PENDING, 2, secure_netsec_conn::pending},
	    {trovi_connection::AF_CLOSED, 2, secure_netsec_conn::closed},
	    {trovi_connection::AF_FAILED, 2, secure_netsec_conn::failed},
	    {0, 5, secure_netsec_conn::closed},
	    {0, 4, secure_netsec_conn::failed},
	    {0, 2, secure_netsec_conn::active},
	};
	const morv_ipv4_tuple t = tuple("10.0.0.1", 1, "10.0.0.2", 80);
	for(const auto &c : cases)
	{
		trovi_connection conn = connection(100, 0);
		const auto record = create(message(0, t, conn));
		ASSERT_NE(nullptr, record);
		conn.m_analysis_flags = c.flags;
		record->accept_conn_msg(message(c.type, t, conn));
		EXPECT_EQ(c.state, record->get_state()) << int(c.flags) << "/" << c.type;
		// A plain failure follows in every row. Only the active record may move to failed; a
		// pending or closed one has to keep its state.
		conn.m_analysis_flags = 0;
		record->accept_conn_msg(message(4, t, conn));
		EXPECT_EQ(c.state == secure_netsec_conn::active ? secure_netsec_conn::failed
		                                                : c.state,
		          record->get_state());
	}
}

TEST_F(conn_record, a_pod_address_held_by_a_node_makes_the_side_a_node_without_retry)
{
	add_group(group("k8s_node", "node-1").ip("10.0.0.60"));
	add_group(group("k8s_pod", "pod-1").ip("10.0.0.60"));
	add_group(group("container", "c1").parent("k8s_pod", "pod-1"));
	trovi_connection conn = connection(100, 0);
	const auto record = create(message(0, tuple("10.0.0.1", 1, "10.0.0.2", 80), conn));
	ASSERT_NE(nullptr, record);
	EXPECT_TRUE(record->client().m_is_node);
	EXPECT_EQ("10.0.0.60", record->client().m_ip_masq);
	EXPECT_EQ(nullptr, record->client().m_owner);

	EXPECT_TRUE(m_log.contains(
	    "possible ip masq detected for ip='10.0.0.1' and container='c1'(pod-1)"));
	// The first lookup logged the same text, so the log must be empty for the next check to mean
	// anything.
	m_log.clear();
	record->on_container("c1");
	EXPECT_FALSE(m_log.contains("possible ip masq detected")) << "a node side is not retried";
}

TEST_F(conn_record, a_pod_found_by_address_counts_only_when_created_before_the_connection)
{
	// The tag holds milliseconds while connection times are nanoseconds, hence the division by
	// 1000000.
	const std::string created_ms = std::to_string(c_start_ns / 1000000);
	add_group(group("k8s_deployment", "dep").tag("kubernetes.deployment.name", "web"));
	add_group(group("k8s_pod", "pod-new")
	              .ip("10.0.0.1")
	              .parent("k8s_deployment", "dep")
	              .tag("kubernetes.pod.meta.creationTimestamp", created_ms));
	// No container group links c1 to the pod, so only the address can find it. An address can pass
	// from one pod to another, so a pod not yet older than the connection is not accepted. The
	// limit is strict: a start in the creation millisecond fails, and one 1000000 ns later
	// succeeds.
	trovi_connection at_creation = connection(100, 0, c_start_ns);
	const auto record = create(message(0, tuple("10.0.0.1", 1, "10.0.0.2", 80), at_creation));
	ASSERT_NE(nullptr, record);
	EXPECT_EQ(nullptr, record->client().m_owner);

	trovi_connection later = connection(100, 0, c_start_ns + 1000000);
	const auto after = create(message(0, tuple("10.0.0.1", 2, "10.0.0.2", 80), later));
	ASSERT_NE(nullptr, after);
	ASSERT_NE(nullptr, after->client().m_owner);
	EXPECT_EQ("dep", after->client().m_owner->metadata().uid());
	EXPECT_EQ((std::pair<std::string, std::string>("k8s_deployment", "dep")),
	          m_resolved.back());
}

TEST_F(conn_record, both_local_sides_write_an_egress_with_the_client_owner_and_an_ingress_with_both)
{
	owned_pod("pod-a", "10.0.0.1", "c1", "front");
	owned_pod("pod-b", "10.0.0.2", "c2", "back");
	trovi_connection conn = connection(100, 200);
	const auto record = create(message(0, tuple("10.0.0.1", 1, "10.0.0.2", 80), conn));
	ASSERT_NE(nullptr, record);
	secure::K8SClusterCommunication cc;
	std::vector<std::string> seen;
	record->serialize(&cc, m_stats,
	                  [&seen](const secure::K8SPodOwner &o)
	                  { seen.push_back(o.metadata().uid()); });
	ASSERT_EQ(1, cc.egresses_size());
	ASSERT_EQ(1, cc.ingresses_size());
	// The egress leaves the server owner empty even though "back" was resolved; only the ingress
	// carries both.
	EXPECT_EQ("front", cc.egresses(0).client_owner_uid());
	EXPECT_EQ("", cc.egresses(0).server_owner_uid());
	EXPECT_EQ("front", cc.ingresses(0).client_owner_uid());
	EXPECT_EQ("back", cc.ingresses(0).server_owner_uid());
	EXPECT_EQ("curl", cc.ingresses(0).client_comm());
	EXPECT_EQ(6u, cc.ingresses(0).l4_protocol());
	// Each owner is counted and handed to the callback once, client first, although "front"
	// appears in both entries.
	EXPECT_EQ(2, m_stats.resolved_owner_count);
	EXPECT_EQ((std::vector<std::string>{"front", "back"}), seen);
}

TEST_F(conn_record, a_process_name_that_is_not_utf8_is_mended_in_the_report)
{
	// 0xC3 opens a two-byte UTF-8 sequence, but 'r' cannot continue it. Only that byte is
	// replaced, by the three bytes EF BF BD, and "rl" survives. The hex escape ends at 'r' because
	// it is no hex digit; a letter from a to f there would become part of the escape.
	add_thread(700, 700, "cu\xc3rl", "c1");
	owned_pod("pod-a", "10.0.0.1", "c1", "front");
	owned_pod("pod-b", "10.0.0.2", "c2", "back");
	trovi_connection conn = connection(700, 200);
	const auto record = create(message(0, tuple("10.0.0.1", 1, "10.0.0.2", 80), conn));
	ASSERT_NE(nullptr, record);
	secure::K8SClusterCommunication cc;
	record->serialize(&cc, m_stats, [](const secure::K8SPodOwner &) {});
	ASSERT_EQ(1, cc.ingresses_size());
	EXPECT_EQ("cu\xEF\xBF\xBDrl", cc.ingresses(0).client_comm());
	std::string bytes;
	cc.SerializeToString(&bytes);
	secure::K8SClusterCommunication back;
	EXPECT_TRUE(back.ParseFromString(bytes));
}

TEST_F(conn_record, a_node_side_writes_nothing_while_host_activity_is_skipped)
{
	owned_pod("pod-a", "10.0.0.1", "c1", "front");
	add_group(group("k8s_node", "node-1").ip("10.0.0.2"));
	trovi_connection conn = connection(100, 0);
	const auto record = create(message(0, tuple("10.0.0.1", 1, "10.0.0.2", 80), conn));
	ASSERT_NE(nullptr, record);
	EXPECT_TRUE(record->server().m_is_node);
	secure::K8SClusterCommunication cc;
	record->serialize(&cc, m_stats, [](const secure::K8SPodOwner &) {});
	EXPECT_EQ(0, cc.egresses_size());
	// The same record now writes its egress, so the setting is read on each serialize() and not
	// fixed at creation.
	settings("  skip_host_activity: false\n");
	record->serialize(&cc, m_stats, [](const secure::K8SPodOwner &) {});
	EXPECT_EQ(1, cc.egresses_size());
}

TEST_F(conn_record, a_record_without_owners_is_not_written)
{
	// No groups exist, so neither side can find a pod. That does not prevent the record, only its
	// output.
	trovi_connection conn = connection(100, 200);
	const auto record = create(message(0, tuple("10.0.0.1", 1, "10.0.0.2", 80), conn));
	ASSERT_NE(nullptr, record);
	secure::K8SClusterCommunication cc;
	record->serialize(&cc, m_stats, [](const secure::K8SPodOwner &) {});
	EXPECT_EQ(0, cc.egresses_size() + cc.ingresses_size());
	EXPECT_TRUE(m_log.contains("serialize skipped: owners not resolved"));
}

TEST_F(conn_record, sides_in_one_container_have_one_index_entry_removed_with_the_record)
{
	add_thread(101, 101, "wget", "c1");
	// Sizes are compared with this starting value, so the test does not depend on an empty index.
	const size_t before = conns_by_container_id().size();
	trovi_connection conn = connection(100, 101);
	auto record = create(message(0, tuple("10.0.0.1", 1, "10.0.0.1", 80), conn));
	ASSERT_NE(nullptr, record);
	// Client and server are both in c1, yet the index grows by one, not two; otherwise a lookup by
	// container would meet the same record twice.
	EXPECT_EQ(before + 1, conns_by_container_id().size());
	EXPECT_EQ(1u, conns_by_container_id().count("c1"));
	record.reset();
	EXPECT_EQ(before, conns_by_container_id().size());
}

TEST_F(conn_record, container_metadata_arriving_later_resolves_the_owner)
{
	trovi_connection conn = connection(100, 0);
	// Run through secure_netsec_v2 because the container event has to find the record by itself.
	secure_netsec_v2 v2(&m_manager, m_infra.get(), *m_netsec);
	v2.on_conn_event(message(0, tuple("10.0.0.1", 1, "10.0.0.2", 80), conn));
	ASSERT_EQ(1u, v2.new_conns().size());
	const secure_netsec_conn &record = *v2.new_conns().begin()->second;
	EXPECT_EQ(nullptr, record.client().m_owner);

	owned_pod("pod-a", "10.0.0.1", "c1", "front");
	// The group passed here has no parents, so the pod and its deployment must come from the state
	// filled just before.
	v2.on_container(group("container", "c1").cg);
	ASSERT_NE(nullptr, record.client().m_owner);
	EXPECT_EQ("front", record.client().m_owner->metadata().uid());
}

TEST_F(conn_record, a_side_moving_to_another_container_moves_its_index_entry)
{
	trovi_connection conn = connection(100, 200);
	const morv_ipv4_tuple t = tuple("10.0.0.1", 1, "10.0.0.2", 80);
	const auto record = create(message(0, t, conn));
	ASSERT_NE(nullptr, record);
	EXPECT_EQ(1u, conns_by_container_id().count("c1"));
	EXPECT_EQ(1u, conns_by_container_id().count("c2"));
	// The thread changes container behind the record's back; the next message makes the record
	// read it again. The c1 entry must go, c9 must appear, and the server's c2 entry must stay.
	ref(100)->m_container_id = "c9";
	record->accept_conn_msg(message(2, t, conn));
	EXPECT_EQ(0u, conns_by_container_id().count("c1"));
	EXPECT_EQ(1u, conns_by_container_id().count("c9"));
	EXPECT_EQ(1u, conns_by_container_id().count("c2"));
	EXPECT_EQ("c9", record->client().m_container_id);
}
