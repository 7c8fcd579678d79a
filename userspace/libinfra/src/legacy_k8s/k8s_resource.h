/*
 * Ties each legacy protobuf message type, at compile time, to the tag prefix and metric setters
 * its export needs. The template holds no values itself; they come through explicit
 * specialisations chosen by message type. export_k8s_object<T> hands tag_prefix to fill_common,
 * which picks the name and label tags out of a group, then looks up each metric name in metrics
 * and calls the setter it finds. A kind exported that way needs both members, while tag_prefix
 * alone is enough for a direct call of fill_common.
 */
#pragma once

#include "tavrix.pb.h"

#include <string>
#include <unordered_map>

namespace legacy_k8s
{
/**
 * What the legacy export knows of one legacy message kind: the prefix of its
 * tag keys (ending in a dot) and the setters of its metrics by name, each
 * storing a metric's double in one or two fields of the message. Built during
 * static initialisation and only read afterwards. Namespaces and services
 * have a prefix and no metric table.
 */
template <typename T> struct K8sResource
{
	using setter = void (*)(T *message, double value);

	// fill_common appends "name" and "label." without a separator, hence the closing dot: "x."
	// gives "x.name" and "x.label.". An empty prefix makes fill_common and from_common skip names
	// and labels.
	static const std::string tag_prefix;
	// Looked up by the exact metric name. A setter is a plain function pointer, so a lambda stored
	// here cannot capture anything.
	static const std::unordered_map<std::string, setter> metrics;
};

// Without an initialiser these are declarations, so several source files can include them, and
// each member used needs exactly one definition in the program. A specialisation has to be
// declared before the member's first use.
template <> const std::string K8sResource<tavrixproto::k8s_persistentvolume>::tag_prefix;
template <> const std::string K8sResource<tavrixproto::k8s_persistentvolumeclaim>::tag_prefix;
template <> const std::string K8sResource<tavrixproto::k8s_statefulset>::tag_prefix;
template <> const std::string K8sResource<tavrixproto::k8s_replication_controller>::tag_prefix;
template <> const std::string K8sResource<tavrixproto::k8s_hpa>::tag_prefix;
template <> const std::string K8sResource<tavrixproto::k8s_deployment>::tag_prefix;
template <> const std::string K8sResource<tavrixproto::k8s_daemonset>::tag_prefix;
template <> const std::string K8sResource<tavrixproto::k8s_job>::tag_prefix;
template <> const std::string K8sResource<tavrixproto::k8s_node>::tag_prefix;
template <> const std::string K8sResource<tavrixproto::k8s_pod>::tag_prefix;
template <> const std::string K8sResource<tavrixproto::k8s_replica_set>::tag_prefix;
template <> const std::string K8sResource<tavrixproto::k8s_cronjob>::tag_prefix;
template <> const std::string K8sResource<tavrixproto::k8s_resourcequota>::tag_prefix;
template <> const std::string K8sResource<tavrixproto::k8s_storage_class>::tag_prefix;
// export_k8s_object reads metrics, so it cannot be instantiated for this kind or the next on the
// strength of a prefix alone.
template <> const std::string K8sResource<tavrixproto::k8s_namespace>::tag_prefix;
template <> const std::string K8sResource<tavrixproto::k8s_service>::tag_prefix;

// The setter type takes a pointer to the kind's own message, so two kinds cannot share one table
// even where their metric names agree.
template <>
const std::unordered_map<std::string, K8sResource<tavrixproto::k8s_persistentvolume>::setter>
    K8sResource<tavrixproto::k8s_persistentvolume>::metrics;
template <>
const std::unordered_map<std::string, K8sResource<tavrixproto::k8s_persistentvolumeclaim>::setter>
    K8sResource<tavrixproto::k8s_persistentvolumeclaim>::metrics;
template <>
const std::unordered_map<std::string, K8sResource<tavrixproto::k8s_statefulset>::setter>
    K8sResource<tavrixproto::k8s_statefulset>::metrics;
template <>
const std::unordered_map<std::string, K8sResource<tavrixproto::k8s_replication_controller>::setter>
    K8sResource<tavrixproto::k8s_replication_controller>::metrics;
template <>
const std::unordered_map<std::string, K8sResource<tavrixproto::k8s_hpa>::setter>
    K8sResource<tavrixproto::k8s_hpa>::metrics;
template <>
const std::unordered_map<std::string, K8sResource<tavrixproto::k8s_deployment>::setter>
    K8sResource<tavrixproto::k8s_deployment>::metrics;
template <>
const std::unordered_map<std::string, K8sResource<tavrixproto::k8s_daemonset>::setter>
    K8sResource<tavrixproto::k8s_daemonset>::metrics;
template <>
const std::unordered_map<std::string, K8sResource<tavrixproto::k8s_job>::setter>
    K8sResource<tavrixproto::k8s_job>::metrics;
template <>
const std::unordered_map<std::string, K8sResource<tavrixproto::k8s_node>::setter>
    K8sResource<tavrixproto::k8s_node>::metrics;
template <>
const std::unordered_map<std::string, K8sResource<tavrixproto::k8s_pod>::setter>
    K8sResource<tavrixproto::k8s_pod>::metrics;
template <>
const std::unordered_map<std::string, K8sResource<tavrixproto::k8s_replica_set>::setter>
    K8sResource<tavrixproto::k8s_replica_set>::metrics;
template <>
const std::unordered_map<std::string, K8sResource<tavrixproto::k8s_cronjob>::setter>
    K8sResource<tavrixproto::k8s_cronjob>::metrics;
template <>
const std::unordered_map<std::string, K8sResource<tavrixproto::k8s_resourcequota>::setter>
    K8sResource<tavrixproto::k8s_resourcequota>::metrics;
template <>
const std::unordered_map<std::string, K8sResource<tavrixproto::k8s_storage_class>::setter>
    K8sResource<tavrixproto::k8s_storage_class>::metrics;
} // namespace legacy_k8s
