// The tag prefixes and metric tables of the legacy message kinds, one row a
// metric: its name and the field (or fields) its setter writes.
#include "legacy_k8s/k8s_resource.h"

#include "legacy_k8s/double_to_integer.h"

using namespace tavrixproto;

namespace legacy_k8s
{
namespace
{
/** The setters of message type M, one per field type, over M's generated set_ functions. */
template <typename M> struct field
{
	// The generated setter is a template argument, so each instance is a plain function taking the
	// message and a double, and setters for different field types fit in one table. The conversion
	// turns 3.9 into 3, -1 into 4294967295, NaN into 0 and 5000000000 into 4294967295. The
	// compiler rejects a setter whose parameter type differs, but not one for the wrong field of
	// the right type.
	template <void (M::*set)(uint32_t)> static void u32(M *message, double value)
	{
		(message->*set)(double_to_integer<uint32_t>(value));
	}
	// For byte sizes, which outgrow 32 bits: 8 GiB is 8589934592 and is kept here, where u32 would
	// store 4294967295. A double holds every whole number exactly only up to 2^53, so larger sizes
	// may already be rounded when they arrive.
	template <void (M::*set)(uint64_t)> static void u64(M *message, double value)
	{
		(message->*set)(double_to_integer<uint64_t>(value));
	}
	// No conversion at all: fractions such as half a core survive, and negative values and NaN are
	// passed on as they are.
	template <void (M::*set)(double)> static void real(M *message, double value)
	{
		(message->*set)(value);
	}
	// The value unchanged and its truncation, for the quota's CPU figures.
	template <void (M::*set_real)(double), void (M::*set_u32)(uint32_t)>
	static void real_and_u32(M *message, double value)
	{
		(message->*set_real)(value);
		(message->*set_u32)(double_to_integer<uint32_t>(value));
	}
	// Has the same signature as the other setters but writes no field. A row with it differs from
	// no row at all: the name is still found in the table.
	static void nothing(M *, double) {}
};

using pv = field<k8s_persistentvolume>;
using pvc = field<k8s_persistentvolumeclaim>;
using sts = field<k8s_statefulset>;
using rc = field<k8s_replication_controller>;
using hpa = field<k8s_hpa>;
using dep = field<k8s_deployment>;
using ds = field<k8s_daemonset>;
using job = field<k8s_job>;
using node = field<k8s_node>;
using pod = field<k8s_pod>;
using rs = field<k8s_replica_set>;
using cj = field<k8s_cronjob>;
using rq = field<k8s_resourcequota>;
} // namespace

// clang-format off
template <> const std::string K8sResource<k8s_persistentvolume>::tag_prefix = "kubernetes.persistentvolume.";
// The closing dot is part of each prefix. Without it the persistent volume's prefix would also
// match the names of persistent volume claims, since one word begins with the other.
template <> const std::string K8sResource<k8s_persistentvolumeclaim>::tag_prefix = "kubernetes.persistentvolumeclaim.";
template <> const std::string K8sResource<k8s_statefulset>::tag_prefix = "kubernetes.statefulset.";
// Spelled with a capital C, exactly as in the rows of this kind's metric table. String comparison
// is case-sensitive, so the two have to change together.
template <> const std::string K8sResource<k8s_replication_controller>::tag_prefix = "kubernetes.replicationController.";
template <> const std::string K8sResource<k8s_hpa>::tag_prefix = "kubernetes.hpa.";
template <> const std::string K8sResource<k8s_deployment>::tag_prefix = "kubernetes.deployment.";
// The capital S matches the daemon set's metric names below, so here prefix and rows agree.
template <> const std::string K8sResource<k8s_daemonset>::tag_prefix = "kubernetes.daemonSet.";
template <> const std::string K8sResource<k8s_job>::tag_prefix = "kubernetes.job.";
template <> const std::string K8sResource<k8s_node>::tag_prefix = "kubernetes.node.";
template <> const std::string K8sResource<k8s_pod>::tag_prefix = "kubernetes.pod.";
// Capital S here; the replica set's metric names are in lower case.
template <> const std::string K8sResource<k8s_replica_set>::tag_prefix = "kubernetes.replicaSet.";
// Capital J, as in the cron job's metric name.
template <> const std::string K8sResource<k8s_cronjob>::tag_prefix = "kubernetes.cronJob.";
// All in lower case, as are the quota's metric names, unlike the mixed case of the cron job and
// daemon set.
template <> const std::string K8sResource<k8s_resourcequota>::tag_prefix = "kubernetes.resourcequota.";
// The kind has a prefix for its tags although its metric table is empty.
template <> const std::string K8sResource<k8s_storage_class>::tag_prefix = "kubernetes.storageclass.";
// Namespaces and services get a tag prefix here but no metric rows.
template <> const std::string K8sResource<k8s_namespace>::tag_prefix = "kubernetes.namespace.";
template <> const std::string K8sResource<k8s_service>::tag_prefix = "kubernetes.service.";

// Keys are complete metric names, prefix included, and match only exactly. The map is unordered,
// so the order of rows means nothing, and a name listed twice would keep just one of its rows.
// Like the prefixes, the tables are objects with static storage, so initialisers of static objects
// in other source files must not count on them being built already.
template <> const std::unordered_map<std::string, K8sResource<k8s_persistentvolume>::setter> K8sResource<k8s_persistentvolume>::metrics = {
	{"kubernetes.persistentvolume.storage", &pv::u64<&k8s_persistentvolume::set_storage>},
	// Known, so neither applied nor logged as dropped.
	{"kubernetes.persistentvolume.count", &pv::nothing},
};

// The plain storage name and the requests name fill separate fields here. In the resource quota
// table the plain name is instead another name for the requests one, so rows cannot be carried
// over between the two tables unchanged. Both values are sizes and need the 64-bit setter.
template <> const std::unordered_map<std::string, K8sResource<k8s_persistentvolumeclaim>::setter> K8sResource<k8s_persistentvolumeclaim>::metrics = {
	{"kubernetes.persistentvolumeclaim.storage", &pvc::u64<&k8s_persistentvolumeclaim::set_storage>},
	{"kubernetes.persistentvolumeclaim.requests.storage", &pvc::u64<&k8s_persistentvolumeclaim::set_requests_storage>},
};

// The first row's name has no spec part, unlike the replication controller's and the deployment's.
// It fills replicas, while status.replicas has a field of its own, so the two numbers can differ
// in the message without overwriting each other.
template <> const std::unordered_map<std::string, K8sResource<k8s_statefulset>::setter> K8sResource<k8s_statefulset>::metrics = {
	{"kubernetes.statefulset.replicas", &sts::u32<&k8s_statefulset::set_replicas>},
	{"kubernetes.statefulset.status.replicas", &sts::u32<&k8s_statefulset::set_status_replicas>},
	{"kubernetes.statefulset.status.replicas.current", &sts::u32<&k8s_statefulset::set_status_replicas_current>},
	{"kubernetes.statefulset.status.replicas.ready", &sts::u32<&k8s_statefulset::set_status_replicas_ready>},
	{"kubernetes.statefulset.status.replicas.updated", &sts::u32<&k8s_statefulset::set_status_replicas_updated>},
};

// The desired and running fields are the ones k8s_proto fills for this message type from the
// library's state. They are plain scalar fields, so if both paths wrote to one message, the later
// write would win. The status.replicas row goes to a separate field and does not touch the running
// count.
template <> const std::unordered_map<std::string, K8sResource<k8s_replication_controller>::setter> K8sResource<k8s_replication_controller>::metrics = {
	{"kubernetes.replicationController.spec.replicas", &rc::u32<&k8s_replication_controller::set_replicas_desired>},
	{"kubernetes.replicationController.status.runningReplicas", &rc::u32<&k8s_replication_controller::set_replicas_running>},
	{"kubernetes.replicationController.status.availableReplicas", &rc::u32<&k8s_replication_controller::set_replicas_available>},
	{"kubernetes.replicationController.status.fullyLabeledReplicas", &rc::u32<&k8s_replication_controller::set_replicas_fully_labeled>},
	{"kubernetes.replicationController.status.readyReplicas", &rc::u32<&k8s_replication_controller::set_replicas_ready>},
	{"kubernetes.replicationController.status.replicas", &rc::u32<&k8s_replication_controller::set_status_replicas>},
};

// The four values are independent: nothing here checks that current or desired lies between min
// and max. A fractional value is cut, not rounded, so 2.9 becomes 2.
template <> const std::unordered_map<std::string, K8sResource<k8s_hpa>::setter> K8sResource<k8s_hpa>::metrics = {
	{"kubernetes.hpa.replicas.min", &hpa::u32<&k8s_hpa::set_replicas_min>},
	{"kubernetes.hpa.replicas.max", &hpa::u32<&k8s_hpa::set_replicas_max>},
	{"kubernetes.hpa.replicas.current", &hpa::u32<&k8s_hpa::set_replicas_current>},
	{"kubernetes.hpa.replicas.desired", &hpa::u32<&k8s_hpa::set_replicas_desired>},
};

// k8s_proto fills the same running field from the state's status count, whereas here it comes from
// the ready count, so the number depends on which path built the message. spec.paused goes through
// the same numeric setter as the counts, so a 1 is stored as 1 and any fraction between 0 and 1
// becomes 0.
template <> const std::unordered_map<std::string, K8sResource<k8s_deployment>::setter> K8sResource<k8s_deployment>::metrics = {
	{"kubernetes.deployment.spec.replicas", &dep::u32<&k8s_deployment::set_replicas_desired>},
	// The ready count goes into the running field.
	{"kubernetes.deployment.status.readyReplicas", &dep::u32<&k8s_deployment::set_replicas_running>},
	{"kubernetes.deployment.status.availableReplicas", &dep::u32<&k8s_deployment::set_replicas_available>},
	{"kubernetes.deployment.status.unavailableReplicas", &dep::u32<&k8s_deployment::set_replicas_unavailable>},
	{"kubernetes.deployment.status.updatedReplicas", &dep::u32<&k8s_deployment::set_replicas_updated>},
	{"kubernetes.deployment.spec.paused", &dep::u32<&k8s_deployment::set_replicas_paused>},
	{"kubernetes.deployment.status.replicas", &dep::u32<&k8s_deployment::set_status_replicas>},
};

// The field names do not follow the metric names word for word: numberReady goes to pods_ready,
// but updatedNumberScheduled to updated_scheduled. The current and desired counts are also written
// by k8s_proto, which sets them only when both are known; here each row writes its own field,
// whatever the other metric's value.
template <> const std::unordered_map<std::string, K8sResource<k8s_daemonset>::setter> K8sResource<k8s_daemonset>::metrics = {
	{"kubernetes.daemonSet.status.currentNumberScheduled", &ds::u32<&k8s_daemonset::set_current_scheduled>},
	{"kubernetes.daemonSet.status.desiredNumberScheduled", &ds::u32<&k8s_daemonset::set_desired_scheduled>},
	{"kubernetes.daemonSet.status.numberMisscheduled", &ds::u32<&k8s_daemonset::set_pods_misscheduled>},
	{"kubernetes.daemonSet.status.numberReady", &ds::u32<&k8s_daemonset::set_pods_ready>},
	{"kubernetes.daemonSet.status.numberAvailable", &ds::u32<&k8s_daemonset::set_pods_available>},
	{"kubernetes.daemonSet.status.numberUnavailable", &ds::u32<&k8s_daemonset::set_pods_unavailable>},
	{"kubernetes.daemonSet.status.updatedNumberScheduled", &ds::u32<&k8s_daemonset::set_updated_scheduled>},
};

// Field names vary within the status group: active fills status_active, while succeeded and failed
// fill num_succeeded and num_failed. As all the setters take the same type, two swapped rows would
// still compile, so a change here needs checking by name.
template <> const std::unordered_map<std::string, K8sResource<k8s_job>::setter> K8sResource<k8s_job>::metrics = {
	{"kubernetes.job.spec.parallelism", &job::u32<&k8s_job::set_parallelism>},
	{"kubernetes.job.spec.completions", &job::u32<&k8s_job::set_completions>},
	{"kubernetes.job.status.active", &job::u32<&k8s_job::set_status_active>},
	{"kubernetes.job.status.succeeded", &job::u32<&k8s_job::set_num_succeeded>},
	{"kubernetes.job.status.failed", &job::u32<&k8s_job::set_num_failed>},
};

// The setter follows the kind of quantity. Cores stay a double, so 3.92 allocatable cores are not
// cut to 3; memory takes 64 bits; pod counts and conditions take 32. The conditions are truncated
// like counts: 1 stays 1, but a value such as 0.5 is stored as 0.
template <> const std::unordered_map<std::string, K8sResource<k8s_node>::setter> K8sResource<k8s_node>::metrics = {
	{"kubernetes.node.status.capacity.cpuCores", &node::real<&k8s_node::set_capacity_cpu_cores>},
	{"kubernetes.node.status.capacity.memoryBytes", &node::u64<&k8s_node::set_capacity_mem_bytes>},
	{"kubernetes.node.status.capacity.pods", &node::u32<&k8s_node::set_capacity_pods>},
	{"kubernetes.node.status.allocatable.cpuCores", &node::real<&k8s_node::set_allocatable_cpu_cores>},
	{"kubernetes.node.status.allocatable.memoryBytes", &node::u64<&k8s_node::set_allocatable_mem_bytes>},
	{"kubernetes.node.status.allocatable.pods", &node::u32<&k8s_node::set_allocatable_pods>},
	{"kubernetes.node.spec.unschedulable", &node::u32<&k8s_node::set_unschedulable>},
	{"kubernetes.node.status.ready", &node::u32<&k8s_node::set_ready>},
	{"kubernetes.node.status.outOfDisk", &node::u32<&k8s_node::set_out_of_disk>},
	{"kubernetes.node.status.memoryPressure", &node::u32<&k8s_node::set_mem_pressure>},
	{"kubernetes.node.status.diskPressure", &node::u32<&k8s_node::set_disk_pressure>},
	{"kubernetes.node.status.networkUnavailable", &node::u32<&k8s_node::set_net_unavailable>},
};

// restart_count is the field in which k8s_proto stores the increase since its last conversion;
// here it takes the value of the restarts metric as given. The rate is truncated to a whole
// number, so 0.75 is stored as 0 and 1.5 as 1. Only the CPU figures keep their fraction; the
// memory figures are cut to whole bytes.
template <> const std::unordered_map<std::string, K8sResource<k8s_pod>::setter> K8sResource<k8s_pod>::metrics = {
	{"kubernetes.pod.status.ready", &pod::u32<&k8s_pod::set_status_ready>},
	{"kubernetes.pod.resourceRequests.cpuCores", &pod::real<&k8s_pod::set_requests_cpu_cores>},
	{"kubernetes.pod.resourceLimits.cpuCores", &pod::real<&k8s_pod::set_limits_cpu_cores>},
	{"kubernetes.pod.resourceRequests.memoryBytes", &pod::u64<&k8s_pod::set_requests_mem_bytes>},
	{"kubernetes.pod.resourceLimits.memoryBytes", &pod::u64<&k8s_pod::set_limits_mem_bytes>},
	{"kubernetes.pod.container.status.restarts", &pod::u32<&k8s_pod::set_restart_count>},
	{"kubernetes.pod.container.status.restart_rate", &pod::u32<&k8s_pod::set_restart_rate>},
	{"kubernetes.pod.container.status.waiting", &pod::u32<&k8s_pod::set_containers_waiting>},
};

// These keys cannot be built from the kind's tag_prefix: that would give
// kubernetes.replicaSet.spec.replicas, while the row is kubernetes.replicaset.spec.replicas, and
// the lookup would find nothing. Unlike the deployment, the running and ready counts have separate
// rows and separate fields here.
template <> const std::unordered_map<std::string, K8sResource<k8s_replica_set>::setter> K8sResource<k8s_replica_set>::metrics = {
	{"kubernetes.replicaset.spec.replicas", &rs::u32<&k8s_replica_set::set_replicas_desired>},
	{"kubernetes.replicaset.status.runningReplicas", &rs::u32<&k8s_replica_set::set_replicas_running>},
	{"kubernetes.replicaset.status.fullyLabeledReplicas", &rs::u32<&k8s_replica_set::set_replicas_fully_labeled>},
	{"kubernetes.replicaset.status.readyReplicas", &rs::u32<&k8s_replica_set::set_replicas_ready>},
	{"kubernetes.replicaset.status.availableReplicas", &rs::u32<&k8s_replica_set::set_replicas_available>},
	{"kubernetes.replicaset.status.replicas", &rs::u32<&k8s_replica_set::set_status_replicas>},
};

// Replaced by the cron job object's own value in the cron job enrichment.
template <> const std::unordered_map<std::string, K8sResource<k8s_cronjob>::setter> K8sResource<k8s_cronjob>::metrics = {
	{"kubernetes.cronJob.status.active", &cj::u64<&k8s_cronjob::set_status_active>},
};

// Names without "limits." or "requests." write what the "requests." names write.
template <> const std::unordered_map<std::string, K8sResource<k8s_resourcequota>::setter> K8sResource<k8s_resourcequota>::metrics = {
	{"kubernetes.resourcequota.limits.cpu.hard", &rq::real_and_u32<&k8s_resourcequota::set_double_limits_cpu_hard, &k8s_resourcequota::set_limits_cpu_hard>},
	{"kubernetes.resourcequota.requests.cpu.hard", &rq::real_and_u32<&k8s_resourcequota::set_double_request_cpu_hard, &k8s_resourcequota::set_requests_cpu_hard>},
	{"kubernetes.resourcequota.cpu.hard", &rq::real_and_u32<&k8s_resourcequota::set_double_request_cpu_hard, &k8s_resourcequota::set_requests_cpu_hard>},
	{"kubernetes.resourcequota.limits.cpu.used", &rq::real_and_u32<&k8s_resourcequota::set_double_limits_cpu_used, &k8s_resourcequota::set_limits_cpu_used>},
	{"kubernetes.resourcequota.requests.cpu.used", &rq::real_and_u32<&k8s_resourcequota::set_double_request_cpu_used, &k8s_resourcequota::set_requests_cpu_used>},
	{"kubernetes.resourcequota.cpu.used", &rq::real_and_u32<&k8s_resourcequota::set_double_request_cpu_used, &k8s_resourcequota::set_requests_cpu_used>},
	{"kubernetes.resourcequota.limits.memory.hard", &rq::u64<&k8s_resourcequota::set_limits_memory_hard>},
	{"kubernetes.resourcequota.requests.memory.hard", &rq::u64<&k8s_resourcequota::set_requests_memory_hard>},
	{"kubernetes.resourcequota.memory.hard", &rq::u64<&k8s_resourcequota::set_requests_memory_hard>},
	{"kubernetes.resourcequota.limits.memory.used", &rq::u64<&k8s_resourcequota::set_limits_memory_used>},
	{"kubernetes.resourcequota.requests.memory.used", &rq::u64<&k8s_resourcequota::set_requests_memory_used>},
	{"kubernetes.resourcequota.memory.used", &rq::u64<&k8s_resourcequota::set_requests_memory_used>},
	{"kubernetes.resourcequota.requests.storage.hard", &rq::u64<&k8s_resourcequota::set_requests_storage_hard>},
	{"kubernetes.resourcequota.storage.hard", &rq::u64<&k8s_resourcequota::set_requests_storage_hard>},
	{"kubernetes.resourcequota.requests.storage.used", &rq::u64<&k8s_resourcequota::set_requests_storage_used>},
	{"kubernetes.resourcequota.storage.used", &rq::u64<&k8s_resourcequota::set_requests_storage_used>},
	{"kubernetes.resourcequota.configmaps.hard", &rq::u32<&k8s_resourcequota::set_configmaps_hard>},
	{"kubernetes.resourcequota.persistentvolumeclaims.hard", &rq::u32<&k8s_resourcequota::set_persistentvolumeclaims_hard>},
	{"kubernetes.resourcequota.pods.hard", &rq::u32<&k8s_resourcequota::set_pods_hard>},
	{"kubernetes.resourcequota.replicationcontrollers.hard", &rq::u32<&k8s_resourcequota::set_replicationcontrollers_hard>},
	{"kubernetes.resourcequota.resourcequotas.hard", &rq::u32<&k8s_resourcequota::set_resourcequotas_hard>},
	{"kubernetes.resourcequota.services.hard", &rq::u32<&k8s_resourcequota::set_services_hard>},
	{"kubernetes.resourcequota.services.loadbalancers.hard", &rq::u32<&k8s_resourcequota::set_services_loadbalancers_hard>},
	{"kubernetes.resourcequota.services.nodeports.hard", &rq::u32<&k8s_resourcequota::set_services_nodeports_hard>},
	{"kubernetes.resourcequota.secrets.hard", &rq::u32<&k8s_resourcequota::set_secrets_hard>},
	{"kubernetes.resourcequota.configmaps.used", &rq::u32<&k8s_resourcequota::set_configmaps_used>},
	{"kubernetes.resourcequota.persistentvolumeclaims.used", &rq::u32<&k8s_resourcequota::set_persistentvolumeclaims_used>},
	{"kubernetes.resourcequota.pods.used", &rq::u32<&k8s_resourcequota::set_pods_used>},
	{"kubernetes.resourcequota.replicationcontrollers.used", &rq::u32<&k8s_resourcequota::set_replicationcontrollers_used>},
	{"kubernetes.resourcequota.resourcequotas.used", &rq::u32<&k8s_resourcequota::set_resourcequotas_used>},
	{"kubernetes.resourcequota.services.used", &rq::u32<&k8s_resourcequota::set_services_used>},
	{"kubernetes.resourcequota.services.loadbalancers.used", &rq::u32<&k8s_resourcequota::set_services_loadbalancers_used>},
	{"kubernetes.resourcequota.services.nodeports.used", &rq::u32<&k8s_resourcequota::set_services_nodeports_used>},
	{"kubernetes.resourcequota.secrets.used", &rq::u32<&k8s_resourcequota::set_secrets_used>},
};

// Every metric of a storage class is dropped.
template <> const std::unordered_map<std::string, K8sResource<k8s_storage_class>::setter> K8sResource<k8s_storage_class>::metrics = {};
// clang-format on
} // namespace legacy_k8s
