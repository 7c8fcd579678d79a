// The objects of the benchmark's cluster, as a real cluster of that many pods
// holds them: applications of ten pods, each with a deployment, its current
// and one old replica set and a service selecting its pods by a named target
// port; a node per 30 pods, a namespace per 50, a replication controller per
// 250 and a handful of daemon sets. Pods are written as a controller and a
// kubelet write them (spec with two containers, env, named ports, resources,
// probes, volumes and mounts; status with conditions and container statuses),
// so that with the managed fields the server adds each is 6-10 KB of JSON.
#pragma once

#include <string>

namespace tvx_bench::k8s_cluster
{

struct cluster_shape
{
	explicit cluster_shape(int pod_count);

	int pods;
	int apps; // ten pods each
	int nodes;
	int namespaces;
	int controllers; // replication controllers, with no pods
	int daemon_sets;

	std::string namespace_of_app(int app) const;
	std::string node_of_pod(int pod) const;
};

// Names: a namespace's, an application's, its pods' (ten per application) and its
// replica sets' (revision 1 is the old one, 2 the current).
std::string namespace_name(int index);
std::string app_name(int app);
std::string pod_name(int pod);
std::string replica_set_name(int app, int revision);

std::string namespace_document(int index);
std::string node_document(int index);
std::string node_status(int index);
std::string deployment_document(const cluster_shape &shape, int app);
std::string deployment_status(int app);
std::string replica_set_document(const cluster_shape &shape, int app, int revision,
                                 const std::string &deployment_uid);
std::string replica_set_status(int revision);
std::string daemon_set_document(int index);
std::string controller_document(int index);
std::string pod_document(const cluster_shape &shape, int pod, const std::string &replica_set_uid);
std::string pod_status(const cluster_shape &shape, int pod);
std::string service_document(int app);

} // namespace tvx_bench::k8s_cluster
