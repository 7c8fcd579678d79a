// The Kubernetes object records other than events: what the client keeps of
// nodes, namespaces, pods, controllers, services, daemon sets and
// deployments, with the small value types they hold and the JSON readers
// that fill their counts and addresses.
#pragma once

#include "k8s/k8s_component.h"
#include "k8s/k8s_pod_table.h"
#include "k8s/k8s_table.h"

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

/** Desired and current replica counts; -1 when not known. */
class k8s_replicas_t
{
public:
	k8s_replicas_t(int32_t spec = -1, int32_t stat = -1)
	    : m_spec_replicas(spec), m_stat_replicas(stat)
	{
	}

	/** object[name] as a signed 32-bit count, or -1 (with debug lines). */
	static int32_t get_count(const Json::Value &object, const std::string &name);
	/** Desired count from spec, current from status, else desired minus unavailable. */
	static void set_replicas(k8s_replicas_t &replicas, const Json::Value &object);

	int32_t m_spec_replicas;
	int32_t m_stat_replicas;
};

class k8s_ns_t : public k8s_component
{
public:
	k8s_ns_t(const std::string &name, const std::string &uid, const std::string &ns = "");
};

class k8s_node_t : public k8s_component
{
public:
	using host_ip_set = std::unordered_set<std::string>;

	k8s_node_t(const std::string &name, const std::string &uid, const std::string &ns = "");

	std::string get_node_name() const override { return m_name; }

	/** Every "address" of the status's addresses. */
	static host_ip_set extract_addresses(const Json::Value &status);

	host_ip_set m_host_ips;
};

class k8s_rc_t : public k8s_component
{
public:
	k8s_rc_t(const std::string &name, const std::string &uid, const std::string &ns = "",
	         type kind = K8S_REPLICATIONCONTROLLER);

	void set_replicas(int32_t spec, int32_t stat)
	{
		m_replicas.m_spec_replicas = spec;
		m_replicas.m_stat_replicas = stat;
	}
	k8s_pod_refs get_selected_pods(const k8s_pods &pods) const;

	k8s_replicas_t m_replicas;
};

class k8s_rs_t : public k8s_rc_t
{
public:
	k8s_rs_t(const std::string &name, const std::string &uid, const std::string &ns = "");
};

class k8s_service_t : public k8s_component
{
public:
	struct net_port
	{
		uint32_t m_port = 0;
		std::string m_protocol;
		uint32_t m_target_port = 0;
		uint32_t m_node_port = 0;
		std::string m_target_name; // a named targetPort, as the service gives it
	};
	using port_list = std::vector<net_port>;

	k8s_service_t(const std::string &name, const std::string &uid, const std::string &ns = "");

	k8s_pod_refs get_selected_pods(const k8s_pods &pods) const;

	std::string m_cluster_ip;
	port_list m_ports;
	/** Ports whose named target no selected pod declares yet: filled in when one does. */
	port_list m_waiting_ports;
};

class k8s_daemonset_t : public k8s_component
{
public:
	k8s_daemonset_t(const std::string &name, const std::string &uid,
	                const std::string &ns = "");

	/** Desired and current scheduled counts from the object's status. */
	void set_scheduled(const Json::Value &object);

	int32_t m_desired_scheduled = -1;
	int32_t m_current_scheduled = -1;
};

class k8s_deployment_t : public k8s_component
{
public:
	k8s_deployment_t(const std::string &name, const std::string &uid,
	                 const std::string &ns = "");

	k8s_pod_refs get_selected_pods(const k8s_pods &pods) const;

	k8s_replicas_t m_replicas;
};
