#pragma once

#include <string>
#include <utility>

/**
 * What Prometheus scraping reads of the infrastructure state, which
 * implements it. The scraping classes hold a pointer that may be null and
 * skip every step that needs it without one.
 */
class prom_infra_iface
{
public:
	virtual ~prom_infra_iface() = default;

	/** The Kubernetes cluster name, empty when unknown; computed once. */
	virtual std::string get_k8s_cluster_name() = 0;
	virtual std::string get_machine_id() const = 0;
	/**
	 * The id of the container named container_name (Kubernetes container
	 * name or name) of the pod key ("k8s_pod", uid); empty when unknown.
	 */
	virtual std::string get_container_id_from_k8s_pod_and_k8s_pod_name(
	    const std::pair<std::string, std::string> &pod_key,
	    const std::string &container_name) const = 0;
	/**
	 * Whether a container group under this host's node owns address; owner
	 * (when not null) receives its (kind, id).
	 */
	virtual bool find_local_ip(const std::string &address,
	                           std::pair<std::string, std::string> *owner) const = 0;
	/** The cluster id, empty when there is none. */
	virtual std::string get_k8s_cluster_id() const = 0;
};
