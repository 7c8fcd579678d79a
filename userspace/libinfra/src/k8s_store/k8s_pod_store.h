/*
 * Declares the view that matches pods, services, nodes and statefulsets through small cached
 * copies instead of searching the full groups. The handlers take groups from the store, the add
 * and get helpers turn them into cache entries, and the search methods compare those entries and
 * return uids to link. Callers are expected to go through handle_add, handle_update and
 * handle_delete, since the per-kind handlers need a group already fetched for writing. The class
 * has no locking of its own for its containers.
 */
#pragma once

#include "k8s_store/k8s_object_store.h"

#include <boost/multi_index/mem_fun.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

/**
 * Links between pods, services, nodes and statefulsets that the companion
 * does not send: a service's selectors pick its pods, a pod's node name its
 * node, a statefulset's service-name tag its service (deferred until that
 * service arrives); a service port naming a pod port gets its number.
 */
class k8s_pod_store : public k8s_object_store
{
public:
	using label_map_t = std::map<std::string, std::string>;
	using port_map_t = std::map<std::string, uint32_t>;

	/* What matching needs of a pod, fixed at construction. Declaring the move constructor removes
	   the implicit copy, so a pod can be moved into the map but not copied. */
	class pod
	{
	public:
		pod(const std::string &uid, const std::string &ns, const std::string &node,
		    label_map_t &&labels, port_map_t &&ports);
		pod(pod &&) = default;

		const label_map_t &labels() const { return m_labels; }
		const port_map_t &ports() const { return m_ports; }
		const std::string &node() const { return m_node; }
		const std::string &namespace_() const { return m_namespace; }

	private:
		std::string m_uid;
		std::string m_namespace;
		label_map_t m_labels;
		port_map_t m_ports;
		std::string m_node;
	};

	/* A cached service with the pods found for it. Name, namespace and selectors do not change
	   after construction, so a changed service is erased and inserted again. */
	class service
	{
	public:
		service(const std::string &uid, const std::string &name, const std::string &ns,
		        label_map_t &&selectors);

		const std::set<std::string> &matched_pods() const { return m_matched_pods; }
		const label_map_t &selectors() const { return m_selectors; }
		const std::string &uid() const { return m_uid; }
		const std::string &name() const { return m_name; }
		const std::string &namespace_() const { return m_namespace; }
		/** Matching is no part of the container's keys, so it may change in place. */
		void add_matched_pod(const std::string &pod_uid) const
		{
			m_matched_pods.insert(pod_uid);
		}
		/** Every selector among the pod's labels, in the same namespace; none selects
		 * nothing. */
		bool serves_pod(const pod &p) const;

	private:
		/* Mutable because multi_index gives access to its elements as const. Changing this set
		   cannot disturb either index, as they are ordered by name and uid. */
		mutable std::set<std::string> m_matched_pods;
		std::string m_uid;
		std::string m_name;
		std::string m_namespace;
		label_map_t m_selectors;
	};

	/* Empty tag types that choose an index in get<>(). By name the order is non-unique, as
	   services in different namespaces may share one; by uid it is unique. */
	struct index_name
	{
	};
	struct index_id
	{
	};
	using service_set_t = boost::multi_index_container<
	    service,
	    boost::multi_index::indexed_by<boost::multi_index::ordered_non_unique<
	                                       boost::multi_index::tag<index_name>,
	                                       boost::multi_index::const_mem_fun<
	                                           service, const std::string &, &service::name>>,
	                                   boost::multi_index::ordered_unique<
	                                       boost::multi_index::tag<index_id>,
	                                       boost::multi_index::const_mem_fun<
	                                           service, const std::string &, &service::uid>>>>;

	void handle_add(const congroup_key &key, infrastructure_store &store) override;
	void handle_update(const congroup_key &key, infrastructure_store &store) override;
	void handle_delete(const congroup_key &key, infrastructure_store &store) override;
	void clear() override;
	size_t size() const override;
	void print_store_status() const override;

	void handle_add_pod(tavrixproto::container_group &cg, infrastructure_store &store);
	void handle_add_service(tavrixproto::container_group &cg, infrastructure_store &store);
	void handle_add_node(tavrixproto::container_group &cg, infrastructure_store &store);
	void handle_add_statefulset(tavrixproto::container_group &cg, infrastructure_store &store);

	void add_pod(const std::string &uid, const std::string &ns, const std::string &node,
	             label_map_t &&labels, port_map_t &&ports);
	void add_service(const std::string &uid, const std::string &name, const std::string &ns,
	                 label_map_t &&selectors);
	label_map_t get_labels_from_cg(const tavrixproto::container_group &cg) const;
	port_map_t get_ports_from_cg(const tavrixproto::container_group &cg) const;
	std::string get_service_name(const tavrixproto::container_group &cg);
	/* Not a pure lookup: a match is also recorded in the service, and the same holds for the
	   search in the other direction. */
	std::string search_for_pod_parent_service(const std::string &pod_uid);
	std::vector<std::string> search_for_service_children_pods(const std::string &service_uid);
	/* Takes the pods already matched to the service, so the search has to run first. */
	void resolve_ports(tavrixproto::container_group &service_cg,
	                   const std::vector<std::string> &pod_uids) const;
	void remove_service_from_pod(const std::string &pod_uid, const std::string &service_uid,
	                             infrastructure_store &store);

private:
	/* Pods by uid. Looking for the pods of a service or a node walks the whole map. */
	std::map<std::string, pod> m_pods;
	/* Node name to node uid, because pods refer to their node by name. */
	std::map<std::string, std::string> m_nodes;
	service_set_t m_services;
	/* Statefulsets waiting for their service: <service name, namespace> to statefulset uid. Those
	   whose service was already cached on arrival never enter, and adding the service removes its
	   entries. */
	std::multimap<std::pair<std::string, std::string>, std::string> m_statefulsets;
};
