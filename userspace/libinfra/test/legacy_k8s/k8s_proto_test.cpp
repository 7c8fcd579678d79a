// The trovi library's Kubernetes state as the sample's kubernetes field.
#include "legacy_k8s/k8s_proto.h"

#include "k8s/k8s_records.h"
#include "k8s/k8s_state.h"

#include <gtest/gtest.h>

using namespace tavrixproto;

TEST(k8s_proto, empty_state_leaves_the_field_present_and_empty)
{
	metrics sample;
	const k8s_state_t state(false, 2);
	k8s_proto converter(sample);
	const k8s_state &out = converter.get_proto(state);
	EXPECT_TRUE(sample.has_kubernetes());
	EXPECT_EQ(&sample.kubernetes(), &out);
	EXPECT_EQ(0u, out.ByteSizeLong());
}

TEST(k8s_proto, records_with_their_known_fields_only)
{
	k8s_state_t state(false, 2);
	k8s_ns_t &ns = state.add_component(state.m_namespaces, "prod", "ns-uid", "");
	ns.m_labels = {{"team", "a"}};
	k8s_node_t &node = state.add_component(state.m_nodes, "n1", "n-uid", "");
	node.m_host_ips = {"10.0.0.1"};
	k8s_rs_t &rs = state.add_component(state.m_replica_sets, "rs", "rs-uid", "prod");
	rs.set_replicas(3, -1);
	k8s_rc_t &rc = state.add_component(state.m_replication_controllers, "rc", "rc-uid", "prod");
	rc.set_replicas(3, 2);
	rc.m_selectors = {{"app", "web"}};
	k8s_daemonset_t &ds = state.add_component(state.m_daemon_sets, "ds", "ds-uid", "prod");
	ds.m_desired_scheduled = 5;
	ds.m_current_scheduled = 4;
	k8s_deployment_t &dep = state.add_component(state.m_deployments, "dep", "dep-uid", "prod");
	dep.m_replicas.m_spec_replicas = 1;
	k8s_service_t &svc = state.add_component(state.m_services, "svc", "svc-uid", "prod");
	svc.m_cluster_ip = "10.1.0.1";
	k8s_service_t::net_port plain;
	plain.m_port = 80;
	plain.m_target_port = 8080;
	k8s_service_t::net_port full = plain;
	full.m_protocol = "TCP";
	full.m_node_port = 30080;
	svc.m_ports = {plain, full};

	metrics sample;
	const k8s_state &out = k8s_proto(sample).get_proto(state);
	ASSERT_EQ(1, out.namespaces_size());
	EXPECT_FALSE(out.namespaces(0).common().has_namespace_());
	EXPECT_EQ("team", out.namespaces(0).common().labels(0).key());
	ASSERT_EQ(1, out.nodes_size());
	EXPECT_EQ("10.0.0.1", out.nodes(0).host_ips(0));
	ASSERT_EQ(1, out.replica_sets_size());
	EXPECT_EQ("prod", out.replica_sets(0).common().namespace_());
	EXPECT_FALSE(out.replica_sets(0).has_replicas_desired());
	EXPECT_FALSE(out.replica_sets(0).has_replicas_running());
	ASSERT_EQ(1, out.controllers_size());
	EXPECT_EQ(3u, out.controllers(0).replicas_desired());
	EXPECT_EQ(2u, out.controllers(0).replicas_running());
	EXPECT_EQ("app", out.controllers(0).common().selectors(0).key());
	EXPECT_TRUE(out.controllers(0).common().parents().empty());
	ASSERT_EQ(1, out.daemonsets_size());
	EXPECT_EQ(4u, out.daemonsets(0).current_scheduled());
	EXPECT_EQ(5u, out.daemonsets(0).desired_scheduled());
	ASSERT_EQ(1, out.deployments_size());
	EXPECT_FALSE(out.deployments(0).has_replicas_desired());
	ASSERT_EQ(1, out.services_size());
	EXPECT_EQ("10.1.0.1", out.services(0).cluster_ip());
	ASSERT_EQ(2, out.services(0).ports_size());
	EXPECT_EQ(8080u, out.services(0).ports(0).target_port());
	EXPECT_FALSE(out.services(0).ports(0).has_protocol());
	EXPECT_FALSE(out.services(0).ports(0).has_node_port());
	EXPECT_EQ("TCP", out.services(0).ports(1).protocol());
	EXPECT_EQ(30080u, out.services(0).ports(1).node_port());
}

TEST(k8s_proto, restart_increase_is_reported_once)
{
	k8s_state_t state(false, 2);
	k8s_pod_t &pod = state.add_component(state.m_pods, "p", "p-uid", "prod");
	pod.m_container_ids = {"abc", "def"};
	pod.m_node_name = "n1";
	pod.m_pod_ip = "10.2.0.3";
	// From 2 to 5 restarts.
	pod.m_restart_count = 5;
	pod.m_restart_count_diff = 3;

	metrics sample;
	k8s_proto converter(sample);
	converter.get_proto(state);
	converter.get_proto(state);
	const k8s_state &out = sample.kubernetes();
	// The lists are appended to.
	ASSERT_EQ(2, out.pods_size());
	EXPECT_EQ(3u, out.pods(0).restart_count());
	EXPECT_EQ(0u, out.pods(1).restart_count());
	EXPECT_EQ(0, pod.m_restart_count_diff);
	EXPECT_EQ(2, out.pods(0).container_ids_size());
	EXPECT_EQ("n1", out.pods(0).node_name());
	EXPECT_EQ("10.2.0.3", out.pods(0).internal_ip());
	EXPECT_FALSE(out.pods(0).has_host_ip());
}
