#include "k8s/k8s_service_handler.h"

#include "k8s/api/k8s_handler_record.h"
#include "k8s/k8s_json.h"
#include "logger/trovi_logger.h"

#include <json/value.h>

#include <algorithm>

using k8s_json::member;

const std::string k8s_service_handler::STATE_FILTER =
    R"({ type: "ADDED", apiVersion: .apiVersion, kind: "Service",  items: [  .items[] |   {   namespace: .metadata.namespace,   name: .metadata.name,   uid: .metadata.uid,   timestamp: .metadata.creationTimestamp,   clusterIP: .spec.clusterIP,   ports: .spec.ports,   labels: .metadata.labels,   selector: .spec.selector   } ]})";

const std::string k8s_service_handler::EVENT_FILTER =
    R"({ type: .type, apiVersion: .object.apiVersion, kind: .object.kind, items: [  .object |  {   namespace: .metadata.namespace,   name: .metadata.name,   uid: .metadata.uid,   timestamp: .metadata.creationTimestamp,   clusterIP: .spec.clusterIP,   ports: .spec.ports,   labels: .metadata.labels,   selector: .spec.selector  } ]})";

const std::string k8s_service_handler::NULL_FILTER =
    R"({ type: "NONEXISTENT", apiVersion: .apiVersion, kind: "Service",  items: [ null ]})";

k8s_service_handler::k8s_service_handler(k8s_state_t &state, ptr_t dependency_handler,
                                         collector_ptr_t collector, std::string url,
                                         const std::string &http_version,
                                         std::shared_ptr<trovi_ssl> ssl,
                                         std::shared_ptr<trovi_bearer_token> bt, bool connect,
                                         bool blocking_socket)
    : k8s_handler("k8s_service_handler", true, std::move(url), "/api/v1/services", STATE_FILTER,
                  EVENT_FILTER, NULL_FILTER, std::move(collector), http_version, 1000,
                  std::move(ssl), std::move(bt), true, connect, std::move(dependency_handler),
                  blocking_socket, 100, &state)
{
}

bool k8s_service_handler::handle_component(const Json::Value &item,
                                           const k8s_component::msg_data *data)
{
	throw_if_unusable(data, "service");
	return handle_record(m_state->m_services, item, data, true,
	                     [&](k8s_service_t &service)
	                     {
		                     apply_labels(service, item);
		                     k8s_pair_list selectors =
		                         k8s_component::extract_object(item, "selector");
		                     if(!selectors.empty())
		                     {
			                     service.m_selectors = std::move(selectors);
		                     }
		                     extract_services_data(item, service, m_state->m_pods);
	                     });
}

namespace
{
// The container port of that name, from the first selected pod that declares
// it: the API server resolves a named port per pod, so the pods that do not
// declare it do not count.
uint32_t resolve_target_port(const std::string &name, const k8s_service_t &service,
                             const k8s_pods &pods)
{
	for(const k8s_pod_t *pod : service.get_selected_pods(pods))
	{
		for(const k8s_container &container : pod->m_containers)
		{
			const k8s_container::port *found = container.get_port(name);
			if(found != nullptr)
			{
				g_logger.log("K8s: found port for service [" + service.m_name +
				                 "], container [" + container.m_name + "]",
				             trovi_logger::SEV_DEBUG);
				return found->m_port;
			}
		}
	}
	g_logger.log("K8s: no selected pod of service [" + service.m_name + "] declares port [" +
	                 name + "]",
	             trovi_logger::SEV_DEBUG);
	return 0;
}

uint32_t target_port_of(const Json::Value &target, const k8s_service_t &service,
                        const k8s_pods &pods)
{
	if(target.isNull())
	{
		return 0;
	}
	if(target.isIntegral())
	{
		return k8s_json::as_port(target);
	}
	if(target.isString())
	{
		return resolve_target_port(target.asString(), service, pods);
	}
	g_logger.log("Port of unknown or unsupported type.", trovi_logger::SEV_ERROR);
	return 0;
}
} // namespace

void k8s_service_handler::extract_services_data(const Json::Value &item, k8s_service_t &service,
                                                const k8s_pods &pods)
{
	if(item.isNull())
	{
		g_logger.log("Error while extracting data for service [" + service.m_name +
		                 "]:  JSON is null.",
		             trovi_logger::SEV_ERROR);
		return;
	}
	const Json::Value &cluster_ip = member(item, "clusterIP");
	if(!cluster_ip.isNull())
	{
		service.m_cluster_ip = k8s_json::as_text(cluster_ip);
	}
	k8s_service_t::port_list ports;
	k8s_service_t::port_list waiting;
	const Json::Value &values = member(item, "ports");
	if(values.isArray())
	{
		for(const Json::Value &value : values)
		{
			k8s_service_t::net_port port;
			port.m_port = k8s_json::as_port(member(value, "port"));
			port.m_protocol = k8s_json::as_text(member(value, "protocol"));
			port.m_target_port =
			    target_port_of(member(value, "targetPort"), service, pods);
			port.m_node_port = k8s_json::as_port(member(value, "nodePort"));
			const Json::Value &target = member(value, "targetPort");
			if(port.m_port != 0 && port.m_target_port == 0 && target.isString())
			{
				port.m_target_name = target.asString();
				waiting.push_back(std::move(port));
			}
			else if(port.m_port != 0 && port.m_target_port != 0)
			{
				ports.push_back(std::move(port));
			}
		}
	}
	if(!ports.empty())
	{
		service.m_ports = std::move(ports);
	}
	service.m_waiting_ports = std::move(waiting);
}

void k8s_service_handler::resolve_waiting_ports(k8s_state_t &state, const k8s_pod_t &pod)
{
	for(k8s_service_t &service : state.m_services)
	{
		if(service.m_waiting_ports.empty() || service.m_namespace != pod.m_namespace ||
		   !service.selectors_in_labels(pod.m_labels))
		{
			continue;
		}
		auto &waiting = service.m_waiting_ports;
		for(auto it = waiting.begin(); it != waiting.end();)
		{
			const k8s_container::port *found = nullptr;
			for(const k8s_container &container : pod.m_containers)
			{
				found = found != nullptr ? found
				                         : container.get_port(it->m_target_name);
			}
			if(found == nullptr)
			{
				++it;
				continue;
			}
			g_logger.log("K8s: port [" + it->m_target_name + "] of service [" +
			                 service.m_name + "] found in pod [" + pod.m_name + "]",
			             trovi_logger::SEV_DEBUG);
			it->m_target_port = found->m_port;
			// The ports an update left in place may hold it already.
			auto same = std::find_if(service.m_ports.begin(), service.m_ports.end(),
			                         [&](const k8s_service_t::net_port &p) {
				                         return p.m_port == it->m_port &&
				                                p.m_protocol == it->m_protocol;
			                         });
			if(same != service.m_ports.end())
			{
				*same = std::move(*it);
			}
			else
			{
				service.m_ports.push_back(std::move(*it));
			}
			it = waiting.erase(it);
		}
	}
}
