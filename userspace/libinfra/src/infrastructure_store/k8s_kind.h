/*
 * Plain strings compared by exact, case-sensitive match, each an inline constant so that every
 * includer shares one object. The "k8s_" prefix carries meaning:
 * infrastructure_store::load_k8s_local_state drops stored kinds that begin with it.
 */
#pragma once

#include <string>

/** The kind names of the container-group model that the code compares with. */
namespace k8s_kind
{
inline const std::string Controller = "k8s_controller";
inline const std::string Cronjob = "k8s_cronjob";
inline const std::string Daemonset = "k8s_daemonset";
inline const std::string Deployment = "k8s_deployment";
inline const std::string Endpoints = "k8s_endpoints";
inline const std::string Hpa = "k8s_hpa";
inline const std::string Ingress = "k8s_ingress";
inline const std::string Job = "k8s_job";
inline const std::string Namespace = "k8s_namespace";
inline const std::string NetworkPolicy = "k8s_networkpolicy";
// Exempt from that drop, like Pod below; a load replaces these two only when the given state lists
// them.
inline const std::string Node = "k8s_node";
inline const std::string PersistentVolume = "k8s_persistentvolume";
inline const std::string PersistentVolumeClaim = "k8s_persistentvolumeclaim";
inline const std::string Pod = "k8s_pod";
inline const std::string Replicaset = "k8s_replicaset";
inline const std::string ReplicationController = "k8s_replicationcontroller";
inline const std::string ResourceQuota = "k8s_resourcequota";
inline const std::string Service = "k8s_service";
inline const std::string Statefulset = "k8s_statefulset";
inline const std::string StorageClass = "k8s_storageclass";
// This and the next have no prefix, so a load leaves them in place unless the state names them.
inline const std::string Container = "container";
inline const std::string PodStatusCounter = "podstatuscounter";
} // namespace k8s_kind
