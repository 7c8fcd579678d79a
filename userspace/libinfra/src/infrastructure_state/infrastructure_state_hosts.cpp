// Host groups rebuilt from the queued host metadata, and the collector's
// annotation message.
#include "infrastructure_state/infrastructure_state.h"

#include "infrastructure_state/infrastructure_state_impl.h"
#include "inspector/trovi.h"
#include "logging/log_sink.h"

#include <strings.h>

#include <vector>

namespace
{
const log_sink s_log(__FILE__, "");
const char *const c_host_kind = "host";
const char *const c_host_name_tag = "host.hostName";
const char *const c_cluster_name_tag = "kubernetes.cluster.name";

// Counts the metadata messages of the process; concurrent builds are not supported.
uint64_t s_metadata_index = 0;

bool debug()
{
	return s_log.is_enabled(Poco::Message::PRIO_DEBUG);
}

bool host_linked(const std::string &kind)
{
	return kind_to_name_tag.count(kind) != 0;
}

using metadata_list = google::protobuf::RepeatedPtrField<tavrixproto::k8s_metadatum>;

// The message's list of a kind, or null. Replication controllers arrive under
// their own kind but belong to the same list as the generic controllers.
metadata_list *list_of(tavrixproto::k8s_metadata &msg, const std::string &kind)
{
	// Built once, on the first call, as a map from kind to the accessor of its list. A kind added
	// here is also accepted by make_metadata_message(), which drops kinds that get null.
	static const std::unordered_map<std::string,
	                                metadata_list *(tavrixproto::k8s_metadata::*)()>
	    lists = {
	        {"k8s_namespace", &tavrixproto::k8s_metadata::mutable_namespaces},
	        {"k8s_node", &tavrixproto::k8s_metadata::mutable_nodes},
	        {"k8s_controller", &tavrixproto::k8s_metadata::mutable_controllers},
	        {"k8s_replicationcontroller", &tavrixproto::k8s_metadata::mutable_controllers},
	        {"k8s_service", &tavrixproto::k8s_metadata::mutable_services},
	        {"k8s_replicaset", &tavrixproto::k8s_metadata::mutable_replica_sets},
	        {"k8s_deployment", &tavrixproto::k8s_metadata::mutable_deployments},
	        {"k8s_daemonset", &tavrixproto::k8s_metadata::mutable_daemonsets},
	        {"k8s_job", &tavrixproto::k8s_metadata::mutable_jobs},
	        {"k8s_statefulset", &tavrixproto::k8s_metadata::mutable_statefulsets},
	        {"k8s_resourcequota", &tavrixproto::k8s_metadata::mutable_resourcequotas},
	        {"k8s_persistentvolume", &tavrixproto::k8s_metadata::mutable_persistentvolumes},
	        {"k8s_persistentvolumeclaim",
	         &tavrixproto::k8s_metadata::mutable_persistentvolumeclaims},
	        {"k8s_hpa", &tavrixproto::k8s_metadata::mutable_hpas},
	        {"k8s_cronjob", &tavrixproto::k8s_metadata::mutable_cronjobs},
	    };
	const auto found = lists.find(kind);
	return found == lists.end() ? nullptr : (msg.*(found->second))();
}

// Stops after the first match, since erasing shifts the later parents down and the index would no
// longer fit.
void drop_first_host_parent(tavrixproto::container_group &group)
{
	auto *parents = group.mutable_parents();
	for(int i = 0; i < parents->size(); i++)
	{
		if(parents->Get(i).kind() == c_host_kind)
		{
			parents->erase(parents->begin() + i);
			return;
		}
	}
}

void add_child(tavrixproto::container_group &group, const congroup_key &key)
{
	auto *child = group.add_children();
	child->set_kind(key.first);
	child->set_id(key.second);
}
} // namespace

// Replaces the host groups as a whole: old links and hosts go first, then the queued events are
// played in order, then the registered scopes are matched again. Without an inspector it returns
// early and the queue stays as it is for a later call.
void infrastructure_state::refresh_hosts_metadata()
{
	if(m_inspector == nullptr)
	{
		return;
	}
	// Keys are only collected during the visit and erased afterwards, so the store is not changed
	// while it is being walked.
	std::vector<congroup_key> old_hosts;
	m_impl->m_state.visit(
	    [&](infrastructure_store::group_t &group)
	    {
		    const std::string &kind = group.uid().kind();
		    if(host_linked(kind) || kind == k8s_kind::Container)
		    {
			    drop_first_host_parent(group);
		    }
		    else if(kind == c_host_kind)
		    {
			    // Has to happen while the group still exists, because the mappings are removed on
			    // the basis of its content.
			    remove_ip_mappings(group);
			    old_hosts.emplace_back(kind, group.uid().id());
		    }
	    });
	for(const auto &key : old_hosts)
	{
		m_impl->m_state.erase(key);
	}
	// The old hosts are gone at this point, so cached scope results may rest on them; clearing
	// comes before the new hosts are added.
	if(c_clear_policy_scope_cache.get_value())
	{
		clear_scope_cache();
	}
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
	          "infra_state: Adding %ld hosts to infrastructure state",
	          static_cast<long>(m_impl->m_host_events.size()));
	while(!m_impl->m_host_events.empty())
	{
		// evt and host refer into the front element of the queue, so pop_front() must stay the
		// last step of the loop.
		tavrixproto::congroup_update_event &evt = m_impl->m_host_events.front();
		tavrixproto::container_group &host = *evt.mutable_object();
		const std::string host_id = host.uid().id();
		if(debug())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "infra_state: Add host %s to infrastructure state",
			          host_id.c_str());
		}
		if(m_k8s_subscribed)
		{
			link_host_to_node(host);
		}
		if(host_id == m_machine_id)
		{
			const std::string cluster = get_k8s_cluster_name();
			// The configured cluster name is added only when the event lacks the tag and the name
			// is not empty; a tag that came with the event is kept.
			if(host.tags().count(c_cluster_name_tag) == 0 && !cluster.empty())
			{
				s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
				          "Adding kubernetes.cluster.name=%s back to own host",
				          cluster.c_str());
				(*host.mutable_tags())[c_cluster_name_tag] = cluster;
			}
			// The first pass took the host parent off the containers, so the local host lists them
			// as children again before it goes to handle_event().
			for(const auto &container :
			    m_inspector->m_container_manager.get_containers())
			{
				add_child(host, congroup_key(k8s_kind::Container, container.first));
			}
		}
		handle_event(&evt, false);
		m_impl->m_host_events.pop_front();
	}
	// Runs after the queue is empty, so that the local host is matched with its new metadata. A
	// match sets m_match to true; otherwise the value stays as it was, and the log shows both.
	for(auto &entry : m_impl->m_registered_scopes)
	{
		reg_scope_t &scope = entry.second;
		const bool old_match = scope.m_match;
		if(scope.m_host &&
		   match_scope(congroup_key(c_host_kind, m_machine_id), scope.m_predicates))
		{
			scope.m_match = true;
		}
		s_log.log(
		    Poco::Message::PRIO_INFORMATION, __LINE__,
		    "infra_state: refresh_hosts_metadata registered scope %s old match=%d match=%d",
		    entry.first.c_str(), old_match, scope.m_match);
	}
}

// Adds at most one child to the host: the host-linked group that shares an IP address with it. It
// must run before handle_event() receives the host, as the link is made in the event's own object.
void infrastructure_state::link_host_to_node(tavrixproto::container_group &host)
{
	const std::string &host_id = host.uid().id();
	std::vector<congroup_key> candidates;
	m_impl->m_state.visit(
	    [&](const infrastructure_store::group_t &group)
	    {
		    const congroup_key key(group.uid().kind(), group.uid().id());
		    if(!host_linked(key.first) || m_pending_removals.count(key) != 0)
		    {
			    return;
		    }
		    for(const auto &ip : group.ip_addresses())
		    {
			    for(const auto &host_ip : host.ip_addresses())
			    {
				    if(ip == host_ip)
				    {
					    s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
					              "infra_state: Host %s match with congroup "
					              "<%s,%s> for IP %s",
					              host_id.c_str(), key.first.c_str(),
					              key.second.c_str(), ip.c_str());
					    candidates.push_back(key);
					    // Leaves the visitor at the first common address, so a node that shares
					    // two addresses with the host is listed once and does not look like an
					    // ambiguous match.
					    return;
				    }
			    }
		    }
	    });
	if(candidates.empty())
	{
		s_log.log(
		    Poco::Message::PRIO_DEBUG, __LINE__,
		    "infra_state: Cannot match host %s, no suitable orchestrator nodes found.",
		    host_id.c_str());
		return;
	}
	// Points into candidates, which therefore must not grow from here on.
	const congroup_key *chosen = &candidates.front();
	if(candidates.size() > 1)
	{
		s_log.log(
		    Poco::Message::PRIO_WARNING, __LINE__,
		    "infra_state: Multiple matches while inserting metadata of host %s inside the "
		    "infrastructure state",
		    host_id.c_str());
		// Reset so that a null after the loop means no name matched. A host without the name tag
		// never enters the loop and also falls back to the first candidate.
		chosen = nullptr;
		const auto host_name = host.tags().find(c_host_name_tag);
		for(size_t i = 0; host_name != host.tags().end() && i < candidates.size(); i++)
		{
			// The visit is over, so the group is looked up again and skipped if it is no longer
			// there.
			const auto guard = m_impl->m_state.get_read(candidates[i]);
			if(!guard)
			{
				continue;
			}
			// at() cannot throw here, because host_linked() let only kinds with an entry in this
			// map become candidates.
			const auto name =
			    guard->tags().find(kind_to_name_tag.at(candidates[i].first));
			// The comparison ignores case: "Node-A" and "node-a" count as the same host.
			if(name != guard->tags().end() &&
			   strcasecmp(name->second.c_str(), host_name->second.c_str()) == 0)
			{
				s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
				          "infra_state: hostName tiebreak found <%s,%s>",
				          candidates[i].first.c_str(),
				          candidates[i].second.c_str());
				chosen = &candidates[i];
				break;
			}
		}
		if(chosen == nullptr)
		{
			s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
			          "infra_state: Matching host %s when multiple agents matched "
			          "based on IP "
			          "but none matched on hostname",
			          host_id.c_str());
			chosen = &candidates.front();
		}
	}
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "infra_state: Host %s is parent of <%s,%s>",
	          host_id.c_str(), chosen->first.c_str(), chosen->second.c_str());
	add_child(host, *chosen);
}

// Collects the annotated groups of the store into one message owned by the caller. The index is
// raised before use, so the first message of the process has 1 and the next 2, even if a message
// ends up with no entries.
std::unique_ptr<tavrixproto::k8s_metadata> infrastructure_state::make_metadata_message(uint64_t ts)
{
	auto msg = std::make_unique<tavrixproto::k8s_metadata>();
	msg->set_index(++s_metadata_index);
	msg->set_timestamp_ns(ts);
	msg->set_customer_id(m_parameters.customer_id);
	const std::string cluster_id = get_k8s_cluster_id();
	if(!cluster_id.empty())
	{
		msg->set_cluster_id(cluster_id);
	}
	m_impl->m_state.visit(
	    [&](const infrastructure_store::group_t &group)
	    {
		    const std::string &kind = group.uid().kind();
		    // Annotations are read from the internal tags, so a group without any is skipped
		    // before the costlier export and its regular expressions.
		    if(kind == k8s_kind::Pod || kind == k8s_kind::Container ||
		       group.internal_tags().empty())
		    {
			    return;
		    }
		    tavrixproto::k8s_metadatum md;
		    export_k8s_metadata(group, md);
		    // A group that yields no annotation is left out entirely, even if its name and tags
		    // were filled in.
		    if(md.annotations().empty())
		    {
			    return;
		    }
		    metadata_list *list = list_of(*msg, kind);
		    if(list == nullptr)
		    {
			    s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			              "Unsupported k8s resource type %s", kind.c_str());
			    return;
		    }
		    *list->Add() = md;
	    });
	return msg;
}
