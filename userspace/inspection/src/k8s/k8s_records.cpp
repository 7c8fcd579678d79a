#include "k8s/k8s_records.h"

#include "k8s/k8s_json.h"
#include "logger/trovi_logger.h"

#include <json/value.h>
#include <json/writer.h>

namespace
{
// The name the object's pod template goes by, for the replica-count debug line.
std::string template_label(const Json::Value &object)
{
	using k8s_json::member;
	const Json::Value &labels =
	    member(member(member(object, "template"), "metadata"), "labels");
	for(const char *key : {"name", "app"})
	{
		const Json::Value &label = member(labels, key);
		if(label.isString())
		{
			return " for " + label.asString();
		}
	}
	return std::string();
}
} // namespace

int32_t k8s_replicas_t::get_count(const Json::Value &object, const std::string &name)
{
	int32_t count = -1;
	if(k8s_json::as_int32(k8s_json::member(object, name.c_str()), count))
	{
		return count;
	}
	if(g_logger.get_severity() >= trovi_logger::SEV_DEBUG)
	{
		g_logger.log("K8s: Can not find " + name + " in \n" +
		                 Json::FastWriter().write(object),
		             trovi_logger::SEV_DEBUG);
		g_logger.log("K8s: Can not determine number of replicas" + template_label(object),
		             trovi_logger::SEV_DEBUG);
	}
	return -1;
}

void k8s_replicas_t::set_replicas(k8s_replicas_t &replicas, const Json::Value &object)
{
	const Json::Value &status = k8s_json::member(object, "status");
	const int32_t desired = get_count(k8s_json::member(object, "spec"), "replicas");
	if(desired != -1)
	{
		replicas.m_spec_replicas = desired;
	}
	const int32_t current = get_count(status, "replicas");
	if(current != -1)
	{
		replicas.m_stat_replicas = current;
		return;
	}
	const int32_t unavailable = get_count(status, "unavailableReplicas");
	if(unavailable != -1 && replicas.m_spec_replicas != -1 &&
	   unavailable < replicas.m_spec_replicas)
	{
		replicas.m_stat_replicas = replicas.m_spec_replicas - unavailable;
	}
}

k8s_ns_t::k8s_ns_t(const std::string &name, const std::string &uid, const std::string &ns)
    : k8s_component(K8S_NAMESPACE, name, uid, ns)
{
}

k8s_node_t::k8s_node_t(const std::string &name, const std::string &uid, const std::string &ns)
    : k8s_component(K8S_NODE, name, uid, ns)
{
}

k8s_node_t::host_ip_set k8s_node_t::extract_addresses(const Json::Value &status)
{
	host_ip_set addresses;
	const Json::Value &list = k8s_json::member(status, "addresses");
	if(!list.isArray())
	{
		return addresses;
	}
	for(const Json::Value &entry : list)
	{
		const Json::Value &address = k8s_json::member(entry, "address");
		if(k8s_json::is_text(address))
		{
			addresses.insert(k8s_json::as_text(address));
		}
	}
	return addresses;
}

k8s_rc_t::k8s_rc_t(const std::string &name, const std::string &uid, const std::string &ns,
                   type kind)
    : k8s_component(kind, name, uid, ns)
{
}

k8s_pod_refs k8s_rc_t::get_selected_pods(const k8s_pods &pods) const
{
	return pods.selected_by(*this);
}

k8s_rs_t::k8s_rs_t(const std::string &name, const std::string &uid, const std::string &ns)
    : k8s_rc_t(name, uid, ns, K8S_REPLICASET)
{
}

k8s_service_t::k8s_service_t(const std::string &name, const std::string &uid, const std::string &ns)
    : k8s_component(K8S_SERVICE, name, uid, ns)
{
}

k8s_pod_refs k8s_service_t::get_selected_pods(const k8s_pods &pods) const
{
	return pods.selected_by(*this);
}

k8s_daemonset_t::k8s_daemonset_t(const std::string &name, const std::string &uid,
                                 const std::string &ns)
    : k8s_component(K8S_DAEMONSET, name, uid, ns)
{
}

void k8s_daemonset_t::set_scheduled(const Json::Value &object)
{
	const Json::Value &status = k8s_json::member(object, "status");
	m_desired_scheduled = k8s_replicas_t::get_count(status, "desiredNumberScheduled");
	m_current_scheduled = k8s_replicas_t::get_count(status, "currentNumberScheduled");
}

k8s_deployment_t::k8s_deployment_t(const std::string &name, const std::string &uid,
                                   const std::string &ns)
    : k8s_component(K8S_DEPLOYMENT, name, uid, ns)
{
}

k8s_pod_refs k8s_deployment_t::get_selected_pods(const k8s_pods &pods) const
{
	return pods.selected_by(*this);
}
