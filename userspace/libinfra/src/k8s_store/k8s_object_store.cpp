/*
 * Shared constants and helpers for the views that derive links: fetching a group together with its
 * write guard, reading its kind and name, and adding a link without duplicating it. A link is
 * tested for either by scanning the repeated field or, for an owner's children, through the
 * m_child_links index, and both routes end in the same warning when it is already set. Each helper
 * changes one side of a relation, so linking a parent and a child takes two calls.
 */
#include "k8s_store/k8s_object_store.h"

#include "logging/log_sink.h"

namespace
{
const log_sink s_log(__FILE__, "");
} // namespace

const std::string k8s_object_store::DEPLOYMENT_NAME_TAG = "kubernetes.deployment.name";
const std::string k8s_object_store::REPLICASET_NAME_TAG = "kubernetes.replicaSet.name";
const std::string k8s_object_store::REPLICATION_CONTROLLER_NAME_TAG =
    "kubernetes.replicationController.name";
const std::string k8s_object_store::DEPLOYMENT_KIND = "k8s_deployment";
const std::string k8s_object_store::REPLICASET_KIND = "k8s_replicaset";
const std::string k8s_object_store::REPLICATION_CONTROLLER_KIND = "k8s_replicationcontroller";
const std::string k8s_object_store::HPA_KIND = "k8s_hpa";
const std::string k8s_object_store::TARGET_KIND_TAG = "hpa.scale.target.ref.kind";
const std::string k8s_object_store::TARGET_NAME_TAG = "hpa.scale.target.ref.name";
const std::string k8s_object_store::SERVICE_KIND = "k8s_service";
const std::string k8s_object_store::POD_KIND = "k8s_pod";
const std::string k8s_object_store::NODE_KIND = "k8s_node";
const std::string k8s_object_store::STATEFULSET_KIND = "k8s_statefulset";
const std::string k8s_object_store::STATEFULSET_SERVICE_TAG = "kubernetes.statefulset.service.name";
const std::string k8s_object_store::SERVICE_NAME_LABEL = "kubernetes.service.name";
// The values repeat the kind strings defined above, so a changed kind has to be changed in both
// places.
const std::map<std::string, std::string> k8s_object_store::M_K8S_TO_VELMOR_KIND = {
    {"Deployment", "k8s_deployment"},
    {"ReplicaSet", "k8s_replicaset"},
    {"ReplicationController", "k8s_replicationcontroller"},
};

std::pair<bool, infrastructure_store::write_guard>
k8s_object_store::has_key(const congroup_key &key, infrastructure_store &store)
{
	auto guard = store.get_write(key);
	if(!guard)
	{
		if(s_log.is_enabled(Poco::Message::PRIO_DEBUG))
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "key <%s,%s> not present in infrastructure state",
			          key.first.c_str(), key.second.c_str());
		}
		// The guard is moved into the pair in both outcomes; here it is empty and must not be
		// dereferenced, so callers test the flag first.
		return {false, std::move(guard)};
	}
	return {true, std::move(guard)};
}

// The kind comes back even when it has no name tag. A k8s_service group gives <"k8s_service", "">,
// the same empty name as a deployment whose tag is absent.
std::pair<std::string, std::string>
k8s_object_store::get_cg_kind_and_name(const tavrixproto::container_group &cg)
{
	const std::string &kind = cg.uid().kind();
	const std::string *tag = nullptr;
	if(kind == DEPLOYMENT_KIND)
	{
		tag = &DEPLOYMENT_NAME_TAG;
	}
	else if(kind == REPLICASET_KIND)
	{
		tag = &REPLICASET_NAME_TAG;
	}
	else if(kind == REPLICATION_CONTROLLER_KIND)
	{
		tag = &REPLICATION_CONTROLLER_NAME_TAG;
	}
	std::string name;
	if(tag != nullptr)
	{
		auto it = cg.tags().find(*tag);
		if(it != cg.tags().end())
		{
			name = it->second;
		}
	}
	return {kind, name};
}

// Linear scan that needs kind and id to match, so equal ids under different kinds count as
// different links.
bool k8s_object_store::repeated_field_has_link(const links_t &links, const congroup_key &key) const
{
	for(const auto &link : links)
	{
		if(link.kind() == key.first && link.id() == key.second)
		{
			return true;
		}
	}
	return false;
}

void k8s_object_store::set_link_or_warn(links_t *links, const congroup_key &key) const
{
	if(repeated_field_has_link(*links, key))
	{
		warn_link_set(key);
		return;
	}
	auto *link = links->Add();
	link->set_kind(key.first);
	link->set_id(key.second);
}

void k8s_object_store::set_child_link_or_warn(const congroup_key &owner, links_t *children,
                                              const congroup_key &key)
{
	// The owner key must name the group that holds this children field, because the index is
	// consulted per owner.
	if(m_child_links.has(owner, *children, key))
	{
		warn_link_set(key);
		return;
	}
	m_child_links.append(owner, children, key);
}

void k8s_object_store::warn_link_set(const congroup_key &key)
{
	if(s_log.is_enabled(Poco::Message::PRIO_WARNING))
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__, "link to <%s,%s> already set",
		          key.first.c_str(), key.second.c_str());
	}
}
