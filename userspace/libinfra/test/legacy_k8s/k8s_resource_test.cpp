// The metric setter tables through the export: which field a name writes
// and how its value is converted.
#include "legacy_k8s/k8s_resource.h"
#include "legacy_k8s/legacy_k8s_protobuf.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace tavrixproto;
using legacy_k8s::K8sResource;

namespace
{
container_group group_of(const std::vector<std::pair<std::string, double>> &metrics)
{
	container_group group;
	group.mutable_uid()->set_kind("k8s_any");
	group.mutable_uid()->set_id("uid-1");
	for(const auto &m : metrics)
	{
		app_metric *metric = group.add_metrics();
		metric->set_name(m.first);
		metric->set_value(m.second);
	}
	return group;
}

template <typename T> T exported(const std::vector<std::pair<std::string, double>> &metrics)
{
	T message;
	legacy_k8s::export_k8s_object({}, group_of(metrics), &message, true);
	return message;
}
} // namespace

TEST(k8s_resource, tables_have_the_rows_of_their_kinds)
{
	EXPECT_EQ(2u, K8sResource<k8s_persistentvolume>::metrics.size());
	EXPECT_EQ(2u, K8sResource<k8s_persistentvolumeclaim>::metrics.size());
	EXPECT_EQ(5u, K8sResource<k8s_statefulset>::metrics.size());
	EXPECT_EQ(6u, K8sResource<k8s_replication_controller>::metrics.size());
	EXPECT_EQ(4u, K8sResource<k8s_hpa>::metrics.size());
	EXPECT_EQ(7u, K8sResource<k8s_deployment>::metrics.size());
	EXPECT_EQ(7u, K8sResource<k8s_daemonset>::metrics.size());
	EXPECT_EQ(5u, K8sResource<k8s_job>::metrics.size());
	EXPECT_EQ(12u, K8sResource<k8s_node>::metrics.size());
	EXPECT_EQ(8u, K8sResource<k8s_pod>::metrics.size());
	EXPECT_EQ(6u, K8sResource<k8s_replica_set>::metrics.size());
	EXPECT_EQ(1u, K8sResource<k8s_cronjob>::metrics.size());
	EXPECT_EQ(34u, K8sResource<k8s_resourcequota>::metrics.size());
	EXPECT_TRUE(K8sResource<k8s_storage_class>::metrics.empty());
	EXPECT_EQ("kubernetes.replicaSet.", K8sResource<k8s_replica_set>::tag_prefix);
	EXPECT_EQ("kubernetes.namespace.", K8sResource<k8s_namespace>::tag_prefix);
	EXPECT_EQ("kubernetes.service.", K8sResource<k8s_service>::tag_prefix);
}

TEST(k8s_resource, deployment_ready_count_goes_into_the_running_field)
{
	const k8s_deployment d =
	    exported<k8s_deployment>({{"kubernetes.deployment.status.readyReplicas", 3},
	                              {"kubernetes.deployment.spec.paused", 1}});
	EXPECT_EQ(3u, d.replicas_running());
	EXPECT_EQ(1u, d.replicas_paused());
	EXPECT_FALSE(d.has_replicas_desired());
}

TEST(k8s_resource, replica_set_metrics_are_lower_case)
{
	const k8s_replica_set rs =
	    exported<k8s_replica_set>({{"kubernetes.replicaSet.spec.replicas", 4},
	                               {"kubernetes.replicaset.status.replicas", 2}});
	EXPECT_FALSE(rs.has_replicas_desired());
	EXPECT_EQ(2u, rs.status_replicas());
	EXPECT_EQ(4u, exported<k8s_replica_set>({{"kubernetes.replicaset.spec.replicas", 4}})
	                  .replicas_desired());
}

TEST(k8s_resource, values_out_of_range_are_checked)
{
	const double nan = std::numeric_limits<double>::quiet_NaN();
	struct row
	{
		double value;
		uint32_t expected;
	};
	for(const row &r : {row{-1, 4294967295u}, row{nan, 0}, row{1e300, 4294967295u},
	                    row{110.9, 110}, row{5e9, 4294967295u}})
	{
		const k8s_pod pod =
		    exported<k8s_pod>({{"kubernetes.pod.container.status.restart_rate", r.value}});
		EXPECT_EQ(r.expected, pod.restart_rate()) << r.value;
	}
	EXPECT_EQ(18446744073709551615ull,
	          exported<k8s_node>({{"kubernetes.node.status.capacity.memoryBytes", 1e300}})
	              .capacity_mem_bytes());
}

TEST(k8s_resource, doubles_unchanged_and_quota_cpu_in_two_fields)
{
	const k8s_node node = exported<k8s_node>({{"kubernetes.node.status.capacity.cpuCores", 0.5},
	                                          {"kubernetes.node.status.capacity.pods", 110.9}});
	EXPECT_DOUBLE_EQ(0.5, node.capacity_cpu_cores());
	EXPECT_EQ(110u, node.capacity_pods());

	const k8s_resourcequota quota =
	    exported<k8s_resourcequota>({{"kubernetes.resourcequota.cpu.hard", 1.5},
	                                 {"kubernetes.resourcequota.memory.used", 10},
	                                 {"kubernetes.resourcequota.requests.memory.used", 20},
	                                 {"kubernetes.resourcequota.limits.cpu.used", 2.25}});
	EXPECT_DOUBLE_EQ(1.5, quota.double_request_cpu_hard());
	EXPECT_EQ(1u, quota.requests_cpu_hard());
	// Both names write one field; the later metric wins.
	EXPECT_EQ(20u, quota.requests_memory_used());
	EXPECT_DOUBLE_EQ(2.25, quota.double_limits_cpu_used());
	EXPECT_EQ(2u, quota.limits_cpu_used());
}

TEST(k8s_resource, known_metric_without_field_changes_nothing)
{
	const k8s_persistentvolume pv =
	    exported<k8s_persistentvolume>({{"kubernetes.persistentvolume.count", 7},
	                                    {"kubernetes.persistentvolume.storage", 1024}});
	EXPECT_EQ(1024u, pv.storage());
	k8s_persistentvolume only_count =
	    exported<k8s_persistentvolume>({{"kubernetes.persistentvolume.count", 7}});
	EXPECT_FALSE(only_count.has_storage());
}
