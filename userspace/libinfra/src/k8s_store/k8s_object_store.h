#pragma once

#include "infrastructure_store/child_link_index.h"
#include "infrastructure_store/infrastructure_store.h"

#include <cstddef>
#include <map>
#include <string>
#include <utility>

/**
 * A view over the container-group store that derives links the companion
 * does not send (an autoscaler and its target, services and the pods they
 * select, ...). The store manager tells each view about every change of the
 * container-group store; the view may add links to the groups it concerns.
 */
class k8s_object_store
{
public:
	using links_t = google::protobuf::RepeatedPtrField<tavrixproto::congroup_uid>;

	static const std::string DEPLOYMENT_NAME_TAG;
	static const std::string REPLICASET_NAME_TAG;
	static const std::string REPLICATION_CONTROLLER_NAME_TAG;
	static const std::string DEPLOYMENT_KIND;
	static const std::string REPLICASET_KIND;
	static const std::string REPLICATION_CONTROLLER_KIND;
	static const std::string HPA_KIND;
	static const std::string TARGET_KIND_TAG;
	static const std::string TARGET_NAME_TAG;
	static const std::string SERVICE_KIND;
	static const std::string POD_KIND;
	static const std::string NODE_KIND;
	static const std::string STATEFULSET_KIND;
	static const std::string STATEFULSET_SERVICE_TAG;
	static const std::string SERVICE_NAME_LABEL;
	/** Kubernetes kind an autoscaler names as target -> container-group kind. */
	static const std::map<std::string, std::string> M_K8S_TO_VELMOR_KIND;

	virtual ~k8s_object_store() = default;

	/** The group was just added to the store. */
	virtual void handle_add(const congroup_key &key, infrastructure_store &store) = 0;
	/** The group was just replaced by a newer version. */
	virtual void handle_update(const congroup_key &key, infrastructure_store &store) = 0;
	/** The group is about to be removed (still present). */
	virtual void handle_delete(const congroup_key &key, infrastructure_store &store) = 0;
	virtual void clear() = 0;
	virtual size_t size() const = 0;
	/** One status line with the view's counts. */
	virtual void print_store_status() const = 0;

	/** Whether the key is stored, with the write guard the caller keeps while working. */
	static std::pair<bool, infrastructure_store::write_guard>
	has_key(const congroup_key &key, infrastructure_store &store);
	/** <kind, name>, the name from the kind's name tag (empty when none). */
	static std::pair<std::string, std::string>
	get_cg_kind_and_name(const tavrixproto::container_group &cg);

	bool repeated_field_has_link(const links_t &links, const congroup_key &key) const;
	/** Appends the key unless it is there already, which is warned about. */
	void set_link_or_warn(links_t *links, const congroup_key &key) const;
	/**
	 * The same for the owner's children through the index, as a service or a
	 * node may have thousands of them.
	 */
	void set_child_link_or_warn(const congroup_key &owner, links_t *children,
	                            const congroup_key &key);

protected:
	child_link_index m_child_links;

private:
	static void warn_link_set(const congroup_key &key);
};
