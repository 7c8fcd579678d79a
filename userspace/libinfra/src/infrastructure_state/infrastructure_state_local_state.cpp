/*
 * Takes a Kubernetes state pushed by the backend and merges it into the infrastructure store as
 * container groups. Each list in the message is converted into a local map of kind and uid, and
 * parent links that name a namespace are rewritten to carry its uid. The map is then loaded, and
 * only after that is each group connected, because connect receives just a key.
 */
#include "infrastructure_state/infrastructure_state.h"

#include "features/feature_manager.h"
#include "infrastructure_state/infrastructure_state_impl.h"
#include "legacy_k8s/k8s_resource.h"
#include "legacy_k8s/legacy_k8s_protobuf.h"
#include "logging/log_sink.h"

namespace
{
const log_sink s_log(__FILE__, "");

bool debug()
{
	return s_log.is_enabled(Poco::Message::PRIO_DEBUG);
}

// Files each object under its kind and uid. If two objects of one kind share a uid, the later one
// replaces the earlier.
template <typename T>
void convert(const google::protobuf::RepeatedPtrField<T> &field, const std::string &kind,
             infrastructure_store::state_t &out)
{
	for(const auto &object : field)
	{
		auto group = std::make_shared<tavrixproto::container_group>();
		legacy_k8s::from_common(kind, object.common(), *group,
		                        legacy_k8s::K8sResource<T>::tag_prefix);
		// DebugString renders the whole group, so the text is built only when debug logging is on.
		if(debug())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Adding congroup: %s",
			          group->DebugString().c_str());
		}
		// std::move is only a cast here: the pointer changes hands in the assignment, after the
		// uid on the left has been read.
		out[kind][group->uid().id()] = std::move(group);
	}
}
} // namespace

void infrastructure_state::process_k8s_local_state(const tavrixproto::k8s_local_state &msg)
{
	// One of these conditions is enough to drop the whole message before the store is touched.
	if(!feature_manager::instance().get_enabled(K8S_STATE_BE_PUSH) || m_is_k8s_delegated ||
	   m_delegation_election_failed)
	{
		s_log.log(
		    Poco::Message::PRIO_WARNING, __LINE__,
		    "Ignoring k8s state pushed from backend as feature is not enabled, Agent is "
		    "delegated, or Agent failed to acquire delegation lease.");
		return;
	}
	const tavrixproto::k8s_state &state = msg.local_kubernetes();
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Processing k8s_local_state: %s",
		          state.DebugString().c_str());
	}
	std::unordered_map<std::string, std::string> names;
	for(const auto &ns : state.namespaces())
	{
		names[ns.common().name()] = ns.common().uid();
	}
	infrastructure_store::state_t loaded;
	convert_k8s_local_state_to_infra_store_map(state, loaded, names);
	m_impl->m_state.load_k8s_local_state(loaded);
	for(const auto &kind : loaded)
	{
		for(const auto &group : kind.second)
		{
			// None of the pushed kinds is a pod: this links both ways and attaches
			// orphans.
			connect(congroup_key(kind.first, group.first));
		}
	}
	// The message carries no pods, so they are handled apart, with the same map of namespace name
	// to uid.
	create_namespace_parent_for_pods(names);
	print_state();
}

void infrastructure_state::convert_k8s_local_state_to_infra_store_map(
    const tavrixproto::k8s_state &state, infrastructure_store::state_t &out,
    std::unordered_map<std::string, std::string> &names)
{
	convert(state.jobs(), k8s_kind::Job, out);
	convert(state.cronjobs(), k8s_kind::Cronjob, out);
	convert(state.daemonsets(), k8s_kind::Daemonset, out);
	convert(state.deployments(), k8s_kind::Deployment, out);
	convert(state.hpas(), k8s_kind::Hpa, out);
	convert(state.namespaces(), k8s_kind::Namespace, out);
	convert(state.persistentvolumeclaims(), k8s_kind::PersistentVolumeClaim, out);
	convert(state.persistentvolumes(), k8s_kind::PersistentVolume, out);
	convert(state.replica_sets(), k8s_kind::Replicaset, out);
	convert(state.controllers(), k8s_kind::ReplicationController, out);
	convert(state.resourcequotas(), k8s_kind::ResourceQuota, out);
	convert(state.services(), k8s_kind::Service, out);
	convert(state.statefulsets(), k8s_kind::Statefulset, out);
	convert(state.storage_classes(), k8s_kind::StorageClass, out);
	// Runs last because it rewrites links only in groups that are already in the map.
	unresolve_names(out, names);
}

// With names holding "default" -> "u1", a parent (Namespace, "default") becomes (Namespace, "u1").
// A namespace missing from names keeps the id it came with, and parents of other kinds are left
// alone.
void infrastructure_state::unresolve_names(
    infrastructure_store::state_t &groups,
    const std::unordered_map<std::string, std::string> &names)
{
	for(auto &kind : groups)
	{
		for(auto &group : kind.second)
		{
			for(auto &parent : *group.second->mutable_parents())
			{
				if(parent.kind() != k8s_kind::Namespace)
				{
					continue;
				}
				const auto uid = names.find(parent.id());
				if(uid != names.end())
				{
					parent.set_id(uid->second);
				}
			}
		}
	}
}
