#include "k8s/k8s_state.h"

#include "k8s/k8s_json.h"
#include "k8s/k8s_pod_handler.h"
#include "logger/trovi_logger.h"
#include "trovi_exception.h"

#include <json/value.h>

#include <array>

const std::string k8s_state_t::m_docker_prefix = "docker://";
const std::string k8s_state_t::m_rkt_prefix = "rkt://";
const std::string k8s_state_t::m_containerd_prefix = "containerd://";
const std::string k8s_state_t::m_crio_prefix = "cri-o://";
const unsigned k8s_state_t::m_id_length = 12;

namespace
{
// Calls fn with the table of a kind from 0 to 8 and returns true; false for any other value.
template <typename S, typename F> bool visit_table(S &state, k8s_component::type kind, F &&fn)
{
	switch(kind)
	{
	case k8s_component::K8S_NODE:
		fn(state.m_nodes);
		return true;
	case k8s_component::K8S_NAMESPACE:
		fn(state.m_namespaces);
		return true;
	case k8s_component::K8S_POD:
		fn(state.m_pods);
		return true;
	case k8s_component::K8S_REPLICATIONCONTROLLER:
		fn(state.m_replication_controllers);
		return true;
	case k8s_component::K8S_SERVICE:
		fn(state.m_services);
		return true;
	case k8s_component::K8S_EVENT:
		fn(state.m_events);
		return true;
	case k8s_component::K8S_REPLICASET:
		fn(state.m_replica_sets);
		return true;
	case k8s_component::K8S_DAEMONSET:
		fn(state.m_daemon_sets);
		return true;
	case k8s_component::K8S_DEPLOYMENT:
		fn(state.m_deployments);
		return true;
	default:
		return false;
	}
}

// The kind words of get_component, indexed by kind.
const std::array<const char *, k8s_component::K8S_TYPE_COUNT> s_kind_words = {
    "node",       "namespace", "pod",       "replicationController", "service", "event",
    "replicaSet", "daemonSet", "deployment"};

// API kinds in the order component_from_json tries them.
const std::array<std::pair<const char *, k8s_component::type>, k8s_component::K8S_TYPE_COUNT>
    s_api_kinds = {{{"Node", k8s_component::K8S_NODE},
                    {"Namespace", k8s_component::K8S_NAMESPACE},
                    {"Pod", k8s_component::K8S_POD},
                    {"ReplicationController", k8s_component::K8S_REPLICATIONCONTROLLER},
                    {"ReplicaSet", k8s_component::K8S_REPLICASET},
                    {"Service", k8s_component::K8S_SERVICE},
                    {"DaemonSet", k8s_component::K8S_DAEMONSET},
                    {"Deployment", k8s_component::K8S_DEPLOYMENT},
                    {"Event", k8s_component::K8S_EVENT}}};

bool same_ports(const k8s_container::port_list &a, const k8s_container::port_list &b)
{
	if(a.size() != b.size())
	{
		return false;
	}
	for(size_t i = 0; i < a.size(); ++i)
	{
		if(a[i].m_name != b[i].m_name || a[i].m_port != b[i].m_port ||
		   a[i].m_protocol != b[i].m_protocol)
		{
			return false;
		}
	}
	return true;
}

// Equal containers and addresses; identity, labels and node are not compared.
bool same_pod(const k8s_pod_t &a, const k8s_pod_t &b)
{
	if(a.m_container_ids != b.m_container_ids || a.m_containers.size() != b.m_containers.size())
	{
		return false;
	}
	for(size_t i = 0; i < a.m_containers.size(); ++i)
	{
		if(a.m_containers[i].m_name != b.m_containers[i].m_name ||
		   !same_ports(a.m_containers[i].m_ports, b.m_containers[i].m_ports))
		{
			return false;
		}
	}
	return a.m_host_ip == b.m_host_ip && a.m_pod_ip == b.m_pod_ip;
}

bool starts_with(const std::string &text, const std::string &prefix)
{
	return text.compare(0, prefix.size(), prefix) == 0;
}
} // namespace

k8s_state_t::k8s_state_t(bool is_captured, int capture_version)
    : m_is_captured(is_captured), m_capture_version(capture_version)
{
}

k8s_component *k8s_state_t::add_common_single_value(k8s_component::type kind,
                                                    const std::string &name, const std::string &uid,
                                                    const std::string &ns)
{
	k8s_component *result = nullptr;
	const bool known = visit_table(*this, kind,
	                               [&](auto &table)
	                               {
		                               result = find_component(table, uid);
		                               if(result == nullptr)
		                               {
			                               result =
			                                   &add_component(table, name, uid, ns);
		                               }
	                               });
	if(!known)
	{
		throw trovi_exception("Unknown component: " +
		                      std::to_string(static_cast<int>(kind)));
	}
	return result;
}

const k8s_component *k8s_state_t::get_component(const std::string &uid,
                                                std::string *kind_name) const
{
	auto indexed = m_uid_types.find(uid);
	if(indexed == m_uid_types.end())
	{
		return nullptr;
	}
	const k8s_component *result = nullptr;
	const k8s_component::type kind = indexed->second;
	const bool known =
	    visit_table(*this, kind, [&](const auto &table) { result = table.find(uid); });
	if(kind_name != nullptr)
	{
		*kind_name = known ? s_kind_words[kind] : "";
	}
	return result;
}

k8s_node_t *k8s_state_t::get_node(const std::string &uid)
{
	return find_component(m_nodes, uid);
}

bool k8s_state_t::has_pod(k8s_pod_t &pod)
{
	for(const k8s_pod_t &candidate : m_pods)
	{
		if(same_pod(candidate, pod))
		{
			return true;
		}
	}
	return false;
}

std::vector<k8s_component::msg_data> k8s_state_t::records_of(k8s_component::type kind)
{
	std::vector<k8s_component::msg_data> records;
	visit_table(*this, kind,
	            [&](auto &table)
	            {
		            records.reserve(table.size());
		            for(const auto &record : table)
		            {
			            k8s_component::msg_data data;
			            data.m_reason = k8s_component::REASON_DELETED;
			            data.m_name = record.m_name;
			            data.m_uid = record.m_uid;
			            data.m_namespace = record.m_namespace;
			            records.push_back(std::move(data));
		            }
	            });
	return records;
}

void k8s_state_t::clear(k8s_component::type kind)
{
	if(kind == k8s_component::K8S_TYPE_COUNT)
	{
		m_namespaces.clear();
		m_nodes.clear();
		m_pods.clear();
		m_replication_controllers.clear();
		m_services.clear();
		return;
	}
	visit_table(*this, kind, [](auto &table) { table.clear(); });
}

void k8s_state_t::update_pod(k8s_pod_t &pod, const Json::Value &item)
{
	k8s_pod_t::container_id_list ids = k8s_pod_handler::extract_pod_container_ids(item);
	k8s_pod_t::container_list containers = k8s_pod_handler::extract_pod_containers(item);
	k8s_pod_handler::extract_pod_data(item, pod);
	k8s_pod_handler::apply_restart_count(pod, k8s_pod_handler::extract_pod_restart_count(item));
	pod.m_container_ids = std::move(ids);
	pod.m_containers = std::move(containers);
}

void k8s_state_t::update_event(k8s_event_t &event, const Json::Value &item)
{
	if(item.isNull())
	{
		g_logger.log("NULL K8s event received.", trovi_logger::SEV_WARNING);
		return;
	}
	event.update(item, *this);
}

void k8s_state_t::replace_items(k8s_component::type kind, const std::string &what,
                                const std::vector<std::pair<std::string, std::string>> &&items)
{
	if(kind == k8s_component::K8S_EVENT)
	{
		return;
	}
	const bool labels = what == "labels";
	const bool selector = what == "selector" && kind != k8s_component::K8S_NODE &&
	                      kind != k8s_component::K8S_NAMESPACE &&
	                      kind != k8s_component::K8S_POD;
	k8s_component *last = nullptr;
	visit_table(*this, kind,
	            [&](auto &table)
	            {
		            if(!table.empty())
		            {
			            last = &table.back();
		            }
	            });
	// An empty table has no record to change: refuse like an unknown name.
	if((!labels && !selector) || last == nullptr)
	{
		throw trovi_exception("Unknown component type " +
		                      std::to_string(static_cast<int>(kind)) + " or object name " +
		                      what);
	}
	(labels ? last->m_labels : last->m_selectors) = items;
	if(labels && kind == k8s_component::K8S_POD)
	{
		m_pods.labels_changed(m_pods.back());
	}
}

k8s_component::type k8s_state_t::component_from_json(const Json::Value &document)
{
	const Json::Value &kind = k8s_json::member(document, "kind");
	if(!kind.isString())
	{
		throw trovi_exception("Component kind not found in JSON.");
	}
	const std::string text = kind.asString();
	for(const auto &api_kind : s_api_kinds)
	{
		if(text == api_kind.first)
		{
			return api_kind.second;
		}
	}
	throw trovi_exception("Unknown component kind:" + text);
}

void k8s_state_t::cache_pod(pod_cache &cache, const std::string &container_id, const k8s_pod_t *pod)
{
	std::string key;
	if(starts_with(container_id, m_docker_prefix))
	{
		key = container_id.substr(m_docker_prefix.size(), m_id_length);
	}
	else if(starts_with(container_id, m_rkt_prefix))
	{
		key = container_id.substr(m_rkt_prefix.size());
	}
	else if(starts_with(container_id, m_containerd_prefix))
	{
		key = container_id.substr(m_containerd_prefix.size(), m_id_length);
	}
	else if(starts_with(container_id, m_crio_prefix))
	{
		key = container_id.substr(m_crio_prefix.size(), m_id_length);
	}
	else
	{
		throw trovi_exception("Invalid container ID (expected one of: '" + m_docker_prefix +
		                      "{ID}', '" + m_rkt_prefix + "{ID}', '" + m_containerd_prefix +
		                      "{ID}', '" + m_crio_prefix + "{ID}'): " + container_id);
	}
	cache[key] = pod;
}
