// The client's model of one Kubernetes cluster: one table of records per
// kind, the kind of every uid seen, and the queue of capture texts that the
// event parser drains into capture files. Each table indexes its records by
// uid, so every lookup by uid is one hash lookup whatever the cluster's size;
// records are held by value, so pointers to them are valid only until their
// table changes. Single-threaded.
#pragma once

#include "k8s/k8s_event.h"
#include "k8s/k8s_records.h"

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class k8s_state_t
{
public:
	using namespaces = k8s_table<k8s_ns_t>;
	using nodes = k8s_table<k8s_node_t>;
	using pods = k8s_pods;
	using controllers = k8s_table<k8s_rc_t>;
	using replica_sets = k8s_table<k8s_rs_t>;
	using services = k8s_table<k8s_service_t>;
	using daemon_sets = k8s_table<k8s_daemonset_t>;
	using deployments = k8s_table<k8s_deployment_t>;
	using events = k8s_table<k8s_event_t>;
	using uid_type_map = std::unordered_map<std::string, k8s_component::type>;
	using pod_cache = std::unordered_map<std::string, const k8s_pod_t *>;

	static const std::string m_docker_prefix;
	static const std::string m_rkt_prefix;
	static const std::string m_containerd_prefix;
	static const std::string m_crio_prefix;
	static const unsigned m_id_length;

	k8s_state_t(bool is_captured, int capture_version);

	/** Appends a new record without looking for one of that uid; indexes the uid. */
	template <typename C, typename T = typename C::value_type>
	T &add_component(C &container, const std::string &name, const std::string &uid,
	                 const std::string &ns)
	{
		container.emplace_back(name, uid, ns);
		T &added = container.back();
		m_uid_types[uid] = added.m_type;
		return added;
	}

	/** The first record of that uid in table order, or null. */
	template <typename C, typename T = typename C::value_type>
	T *find_component(C &container, const std::string &uid)
	{
		return container.find(uid);
	}

	/** Erases the first record of that uid and its index entry. */
	template <typename C> bool remove_component(C &container, const std::string &uid)
	{
		if(container.find(uid) == nullptr)
		{
			return false;
		}
		// Before the record goes: uid may be its own.
		m_uid_types.erase(uid);
		return container.erase(uid);
	}

	/** The record of that uid in the kind's table, added when there is none. */
	k8s_component *add_common_single_value(k8s_component::type kind, const std::string &name,
	                                       const std::string &uid, const std::string &ns);
	/** The record of an indexed uid; kind_name gets the kind's word when the uid is indexed. */
	const k8s_component *get_component(const std::string &uid,
	                                   std::string *kind_name = nullptr) const;
	k8s_node_t *get_node(const std::string &uid);
	/** Whether a pod with the same containers and addresses is in the table. */
	bool has_pod(k8s_pod_t &pod);
	/** Name, uid and namespace of every record of a kind, as its deletion would name them. */
	std::vector<k8s_component::msg_data> records_of(k8s_component::type kind);
	/** Empties one table; K8S_TYPE_COUNT empties the five critical ones. The index stays. */
	void clear(k8s_component::type kind);
	/** Called after a kind's table changed; nothing is cached yet. */
	void update_cache(const k8s_component::type &kind) {}

	/** Containers, addresses and restart counters from a pod object. */
	void update_pod(k8s_pod_t &pod, const Json::Value &item);
	void update_event(k8s_event_t &event, const Json::Value &item);
	/** Replaces "labels" or "selector" of the kind's last record. */
	void replace_items(k8s_component::type kind, const std::string &what,
	                   const std::vector<std::pair<std::string, std::string>> &&items);

	static k8s_component::type component_from_json(const Json::Value &document);
	/** Files pod under the short form of its container id. */
	static void cache_pod(pod_cache &cache, const std::string &container_id,
	                      const k8s_pod_t *pod);

	/** Queues item as a capture text when capturing (see k8s_state_capture.cpp). */
	void enqueue_capture_event(const Json::Value &item);
	/** Queues a capture text made elsewhere, when capturing. */
	void enqueue_capture_text(std::string &&text);
	/** The reduced watch message of capture version 1. */
	static Json::Value extract_capture_data(const Json::Value &item);
	std::string dequeue_capture_event();
	size_t get_capture_events_count() const { return m_capture_events.size(); }

	std::deque<std::string> m_capture_events;
	namespaces m_namespaces;
	nodes m_nodes;
	pods m_pods;
	controllers m_replication_controllers;
	replica_sets m_replica_sets;
	services m_services;
	daemon_sets m_daemon_sets;
	deployments m_deployments;
	events m_events;
	uid_type_map m_uid_types;
	bool m_is_captured;
	int32_t m_capture_version;
};
