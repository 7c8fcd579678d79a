/*
 * Answers questions about the stored groups, such as their tags, addresses, owners and ids. Many
 * lookups are a small step function handed to walk, which follows parent or child links from a
 * starting key until the step asks it to stop; iterate_tree adds a stop flag and a sum of the
 * callback results. Other lookups read a single group or visit all groups of one kind. Groups are
 * read through guards from the store, so references into a group are used only while its guard is
 * alive.
 */
#include "infrastructure_state/infrastructure_state.h"

#include "infrastructure_state/infrastructure_state_impl.h"
#include "logging/log_sink.h"
#include "user_event/user_event.h"

namespace
{
const log_sink s_log(__FILE__, "");

const std::string POD_NAME_TAG = "kubernetes.pod.name";
const std::string NAMESPACE_NAME_TAG = "kubernetes.namespace.name";
const std::string K8S_CONTAINER_NAME_TAG = "container.label.io.kubernetes.container.name";
const std::string CONTAINER_NAME_TAG = "container.name";

bool debug()
{
	return s_log.is_enabled(Poco::Message::PRIO_DEBUG);
}

// Replica sets are left out on purpose: get_pod_owner climbs through them instead of returning
// them.
bool is_owner_kind(const std::string &kind)
{
	return kind == k8s_kind::Deployment || kind == k8s_kind::Daemonset ||
	       kind == k8s_kind::Statefulset || kind == k8s_kind::Job;
}

// Null means the key is absent, which keeps it apart from a tag with an empty value. The pointer
// leads into the map itself, so a caller must keep the group's guard while using it.
const std::string *find_in(const google::protobuf::Map<std::string, std::string> &map,
                           const std::string &key)
{
	const auto it = map.find(key);
	return it == map.end() ? nullptr : &it->second;
}
} // namespace

// The starting group is itself the first step. A step that returns true ends the whole walk, not
// just its branch. The visited set belongs to the caller: a key already in it is skipped and its
// links are not followed, so a set reused from an earlier walk hides the groups seen then.
void infrastructure_state::walk(
    bool parents, const congroup_key &key, visited_t &visited,
    const std::function<bool(const tavrixproto::container_group &)> &step) const
{
	// Depth first in link order, as a recursion would go, on a stack of its
	// own: a chain as deep as a peer sends it costs no call stack.
	std::vector<congroup_key> pending{key};
	while(!pending.empty())
	{
		const congroup_key next = std::move(pending.back());
		pending.pop_back();
		// The guard lasts for one turn of the loop, so the walk lets go of a group before it reads
		// the next.
		const auto guard = m_impl->m_state.get_read(next);
		// The guard is tested first, so a link to a group that is not stored never enters visited.
		// The insert is what ends a cycle of links.
		if(!guard || !visited.insert(next).second)
		{
			continue;
		}
		if(step(*guard))
		{
			return;
		}
		const auto &links = parents ? guard->parents() : guard->children();
		// Links are pushed backwards because the stack pops the last one first. For links A, B it
		// pushes B, then A, so A and everything reached through it come before B.
		for(int i = links.size() - 1; i >= 0; i--)
		{
			pending.emplace_back(links.Get(i).kind(), links.Get(i).id());
		}
	}
}

// The result of the group that sets stop is still added, because the flag is looked at only after
// the callback. The flag is not tested before the first group, so a stop that is already true
// still lets one callback run.
int infrastructure_state::iterate_tree(bool parents, const congroup_key &key,
                                       const tree_callback_t &callback, bool &stop,
                                       visited_t &visited) const
{
	int result = 0;
	walk(parents, key, visited,
	     [&](const tavrixproto::container_group &group)
	     {
		     result += callback(group, stop);
		     return stop;
	     });
	return result;
}

// Covers the key's own tags as well as those of its ancestors; internal tags are not passed on.
int infrastructure_state::iterate_parent_tags(const congroup_key &key,
                                              const tag_callback_t &callback) const
{
	bool stop = false;
	visited_t visited;
	return iterate_tree(
	    true, key,
	    [&callback](const tavrixproto::container_group &group, bool &stop_walk)
	    {
		    int result = 0;
		    for(const auto &tag : group.tags())
		    {
			    result +=
			        callback(std::pair<std::string, std::string>(tag.first, tag.second),
			                 stop_walk);
			    // The walk sees the flag only once this group is done, so the rest of its tags
			    // must be cut off here.
			    if(stop_walk)
			    {
				    break;
			    }
		    }
		    return result;
	    },
	    stop, visited);
}

// Returns the number of tags added. The walk is never stopped, so a scope tag found on both a pod
// and its namespace is added twice and counts as 2.
int infrastructure_state::get_scope_names(const congroup_key &key, event_scope *scope) const
{
	return iterate_parent_tags(
	    key,
	    [this, &key, scope](const std::pair<std::string, std::string> &tag, bool &)
	    {
		    if(m_scope_name_tags.find(tag.first) == m_scope_name_tags.end())
		    {
			    return 0;
		    }
		    if(debug())
		    {
			    s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			              "scope_name: %s:%s tag %s added to scope", key.first.c_str(),
			              key.second.c_str(), tag.first.c_str());
		    }
		    scope->add(tag.first, tag.second, event_scope::SCOPE_OP_AND);
		    return 1;
	    });
}

// The kind is optional and is written only on a match.
bool infrastructure_state::match_name(const std::string &tag_key, std::string *kind) const
{
	const auto it = m_scope_name_tags.find(tag_key);
	if(it == m_scope_name_tags.end())
	{
		return false;
	}
	if(kind != nullptr)
	{
		*kind = it->second;
	}
	return true;
}

// Takes the first address of the first pod or service that has one, in walk order. A pod without
// addresses is passed over and the walk goes on to its parents. The result is empty if no group
// qualifies.
std::string infrastructure_state::get_parent_ip_address(const congroup_key &key) const
{
	std::string address;
	bool stop = false;
	visited_t visited;
	iterate_tree(
	    true, key,
	    [&address](const tavrixproto::container_group &group, bool &stop_walk)
	    {
		    const auto &kind = group.uid().kind();
		    if((kind == k8s_kind::Pod || kind == k8s_kind::Service) &&
		       !group.ip_addresses().empty())
		    {
			    address = group.ip_addresses(0);
			    stop_walk = true;
			    return 1;
		    }
		    return 0;
	    },
	    stop, visited);
	return address;
}

// The starting group counts too: asked for a Pod from a pod's key, it finds that pod. The walk
// stops at the first hit, so the sum is 0 or 1, and found is left untouched on a miss.
bool infrastructure_state::find_parent_kind(const congroup_key &key, const std::string &kind,
                                            congroup_key &found) const
{
	bool stop = false;
	visited_t visited;
	return iterate_tree(
	           true, key,
	           [&kind, &found](const tavrixproto::container_group &group, bool &stop_walk)
	           {
		           if(group.uid().kind() != kind)
		           {
			           return 0;
		           }
		           found = congroup_key(group.uid().kind(), group.uid().id());
		           stop_walk = true;
		           return 1;
	           },
	           stop, visited) > 0;
}

bool infrastructure_state::find_tag(const congroup_key &key, const std::string &tag,
                                    std::string &value) const
{
	visited_t visited;
	return find_tag(key, tag, value, visited);
}

// The first group in walk order that carries the tag wins, so a group's own tag hides the same tag
// on an ancestor. Within one group, tags are tried before internal tags. The value is written only
// on a hit.
bool infrastructure_state::find_tag(const congroup_key &key, const std::string &tag,
                                    std::string &value, visited_t &visited) const
{
	bool found = false;
	walk(true, key, visited,
	     [&](const tavrixproto::container_group &group)
	     {
		     const std::string *hit = find_in(group.tags(), tag);
		     if(hit == nullptr)
		     {
			     hit = find_in(group.internal_tags(), tag);
		     }
		     if(hit != nullptr)
		     {
			     // Copied here because hit points into a group whose guard ends with this step.
			     value = *hit;
			     found = true;
		     }
		     return found;
	     });
	return found;
}

// Reads only the group itself, without its ancestors. Entries already in tags under the same names
// are overwritten and still counted.
int infrastructure_state::get_tags(const congroup_key &key, tags_t &tags) const
{
	if(!m_impl->m_state.has(key))
	{
		return 0;
	}
	const auto guard = m_impl->m_state.get_read(key);
	if(!guard)
	{
		return 0;
	}
	int count = 0;
	for(const auto &tag : guard->tags())
	{
		tags[tag.first] = tag.second;
		++count;
	}
	return count;
}

int infrastructure_state::find_tag_list(const congroup_key &key,
                                        const std::unordered_set<std::string> &wanted,
                                        tags_t &tags) const
{
	visited_t visited;
	return find_tag_list(key, wanted, tags, visited);
}

// Unlike find_tag, this never stops early, so a later group in the walk overwrites an earlier
// value. If "app" is wanted and is "a" on a pod and "b" on its only parent, tags ends with "b" and
// the count is 2.
int infrastructure_state::find_tag_list(congroup_key key,
                                        const std::unordered_set<std::string> &wanted, tags_t &tags,
                                        visited_t &visited) const
{
	int count = 0;
	walk(true, key, visited,
	     [&](const tavrixproto::container_group &group)
	     {
		     for(const auto &tag : group.tags())
		     {
			     if(wanted.find(tag.first) != wanted.end())
			     {
				     tags[tag.first] = tag.second;
				     ++count;
			     }
		     }
		     return false;
	     });
	return count;
}

// Appends to labels without clearing them, and looks at the internal tags of this one group only.
// A caller that passes the same visited set to several calls gets each group's labels once.
void infrastructure_state::get_orch_labels(
    congroup_key key, google::protobuf::RepeatedPtrField<tavrixproto::container_label> *labels,
    visited_t *visited)
{
	// Without a set from the caller, the call is repeated with a local one that lives just as long
	// as that inner call.
	if(visited == nullptr)
	{
		visited_t own;
		get_orch_labels(std::move(key), labels, &own);
		return;
	}
	if(!m_impl->m_state.has(key) || !visited->insert(key).second)
	{
		return;
	}
	const auto guard = m_impl->m_state.get_read(key);
	if(!guard)
	{
		return;
	}
	for(const auto &tag : guard->internal_tags())
	{
		if(is_mesos_label(tag.first))
		{
			auto *label = labels->Add();
			label->set_key(tag.first);
			label->set_value(tag.second);
		}
	}
}

// The callback runs while the guard is held and is not called at all if the group is not stored.
// The reference it receives must not be kept after it returns.
void infrastructure_state::find_clbk_cg(const std::string &kind, const std::string &id,
                                        const group_callback_t &callback) const
{
	const auto guard = m_impl->m_state.get_read(congroup_key(kind, id));
	if(guard)
	{
		callback(*guard);
	}
}

// Calls back for each parent link to a stored pod, so a container with two such links causes two
// calls.
void infrastructure_state::find_clbk_container_pod(const tavrixproto::container_group &container,
                                                   const group_callback_t &callback) const
{
	for(const auto &parent : container.parents())
	{
		if(parent.kind() != k8s_kind::Pod)
		{
			continue;
		}
		const auto guard =
		    m_impl->m_state.get_read(congroup_key(parent.kind(), parent.id()));
		if(guard)
		{
			callback(*guard);
		}
	}
}

void infrastructure_state::find_clbk_container_pod(const std::string &container_id,
                                                   const group_callback_t &callback) const
{
	const auto guard =
	    m_impl->m_state.get_read(congroup_key(k8s_kind::Container, container_id));
	// The container's guard stays held during the inner call, which reads the parent links
	// straight from the group.
	if(guard)
	{
		find_clbk_container_pod(*guard, callback);
	}
}

// Climbs from a pod to its workload: pod -> replica set -> deployment returns the deployment. The
// returned guard is empty when no owner is found, so callers must test it before use.
infrastructure_store::read_guard
infrastructure_state::get_pod_owner(const tavrixproto::container_group &pod) const
{
	visited_t visited;
	return get_pod_owner(pod, visited);
}

// The visited set ends a loop of replica-set links a peer may send.
infrastructure_store::read_guard
infrastructure_state::get_pod_owner(const tavrixproto::container_group &pod,
                                    visited_t &visited) const
{
	// The starting group is marked as well, so a replica set that links back to itself ends the
	// climb.
	visited.insert(congroup_key(pod.uid().kind(), pod.uid().id()));
	for(const auto &parent : pod.parents())
	{
		const congroup_key key(parent.kind(), parent.id());
		auto guard = m_impl->m_state.get_read(key);
		if(!guard)
		{
			continue;
		}
		// The first stored replica set decides the answer. Whatever its own climb returns is
		// passed on, even an empty guard, and the parents after it are not tried.
		if(parent.kind() == k8s_kind::Replicaset)
		{
			if(!visited.insert(key).second)
			{
				return {};
			}
			// The local guard keeps the replica set readable until the inner call has returned.
			return get_pod_owner(*guard, visited);
		}
		if(is_owner_kind(parent.kind()))
		{
			return guard;
		}
	}
	return {};
}

// Returns the id of the first child, in link order, whose name matches. The result is an empty
// string if the pod is not stored or no child fits.
std::string infrastructure_state::get_container_id_from_k8s_pod_and_k8s_pod_name(
    const congroup_key &pod_key, const std::string &container_name) const
{
	if(!m_impl->m_state.has(pod_key))
	{
		return "";
	}
	const auto pod = m_impl->m_state.get_read(pod_key);
	if(!pod)
	{
		return "";
	}
	for(const auto &child : pod->children())
	{
		const auto guard = m_impl->m_state.get_read(congroup_key(child.kind(), child.id()));
		if(!guard)
		{
			continue;
		}
		const std::string *name = find_in(guard->tags(), K8S_CONTAINER_NAME_TAG);
		if(name != nullptr && *name == container_name)
		{
			return child.id();
		}
		// The second tag is tried also when the first one exists but holds another name, so a
		// match on either is enough.
		name = find_in(guard->tags(), CONTAINER_NAME_TAG);
		if(name != nullptr && *name == container_name)
		{
			return child.id();
		}
	}
	return "";
}

std::string infrastructure_state::get_k8s_pod_uid(const std::string &namespace_name,
                                                  const std::string &pod_name) const
{
	std::string result;
	// The callback has no way to end the visit, so if several pods match, the one visited last is
	// returned.
	m_impl->m_state.visit(k8s_kind::Pod,
	                      [&](const tavrixproto::container_group &pod)
	                      {
		                      // The name is compared first because it needs only the group at
		                      // hand, while the namespace may need a walk over the ancestors.
		                      const std::string *name = find_in(pod.tags(), POD_NAME_TAG);
		                      if(name == nullptr || *name != pod_name)
		                      {
			                      return;
		                      }
		                      std::string pod_namespace;
		                      // Through the virtual table: the namespace may sit on an
		                      // ancestor.
		                      if(find_tag(congroup_key(k8s_kind::Pod, pod.uid().id()),
		                                  NAMESPACE_NAME_TAG, pod_namespace) &&
		                         pod_namespace == namespace_name)
		                      {
			                      result = pod.uid().id();
		                      }
	                      });
	return result;
}

// Searches downwards from this node through child links. The node's own addresses are checked
// first, then those of the pods below it.
bool infrastructure_state::find_local_ip(const std::string &address, congroup_key *found) const
{
	// Without the node's uid there is no group to start from, so no address counts as local.
	if(m_k8s_node_uid.empty())
	{
		if(debug())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Don't have node. Can't determine if IP is local");
		}
		return false;
	}
	bool matched = false;
	congroup_key owner;
	bool stop = false;
	visited_t visited;
	iterate_tree(
	    false, congroup_key(k8s_kind::Node, m_k8s_node_uid),
	    [&](const tavrixproto::container_group &group, bool &stop_walk)
	    {
		    const auto &kind = group.uid().kind();
		    // Returning 0 only passes over this group's addresses; the walk still goes on to its
		    // children.
		    if(kind != k8s_kind::Pod && kind != k8s_kind::Node)
		    {
			    return 0;
		    }
		    for(const auto &ip : group.ip_addresses())
		    {
			    if(ip == address)
			    {
				    matched = true;
				    // The key is copied out because the group may be read only during the
				    // callback. The caller's found is written later, and only on a match.
				    owner = congroup_key(kind, group.uid().id());
				    stop_walk = true;
				    return 1;
			    }
		    }
		    return 0;
	    },
	    stop, visited);
	if(!matched)
	{
		if(debug())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Didn't find ip %s in node %s", address.c_str(),
			          m_k8s_node_uid.c_str());
		}
		return false;
	}
	if(found != nullptr)
	{
		*found = owner;
	}
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Found ip %s in %s:%s",
		          address.c_str(), owner.first.c_str(), owner.second.c_str());
	}
	return true;
}

void infrastructure_state::get_congroups_by_kind(const std::string &kind,
                                                 const group_callback_t &callback) const
{
	m_impl->m_state.visit(kind, callback);
}

std::unordered_set<std::string> infrastructure_state::test_only_get_container_ids() const
{
	std::unordered_set<std::string> ids;
	m_impl->m_state.visit(k8s_kind::Container, [&ids](const tavrixproto::container_group &group)
	                      { ids.insert(group.uid().id()); });
	return ids;
}

// Tests prefixes only, so "mesos_task" and "marathon.app" both match. A key shorter than the
// prefix compares unequal, and an empty key is allowed because position 0 is valid in it.
bool infrastructure_state::is_mesos_label(const std::string &key)
{
	return key.compare(0, 5, "mesos") == 0 || key.compare(0, 8, "marathon") == 0;
}

void infrastructure_state::add_annotation_filter(const std::string &name)
{
	m_annotation_filter.insert(name);
}
