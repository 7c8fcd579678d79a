/*
 * Writes a cluster through a rest_pool in dependency order, then reads sizes and uids back from
 * the server. fill_cluster gathers one vector of calls per stage and hands it to pool.must, so the
 * next stage starts only once the replies of the last are in hand. Uids flow forward this way: a
 * deployment's goes into its replica sets, and the current replica set's into its pods. The
 * read-back functions use the same pool and keep a reply's body only where they parse it.
 */
#include "cluster_fill.h"

#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <stdexcept>

namespace tvx_bench::k8s_cluster
{
namespace
{
// Pods go in batches: their bodies are held only per batch.
constexpr int c_pod_batch = 2000;

const char *const c_core = "/api/v1";
const char *const c_apps = "/apis/apps/v1";

// For c_apps, ns-3 and deployments this gives /apis/apps/v1/namespaces/ns-3/deployments. To
// address a single object the caller adds a slash and its name.
std::string in_namespace(const char *group, const std::string &ns, const std::string &kind)
{
	return std::string(group) + "/namespaces/" + ns + "/" + kind;
}

// The query string is added here, so path must not carry one of its own. fill_cluster sets
// keep_body only for calls whose reply it parses for a uid.
rest_call post(const std::string &path, const std::string &manager, std::string body,
               bool keep_body = false)
{
	return {"POST", path + "?fieldManager=" + manager, std::move(body), keep_body};
}

// Status is a subresource with its own path, so path has to name one existing object and not a
// collection.
rest_call status(const std::string &path, const std::string &manager, std::string body)
{
	return {"PATCH", path + "/status?fieldManager=" + manager, std::move(body), false};
}

Json::Value parsed(const rest_reply &reply)
{
	Json::Value document;
	// An array or a scalar is refused as well, because the callers index the result by member
	// name.
	if(!Json::Reader().parse(reply.body, document) || !document.isObject())
	{
		throw std::runtime_error("not a JSON object: " + reply.body.substr(0, 300));
	}
	return document;
}

// A reply without a uid gives an empty string and no exception, since a missing member reads as
// null.
std::string uid_of(const rest_reply &reply)
{
	return parsed(reply)["metadata"]["uid"].asString();
}
} // namespace

void fill_cluster(rest_pool &pool, const cluster_shape &shape)
{
	std::vector<rest_call> calls;
	for(int i = 0; i < shape.namespaces; i++)
	{
		calls.push_back(post(std::string(c_core) + "/namespaces", "kubectl-create",
		                     namespace_document(i)));
	}
	// The namespaces must exist before the later stages can create objects in them.
	pool.must(calls);

	calls.clear();
	for(int i = 0; i < shape.nodes; i++)
	{
		calls.push_back(post(std::string(c_core) + "/nodes", "kubelet", node_document(i)));
	}
	pool.must(calls);
	calls.clear();
	for(int i = 0; i < shape.nodes; i++)
	{
		// The path repeats the name that node_document builds, so the two must change together.
		calls.push_back(status(std::string(c_core) + "/nodes/node-" + std::to_string(i),
		                       "kubelet", node_status(i)));
	}
	pool.must(calls);

	calls.clear();
	for(int app = 0; app < shape.apps; app++)
	{
		calls.push_back(
		    post(in_namespace(c_apps, shape.namespace_of_app(app), "deployments"),
		         "kubectl-client-side-apply", deployment_document(shape, app), true));
	}
	const std::vector<rest_reply> deployments = pool.must(calls);
	calls.clear();
	for(int app = 0; app < shape.apps; app++)
	{
		calls.push_back(
		    status(in_namespace(c_apps, shape.namespace_of_app(app), "deployments") + "/" +
		               app_name(app),
		           "kube-controller-manager", deployment_status(app)));
		// The owner reference needs the uid the server assigned: Kubernetes garbage-collects
		// objects whose owner's uid does not exist.
		for(int revision = 1; revision <= 2; revision++)
		{
			calls.push_back(post(
			    in_namespace(c_apps, shape.namespace_of_app(app), "replicasets"),
			    "kube-controller-manager",
			    replica_set_document(shape, app, revision, uid_of(deployments[app])),
			    revision == 2));
		}
	}
	// The current replica set's uid, for its pods' owner reference.
	std::vector<std::string> replica_sets(static_cast<size_t>(shape.apps));
	{
		const std::vector<rest_reply> replies = pool.must(calls);
		for(int app = 0; app < shape.apps; app++)
		{
			// Each app pushed three calls: deployment status, old replica set, current replica
			// set. The current one's reply is therefore at app * 3 + 2, which is 14 for app 4.
			// Adding or reordering calls in that loop means changing this index.
			replica_sets[app] = uid_of(replies[static_cast<size_t>(app) * 3 + 2]);
		}
	}
	calls.clear();
	for(int app = 0; app < shape.apps; app++)
	{
		for(int revision = 1; revision <= 2; revision++)
		{
			calls.push_back(status(
			    in_namespace(c_apps, shape.namespace_of_app(app), "replicasets") + "/" +
			        replica_set_name(app, revision),
			    "kube-controller-manager", replica_set_status(revision)));
		}
		calls.push_back(post(in_namespace(c_core, shape.namespace_of_app(app), "services"),
		                     "kubectl-client-side-apply", service_document(app)));
	}
	// Only ns-N namespaces are created above; kube-system has to be on the server already.
	for(int i = 0; i < shape.daemon_sets; i++)
	{
		calls.push_back(post(in_namespace(c_apps, "kube-system", "daemonsets"),
		                     "kubectl-client-side-apply", daemon_set_document(i)));
	}
	for(int i = 0; i < shape.controllers; i++)
	{
		calls.push_back(post(in_namespace(c_core, namespace_name(i % shape.namespaces),
		                                  "replicationcontrollers"),
		                     "kubectl-create", controller_document(i)));
	}
	pool.must(calls);

	for(int first = 0; first < shape.pods; first += c_pod_batch)
	{
		// With 4500 pods the batches are 0 to 1999, 2000 to 3999 and 4000 to 4499.
		const int end = std::min(shape.pods, first + c_pod_batch);
		calls.clear();
		for(int pod = first; pod < end; pod++)
		{
			calls.push_back(
			    post(in_namespace(c_core, shape.namespace_of_app(pod / 10), "pods"),
			         "kube-controller-manager",
			         pod_document(shape, pod, replica_sets[pod / 10])));
		}
		pool.must(calls);
		// The server gives a new pod its initial status itself, so the running status takes a
		// second request once the pod exists.
		calls.clear();
		for(int pod = first; pod < end; pod++)
		{
			calls.push_back(
			    status(in_namespace(c_core, shape.namespace_of_app(pod / 10), "pods") +
			               "/" + pod_name(pod),
			           "kubelet", pod_status(shape, pod)));
		}
		pool.must(calls);
	}
}

std::vector<size_t> server_counts(rest_pool &pool)
{
	const std::vector<std::string> lists = {"/api/v1/nodes",
	                                        "/api/v1/namespaces",
	                                        "/api/v1/pods",
	                                        "/api/v1/replicationcontrollers",
	                                        "/api/v1/services",
	                                        "/apis/apps/v1/replicasets",
	                                        "/apis/apps/v1/daemonsets",
	                                        "/apis/apps/v1/deployments"};
	std::vector<rest_call> calls;
	for(const std::string &list : lists)
	{
		calls.push_back({"GET", list + "?limit=1", "", true});
	}
	std::vector<size_t> counts;
	for(const rest_reply &reply : pool.must(calls))
	{
		const Json::Value list = parsed(reply);
		// With limit=1 the server sends one item and the number left out: 500 nodes read as 1 +
		// 499. The field is absent when nothing was left out, hence the default of 0.
		counts.push_back(list["items"].size() +
		                 list["metadata"].get("remainingItemCount", 0).asUInt64());
	}
	return counts;
}

size_t pod_list_bytes(rest_pool &pool)
{
	// The body is not kept, as only its size is wanted.
	return pool.must({{"GET", "/api/v1/pods", "", false}}).front().bytes;
}

std::string uid_at(rest_pool &pool, const std::string &path)
{
	return uid_of(pool.must({{"GET", path, "", true}}).front());
}

} // namespace tvx_bench::k8s_cluster
