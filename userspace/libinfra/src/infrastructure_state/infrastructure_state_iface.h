#pragma once

#include "scope_resolver_iface.h"

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

class trovi_container_info;

/**
 * What the analyzer and the security components ask the infrastructure
 * state: scope matches and registered scopes, tags along a group's
 * ancestry, pods, the cluster's name, address ranges and API server, the
 * machine id and the container records. Keys are a group's <kind, id>.
 * Sources that include only this header need not parse the schema.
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
	/** The API server's address; empty when the agent polls no cluster. */
	virtual const std::string &get_k8s_url() const = 0;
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
	/** The address ranges the companion reported; empty until then. */
	virtual const std::string &get_cluster_cidr() const = 0;
	virtual const std::string &get_service_cidr() const = 0;
	using tag_callback_t =
	    std::function<int(const std::pair<std::string, std::string> &, bool &)>;
	/** Every tag of the group and its ancestors, until the callback sets the flag. */
	virtual int iterate_parent_tags(const std::pair<std::string, std::string> &key,
	                                const tag_callback_t &callback) const = 0;
	/** Whether the tag is a Kubernetes name tag; kind (may be null) gets its short kind. */
	virtual bool match_name(const std::string &tag_key, std::string *kind) const = 0;
	/** The first address of the nearest pod or service upward; empty when none. */
	virtual std::string
	get_parent_ip_address(const std::pair<std::string, std::string> &key) const = 0;

protected:
	~infrastructure_state_iface() = default;
};
