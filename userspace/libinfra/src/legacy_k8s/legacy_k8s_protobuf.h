#pragma once

// The translation between container groups and the legacy per-kind
// Kubernetes messages the collector still reads: the common block, the
// metrics through the kinds' setter tables and the enrichments from the
// Kubernetes object a group carries, and back from a pushed common block.
// Called from the thread that builds the sample's Kubernetes state, one call
// at a time.

#include "config/type_config.h"
#include "infrastructure_store/congroup_key.h"
#include "tavrix.pb.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace legacy_k8s
{
/** "k8s_send_containers": every container of a pod, whole, in the global state. */
extern type_config<bool> c_k8s_send_all_containers;

/** The parents an export gives an object instead of the group's own. */
using parent_set = std::unordered_set<congroup_key, congroup_key_hash>;

/**
 * The common block of group: uid, with a non-empty tag_prefix the name tag
 * and the label tags (other tags logged as ignored, rate-limited per key),
 * namespace and parents from parents, or from the group's when it is empty.
 */
void fill_common(const parent_set &parents, const tavrixproto::container_group &group,
                 tavrixproto::k8s_common *common, const std::string &tag_prefix);

/** The inverse of fill_common into group, whose tags and parents stay in place. */
void from_common(const std::string &kind, const tavrixproto::k8s_common &common,
                 tavrixproto::container_group &group, const std::string &tag_prefix);

/** Replaces a namespace id found in names by the namespace's name. */
void set_namespace(tavrixproto::k8s_common *common,
                   const std::unordered_map<std::string, std::string> &names);

/**
 * Fills message, just added to the sample by the caller, from group: the
 * common block, the metrics the kind knows (others dropped and logged,
 * rate-limited per name and kind) and the kind's enrichment; global tells
 * the global state from the local one, which matters to pods only.
 */
template <typename T>
void export_k8s_object(const parent_set &parents, const tavrixproto::container_group &group,
                       T *message, bool global);

/** The pod status counter: status tag and count metric only. */
template <>
void export_k8s_object<tavrixproto::pod_status_count>(const parent_set &parents,
                                                      const tavrixproto::container_group &group,
                                                      tavrixproto::pod_status_count *message,
                                                      bool global);

/** The fields of the kinds that carry their Kubernetes object in k8s_object. */
void enrich_k8s_common(const tavrixproto::container_group &group,
                       tavrixproto::k8s_persistentvolume *message);
void enrich_k8s_common(const tavrixproto::container_group &group,
                       tavrixproto::k8s_storage_class *message);
void enrich_k8s_common(const tavrixproto::container_group &group,
                       tavrixproto::k8s_cronjob *message);
void enrich_k8s_common(const tavrixproto::container_group &group,
                       tavrixproto::k8s_persistentvolumeclaim *message);
void enrich_k8s_common(const tavrixproto::container_group &group, tavrixproto::k8s_pod *message);

/** The containers of the global and of the local state; pods only. */
template <typename T> void enrich_k8s_global(const tavrixproto::container_group &group, T *message);
template <typename T> void enrich_k8s_local(const tavrixproto::container_group &group, T *message);
template <>
void enrich_k8s_global<tavrixproto::k8s_pod>(const tavrixproto::container_group &group,
                                             tavrixproto::k8s_pod *message);
template <>
void enrich_k8s_local<tavrixproto::k8s_pod>(const tavrixproto::container_group &group,
                                            tavrixproto::k8s_pod *message);

extern template void export_k8s_object(const parent_set &, const tavrixproto::container_group &,
                                       tavrixproto::k8s_job *, bool);
extern template void export_k8s_object(const parent_set &, const tavrixproto::container_group &,
                                       tavrixproto::k8s_cronjob *, bool);
extern template void export_k8s_object(const parent_set &, const tavrixproto::container_group &,
                                       tavrixproto::k8s_daemonset *, bool);
extern template void export_k8s_object(const parent_set &, const tavrixproto::container_group &,
                                       tavrixproto::k8s_deployment *, bool);
extern template void export_k8s_object(const parent_set &, const tavrixproto::container_group &,
                                       tavrixproto::k8s_hpa *, bool);
extern template void export_k8s_object(const parent_set &, const tavrixproto::container_group &,
                                       tavrixproto::k8s_node *, bool);
extern template void export_k8s_object(const parent_set &, const tavrixproto::container_group &,
                                       tavrixproto::k8s_persistentvolumeclaim *, bool);
extern template void export_k8s_object(const parent_set &, const tavrixproto::container_group &,
                                       tavrixproto::k8s_persistentvolume *, bool);
extern template void export_k8s_object(const parent_set &, const tavrixproto::container_group &,
                                       tavrixproto::k8s_pod *, bool);
extern template void export_k8s_object(const parent_set &, const tavrixproto::container_group &,
                                       tavrixproto::k8s_replica_set *, bool);
extern template void export_k8s_object(const parent_set &, const tavrixproto::container_group &,
                                       tavrixproto::k8s_replication_controller *, bool);
extern template void export_k8s_object(const parent_set &, const tavrixproto::container_group &,
                                       tavrixproto::k8s_resourcequota *, bool);
extern template void export_k8s_object(const parent_set &, const tavrixproto::container_group &,
                                       tavrixproto::k8s_statefulset *, bool);
extern template void export_k8s_object(const parent_set &, const tavrixproto::container_group &,
                                       tavrixproto::k8s_storage_class *, bool);
} // namespace legacy_k8s
