#pragma once

#include "scope_resolver_iface.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

class trovi_container_info;

/**
 * What the analyzer and the security components ask the infrastructure
 * state: scope matches and registered scopes, tags along a group's
 * ancestry, pods, the cluster's name, the machine id and the container
 * records. Keys are a group's <kind, id>.
 */
class infrastructure_state_iface : public scope_resolver_iface
{
public:
	/** Forgets every cached scope result; for callers that reload their policies. */
	virtual void clear_scope_cache() = 0;
	/** Whether such callers are configured to clear the cache. */
	virtual bool clear_scope_cache_config_enabled() = 0;
	/** The wanted tags of the group and its ancestors; how many hits. */
	virtual int find_tag_list(const std::pair<std::string, std::string> &key,
	                          const std::unordered_set<std::string> &wanted,
	                          std::unordered_map<std::string, std::string> &tags) const = 0;
	virtual std::string get_k8s_cluster_name() = 0;
	/** The id of the pod of that name in that namespace; empty when none. */
	virtual std::string get_k8s_pod_uid(const std::string &namespace_name,
	                                    const std::string &pod_name) const = 0;
	/** The nearest group upward holding the tag decides its value. */
	virtual bool find_tag(const std::pair<std::string, std::string> &key,
	                      const std::string &tag, std::string &value) const = 0;
	/** The group's own tags; how many. */
	virtual int get_tags(const std::pair<std::string, std::string> &key,
	                     std::unordered_map<std::string, std::string> &tags) const = 0;
	/**
	 * Evaluates a named scope for the host and (or) the containers present;
	 * false when the name is taken.
	 */
	virtual bool register_scope(std::string &name, bool host, bool container,
	                            const scope_t &scope) = 0;
	/** The stored match of a registered scope; false when the name is unknown. */
	virtual bool check_registered_scope(const std::string &name) const = 0;
	virtual std::string get_machine_id() const = 0;
	/** The container manager's record of the id, null when it has none. */
	virtual std::shared_ptr<const trovi_container_info>
	get_container_info(const std::string &container_id) = 0;

protected:
	~infrastructure_state_iface() = default;
};
