#include "k8s/api/k8s_replicaset_handler.h"

#include "k8s/api/k8s_controller_fields.h"
#include "k8s/api/k8s_handler_record.h"

#include <json/value.h>

const std::string k8s_replicaset_handler::STATE_FILTER =
    R"({ type: "ADDED", apiVersion: .apiVersion, kind: "ReplicaSet",  items: [  .items[] |   {   namespace: .metadata.namespace,   name: .metadata.name,   uid: .metadata.uid,   timestamp: .metadata.creationTimestamp,   specReplicas: .spec.replicas,   statReplicas: .status.replicas,   selector: .spec.selector.matchLabels,   labels: .metadata.labels   } ]})";

const std::string k8s_replicaset_handler::EVENT_FILTER =
    R"({ type: .type, apiVersion: .object.apiVersion, kind: .object.kind, items: [  .object |  {   namespace: .metadata.namespace,   name: .metadata.name,   uid: .metadata.uid,   timestamp: .metadata.creationTimestamp,   specReplicas: .spec.replicas,   statReplicas: .status.replicas,   selector: .spec.selector.matchLabels,   labels: .metadata.labels  } ]})";

const std::string k8s_replicaset_handler::NULL_FILTER =
    R"({ type: "NONEXISTENT", apiVersion: .apiVersion, kind: "ReplicaSet",  items: [ null ]})";

k8s_replicaset_handler::k8s_replicaset_handler(k8s_state_t &state, ptr_t dependency_handler,
                                               collector_ptr_t collector, std::string url,
                                               const std::string &http_version,
                                               std::shared_ptr<trovi_ssl> ssl,
                                               std::shared_ptr<trovi_bearer_token> bt, bool connect,
                                               bool blocking_socket)
    : k8s_handler("k8s_replicaset_handler", true, std::move(url), "/apis/apps/v1/replicasets",
                  STATE_FILTER, EVENT_FILTER, NULL_FILTER, std::move(collector), http_version, 1000,
                  std::move(ssl), std::move(bt), true, connect, std::move(dependency_handler),
                  blocking_socket, 100, &state)
{
}

bool k8s_replicaset_handler::handle_component(const Json::Value &item,
                                              const k8s_component::msg_data *data)
{
	throw_if_unusable(data, "replica set");
	return handle_record(
	    m_state->m_replica_sets, item, data, true,
	    [&](k8s_rs_t &record)
	    {
		    apply_labels(record, item);
		    k8s_controller_fields::apply_selector(record, item,
		                                          "K8s Replica Set: Null selector object.");
		    k8s_controller_fields::apply_counts(item, "specReplicas", "statReplicas",
		                                        record.m_replicas.m_spec_replicas,
		                                        record.m_replicas.m_stat_replicas);
	    });
}
