#pragma once

#include <string>
#include <utility>

class event_scope;

/**
 * What the Docker event client asks of the orchestrator state that sits
 * above this library (the infrastructure state implements it): the
 * Kubernetes scope names of a container and the cluster name.
 */
class infrastructure_scope_source
{
public:
	virtual ~infrastructure_scope_source() = default;
	/**
	 * Adds kubernetes.<kind>.name keys of the group (kind, id) and its
	 * parents; returns how many name tags were met.
	 */
	virtual int get_scope_names(const std::pair<std::string, std::string> &kind_and_id,
	                            event_scope *scope) const = 0;
	/** Empty when there is none. */
	virtual std::string get_k8s_cluster_name() = 0;
};
