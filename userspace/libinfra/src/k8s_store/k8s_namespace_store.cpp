/*
 * Remembers, by namespace name, whether the namespace object itself has arrived, and collects
 * objects that came before it as orphans. An early object creates an incomplete entry; the
 * namespace's own event later supplies the uid and completes it. Linking is left to the caller,
 * who fetches the orphans of complete namespaces, records each with add_child_to_namespace and
 * then clears them. The map from object to namespace uid is filled by that call alone, not by
 * events.
 */
#include "k8s_store/k8s_namespace_store.h"

#include "logging/log_sink.h"

namespace
{
const log_sink s_log(__FILE__, "");

bool debug()
{
	return s_log.is_enabled(Poco::Message::PRIO_DEBUG);
}
} // namespace

const std::string k8s_namespace_store::KIND_NAMESPACE = "k8s_namespace";

// Makes an incomplete namespace, known only from an object that refers to it; set_uid completes it
// later.
k8s_namespace_store::k8s_namespace::k8s_namespace(const std::string &name) : m_name(name) {}

k8s_namespace_store::k8s_namespace::k8s_namespace(const std::string &name, const std::string &uid)
    : m_name(name), m_uid(uid)
{
}

void k8s_namespace_store::k8s_namespace::add_orphan(const std::string &kind, const std::string &id)
{
	// A pair already held is refused, so an object reported twice stays listed once.
	if(!m_orphans.emplace(kind, id).second && debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "k8s_namespace_store could not add orphan <%s,%s>", kind.c_str(),
		          id.c_str());
	}
}

void k8s_namespace_store::clear()
{
	m_namespaces.clear();
	m_child_to_namespace_uid.clear();
}

// Works by exclusion: a kind not listed here, even an unknown one, counts as namespaced.
bool k8s_namespace_store::object_kind_is_namespaced(const std::string &kind)
{
	return kind != "container" && kind != "host" && kind != "k8s_node" &&
	       kind != KIND_NAMESPACE && kind != "k8s_persistentvolume";
}

void k8s_namespace_store::handle_event(const tavrixproto::congroup_update_event &evt)
{
	const std::string &kind = evt.object().uid().kind();
	// Namespaces need their own test, because object_kind_is_namespaced answers false for them.
	if(kind != KIND_NAMESPACE && !object_kind_is_namespaced(kind))
	{
		return;
	}
	// Other event types, such as updates, change nothing here.
	if(evt.type() == tavrixproto::ADDED)
	{
		handle_add(evt.object());
	}
	else if(evt.type() == tavrixproto::REMOVED)
	{
		handle_rm(evt.object());
	}
}

// Say pod p1 in "dev" comes first: "dev" is created without a uid and holds the orphan <k8s_pod,
// p1>. When the namespace object u9 comes, "dev" gets the uid u9 and keeps p1 until the caller
// clears its orphans.
void k8s_namespace_store::handle_add(const tavrixproto::container_group &cg)
{
	const std::string &kind = cg.uid().kind();
	const std::string &id = cg.uid().id();
	// For a namespace object this field has to carry its own name, as it is the key that early
	// objects were filed under.
	const std::string &name = cg.namespace_();
	if(kind == KIND_NAMESPACE)
	{
		auto it = m_namespaces.find(name);
		if(it == m_namespaces.end())
		{
			add_namespace(name, id);
			return;
		}
		// Set in place rather than through add_namespace, which ignores known names; the orphans
		// gathered so far are kept.
		it->second.set_uid(id);
		if(debug())
		{
			s_log.log(
			    Poco::Message::PRIO_DEBUG, __LINE__,
			    "k8s_namespace_store namespace <%s,%s> is now complete. It has  %lu "
			    "orphans",
			    kind.c_str(), id.c_str(), it->second.get_orphans().size());
		}
		return;
	}
	if(!object_kind_is_namespaced(kind))
	{
		return;
	}
	if(name.empty())
	{
		if(s_log.is_enabled(Poco::Message::PRIO_WARNING))
		{
			s_log.log(
			    Poco::Message::PRIO_WARNING, __LINE__,
			    "k8s_namespace_store Container group <%s,%s> does not contain any "
			    "\"namespace\" internal tag",
			    kind.c_str(), id.c_str());
		}
		return;
	}
	if(!has_namespace(name))
	{
		add_namespace(name);
	}
	// Nothing is recorded for an object whose namespace is complete; the caller can link it
	// straight away.
	if(!m_namespaces.at(name).is_complete())
	{
		add_orphan_to_namespace(name, kind, id);
	}
}

void k8s_namespace_store::handle_rm(const tavrixproto::container_group &cg)
{
	const std::string &kind = cg.uid().kind();
	if(kind == KIND_NAMESPACE)
	{
		// The orphans still held by the namespace go with its entry.
		if(m_namespaces.erase(cg.namespace_()) == 0 && debug())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "k8s_namespace_store request to remove an unknown namespace: %s",
			          cg.namespace_().c_str());
		}
		return;
	}
	if(object_kind_is_namespaced(kind))
	{
		m_child_to_namespace_uid.erase(cg.uid().id());
	}
}

// A known name is left untouched, including its uid. With an empty uid the new entry is
// incomplete.
void k8s_namespace_store::add_namespace(const std::string &name, const std::string &uid)
{
	if(has_namespace(name))
	{
		if(debug())
		{
			s_log.log(
			    Poco::Message::PRIO_DEBUG, __LINE__,
			    "k8s_namespace_store trying to re-add namespace %s which is already in "
			    "the store",
			    name.c_str());
		}
		return;
	}
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "k8s_namespace_store adding %s namespace %s",
		          uid.empty() ? "incomplete" : "complete", name.c_str());
	}
	m_namespaces.emplace(name, k8s_namespace(name, uid));
}

// An unknown namespace is only logged, but a complete one throws, so test is_complete first, as
// handle_add does.
void k8s_namespace_store::add_orphan_to_namespace(const std::string &name, const std::string &kind,
                                                  const std::string &id)
{
	auto it = m_namespaces.find(name);
	if(it == m_namespaces.end())
	{
		if(s_log.is_enabled(Poco::Message::PRIO_WARNING))
		{
			s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
			          "k8s_namespace_store request to add an orphan to a non stored "
			          "namespace %s",
			          name.c_str());
		}
		return;
	}
	if(it->second.is_complete())
	{
		throw k8s_namespace_store_error("cannot add orphans to a complete namespace");
	}
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "k8s_namespace_store adding orphan <%s,%s> to namespace %s", kind.c_str(),
		          id.c_str(), name.c_str());
	}
	it->second.add_orphan(kind, id);
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "k8s_namespace_store namespace %s has %lu orphans", name.c_str(),
		          it->second.get_orphans().size());
	}
}

void k8s_namespace_store::add_child_to_namespace(const std::string &name,
                                                 const std::string &object_uid)
{
	auto it = m_namespaces.find(name);
	if(it == m_namespaces.end())
	{
		if(s_log.is_enabled(Poco::Message::PRIO_WARNING))
		{
			s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
			          "k8s_namespace_store could not add %s to ns %s because ns is not "
			          "in the "
			          "store",
			          object_uid.c_str(), name.c_str());
		}
		return;
	}
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "k8s_namespace_store add child %s to ns %s", object_uid.c_str(),
		          name.c_str());
	}
	// Stores the uid as it is now and overwrites an earlier entry for the object. Call this once
	// the namespace is complete: before that the uid is empty, and a lookup could not tell the
	// object from an unknown one.
	m_child_to_namespace_uid[object_uid] = it->second.uid();
}

std::string k8s_namespace_store::lookup_ns_by_object_uid(const std::string &object_uid) const
{
	auto it = m_child_to_namespace_uid.find(object_uid);
	return it == m_child_to_namespace_uid.end() ? "" : it->second;
}

// Stricter than has_namespace, which is also true for an entry created by an early object alone.
bool k8s_namespace_store::seen_namespace_object(const std::string &name) const
{
	auto it = m_namespaces.find(name);
	return it != m_namespaces.end() && it->second.is_complete();
}

bool k8s_namespace_store::has_namespace(const std::string &name) const
{
	return m_namespaces.find(name) != m_namespaces.end();
}

bool k8s_namespace_store::namespace_has_orphans(const std::string &name) const
{
	auto it = m_namespaces.find(name);
	if(it == m_namespaces.end())
	{
		if(debug())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "k8s_namespace_manager request for namespace %s orphans but ns "
			          "is not in "
			          "the store",
			          name.c_str());
		}
		return false;
	}
	return it->second.has_orphans();
}

// To be called after the orphans have been linked; until then
// get_all_orphans_of_complete_namespaces returns them again each time.
void k8s_namespace_store::clear_namespace_orphans(const std::string &name)
{
	auto it = m_namespaces.find(name);
	if(it == m_namespaces.end())
	{
		if(debug())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "k8s_namespace_store request to delete orphan for non stored "
			          "namespace %s",
			          name.c_str());
		}
		return;
	}
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "k8s_namespace_store namespace %s clearing orphans", name.c_str());
	}
	it->second.clear_orphans();
}

k8s_namespace_store::orphans_t k8s_namespace_store::get_all_orphans_of_complete_namespaces() const
{
	orphans_t result;
	for(const auto &entry : m_namespaces)
	{
		const k8s_namespace &ns = entry.second;
		if(ns.is_complete() && ns.has_orphans())
		{
			const auto &orphans = ns.get_orphans();
			// The list is a copy, so the caller can clear a namespace's orphans while still
			// walking the result. The key pairs name and uid, for example {dev, u9}.
			result[{ns.name(), ns.uid()}] =
			    std::list<key_t>(orphans.begin(), orphans.end());
		}
	}
	return result;
}
