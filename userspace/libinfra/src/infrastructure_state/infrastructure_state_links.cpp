// Both directions of every link between container groups, the orphans whose
// parent has not arrived, the namespace parents and the walk to all ancestors.
#include "infrastructure_state/infrastructure_state.h"

#include "infrastructure_state/infrastructure_state_impl.h"
#include "logging/log_sink.h"

namespace
{
const log_sink s_log(__FILE__, "");

bool debug()
{
	return s_log.is_enabled(Poco::Message::PRIO_DEBUG);
}

// Adds the link even if the same one is already there; a caller that must avoid doubles has to
// look first.
void append_link(infrastructure_state::congroup_uids *links, const congroup_key &key)
{
	tavrixproto::congroup_uid *link = links->Add();
	link->set_kind(key.first);
	link->set_id(key.second);
}

congroup_key key_of(const tavrixproto::congroup_uid &link)
{
	return congroup_key(link.kind(), link.id());
}

// Returns copies, so that a loop over them stays valid while its body changes the links of stored
// groups.
std::vector<congroup_key> keys_of(const infrastructure_state::congroup_uids &links)
{
	std::vector<congroup_key> keys;
	keys.reserve(links.size());
	for(const auto &link : links)
	{
		keys.push_back(key_of(link));
	}
	return keys;
}

// Deletes the first entry naming key; false when there is none.
bool erase_first_link(infrastructure_state::congroup_uids *links, const congroup_key &key)
{
	for(int i = 0; i < links->size(); i++)
	{
		if(links->Get(i).kind() == key.first && links->Get(i).id() == key.second)
		{
			// Returns right after erasing, as the list has shifted by one. A second entry with the
			// same key would stay.
			links->erase(links->begin() + i);
			return true;
		}
	}
	return false;
}
} // namespace

// Compares link by link, so the cost grows with the list. Children lists, which can be long, are
// asked through m_child_links instead.
bool infrastructure_state::has_link(const congroup_uids &links, const congroup_key &key)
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

// An empty allow list lets no kind through.
bool infrastructure_state::kind_is_allowed(const std::string &kind) const
{
	return m_allow_list_kinds.count(kind) != 0;
}

// No value means that the group itself is not stored; an empty set means that it has no parents. A
// parent that is named but not stored is still in the set, though nothing above it can be reached.
std::optional<infrastructure_state::ancestor_set>
infrastructure_state::ancestors(const congroup_key &key) const
{
	if(!m_impl->m_state.has(key))
	{
		return std::nullopt;
	}
	// Walked when asked rather than kept per group: a kept set per group costs
	// the square of a chain's depth, and each link would redo a whole subtree.
	ancestor_set found;
	std::vector<congroup_key> pending{key};
	while(!pending.empty())
	{
		const congroup_key next = std::move(pending.back());
		pending.pop_back();
		auto guard = m_impl->m_state.get_read(next);
		if(!guard)
		{
			continue;
		}
		for(const auto &link : guard->parents())
		{
			congroup_key parent = key_of(link);
			// Queuing a parent only on its first insertion ends the walk on cycles. With A and B
			// as each other's parent, a walk from A finds B, then A, then meets B again and stops,
			// so the result holds A itself as well.
			if(found.insert(parent).second)
			{
				pending.push_back(std::move(parent));
			}
		}
	}
	return found;
}

// Completes the links of a group that is already stored; for an unknown key it does nothing. The
// group's message names its parents and children, and this writes the opposite side into those
// groups. A parent that is not stored yet gets a note in m_orphans, which the parent's own
// connect() picks up at the end. Running it twice adds no second link, because each one is looked
// up first.
void infrastructure_state::connect(const congroup_key &key)
{
	auto guard = m_impl->m_state.get_write(key);
	if(!guard)
	{
		return;
	}
	tavrixproto::container_group &cg = *guard;
	const char *kind = key.first.c_str();
	const char *id = key.second.c_str();
	const bool is_pod = key.first == k8s_kind::Pod;
	bool on_other_node = false;

	for(const congroup_key &parent : keys_of(cg.parents()))
	{
		// One look per parent while the node is unknown: a node that is not
		// stored yet must not hold the link-up in a loop.
		if(is_pod && m_k8s_node_uid.empty())
		{
			find_our_k8s_node(nullptr);
		}
		// Stands before the allow list check, so a foreign node is noticed even when links to
		// nodes are not allowed. While our own node is unknown, every node passes as local.
		if(parent.first == k8s_kind::Node && !m_k8s_node_uid.empty() &&
		   parent.second != m_k8s_node_uid)
		{
			if(debug())
			{
				s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
				          "infra_state: pod %s node %s is not local node %s", id,
				          parent.second.c_str(), m_k8s_node_uid.c_str());
			}
			// The link up to the node is still made below; what is left out is writing this group
			// into its children's parents.
			on_other_node = true;
		}
		if(!kind_is_allowed(parent.first))
		{
			if(debug())
			{
				s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
				          "Skipping connection <%s,%s> with <%s,%s> because its "
				          "kind is not in "
				          "the allowed list",
				          kind, id, parent.first.c_str(), parent.second.c_str());
			}
			continue;
		}
		// As it is: the index reads and writes its children.
		auto parent_guard = m_impl->m_state.get_write_as_is(parent);
		if(!parent_guard)
		{
			if(debug())
			{
				s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
				          "infra_state: adding orphan for <%s,%s> : <%s,%s>", kind,
				          id, parent.first.c_str(), parent.second.c_str());
			}
			// The child keeps naming the parent, and only the parent's side is missing. If a
			// container arrives before its pod, the container is noted under the pod's key and
			// becomes the pod's child when the pod is connected. A key noted twice does no harm,
			// as the duplicate check there drops it.
			m_orphans[parent].push_back(key);
			continue;
		}
		if(m_impl->m_child_links.has(parent, parent_guard->children(), key))
		{
			if(debug())
			{
				s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
				          "infra_state: <%s,%s> already connected to child <%s,%s>",
				          parent.first.c_str(), parent.second.c_str(), kind, id);
			}
			continue;
		}
		// Appended through the index that has() asks, not with append_link(), so that both keep
		// agreeing about the parent's children.
		m_impl->m_child_links.append(parent, parent_guard->mutable_children(), key);
		if(debug())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "infra_state: child <%s,%s> added to <%s,%s>", kind, id,
			          parent.first.c_str(), parent.second.c_str());
		}
	}

	if(on_other_node)
	{
		if(debug())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "infra_state: not adding parents to pod's children as pod is not "
			          "on this "
			          "node");
		}
	}
	else
	{
		for(const congroup_key &child : keys_of(cg.children()))
		{
			if(!kind_is_allowed(child.first))
			{
				if(debug())
				{
					s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
					          "Skipping connection <%s,%s> with child <%s,%s> "
					          "because its kind "
					          "is not in the allowed list",
					          kind, id, child.first.c_str(),
					          child.second.c_str());
				}
				continue;
			}
			// Only the parents list is changed here, so the child needs no access past the index
			// as a parent does above. A child that is not stored is skipped without a note,
			// because m_orphans holds children waiting for a parent, not the reverse.
			auto child_guard = m_impl->m_state.get_write(child);
			if(!child_guard)
			{
				continue;
			}
			if(has_link(child_guard->parents(), key))
			{
				if(debug())
				{
					s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
					          "infra_state: <%s,%s> already connected to "
					          "parent <%s,%s>",
					          child.first.c_str(), child.second.c_str(), kind,
					          id);
				}
				continue;
			}
			append_link(child_guard->mutable_parents(), key);
			if(debug())
			{
				s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
				          "infra_state: parent <%s,%s> added to <%s,%s>", kind, id,
				          child.first.c_str(), child.second.c_str());
			}
		}
	}

	auto waiting = m_orphans.find(key);
	if(waiting != m_orphans.end())
	{
		for(const congroup_key &orphan : waiting->second)
		{
			// The parent's own message may already have listed this child.
			if(m_impl->m_child_links.has(key, cg.children(), orphan))
			{
				if(debug())
				{
					s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
					          "infra_state: (deferred) <%s,%s> already "
					          "connected to <%s,%s>",
					          kind, id, orphan.first.c_str(),
					          orphan.second.c_str());
				}
				continue;
			}
			m_impl->m_child_links.append(key, cg.mutable_children(), orphan);
			if(debug())
			{
				s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
				          "infra_state: (deferred) child <%s,%s> added to <%s,%s>",
				          orphan.first.c_str(), orphan.second.c_str(), kind, id);
			}
		}
		// The notes are used up. If they stayed, a later connect() of this group could add
		// children that have been removed since.
		m_orphans.erase(waiting);
	}
}

// Takes a group out of its parents, the scope cache, the address index and the store. With update
// set, the group is about to be replaced: its children go on naming it as their parent and its
// rate metrics stay. The store entry goes last, because the steps before it read the group's
// parents, addresses and children from there.
void infrastructure_state::remove(const congroup_key &key, bool update)
{
	const char *kind = key.first.c_str();
	const char *id = key.second.c_str();
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "infra_state: Remove container group <%s,%s>", kind, id);
	}
	{
		auto guard = m_impl->m_state.get_write(key);
		if(guard)
		{
			if(debug())
			{
				s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
				          "infra_state: Container group <%s,%s> has %d parents",
				          kind, id, guard->parents_size());
			}
			for(const congroup_key &parent : keys_of(guard->parents()))
			{
				const char *pkind = parent.first.c_str();
				const char *pid = parent.second.c_str();
				// As it is: the index marks the link, a later compaction drops it.
				auto parent_guard = m_impl->m_state.get_write_as_is(parent);
				if(!parent_guard)
				{
					if(debug())
					{
						s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
						          "infra_state: Container group <%s,%s> "
						          "has been already deleted",
						          pkind, pid);
					}
					continue;
				}
				if(debug())
				{
					s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
					          "infra_state: Searching children links inside "
					          "container group "
					          "<%s,%s>",
					          pkind, pid);
				}
				// Asked first so that a parent which does not list the child is reported as an
				// inconsistency instead of being changed.
				if(m_impl->m_child_links.has(parent, parent_guard->children(), key))
				{
					if(debug())
					{
						s_log.log(
						    Poco::Message::PRIO_DEBUG, __LINE__,
						    "infra_state: Erase child link from <%s,%s>",
						    pkind, pid);
					}
					m_impl->m_child_links.erase_first(
					    parent, parent_guard->mutable_children(), key);
					if(debug())
					{
						s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
						          "infra_state: Child link erased.");
					}
				}
				else if(debug())
				{
					s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
					          "infra_state: Container groups inconsistency "
					          "detected. <%s,%s> "
					          "should be a child of <%s,%s>.",
					          kind, id, pkind, pid);
				}
			}
			// Cached scope results are filed under the container's id, so they must go with the
			// container.
			if(key.first == k8s_kind::Container)
			{
				m_scope_cache.erase(key.second);
			}
			// Needs the addresses in the message, so it has to run while the group is still
			// stored.
			remove_ip_mappings(*guard);
		}
	}
	// Without an update no group will take this key's place, so the children must stop naming it.
	// This needs the children list and therefore comes before the erase.
	if(!update)
	{
		remove_parent_recursively(key, key);
		// A replaced object keeps its counters, so its rates carry over.
		delete_rate_metrics(key);
	}
	{
		// The store's guards on other threads settle the index's marks.
		auto lock = m_impl->m_state.get_write_lock_if_enabled();
		m_impl->m_state.erase(key);
		// Forgotten under the same lock as the erase, so that a group stored later under this key
		// does not meet the old group's index data.
		m_impl->m_child_links.forget(key);
	}
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "infra_state: Container group <%s,%s> removed.", kind, id);
	}
}

// Goes one level down and does not call itself. remove() passes the same key twice: the group that
// goes is both the parent to strike out and the node whose children are visited.
void infrastructure_state::remove_parent_recursively(const congroup_key &parent_key,
                                                     const congroup_key &node_key)
{
	// Links are written on both sides, so the groups naming parent_key as
	// their parent are node_key's children. Ancestors are walked when asked,
	// so nothing further down holds it: a walk of every descendant would
	// cost each removal the rest of a chain, or of a cycle, below it.
	std::vector<congroup_key> children;
	{
		// The keys are copied and the read guard is released before any child is opened for
		// writing, which matters when a cycle makes the group its own child.
		auto guard = m_impl->m_state.get_read(node_key);
		if(!guard)
		{
			return;
		}
		children = keys_of(guard->children());
	}
	const char *pkind = parent_key.first.c_str();
	const char *pid = parent_key.second.c_str();
	for(const congroup_key &child : children)
	{
		if(debug())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Looking for parent <%s,%s> in child <%s,%s>", pkind, pid,
			          child.first.c_str(), child.second.c_str());
		}
		auto child_guard = m_impl->m_state.get_write(child);
		// The condition itself does the erasing. debug() must stay last, or links would be erased
		// only while debug logging is on.
		if(child_guard && erase_first_link(child_guard->mutable_parents(), parent_key) &&
		   debug())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Removing parent <%s,%s> from <%s,%s>", pkind, pid,
			          child.first.c_str(), child.second.c_str());
		}
	}
}

// Adds the namespace as a parent of a stored group of a namespaced kind. Other kinds, groups
// without a namespace and unseen namespaces are left as they are.
void infrastructure_state::connect_to_namespace(const congroup_key &key)
{
	auto guard = m_impl->m_state.get_write(key);
	if(!guard || !k8s_namespace_store::object_kind_is_namespaced(key.first))
	{
		return;
	}
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "Entered connect_to_namespace <%s,%s>", key.first.c_str(),
		          key.second.c_str());
	}
	const std::string &ns = guard->namespace_();
	if(ns.empty() || !m_impl->m_k8s_namespace_store.seen_namespace_object(ns))
	{
		// The namespace store holds it as an orphan until its namespace arrives.
		return;
	}
	m_impl->m_k8s_namespace_store.add_child_to_namespace(ns, key.second);
	// The lookup goes by the object's own uid, so the object has to be added to the namespace
	// first.
	const std::string ns_uid =
	    m_impl->m_k8s_namespace_store.lookup_ns_by_object_uid(key.second);
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "infra_state connecting <%s,%s> to namespace %s", key.first.c_str(),
		          key.second.c_str(), ns.c_str());
	}
	// Writes the object's side only. The namespace gets its child link when connect() goes through
	// the object's parents.
	append_link(guard->mutable_parents(), congroup_key(k8s_kind::Namespace, ns_uid));
}

// Links the groups that arrived before their namespace, once the namespace store has its name and
// uid and the namespace itself is in m_state. Both sides are written here, so no connect() has to
// follow.
void infrastructure_state::connect_orphans()
{
	for(const auto &entry :
	    m_impl->m_k8s_namespace_store.get_all_orphans_of_complete_namespaces())
	{
		const std::string &ns_name = entry.first.first;
		const congroup_key ns_key(k8s_kind::Namespace, entry.first.second);
		auto ns_guard = m_impl->m_state.get_write(ns_key);
		if(!ns_guard)
		{
			// Kept for the namespace's own ADDED: no link may name a missing group.
			continue;
		}
		for(const auto &orphan : entry.second)
		{
			const char *okind = orphan.first.c_str();
			const char *oid = orphan.second.c_str();
			auto orphan_guard = m_impl->m_state.get_write(orphan);
			if(!orphan_guard)
			{
				s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
				          "couldn't find orphan <%s,%s> in store", okind, oid);
				// A group that has left the store is skipped, and its orphan entry still goes with
				// the others below.
				continue;
			}
			append_link(orphan_guard->mutable_parents(), ns_key);
			if(debug())
			{
				s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
				          "infra_state add parent namespace %s to <%s,%s>",
				          ns_name.c_str(), okind, oid);
			}
			m_impl->m_child_links.append(ns_key, ns_guard->mutable_children(), orphan);
			if(debug())
			{
				s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
				          "infra_state add child <%s,%s> to <k8s_namespace,%s>",
				          okind, oid, ns_name.c_str());
			}
			m_impl->m_k8s_namespace_store.add_child_to_namespace(ns_name,
			                                                     orphan.second);
		}
		// The appends above do not check for duplicates, so the list must be emptied or the next
		// call would add the same links again.
		m_impl->m_k8s_namespace_store.clear_namespace_orphans(ns_name);
	}
}

// The map leads from a namespace's name to its uid. Pods that already have a namespace parent, or
// whose namespace is not in the map, stay unchanged. Only the pod's side of the link is written.
void infrastructure_state::create_namespace_parent_for_pods(
    const std::unordered_map<std::string, std::string> &namespace_uids)
{
	m_impl->m_state.visit(k8s_kind::Pod,
	                      [&namespace_uids](tavrixproto::container_group &pod)
	                      {
		                      for(const auto &link : pod.parents())
		                      {
			                      if(link.kind() == k8s_kind::Namespace)
			                      {
				                      // Ends the work on this pod; the visit goes on with the next
				                      // one.
				                      return;
			                      }
		                      }
		                      auto ns = namespace_uids.find(pod.namespace_());
		                      if(ns != namespace_uids.end())
		                      {
			                      append_link(
			                          pod.mutable_parents(),
			                          congroup_key(k8s_kind::Namespace, ns->second));
		                      }
	                      });
}

// Returns how many surplus copies each repeated link has. For the links A, A, A, B the counts are
// A 3 and B 1; B is dropped and A is lowered to 2. An empty map means that there are no
// duplicates.
std::map<congroup_key, uint32_t>
infrastructure_state::get_duplicated_link(const congroup_uids &links) const
{
	std::map<congroup_key, uint32_t> counts;
	for(const auto &link : links)
	{
		counts[key_of(link)]++;
	}
	for(auto it = counts.begin(); it != counts.end();)
	{
		if(it->second == 1)
		{
			// erase() returns the next entry, so the iterator must not be advanced again in this
			// branch.
			it = counts.erase(it);
		}
		else
		{
			--it->second;
			++it;
		}
	}
	return counts;
}
