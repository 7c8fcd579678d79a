#pragma once

#include "k8s_store/k8s_object_store.h"

#include <map>
#include <string>
#include <utility>

/**
 * Resolves the scale target that an autoscaler names by kind and name:
 * targets are remembered by <kind, name>, autoscalers that came first wait
 * for theirs, and once both are known the target becomes the autoscaler's
 * child.
 */
class k8s_hpa_store : public k8s_object_store
{
public:
	using kind_and_name_t = std::pair<std::string, std::string>;

	void handle_add(const congroup_key &key, infrastructure_store &store) override;
	void handle_update(const congroup_key &key, infrastructure_store &store) override;
	void handle_delete(const congroup_key &key, infrastructure_store &store) override;
	void clear() override;
	size_t size() const override;
	void print_store_status() const override;

	bool has_hpa_waiting_for_target() const { return !m_hpa_waiting_for_target.empty(); }
	bool can_be_hpa_target(const tavrixproto::container_group &cg) const;
	bool cg_has_child(const tavrixproto::container_group &cg, const congroup_key &key) const;
	void insert_object_if_eligible(const tavrixproto::container_group &cg);
	void insert_potential_target(const std::string &kind, const std::string &name,
	                             const std::string &uid);
	void set_hpa_waiting_for_target(const std::string &hpa_uid, kind_and_name_t &&target);
	std::string lookup_target(const std::string &kind, const std::string &name);
	/** The autoscaler waiting for this target, taken out of the waiting list. */
	std::string lookup_for_waiting_hpa(const tavrixproto::container_group &cg);
	static kind_and_name_t get_hpa_target_kind_and_name(const tavrixproto::container_group &cg);
	void connect_hpa_to_target(const congroup_key &hpa_key, infrastructure_store &store);

private:
	std::map<kind_and_name_t, std::string> m_targets;
	std::map<kind_and_name_t, std::string> m_hpa_waiting_for_target;
};
