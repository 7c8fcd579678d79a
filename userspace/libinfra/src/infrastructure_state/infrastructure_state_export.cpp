/*
 * Turns the groups held in m_impl->m_state into outgoing messages: a k8s_state with typed lists,
 * or a plain list of container_group copies. get_state() visits the whole store, while state_of()
 * starts from container ids and the children of the local node and climbs through their parents.
 * For a k8s_state, emit() writes objects that still refer to each other by uid, and
 * resolve_names() then runs over the finished message to fill in names and namespace counters.
 * With backup enabled that result is stored, and calls made before m_corvell_ready answer from the
 * stored copy.
 */
#include "infrastructure_state/infrastructure_state.h"

#include "features/feature_manager.h"
#include "infrastructure_state/infrastructure_state_impl.h"
#include "legacy_k8s/double_to_integer.h"
#include "legacy_k8s/legacy_k8s_protobuf.h"
#include "logging/log_sink.h"

#include <Poco/Exception.h>
#include <Poco/RegularExpression.h>

#include <utility>

namespace
{
const log_sink s_log(__FILE__, "");

const std::string HOST_KIND = "host";
const std::string POD_STATUS_COUNTER_STATUS_TAG = "kubernetes.podstatuscounter.label.status";

bool debug()
{
	return s_log.is_enabled(Poco::Message::PRIO_DEBUG);
}

// The result points into the group, so it is good only while that group lives unchanged. With
// several parents of the kind, the first in list order wins; with none, the result is null.
const std::string *first_parent_id(const tavrixproto::container_group &group,
                                   const std::string &kind)
{
	for(const auto &parent : group.parents())
	{
		if(parent.kind() == kind)
		{
			return &parent.id();
		}
	}
	return nullptr;
}

// Removes at most one parent. Erasing invalidates the iterators, so the method returns at once
// instead of continuing the loop.
void erase_first_host_parent(tavrixproto::container_group &group)
{
	auto *parents = group.mutable_parents();
	for(auto it = parents->begin(); it != parents->end(); ++it)
	{
		if(it->kind() == HOST_KIND)
		{
			parents->erase(it);
			return;
		}
	}
}

// Membership in kind_to_name_tag decides this, so a new entry in that map also changes which
// exported groups lose their host parent.
bool is_host_linked(const std::string &kind)
{
	return kind_to_name_tag.count(kind) != 0;
}

// Add() creates the list element before anything is filled in, so the caller must have checked the
// group with is_valid_for_export first; otherwise an unwanted entry stays in the message.
template <typename T>
void append(const legacy_k8s::parent_set &parents, const tavrixproto::container_group &group,
            google::protobuf::RepeatedPtrField<T> *field, bool global)
{
	legacy_k8s::export_k8s_object(parents, group, field->Add(), global);
}

// Counters of one exported namespace, by its uid; null when not exported.
using namespace_index = std::unordered_map<std::string, tavrixproto::k8s_namespace *>;

// The index is keyed by uid, so namespace_ must still hold the uid here and not a resolved name.
tavrixproto::k8s_namespace *namespace_of(const namespace_index &index,
                                         const tavrixproto::k8s_common &common)
{
	const auto it = index.find(common.namespace_());
	return it == index.end() ? nullptr : it->second;
}

// Counts each object of the field in its namespace, then names the namespace.
template <typename T, typename F>
void count_in_namespace(google::protobuf::RepeatedPtrField<T> *field, const namespace_index &index,
                        const std::unordered_map<std::string, std::string> &names, F count)
{
	for(auto &object : *field)
	{
		// The lookup has to come before set_namespace, which receives the uid-to-name map for this
		// same common part. An object whose namespace is not indexed is left uncounted but still
		// goes through set_namespace.
		auto *ns = namespace_of(index, object.common());
		if(ns != nullptr)
		{
			count(*ns, object);
		}
		legacy_k8s::set_namespace(object.mutable_common(), names);
	}
}
} // namespace

// Decides from the group and the current store content, so the same group can be refused now and
// accepted in a later export once its namespace or node has arrived. Hosts and containers are
// refused outright; they reach the output only as ids or parents of other groups.
bool infrastructure_state::is_valid_for_export(const tavrixproto::container_group &group) const
{
	const std::string &kind = group.uid().kind();
	if(kind == HOST_KIND || kind == k8s_kind::Container)
	{
		return false;
	}
	if(m_pending_removals.count(congroup_key(kind, group.uid().id())) != 0)
	{
		return false;
	}
	// Kinds outside the k8s_ family need no parent check. compare() looks at the first four
	// characters, so a kind shorter than the prefix also differs from it and passes here.
	if(kind.compare(0, 4, "k8s_") != 0)
	{
		return true;
	}
	// These kinds are cluster-wide and have no namespace parent, so the check below would refuse
	// them forever.
	if(kind == k8s_kind::Namespace || kind == k8s_kind::Node ||
	   kind == k8s_kind::PersistentVolume || kind == k8s_kind::StorageClass)
	{
		return true;
	}
	const bool pod = kind == k8s_kind::Pod;
	bool namespace_ok = false;
	bool node_ok = false;
	for(const auto &parent : group.parents())
	{
		if(parent.kind() == k8s_kind::Namespace)
		{
			// A parent link alone is not enough: the namespace must itself be in the store. A
			// deployment that names a namespace not yet received is held back.
			namespace_ok =
			    m_impl->m_state.has(congroup_key(parent.kind(), parent.id()));
		}
		else if(pod && parent.kind() == k8s_kind::Node)
		{
			node_ok = m_impl->m_state.has(congroup_key(parent.kind(), parent.id()));
		}
	}
	if(!pod)
	{
		return namespace_ok;
	}
	if(namespace_ok && node_ok)
	{
		return true;
	}
	// An unschedulable pod has no node to hang from, yet it must be seen.
	const auto tag = group.internal_tags().find(UNSCHEDULABLE_TAG);
	// Only the exact value "true" lets the pod through; a missing tag or another value keeps it
	// back.
	return tag != group.internal_tags().end() && tag->second == "true";
}

// Appends the group to the list that matches its kind; the references it writes are uids until
// resolve_names() runs. Ingresses, endpoints and network policies have an empty branch, so they
// are dropped without the notice logged for unsupported kinds.
void infrastructure_state::emit(const tavrixproto::container_group &group,
                                tavrixproto::k8s_state *state, uint64_t ts, bool global)
{
	if(!is_valid_for_export(group))
	{
		return;
	}
	const std::string &kind = group.uid().kind();
	const congroup_key key(kind, group.uid().id());
	// ancestors() can come back without a value, in which case an empty set stands in and the
	// export goes on.
	const legacy_k8s::parent_set ancestors = this->ancestors(key).value_or(ancestor_set());
	// With the backend pushing the cluster, an agent not delegated reports direct parents.
	static const legacy_k8s::parent_set s_none;
	// All three conditions must hold. With the feature on and no delegation, a failed election
	// still makes this false, so the full ancestors are passed on; only when the election has not
	// failed is the empty set used.
	const bool direct = feature_manager::instance().get_enabled(K8S_STATE_BE_PUSH) &&
	                    !m_is_k8s_delegated && !m_delegation_election_failed;
	const legacy_k8s::parent_set &parents = direct ? s_none : ancestors;

	if(kind == k8s_kind::Job)
	{
		append(parents, group, state->mutable_jobs(), global);
	}
	else if(kind == k8s_kind::Cronjob)
	{
		append(parents, group, state->mutable_cronjobs(), global);
	}
	else if(kind == k8s_kind::Daemonset)
	{
		append(parents, group, state->mutable_daemonsets(), global);
	}
	else if(kind == k8s_kind::Deployment)
	{
		append(parents, group, state->mutable_deployments(), global);
	}
	else if(kind == k8s_kind::Hpa)
	{
		append(parents, group, state->mutable_hpas(), global);
	}
	else if(kind == k8s_kind::Ingress || kind == k8s_kind::Endpoints ||
	        kind == k8s_kind::NetworkPolicy)
	{
	}
	else if(kind == k8s_kind::Namespace)
	{
		// Only the common part is written here. The counters of the namespace depend on the other
		// objects in the message and are filled by resolve_names().
		legacy_k8s::fill_common(parents, group, state->add_namespaces()->mutable_common(),
		                        "kubernetes.namespace.");
	}
	else if(kind == k8s_kind::Node)
	{
		auto *node = state->add_nodes();
		// Nodes, like pods below, get the real ancestors even when direct is set, unlike the kinds
		// exported with parents.
		legacy_k8s::export_k8s_object(ancestors, group, node, global);
		*node->mutable_host_ips() = group.ip_addresses();
	}
	else if(kind == k8s_kind::PersistentVolumeClaim)
	{
		append(parents, group, state->mutable_persistentvolumeclaims(), global);
	}
	else if(kind == k8s_kind::PersistentVolume)
	{
		append(parents, group, state->mutable_persistentvolumes(), global);
	}
	else if(kind == k8s_kind::Pod)
	{
		emit_pod(group, ancestors, state->add_pods(), ts, global);
	}
	else if(kind == k8s_kind::Replicaset)
	{
		append(parents, group, state->mutable_replica_sets(), global);
	}
	else if(kind == k8s_kind::ReplicationController)
	{
		append(parents, group, state->mutable_controllers(), global);
	}
	else if(kind == k8s_kind::ResourceQuota)
	{
		append(parents, group, state->mutable_resourcequotas(), global);
	}
	else if(kind == k8s_kind::Service)
	{
		auto *service = state->add_services();
		legacy_k8s::fill_common(parents, group, service->mutable_common(),
		                        "kubernetes.service.");
		for(const auto &port : group.ports())
		{
			auto *out = service->add_ports();
			out->set_port(port.port());
			out->set_target_port(port.target_port());
			out->set_protocol(port.protocol());
			out->set_node_port(port.node_port());
		}
		// Only the first address is used as cluster IP; a service without addresses leaves the
		// field unset.
		if(group.ip_addresses_size() > 0)
		{
			service->set_cluster_ip(group.ip_addresses(0));
		}
	}
	else if(kind == k8s_kind::Statefulset)
	{
		append(parents, group, state->mutable_statefulsets(), global);
	}
	else if(kind == k8s_kind::PodStatusCounter)
	{
		// Nothing is added to state here. The count is kept in m_impl and is attached to its
		// namespace by resolve_names(), since the namespace may not have been emitted yet.
		record_pod_status_count(group, parents);
	}
	else if(kind == k8s_kind::StorageClass)
	{
		append(parents, group, state->mutable_storage_classes(), global);
	}
	else
	{
		// Reached by kinds that pass is_valid_for_export but match no branch, for example a custom
		// kind without the k8s_ prefix. The group is left out and the export continues.
		s_log.log(Poco::Message::PRIO_NOTICE, __LINE__, "Unsupported k8s resource type %s",
		          kind.c_str());
	}
}

// Adds to the generic export what only a pod has. The export must come first, because the restart
// count read at the end is the one it put into the pod.
void infrastructure_state::emit_pod(const tavrixproto::container_group &group,
                                    const legacy_k8s::parent_set &ancestors,
                                    tavrixproto::k8s_pod *pod, uint64_t ts, bool global)
{
	legacy_k8s::export_k8s_object(ancestors, group, pod, global);
	if(const std::string *node = first_parent_id(group, k8s_kind::Node))
	{
		// This is the node's uid for now; resolve_names() swaps it for the node name if that node
		// is in the same message.
		pod->set_node_name(*node);
	}
	if(group.ip_addresses_size() > 0)
	{
		pod->set_internal_ip(group.ip_addresses(0));
	}
	for(const auto &child : group.children())
	{
		if(child.kind() == k8s_kind::Container)
		{
			pod->add_container_ids("internal://" + child.id());
		}
	}
	const auto phase = group.tags().find(POD_STATUS_PHASE_TAG);
	if(phase != group.tags().end())
	{
		pod->set_status_phase(phase->second);
	}
	// The translation left the cumulative restart count here.
	const double rate = calculate_rate(m_restart_rates[group.uid().id()],
	                                   static_cast<double>(pod->restart_rate()), ts);
	// The rate is kept per pod id in m_restart_rates, so it depends on earlier calls for the same
	// pod, and it overwrites the cumulative count in the same field. A zero, negative or NaN rate
	// fails the comparison and is written as 0, which also keeps such values out of the unsigned
	// conversion.
	pod->set_restart_rate(rate > 0 ? legacy_k8s::double_to_integer<uint32_t>(rate) : 0);
}

// Files the count under the uid of its namespace parent, because resolve_names() looks it up by
// that uid. A group with no namespace parent, or one with an empty id, is ignored.
void infrastructure_state::record_pod_status_count(const tavrixproto::container_group &group,
                                                   const legacy_k8s::parent_set &parents)
{
	const std::string *ns = first_parent_id(group, k8s_kind::Namespace);
	if(ns == nullptr || ns->empty())
	{
		return;
	}
	tavrixproto::pod_status_count count;
	legacy_k8s::export_k8s_object(parents, group, &count, false);
	auto &counts = m_impl->m_pod_status_counts[*ns];
	// insert() would keep an element already there that compares equal, so the old one is erased
	// first and the newest count replaces it.
	counts.erase(count);
	counts.insert(std::move(count));
}

// Needs the complete message, since the namespace, job and node maps are built from the lists in
// it. Run it once per message: the numeric counters are reset at the start, but pod_status_count
// entries are appended and would double on a second run.
void infrastructure_state::resolve_names(tavrixproto::k8s_state *state)
{
	using names_t = std::unordered_map<std::string, std::string>;
	state->set_namespace_count(state->namespaces_size());
	names_t names;
	namespace_index index;
	for(auto &ns : *state->mutable_namespaces())
	{
		names[ns.common().uid()] = ns.common().name();
		ns.set_deployment_count(0);
		ns.set_service_count(0);
		ns.set_replicaset_count(0);
		ns.set_job_count(0);
		ns.set_statefulset_count(0);
		ns.set_resourcequota_count(0);
		ns.set_persistentvolumeclaim_count(0);
		ns.set_hpa_count(0);
		ns.set_pod_desired_count(0);
		ns.set_pod_available_count(0);
		ns.set_pod_running_count(0);
		// The index holds pointers into the message's namespace list, so no namespace may be added
		// or removed until the last use of index below.
		index[ns.common().uid()] = &ns;
	}
	names_t jobs;
	for(const auto &job : state->jobs())
	{
		jobs[job.common().uid()] = job.common().name();
	}
	count_in_namespace(state->mutable_jobs(), index, names,
	                   [](tavrixproto::k8s_namespace &ns, const tavrixproto::k8s_job &)
	                   { ns.set_job_count(ns.job_count() + 1); });
	names_t nodes;
	for(const auto &node : state->nodes())
	{
		nodes[node.common().uid()] = node.common().name();
	}
	for(auto &pod : *state->mutable_pods())
	{
		// job_name is looked up as a job uid and node_name as a node uid. If the map has no such
		// uid, the pod keeps the value it came with.
		const auto job = jobs.find(pod.job_name());
		if(job != jobs.end())
		{
			pod.set_job_name(job->second);
		}
		const auto node = nodes.find(pod.node_name());
		if(node != nodes.end())
		{
			pod.set_node_name(node->second);
		}
	}
	count_in_namespace(state->mutable_pods(), index, names,
	                   [](tavrixproto::k8s_namespace &ns, const tavrixproto::k8s_pod &pod)
	                   {
		                   // Pods add to the running count alone. The desired and available totals
		                   // come from the workload objects handled below.
		                   if(pod.status_phase() == "Running")
		                   {
			                   ns.set_pod_running_count(ns.pod_running_count() + 1);
		                   }
	                   });
	count_in_namespace(
	    state->mutable_controllers(), index, names,
	    [](tavrixproto::k8s_namespace &ns, const tavrixproto::k8s_replication_controller &rc)
	    {
		    // The totals add up across kinds: a controller with 3 desired replicas and a daemonset
		    // with 4 desired pods in the same namespace bring pod_desired_count to 7.
		    ns.set_pod_desired_count(ns.pod_desired_count() + rc.replicas_desired());
		    ns.set_pod_available_count(ns.pod_available_count() + rc.replicas_available());
	    });
	count_in_namespace(state->mutable_services(), index, names,
	                   [](tavrixproto::k8s_namespace &ns, const tavrixproto::k8s_service &)
	                   { ns.set_service_count(ns.service_count() + 1); });
	// Replica sets raise their own counter only and add nothing to the desired and available pod
	// totals.
	count_in_namespace(state->mutable_replica_sets(), index, names,
	                   [](tavrixproto::k8s_namespace &ns, const tavrixproto::k8s_replica_set &)
	                   { ns.set_replicaset_count(ns.replicaset_count() + 1); });
	count_in_namespace(
	    state->mutable_deployments(), index, names,
	    [](tavrixproto::k8s_namespace &ns, const tavrixproto::k8s_deployment &d)
	    {
		    ns.set_deployment_count(ns.deployment_count() + 1);
		    ns.set_pod_desired_count(ns.pod_desired_count() + d.replicas_desired());
		    ns.set_pod_available_count(ns.pod_available_count() + d.replicas_available());
	    });
	count_in_namespace(
	    state->mutable_daemonsets(), index, names,
	    [](tavrixproto::k8s_namespace &ns, const tavrixproto::k8s_daemonset &d)
	    {
		    ns.set_pod_desired_count(ns.pod_desired_count() + d.desired_scheduled());
		    ns.set_pod_available_count(ns.pod_available_count() + d.current_scheduled());
	    });
	count_in_namespace(state->mutable_statefulsets(), index, names,
	                   [](tavrixproto::k8s_namespace &ns, const tavrixproto::k8s_statefulset &s)
	                   {
		                   ns.set_statefulset_count(ns.statefulset_count() + 1);
		                   ns.set_pod_desired_count(ns.pod_desired_count() + s.replicas());
		                   ns.set_pod_available_count(ns.pod_available_count() +
		                                              s.status_replicas_current());
	                   });
	count_in_namespace(
	    state->mutable_resourcequotas(), index, names,
	    [](tavrixproto::k8s_namespace &ns, const tavrixproto::k8s_resourcequota &)
	    { ns.set_resourcequota_count(ns.resourcequota_count() + 1); });
	// Nothing is counted for persistent volumes; the call is made for the set_namespace step
	// inside. The same holds for cronjobs at the end.
	count_in_namespace(
	    state->mutable_persistentvolumes(), index, names,
	    [](tavrixproto::k8s_namespace &, const tavrixproto::k8s_persistentvolume &) {});
	count_in_namespace(
	    state->mutable_persistentvolumeclaims(), index, names,
	    [](tavrixproto::k8s_namespace &ns, const tavrixproto::k8s_persistentvolumeclaim &)
	    { ns.set_persistentvolumeclaim_count(ns.persistentvolumeclaim_count() + 1); });
	count_in_namespace(
	    state->mutable_hpas(), index, names,
	    [](tavrixproto::k8s_namespace &ns, const tavrixproto::k8s_hpa &h)
	    {
		    ns.set_hpa_count(ns.hpa_count() + 1);
		    ns.set_pod_desired_count(ns.pod_desired_count() + h.replicas_desired());
		    ns.set_pod_available_count(ns.pod_available_count() + h.replicas_current());
	    });
	// These counts were collected by record_pod_status_count() and stay in m_impl, so they are
	// copied, not moved. Those of a namespace that is not in this message are skipped, which is
	// normal for a local export.
	for(const auto &entry : m_impl->m_pod_status_counts)
	{
		const auto ns = index.find(entry.first);
		if(ns == index.end())
		{
			continue;
		}
		for(const auto &count : entry.second)
		{
			*ns->second->add_pod_status_count() = count;
		}
	}
	count_in_namespace(state->mutable_cronjobs(), index, names,
	                   [](tavrixproto::k8s_namespace &, const tavrixproto::k8s_cronjob &) {});
}

// Builds the cluster-wide state from the store, or answers from the backup while backup is enabled
// and m_corvell_ready is not yet set. With backup disabled the live store is used even before it
// is ready.
void infrastructure_state::get_state(tavrixproto::k8s_state *state, uint64_t ts)
{
	auto timer = m_perf.start_scoped("get_state");
	const bool backup = c_k8s_infrastate_backup_enabled.get_value();
	if(m_corvell_ready || !backup)
	{
		// The callback reads the same store again through is_valid_for_export() and ancestors(),
		// so visit() has to allow nested reads.
		std::as_const(m_impl->m_state)
		    .visit([this, state, ts](const tavrixproto::container_group &cg)
		           { emit(cg, state, ts, true); });
		// Must follow the full visit and precede the store below: names can be resolved only once
		// their objects are in, and a restored copy is returned without being resolved again.
		resolve_names(state);
		dump_memory_info();
		if(backup)
		{
			try
			{
				m_impl->m_persistent_state.store_global(ts, *state);
			}
			catch(const persistent_state_error &e)
			{
				// A failed backup costs only the copy; the caller still gets the state built
				// above.
				s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
				          "unable to store orchestrator state: %s", e.what());
			}
		}
		return;
	}
	const auto restored = m_impl->m_persistent_state.get_global(ts);
	// Without a usable backup the caller's message is left untouched. With one, CopyFrom replaces
	// whatever the message held.
	if(restored.first)
	{
		if(debug())
		{
			s_log.log(
			    Poco::Message::PRIO_DEBUG, __LINE__,
			    "Corvell not ready yet. Returning globalKubernetes from backup file");
		}
		state->CopyFrom(restored.second);
	}
}

// Exports the groups in their stored form and ignores the timestamp. No backup is involved, so the
// result reflects the live store even before m_corvell_ready.
void infrastructure_state::get_state(
    google::protobuf::RepeatedPtrField<tavrixproto::container_group> *groups, uint64_t)
{
	std::as_const(m_impl->m_state)
	    .visit(
	        [this, groups](const tavrixproto::container_group &cg)
	        {
		        if(!is_valid_for_export(cg))
		        {
			        return;
		        }
		        auto *copy = groups->Add();
		        copy->CopyFrom(cg);
		        // The parent is removed from the copy, so the host link in the store remains.
		        if(is_host_linked(cg.uid().kind()))
		        {
			        erase_first_host_parent(*copy);
		        }
	        });
	m_impl->m_k8s_store_manager.print_store_status();
}

// Finds the local groups in two rounds: the given containers first, then the children of this
// node, which brings in pods that have no container. The step must add what it handles to visited,
// because the second round relies on it to skip groups already reached.
template <typename T, typename Step>
void infrastructure_state::walk_local(const std::vector<std::string> &container_ids, T *out,
                                      visited_t &visited, Step step)
{
	for(const std::string &id : container_ids)
	{
		// The guard lives until step returns, and step climbs to the parents under it, taking a
		// further guard for each level. An id that is not in the store is skipped.
		auto guard = m_impl->m_state.get_read(congroup_key(k8s_kind::Container, id));
		if(guard)
		{
			step(*guard, out, visited);
		}
	}
	// Without a known node uid only the groups reachable from the containers are reported.
	if(m_k8s_node_uid.empty())
	{
		return;
	}
	auto node = m_impl->m_state.get_read(congroup_key(k8s_kind::Node, m_k8s_node_uid));
	if(!node)
	{
		return;
	}
	for(const auto &child : node->children())
	{
		const congroup_key key(child.kind(), child.id());
		if(debug())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "infra_state: node %s has %s:%s", m_k8s_node_uid.c_str(),
			          key.first.c_str(), key.second.c_str());
		}
		if(visited.count(key) != 0)
		{
			continue;
		}
		auto guard = m_impl->m_state.get_read(key);
		if(!guard)
		{
			continue;
		}
		if(debug())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "infra_state: adding state for (container-less) %s:%s",
			          key.first.c_str(), key.second.c_str());
		}
		step(*guard, out, visited);
	}
}

// Local counterpart of the k8s_state get_state(), with the same choice between live data and
// backup but with its own stored copy. The visited set is new for each call, so nothing carries
// over from one export to the next.
void infrastructure_state::state_of(const std::vector<std::string> &container_ids,
                                    tavrixproto::k8s_state *state, uint64_t ts)
{
	auto timer = m_perf.start_scoped("state_of");
	const bool backup = c_k8s_infrastate_backup_enabled.get_value();
	if(m_corvell_ready || !backup)
	{
		visited_t visited;
		walk_local(container_ids, state, visited,
		           [this, ts](const tavrixproto::container_group &cg,
		                      tavrixproto::k8s_state *out, visited_t &seen)
		           { state_of(cg, out, seen, ts); });
		resolve_names(state);
		if(backup)
		{
			try
			{
				m_impl->m_persistent_state.store_local(ts, *state);
			}
			catch(const persistent_state_error &e)
			{
				s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
				          "unable to store local orchestrator state: %s", e.what());
			}
		}
		return;
	}
	const auto restored = m_impl->m_persistent_state.get_local(ts);
	if(restored.first)
	{
		if(debug())
		{
			s_log.log(
			    Poco::Message::PRIO_DEBUG, __LINE__,
			    "Corvell not ready yet. Returning localKubernetes from backup file");
		}
		state->CopyFrom(restored.second);
	}
}

// Works in two passes. The walk copies the groups, and only when it has finished is visited
// complete enough to tell which child references lead to a group that was reached.
void infrastructure_state::state_of(
    const std::vector<std::string> &container_ids,
    google::protobuf::RepeatedPtrField<tavrixproto::container_group> *groups, uint64_t ts)
{
	visited_t visited;
	walk_local(container_ids, groups, visited,
	           [this, ts](const tavrixproto::container_group &cg,
	                      google::protobuf::RepeatedPtrField<tavrixproto::container_group> *out,
	                      visited_t &seen) { state_of(cg, out, seen, ts); });
	for(auto &group : *groups)
	{
		auto *children = group.mutable_children();
		for(auto it = children->begin(); it != children->end();)
		{
			// Containers are kept although they are not in the output as groups. Another child
			// stays only if the walk visited it; erase() returns the next position, so the
			// iterator advances only in the other branch.
			if(it->kind() != k8s_kind::Container &&
			   visited.count(congroup_key(it->kind(), it->id())) == 0)
			{
				it = children->erase(it);
			}
			else
			{
				++it;
			}
		}
		if(is_host_linked(group.uid().kind()))
		{
			erase_first_host_parent(group);
		}
	}
}

// Depth-first climb that emits the parents before the group itself. Parents are followed even when
// this group is not exportable, which is how a container, never exported itself, leads to its pod
// and on to the namespace.
void infrastructure_state::state_of(const tavrixproto::container_group &group,
                                    tavrixproto::k8s_state *state, visited_t &visited, uint64_t ts)
{
	// Marking the group before the climb stops both repeats and cycles. For two containers of one
	// pod, the first brings in the pod and its parents; the second finds the pod already visited
	// and adds nothing.
	if(!visited.insert(congroup_key(group.uid().kind(), group.uid().id())).second)
	{
		return;
	}
	for(const auto &parent : group.parents())
	{
		auto guard = m_impl->m_state.get_read(congroup_key(parent.kind(), parent.id()));
		if(guard)
		{
			state_of(*guard, state, visited, ts);
		}
	}
	if(is_valid_for_export(group))
	{
		emit(group, state, ts, false);
	}
}

// Same climb as the k8s_state version, but each exportable group is added as a trimmed copy.
void infrastructure_state::state_of(
    const tavrixproto::container_group &group,
    google::protobuf::RepeatedPtrField<tavrixproto::container_group> *groups, visited_t &visited,
    uint64_t ts)
{
	if(!visited.insert(congroup_key(group.uid().kind(), group.uid().id())).second)
	{
		return;
	}
	for(const auto &parent : group.parents())
	{
		auto guard = m_impl->m_state.get_read(congroup_key(parent.kind(), parent.id()));
		if(guard)
		{
			state_of(*guard, groups, visited, ts);
		}
	}
	if(!is_valid_for_export(group))
	{
		return;
	}
	auto *copy = groups->Add();
	copy->CopyFrom(group);
	// Only pods keep their children, which the caller then prunes against visited. The other kinds
	// drop the whole list, as a namespace or node would otherwise name objects beyond this local
	// selection.
	if(copy->uid().kind() != k8s_kind::Pod)
	{
		copy->clear_children();
	}
	copy->clear_internal_tags();
	// Runs on the copy, so the group in the store is not altered by the computed rates.
	calculate_rate_metrics(copy, ts);
}

// Fills one metadatum with the common fields, the name and the annotations, which are found among
// the internal tags. Parents are cleared after fill_common(), so the metadatum carries no links.
void infrastructure_state::export_k8s_metadata(const tavrixproto::container_group &group,
                                               tavrixproto::k8s_metadatum &md)
{
	auto *common = md.mutable_common();
	legacy_k8s::fill_common(legacy_k8s::parent_set(), group, common, "");
	common->clear_parents();
	add_name_to_md(group, md);
	for(const auto &tag : group.internal_tags())
	{
		if(debug())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Checking internal tag for annotation %s", tag.first.c_str());
		}
		try
		{
			std::vector<std::string> parts;
			// Poco puts the whole match in parts[0] and the captured text in parts[1]. A result of
			// 2 therefore means a match with one capture, and that capture, the key without its
			// surrounding pattern, becomes the annotation key.
			if(M_ANNOTATION_REGEX.split(tag.first, 0, parts) == 2 && parts.size() == 2)
			{
				if(debug())
				{
					s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
					          "Found annotation %s, %s", parts[1].c_str(),
					          tag.second.c_str());
				}
				auto *pair = md.add_annotations();
				pair->set_key(parts[1]);
				pair->set_value(tag.second);
			}
		}
		catch(const Poco::Exception &e)
		{
			// The exception is caught per tag, so one tag that fails does not cost the remaining
			// annotations.
			s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
			          "Exception when checking internal tag %s: %s", tag.first.c_str(),
			          e.displayText().c_str());
		}
	}
}

void infrastructure_state::add_name_to_md(const tavrixproto::container_group &group,
                                          tavrixproto::k8s_metadatum &md)
{
	for(const auto &tag : group.tags())
	{
		try
		{
			if(M_NAME_REGEX.match(tag.first))
			{
				// Overwrites the name that fill_common() may have set, so this method has to run
				// after it.
				md.mutable_common()->set_name(tag.second);
			}
		}
		catch(const Poco::Exception &e)
		{
			s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
			          "Exception when checking tag %s: %s", tag.first.c_str(),
			          e.displayText().c_str());
		}
	}
}
