/*
 * Checks the helpers that the connection records build on: secure_netsec_cg, which reads times,
 * names and owners from one group, the pod lookups and connection key of secure_netsec_util, and
 * the command filter. A group is wrapped directly when its own tags are enough, and goes through
 * add_group() when a lookup in the state has to find it. The filter keeps its list between calls
 * and depends on the test clock, so the order of clock changes, settings and calls matters there.
 */
#include "netsec_fixture.h"
#include "security/secure_netsec_cg.h"
#include "security/secure_netsec_util.h"

using namespace tvx_test;

namespace
{
class helpers : public netsec_test
{
protected:
	helpers() { make_infra(); }

	uint64_t creation(const std::string &value)
	{
		const secure_netsec_cg pod(
		    group("k8s_pod", "p").tag("kubernetes.pod.meta.creationTimestamp", value).cg,
		    *m_infra);
		return pod.pod_creation_tp();
	}
};
} // namespace

TEST_F(helpers, a_time_stamp_tag_is_read_as_milliseconds)
{
	EXPECT_EQ(1700000000000ULL * 1000000ULL, creation("1700000000000"));
	EXPECT_EQ(0u, creation("x1"));
	EXPECT_TRUE(m_log.contains(
	    "unable to parse ts for kubernetes.pod.meta.creationTimestamp, error: "));
	m_log.clear();
	// The value is multiplied by 1000000 and must still fit 64 bits. The largest that does is
	// 18446744073709, giving 18446744073709000000; one more would pass the limit of
	// 18446744073709551615. An overflow reads as 0 with a log line instead of wrapping around.
	EXPECT_EQ(0u, creation("18446744073709552")) << "beyond 64 bits of ns: unreadable";
	EXPECT_TRUE(m_log.contains("unable to parse ts for"));
	EXPECT_EQ(18446744073709ULL * 1000000ULL, creation("18446744073709"));

	const secure_netsec_cg plain(group("k8s_pod", "p").cg, *m_infra);
	EXPECT_EQ(0u, plain.pod_creation_tp());
	const secure_netsec_cg both(group("k8s_pod", "p")
	                                .internal_tag("kubernetes.pod.meta.creationTimestamp", "1")
	                                .tag("kubernetes.pod.meta.creationTimestamp", "2")
	                                .cg,
	                            *m_infra);
	// The internal tag would give 1000000 and the plain tag gives 2000000, so the result tells
	// which was read.
	EXPECT_EQ(2000000u, both.pod_creation_tp()) << "the tags win over the internal tags";
}

TEST_F(helpers, a_changed_filter_list_takes_effect_after_ten_seconds)
{
	// Far enough ahead that a list loaded by an earlier call has expired.
	const uint64_t t0 = c_start_ns + 10000 * c_s;
	m_clock.set(t0);
	// Called only to load the default list at t0, which starts the ten seconds; the result does
	// not matter.
	conn_message_split::is_command_filtered("warm-up");
	settings("  filtered_process_names: [curl]\n");
	m_clock.set(t0 + 9 * c_s);
	// At 9 seconds the old list still applies, although the settings have already changed.
	EXPECT_TRUE(conn_message_split::is_command_filtered("kubelet"));
	EXPECT_FALSE(conn_message_split::is_command_filtered("curl"));
	m_clock.set(t0 + 11 * c_s);
	// The configured list replaces the default one instead of extending it, so kubelet passes now.
	// Names are compared whole: curl2 is not curl.
	EXPECT_FALSE(conn_message_split::is_command_filtered("kubelet"));
	EXPECT_TRUE(conn_message_split::is_command_filtered("curl"));
	EXPECT_FALSE(conn_message_split::is_command_filtered("curl2"));

	settings("");
	// The list was last loaded at 11 seconds, so another 11 are needed before the default returns.
	m_clock.set(t0 + 22 * c_s);
	EXPECT_TRUE(conn_message_split::is_command_filtered("kubelet"));
}

TEST_F(helpers, a_container_of_two_pods_gives_the_first_and_says_so_once)
{
	add_group(group("k8s_pod", "pod-1"));
	add_group(group("k8s_pod", "pod-2"));
	add_group(group("container", "c1").parent("k8s_pod", "pod-1").parent("k8s_pod", "pod-2"));
	const auto pod = secure_netsec_util::find_pod_by_container(*m_infra, "c1");
	ASSERT_NE(nullptr, pod);
	EXPECT_EQ("pod-1", pod->group().uid().id());
	EXPECT_EQ(1u, m_log.count("container 'c1' belongs to more than one pod"));
	// An empty container id finds no pod.
	EXPECT_EQ(nullptr, secure_netsec_util::find_pod_by_container(*m_infra, ""));
}

TEST_F(helpers, an_address_held_by_a_service_and_a_pod_gives_the_pod)
{
	// The service is added first, so taking the first holder of the address would give the wrong
	// group.
	add_group(group("k8s_service", "svc").ip("10.0.0.9"));
	add_group(group("k8s_pod", "pod-1").ip("10.0.0.9").tag("kubernetes.pod.name", "web-1"));
	const auto pod = secure_netsec_util::find_pod_by_ip(*m_infra, "10.0.0.9");
	ASSERT_NE(nullptr, pod);
	EXPECT_EQ("pod-1", pod->group().uid().id());
	EXPECT_EQ("web-1", pod->name());
	EXPECT_EQ(nullptr, secure_netsec_util::find_pod_by_ip(*m_infra, "10.0.0.10"));
}

TEST_F(helpers, the_key_joins_both_ends_without_client_port)
{
	add_thread(100, 100, "curl", "c1");
	trovi_connection conn = connection(100, 0);
	const trovi_conn_message one{0, tuple("10.0.0.1", 1, "10.0.0.2", 80), &conn, false};
	const trovi_conn_message two{0, tuple("10.0.0.1", 2, "10.0.0.2", 80), &conn, false};
	// Each end is written as address@container, with the port on the server's side only. The
	// server has no local process here, so nothing follows its @. Client ports 1 and 2 give the
	// same key, which lets repeated connections share it.
	EXPECT_EQ("10.0.0.1@c1-10.0.0.2:80@", secure_netsec_util::trovi_conn_message_key(one));
	EXPECT_EQ(secure_netsec_util::trovi_conn_message_key(one),
	          secure_netsec_util::trovi_conn_message_key(two));

	// Pid 0 makes the client remote, and the container name moves to the server's end.
	trovi_connection remote_client = connection(0, 100);
	const trovi_conn_message inbound{1, tuple("10.0.0.5", 1, "10.0.0.1", 80), &remote_client,
	                                 false};
	EXPECT_EQ("10.0.0.5@-10.0.0.1:80@c1", secure_netsec_util::trovi_conn_message_key(inbound));
	EXPECT_FALSE(conn_message_client(inbound).is_blacklisted());
	EXPECT_FALSE(conn_message_client(inbound).is_node_ip(*m_infra));
}

TEST_F(helpers, a_node_test_asks_the_address_index)
{
	add_group(group("k8s_node", "n1").ip("10.0.0.3"));
	const secure_netsec_cg pod(group("k8s_pod", "p").cg, *m_infra);
	EXPECT_TRUE(pod.is_node("10.0.0.3"));
	EXPECT_FALSE(pod.is_node("10.0.0.4"));
	const secure_netsec_cg node(group("node", "h").cg, *m_infra);
	EXPECT_TRUE(node.is_node("10.0.0.4"));
	// The deletion tag counts by its presence, even with an empty value.
	EXPECT_TRUE(
	    secure_netsec_cg(
	        group("k8s_pod", "p").tag("kubernetes.pod.meta.deletionTimestamp", "").cg, *m_infra)
	        .is_terminating());
}

TEST_F(helpers, a_pod_of_a_replica_set_without_deployment_has_no_owner)
{
	add_group(group("k8s_replicaset", "rs").tag("kubernetes.replicaset.name", "rs"));
	add_group(group("k8s_pod", "p").parent("k8s_replicaset", "rs"));
	const secure_netsec_cg pod(group("k8s_pod", "p").parent("k8s_replicaset", "rs").cg,
	                           *m_infra);
	// The replica set is not offered as a substitute owner; the result is null and the pod is
	// named in the log.
	EXPECT_EQ(nullptr, pod.get_k8s_owner());
	EXPECT_TRUE(m_log.contains("no owner found for pod: p"));
}

TEST_F(helpers, the_second_model_writes_an_address_that_does_not_parse_as_0)
{
	const secure_netsec_cg endpoints(group("k8s_endpoints", "ep")
	                                     .tag("kubernetes.endpoints.name", "web")
	                                     .ip("10.0.0.300")
	                                     .ip("10.0.0.3")
	                                     .cg,
	                                 *m_infra);
	secure::K8SEndpoint ep;
	endpoints.to_endpoint(&ep);
	// The bad address keeps its place as 0, so the list still has two entries in their original
	// order.
	ASSERT_EQ(2, ep.subsets(0).addresses_size());
	EXPECT_EQ(0u, ep.subsets(0).addresses(0));
	EXPECT_EQ(host_ip("10.0.0.3"), ep.subsets(0).addresses(1));

	const secure_netsec_cg service(
	    group("k8s_service", "svc").tag("kubernetes.service.name", "web").ip("bad").cg,
	    *m_infra);
	secure::K8SService svc;
	service.to_service(&svc);
	EXPECT_TRUE(svc.has_cluster_ip_details());
	EXPECT_EQ(0u, svc.cluster_ip_details().cluster_ip());

	secure::K8SCronJob untouched;
	service.to_cronjob(&untouched);
	EXPECT_FALSE(untouched.has_metadata()) << "no cron-job name tag: left as it was";
}
