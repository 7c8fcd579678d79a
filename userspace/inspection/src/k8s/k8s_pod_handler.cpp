#include "k8s/k8s_pod_handler.h"

#include "k8s/api/k8s_handler_record.h"
#include "k8s/k8s_json.h"
#include "k8s/k8s_service_handler.h"
#include "logger/trovi_logger.h"

#include <json/value.h>

#include <cstdio>
#include <limits>

using k8s_json::member;

const std::string k8s_pod_handler::STATE_FILTER =
    R"({ type: "ADDED", apiVersion: .apiVersion, kind: "Pod",  items: [  .items[] |   {   namespace: .metadata.namespace,   name: .metadata.name,   uid: .metadata.uid,   timestamp: .metadata.creationTimestamp,   nodeName: .spec.nodeName,   hostIP: .status.hostIP,   podIP: .status.podIP,   phase: .status.phase,   containers: .spec.containers,   containerStatuses: .status.containerStatuses,   initContainerStatuses: .status.initContainerStatuses,   labels: .metadata.labels,   } ]})";

const std::string k8s_pod_handler::EVENT_FILTER =
    R"({ type: .type, apiVersion: .object.apiVersion, kind: .object.kind, items: [  .object |  {   namespace: .metadata.namespace,   name: .metadata.name,   uid: .metadata.uid,   timestamp: .metadata.creationTimestamp,   nodeName: .spec.nodeName,   hostIP: .status.hostIP,   podIP: .status.podIP,   phase: .status.phase,   containers: .spec.containers,   containerStatuses: .status.containerStatuses,   initContainerStatuses: .status.initContainerStatuses,   labels: .metadata.labels  } ]})";

k8s_pod_handler::k8s_pod_handler(k8s_state_t &state, ptr_t dependency_handler,
                                 collector_ptr_t collector, std::string url,
                                 const std::string &http_version, std::shared_ptr<trovi_ssl> ssl,
                                 std::shared_ptr<trovi_bearer_token> bt, bool connect,
                                 bool blocking_socket, const std::string &node_selector)
    : k8s_handler("k8s_pod_handler", true, std::move(url), api_path(node_selector), STATE_FILTER,
                  EVENT_FILTER, "", std::move(collector), http_version, 1000, std::move(ssl),
                  std::move(bt), true, connect, std::move(dependency_handler), blocking_socket,
                  4294967295u, &state)
{
}

std::string k8s_pod_handler::api_path(const std::string &node_selector)
{
	std::string path = "/api/v1/pods?fieldSelector=status.phase!=Failed,status.phase!=Unknown,"
	                   "status.phase!=Succeeded";
	if(node_selector.empty())
	{
		return path;
	}
	// A node name from the configuration must not add query terms or path parts.
	path += ",spec.nodeName=";
	for(const unsigned char c : node_selector)
	{
		if((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
		   c == '-' || c == '.' || c == '_' || c == '~')
		{
			path += static_cast<char>(c);
		}
		else
		{
			char escaped[4];
			snprintf(escaped, sizeof(escaped), "%%%02X", c);
			path += escaped;
		}
	}
	return path;
}

bool k8s_pod_handler::handle_component(const Json::Value &item, const k8s_component::msg_data *data)
{
	throw_if_unusable(data, "pod");
	return handle_record(m_state->m_pods, item, data, true,
	                     [&](k8s_pod_t &pod)
	                     {
		                     apply_labels(pod, item);
		                     m_state->m_pods.labels_changed(pod);
		                     k8s_pod_t::container_id_list ids =
		                         extract_pod_container_ids(item);
		                     k8s_pod_t::container_list containers =
		                         extract_pod_containers(item);
		                     extract_pod_data(item, pod);
		                     apply_restart_count(pod, extract_pod_restart_count(item));
		                     pod.m_container_ids = std::move(ids);
		                     pod.m_containers = std::move(containers);
		                     k8s_service_handler::resolve_waiting_ports(*m_state, pod);
	                     });
}

k8s_pod_t::container_id_list k8s_pod_handler::extract_pod_container_ids(const Json::Value &item)
{
	k8s_pod_t::container_id_list ids;
	for(const char *statuses : {"containerStatuses", "initContainerStatuses"})
	{
		const Json::Value &list = member(item, statuses);
		if(!list.isArray())
		{
			continue;
		}
		for(const Json::Value &status : list)
		{
			const Json::Value &id = member(status, "containerID");
			if(k8s_json::is_text(id))
			{
				ids.push_back(k8s_json::as_text(id));
			}
		}
	}
	return ids;
}

k8s_pod_t::container_list k8s_pod_handler::extract_pod_containers(const Json::Value &item)
{
	k8s_pod_t::container_list containers;
	const Json::Value &list = member(item, "containers");
	if(!list.isArray())
	{
		return containers;
	}
	for(const Json::Value &container : list)
	{
		const Json::Value &name = member(container, "name");
		if(!k8s_json::is_text(name))
		{
			break;
		}
		k8s_container::port_list ports;
		const Json::Value &port_values = member(container, "ports");
		if(port_values.isArray())
		{
			for(const Json::Value &value : port_values)
			{
				k8s_container::port port;
				port.m_name = k8s_json::as_text(member(value, "name"));
				const Json::Value &number = member(value, "containerPort");
				if(!number.isUInt())
				{
					g_logger.log("Port not found, setting value to 0",
					             trovi_logger::SEV_WARNING);
				}
				port.m_port = k8s_json::as_port(number);
				const Json::Value &protocol = member(value, "protocol");
				if(!k8s_json::is_text(protocol))
				{
					g_logger.log("Protocol not found for port: " +
					                 (port.m_name.empty()
					                      ? std::string("[NO NAME]")
					                      : port.m_name),
					             trovi_logger::SEV_WARNING);
				}
				port.m_protocol = k8s_json::as_text(protocol);
				ports.push_back(std::move(port));
			}
		}
		containers.emplace_back(k8s_json::as_text(name), ports);
	}
	return containers;
}

void k8s_pod_handler::extract_pod_data(const Json::Value &item, k8s_pod_t &pod)
{
	const std::pair<const char *, std::string *> fields[] = {
	    {"nodeName", &pod.m_node_name}, {"hostIP", &pod.m_host_ip}, {"podIP", &pod.m_pod_ip}};
	for(const auto &field : fields)
	{
		std::string text = k8s_json::as_text(member(item, field.first));
		if(!text.empty())
		{
			*field.second = std::move(text);
		}
	}
}

int64_t k8s_pod_handler::extract_pod_restart_count(const Json::Value &item)
{
	int64_t total = 0;
	const Json::Value &statuses = member(item, "containerStatuses");
	if(!statuses.isArray())
	{
		return total;
	}
	for(const Json::Value &status : statuses)
	{
		int32_t count = 0;
		if(k8s_json::as_int32(member(status, "restartCount"), count))
		{
			total += count;
		}
	}
	return total;
}

void k8s_pod_handler::apply_restart_count(k8s_pod_t &pod, int64_t total)
{
	// A total the record cannot hold is as unusable as a negative one.
	if(total < 0 || total > std::numeric_limits<int32_t>::max())
	{
		g_logger.log("Unexpected K8S pod restart count received: " + std::to_string(total),
		             trovi_logger::SEV_WARNING);
		return;
	}
	const int32_t count = static_cast<int32_t>(total);
	if(pod.m_restart_count == -1)
	{
		pod.m_restart_count = count;
		return;
	}
	if(count < pod.m_restart_count)
	{
		g_logger.log("Unexpected K8S pod restart count received (" + std::to_string(count) +
		                 ", last recorded value " + std::to_string(pod.m_restart_count) +
		                 "), resetting diff to zero.",
		             trovi_logger::SEV_WARNING);
		pod.m_restart_count_diff = 0;
	}
	else
	{
		pod.m_restart_count_diff = count - pod.m_restart_count;
	}
	pod.m_restart_count = count;
}
