#pragma once

#include <memory>
#include <string>

class trovi_container_info;

/**
 * What the analyzer and the security components ask the infrastructure
 * state: the cluster's name, the machine id and the container records. The
 * tag, relation and scope queries join it as they are built.
 */
class infrastructure_state_iface
{
public:
	virtual std::string get_k8s_cluster_name() = 0;
	virtual std::string get_machine_id() const = 0;
	/** The container manager's record of the id, null when it has none. */
	virtual std::shared_ptr<const trovi_container_info>
	get_container_info(const std::string &container_id) = 0;

protected:
	~infrastructure_state_iface() = default;
};
