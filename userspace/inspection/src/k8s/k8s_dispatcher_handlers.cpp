// What one watch event does to the state, kind by kind: find the record by
// uid, then add, update or remove it; Events become user events.
#include "k8s/k8s_dispatcher.h"
#include "k8s/k8s_json.h"
#include "k8s/k8s_service_handler.h"
#include "k8s/k8s_state.h"
#include "logger/trovi_logger.h"
#include "user_event/user_event.h"
#include "utils/epoch_time.h"

#include <json/value.h>
#include <json/writer.h>

#include <initializer_list>

using k8s_json::member;

namespace
{
// Events older than this many seconds are not turned into user events.
constexpr int64_t s_max_event_age = 9;
const char *const s_combined = "events with common reason combined";

void log_err(const std::string &text)
{
	g_logger.log(text, trovi_logger::SEV_ERROR);
}

void log_debug(const std::string &text)
{
	g_logger.log(text, trovi_logger::SEV_DEBUG);
}

void trace(const std::string &text)
{
	if(g_logger.get_severity() >= trovi_logger::SEV_TRACE)
	{
		g_logger.log(text, trovi_logger::SEV_TRACE);
	}
}

void trace_document(const Json::Value &root)
{
	if(g_logger.get_severity() >= trovi_logger::SEV_TRACE)
	{
		g_logger.log(Json::FastWriter().write(root), trovi_logger::SEV_TRACE);
	}
}

// The pod and service readers take node, addresses, containers and ports
// at the top level, where the live filters put them; a watch event keeps
// them in "spec" and "status". Their members are lifted beside the object's
// (a later part's over an earlier one's); the parts themselves, which no
// reader takes, are left behind, so that each value is copied once.
Json::Value lift_members(const Json::Value &object, std::initializer_list<const char *> parts)
{
	const auto lifted = [&](const std::string &name)
	{
		for(const char *part : parts)
		{
			if(name == part && object[part].isObject())
			{
				return true;
			}
		}
		return false;
	};
	Json::Value fields(Json::objectValue);
	if(object.isObject())
	{
		for(auto it = object.begin(); it != object.end(); ++it)
		{
			const std::string name = it.name();
			if(!lifted(name))
			{
				fields[name] = *it;
			}
		}
	}
	for(const char *part : parts)
	{
		const Json::Value &members = member(object, part);
		if(!members.isObject())
		{
			continue;
		}
		for(auto it = members.begin(); it != members.end(); ++it)
		{
			fields[it.name()] = *it;
		}
	}
	return fields;
}

// The record of the uid, or a new one; logs the "existing" line when found.
template <typename T>
typename T::value_type &find_or_add(k8s_state_t &state, T &components,
                                    const k8s_dispatcher::msg_data &data, const std::string &ns,
                                    const std::string &existing)
{
	auto *found = state.find_component(components, data.m_uid);
	if(found != nullptr)
	{
		log_debug(existing + data.m_uid + "], updating only.");
		return *found;
	}
	return state.add_component(components, data.m_name, data.m_uid, ns);
}

template <typename T>
typename T::value_type *find_existing(k8s_state_t &state, T &components,
                                      const k8s_dispatcher::msg_data &data,
                                      const std::string &non_existing)
{
	auto *found = state.find_component(components, data.m_uid);
	if(found == nullptr)
	{
		log_err(non_existing + data.m_uid + "], giving up.");
	}
	return found;
}

// Removes the record of the uid; logs the "not found" text at sev when there is none.
template <typename T>
bool remove_existing(k8s_state_t &state, T &components, const k8s_dispatcher::msg_data &data,
                     const std::string &not_found, trovi_logger::severity sev)
{
	if(state.remove_component(components, data.m_uid))
	{
		return true;
	}
	g_logger.log(not_found + data.m_name, sev);
	return false;
}
} // namespace

template <typename T>
void k8s_dispatcher::handle_labels(T &component, const Json::Value &metadata,
                                   const std::string &name)
{
	if(metadata.isNull())
	{
		log_err("Null metadata object received");
		return;
	}
	component.m_labels = k8s_component::extract_object(metadata, name);
}

template <typename T> void k8s_dispatcher::handle_selectors(T &component, const Json::Value &spec)
{
	if(spec.isNull())
	{
		log_err("K8s: Null spec object.");
		return;
	}
	const Json::Value &selector = member(spec, "selector");
	if(selector.isNull())
	{
		log_err("K8s: Null selector object.");
		return;
	}
	// Services and replication controllers select with a flat map, the others with matchLabels.
	const bool flat = member(selector, "matchLabels").isNull();
	component.m_selectors = k8s_component::extract_object(flat ? spec : selector,
	                                                      flat ? "selector" : "matchLabels");
}

void k8s_dispatcher::merge_labels(k8s_component &component, const Json::Value &object,
                                  msg_reason reason)
{
	const Json::Value &metadata = member(object, "metadata");
	if(metadata.isNull())
	{
		return;
	}
	k8s_pair_list labels = k8s_component::extract_object(metadata, "labels");
	if(labels.empty())
	{
		return;
	}
	if(reason == MSG_ADDED)
	{
		component.m_labels = std::move(labels);
	}
	else
	{
		component.add_labels(std::move(labels));
	}
}

void k8s_dispatcher::handle_node(const Json::Value &root, const msg_data &data)
{
	const Json::Value &object = member(root, "object");
	k8s_node_t *node = nullptr;
	switch(data.m_reason)
	{
	case MSG_ADDED:
		node = &find_or_add(m_state, m_state.m_nodes, data, "",
		                    "ADDED message received for existing node [");
		break;
	case MSG_MODIFIED:
		node = find_existing(m_state, m_state.m_nodes, data,
		                     "MODIFIED message received for non-existing node [");
		break;
	case MSG_DELETED:
		remove_existing(m_state, m_state.m_nodes, data,
		                "NODE not found: ", trovi_logger::SEV_ERROR);
		return;
	case MSG_ERROR:
		log_error(root, "NODE");
		return;
	default:
		return;
	}
	if(node == nullptr || object.isNull())
	{
		return;
	}
	const Json::Value &status = member(object, "status");
	if(!status.isNull())
	{
		k8s_node_t::host_ip_set addresses = k8s_node_t::extract_addresses(status);
		if(!addresses.empty())
		{
			node->m_host_ips = std::move(addresses);
		}
	}
	merge_labels(*node, object, data.m_reason);
}

void k8s_dispatcher::handle_namespace(const Json::Value &root, const msg_data &data)
{
	const Json::Value &object = member(root, "object");
	k8s_ns_t *ns = nullptr;
	switch(data.m_reason)
	{
	case MSG_ADDED:
		ns = &find_or_add(m_state, m_state.m_namespaces, data, "",
		                  "ADDED message received for existing namespace [");
		break;
	case MSG_MODIFIED:
		ns = find_existing(m_state, m_state.m_namespaces, data,
		                   "MODIFIED message received for non-existing namespace [");
		break;
	case MSG_DELETED:
		remove_existing(m_state, m_state.m_namespaces, data,
		                "NAMESPACE not found: ", trovi_logger::SEV_ERROR);
		return;
	case MSG_ERROR:
		log_error(root, "NAMESPACE");
		return;
	default:
		return;
	}
	if(ns != nullptr && !object.isNull())
	{
		merge_labels(*ns, object, data.m_reason);
	}
}

bool k8s_dispatcher::handle_pod(const Json::Value &root, const msg_data &data)
{
	const Json::Value &object = member(root, "object");
	k8s_pod_t *pod = nullptr;
	switch(data.m_reason)
	{
	case MSG_ADDED:
		if(object.isNull())
		{
			return true;
		}
		pod = &find_or_add(m_state, m_state.m_pods, data, data.m_namespace,
		                   "ADDED message received for existing pod [");
		break;
	case MSG_MODIFIED:
		if(object.isNull())
		{
			return true;
		}
		pod = find_existing(m_state, m_state.m_pods, data,
		                    "MODIFIED message received for non-existing pod [");
		if(pod == nullptr)
		{
			return false;
		}
		break;
	case MSG_DELETED:
		return remove_existing(m_state, m_state.m_pods, data,
		                       "POD not found: ", trovi_logger::SEV_WARNING);
	case MSG_ERROR:
		log_error(root, "POD");
		return true;
	default:
		return true;
	}
	handle_labels(*pod, member(object, "metadata"), "labels");
	m_state.m_pods.labels_changed(*pod);
	m_state.update_pod(*pod, lift_members(object, {"spec", "status"}));
	return true;
}

template <typename T>
void k8s_dispatcher::handle_rc(const Json::Value &root, const msg_data &data, T &components,
                               const std::string &kind)
{
	const Json::Value &object = member(root, "object");
	typename T::value_type *rc = nullptr;
	switch(data.m_reason)
	{
	case MSG_ADDED:
		rc = &find_or_add(m_state, components, data, data.m_namespace,
		                  "ADDED message received for existing " + kind + "[");
		break;
	case MSG_MODIFIED:
		rc = find_existing(m_state, components, data,
		                   "MODIFIED message received for non-existing " + kind + "[");
		break;
	case MSG_DELETED:
		remove_existing(m_state, components, data,
		                "K8s: " + kind + " not found: ", trovi_logger::SEV_ERROR);
		return;
	case MSG_ERROR:
		log_error(root, kind);
		return;
	default:
		return;
	}
	if(rc == nullptr)
	{
		return;
	}
	if(object.isNull())
	{
		log_err("K8s: object is null for " + kind + " " + data.m_name + "[" + data.m_uid +
		        "]");
		return;
	}
	handle_labels(*rc, member(object, "metadata"), "labels");
	handle_selectors(*rc, member(object, "spec"));
	k8s_replicas_t::set_replicas(rc->m_replicas, object);
}

void k8s_dispatcher::handle_service(const Json::Value &root, const msg_data &data)
{
	const Json::Value &object = member(root, "object");
	k8s_service_t *service = nullptr;
	switch(data.m_reason)
	{
	case MSG_ADDED:
	case MSG_MODIFIED:
		if(object.isNull())
		{
			log_err("K8s: object is null for service " + data.m_name + "[" +
			        data.m_uid + "]");
			return;
		}
		service =
		    data.m_reason == MSG_ADDED
		        ? &find_or_add(m_state, m_state.m_services, data, data.m_namespace,
		                       "ADDED message received for existing service [")
		        : find_existing(m_state, m_state.m_services, data,
		                        "MODIFIED message received for non-existing service [");
		break;
	case MSG_DELETED:
		remove_existing(m_state, m_state.m_services, data,
		                "SERVICE not found: ", trovi_logger::SEV_ERROR);
		return;
	case MSG_ERROR:
		log_error(root, "SERVICE");
		return;
	default:
		return;
	}
	if(service == nullptr)
	{
		return;
	}
	handle_labels(*service, member(object, "metadata"), "labels");
	handle_selectors(*service, member(object, "spec"));
	k8s_service_handler::extract_services_data(lift_members(object, {"spec"}), *service,
	                                           m_state.m_pods);
}

void k8s_dispatcher::handle_daemonset(const Json::Value &root, const msg_data &data)
{
	const Json::Value &object = member(root, "object");
	k8s_daemonset_t *daemonset = nullptr;
	switch(data.m_reason)
	{
	case MSG_ADDED:
	case MSG_MODIFIED:
		if(object.isNull())
		{
			return;
		}
		daemonset =
		    data.m_reason == MSG_ADDED
		        ? &find_or_add(m_state, m_state.m_daemon_sets, data, data.m_namespace,
		                       "ADDED message received for existing daemonset [")
		        : find_existing(m_state, m_state.m_daemon_sets, data,
		                        "MODIFIED message received for non-existing daemonset [");
		break;
	case MSG_DELETED:
		remove_existing(m_state, m_state.m_daemon_sets, data,
		                "DAEMONSET not found: ", trovi_logger::SEV_ERROR);
		return;
	case MSG_ERROR:
		log_error(root, "DAEMONSET");
		return;
	default:
		return;
	}
	if(daemonset == nullptr)
	{
		return;
	}
	handle_labels(*daemonset, member(object, "metadata"), "labels");
	handle_selectors(*daemonset, member(object, "spec"));
	daemonset->set_scheduled(object);
}

void k8s_dispatcher::handle_deployment(const Json::Value &root, const msg_data &data)
{
	const Json::Value &object = member(root, "object");
	k8s_deployment_t *deployment = nullptr;
	switch(data.m_reason)
	{
	case MSG_ADDED:
	case MSG_MODIFIED:
		if(object.isNull())
		{
			log_err("K8s: object is null for deployment " + data.m_name + "[" +
			        data.m_uid + "]");
			return;
		}
		deployment =
		    data.m_reason == MSG_ADDED
		        ? &find_or_add(m_state, m_state.m_deployments, data, data.m_namespace,
		                       "ADDED message received for existing deployment [")
		        : find_existing(m_state, m_state.m_deployments, data,
		                        "MODIFIED message received for non-existing deployment [");
		break;
	case MSG_DELETED:
		remove_existing(m_state, m_state.m_deployments, data,
		                "DEPLOYMENT not found: ", trovi_logger::SEV_ERROR);
		return;
	case MSG_ERROR:
		log_error(root, "DEPLOYMENT");
		return;
	default:
		return;
	}
	if(deployment == nullptr)
	{
		return;
	}
	handle_labels(*deployment, member(object, "metadata"), "labels");
	handle_selectors(*deployment, member(object, "spec"));
	k8s_replicas_t::set_replicas(deployment->m_replicas, object);
}

void k8s_dispatcher::handle_event(const Json::Value &root, const msg_data &data)
{
	const Json::Value &object = member(root, "object");
	if(object.isNull())
	{
		log_err("K8s EVENT: object not found.");
		trace_document(root);
		return;
	}
	trace("K8s EVENT: object found.");
	const Json::Value &involved = member(object, "involvedObject");
	if(involved.isNull())
	{
		log_err("K8s EVENT: involvedObject not found.");
		trace_document(root);
		return;
	}
	const bool combined =
	    k8s_json::as_text(member(object, "message")).find(s_combined) != std::string::npos;
	// An Event without a time stamp is as stale as one from long ago.
	const std::string stamp = k8s_json::as_text(member(object, "lastTimestamp"));
	const int64_t time =
	    stamp.empty()
	        ? 0
	        : static_cast<int64_t>(get_epoch_utc_seconds(stamp, "%Y-%m-%dT%H:%M:%SZ"));
	const int64_t now = static_cast<int64_t>(get_epoch_utc_seconds_now());
	trace("K8s EVENT: lastTimestamp=" + std::to_string(time) +
	      ", now_ts=" + std::to_string(now));
	if(time <= 0 || now <= 0 || combined || now - time > s_max_event_age)
	{
		log_debug("K8s EVENT: old event, ignoring: , lastTimestamp=" +
		          std::to_string(time) + ", now_ts=" + std::to_string(now));
		return;
	}
	const Json::Value &kind_value = member(involved, "kind");
	const Json::Value &reason_value = member(object, "reason");
	const std::string kind = k8s_json::as_text(kind_value);
	const std::string reason = k8s_json::as_text(reason_value);
	trace("K8s EVENT: involved object and event reason found:" + kind + "/" + reason);
	if(!k8s_json::is_text(kind_value) || !k8s_json::is_text(reason_value))
	{
		log_err("K8s EVENT: event type or involvedObject kind not found.");
		trace_document(root);
		return;
	}
	const bool allowed =
	    m_event_filter->get(user_event_meta_t::PERMIT_ALL) != m_event_filter->end() ||
	    (!kind.empty() && m_event_filter->allows_all(kind)) ||
	    (!kind.empty() && !reason.empty() && m_event_filter->has(kind, reason));
	if(!allowed)
	{
		trace("K8s EVENT: filter does not allow {\"" + kind + "\", \"{" + reason + "\"} }");
		trace(m_event_filter->to_string());
		return;
	}
	trace("K8s EVENT: adding event.");
	k8s_event_t &event =
	    m_state.add_component(m_state.m_events, data.m_name, data.m_uid, data.m_namespace);
	m_state.update_event(event, object);
}

template void k8s_dispatcher::handle_rc(const Json::Value &, const msg_data &,
                                        k8s_state_t::controllers &, const std::string &);
template void k8s_dispatcher::handle_rc(const Json::Value &, const msg_data &,
                                        k8s_state_t::replica_sets &, const std::string &);
