/*
 * Keeps the state's m_nodes table in step with the cluster's nodes, including their addresses and
 * labels. The filters reduce each node to a flat item with a ready list of address strings, and
 * handle_component passes it to handle_record, whose callback writes the addresses and labels into
 * the record.
 */
#include "k8s/api/k8s_node_handler.h"

#include "k8s/api/k8s_handler_record.h"
#include "k8s/k8s_json.h"
#include "logger/trovi_logger.h"

#include <json/value.h>

const std::string k8s_node_handler::STATE_FILTER =
    R"({ type: "ADDED", apiVersion: .apiVersion, kind: "Node",  items: [  .items[] |   {   name: .metadata.name,   uid: .metadata.uid,   timestamp: .metadata.creationTimestamp,   labels: .metadata.labels,   addresses: [.status.addresses[]?.address? | strings] | unique   } ]})";

const std::string k8s_node_handler::EVENT_FILTER =
    R"({ type: .type, apiVersion: .object.apiVersion, kind: .object.kind, items: [  .object |  {   name: .metadata.name,   uid: .metadata.uid,   timestamp: .metadata.creationTimestamp,   labels: .metadata.labels,   addresses: [.status.addresses[]?.address? | strings] | unique  } ]})";

k8s_node_handler::k8s_node_handler(k8s_state_t &state, ptr_t dependency_handler,
                                   collector_ptr_t collector, std::string url,
                                   const std::string &http_version, std::shared_ptr<trovi_ssl> ssl,
                                   std::shared_ptr<trovi_bearer_token> bt, bool connect,
                                   bool blocking_socket)
    : k8s_handler("k8s_node_handler", true, std::move(url), "/api/v1/nodes", STATE_FILTER,
                  EVENT_FILTER, "", std::move(collector), http_version, 1000, std::move(ssl),
                  std::move(bt), true, connect, std::move(dependency_handler), blocking_socket,
                  4294967295u, &state)
{
}

bool k8s_node_handler::handle_component(const Json::Value &item,
                                        const k8s_component::msg_data *data)
{
	throw_if_unusable(data, "node");
	return handle_record(
	    m_state->m_nodes, item, data, false,
	    [&](k8s_node_t &node)
	    {
		    // Collected apart from the record, so that the old set is replaced in one move and an
		    // address the node no longer has disappears.
		    k8s_node_t::host_ip_set addresses;
		    const Json::Value &list = k8s_json::member(item, "addresses");
		    if(list.isArray())
		    {
			    for(const Json::Value &address : list)
			    {
				    if(k8s_json::is_text(address))
				    {
					    addresses.insert(k8s_json::as_text(address));
				    }
			    }
		    }
		    // An item without a usable address leaves the record's earlier set in place. The
		    // labels are applied in either case.
		    if(addresses.empty())
		    {
			    g_logger.log(
			        "K8s Node handler: Can not obtain IP address(es) for node" +
			            data->m_name + "[" + data->m_uid + "]",
			        trovi_logger::SEV_ERROR);
		    }
		    else
		    {
			    node.m_host_ips = std::move(addresses);
		    }
		    apply_labels(node, item);
	    });
}
