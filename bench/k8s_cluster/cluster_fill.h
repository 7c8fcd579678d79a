// Fills the benchmark's API server with the objects of a cluster shape over
// many kept-alive connections, each object as its owner writes it (creation
// and status under the field managers a real cluster's show), and reads back
// what the measured clients must hold.
#pragma once

#include "cluster_objects.h"
#include "rest_pool.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tvx_bench::k8s_cluster
{

// Throws with the first request that failed.
void fill_cluster(rest_pool &pool, const cluster_shape &shape);

// The records of nodes, namespaces, pods, replication controllers, services,
// replica sets, daemon sets and deployments the server holds, in this order
// (the system's own objects with the filled ones).
std::vector<size_t> server_counts(rest_pool &pool);

// Bytes of the whole pod list, as one unpaged list.
size_t pod_list_bytes(rest_pool &pool);

// The uid of an object at that path.
std::string uid_at(rest_pool &pool, const std::string &path);

} // namespace tvx_bench::k8s_cluster
