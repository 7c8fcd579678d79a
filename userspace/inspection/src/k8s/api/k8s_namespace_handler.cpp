/*
 * Keeps the state's m_namespaces table in step with the cluster's namespaces. Two jq filters bring
 * list documents and watch events into one item layout, and handle_component applies each item
 * through handle_record without knowing which of the two it came from.
 */
#include "k8s/api/k8s_namespace_handler.h"

#include "k8s/api/k8s_handler_record.h"

#include <json/value.h>

// A list carries no event type, so the filter writes ADDED itself. continue_list tests for that
// value before it forgets the namespaces that a complete list did not name.
const std::string k8s_namespace_handler::STATE_FILTER =
    R"({ type: "ADDED", apiVersion: .apiVersion, kind: "Namespace", items: [  .items[] |  {   name: .metadata.name,   uid: .metadata.uid,   timestamp: .metadata.creationTimestamp,   labels: .metadata.labels  } ]})";

const std::string k8s_namespace_handler::EVENT_FILTER =
    R"({ type: .type, apiVersion: .object.apiVersion, kind: .object.kind, items: [ .object |  {   name: .metadata.name,   uid: .metadata.uid,   timestamp: .metadata.creationTimestamp,   labels: .metadata.labels  } ]})";

k8s_namespace_handler::k8s_namespace_handler(k8s_state_t &state, ptr_t dependency_handler,
                                             collector_ptr_t collector, std::string url,
                                             const std::string &http_version,
                                             std::shared_ptr<trovi_ssl> ssl,
                                             std::shared_ptr<trovi_bearer_token> bt, bool connect,
                                             bool blocking_socket)
    : k8s_handler("k8s_namespace_handler", true, std::move(url), "/api/v1/namespaces", STATE_FILTER,
                  EVENT_FILTER, "", std::move(collector), http_version, 1000, std::move(ssl),
                  std::move(bt), true, connect, std::move(dependency_handler), blocking_socket,
                  4294967295u, &state)
{
}

// The check must come first, because handle_record dereferences both data and the state. Passing
// false stores a new record with an empty namespace. The lambda runs for additions and
// modifications, so a namespace listed again under a known uid is updated, not duplicated.
bool k8s_namespace_handler::handle_component(const Json::Value &item,
                                             const k8s_component::msg_data *data)
{
	throw_if_unusable(data, "namespace");
	return handle_record(m_state->m_namespaces, item, data, false,
	                     [&](k8s_ns_t &ns) { apply_labels(ns, item); });
}
