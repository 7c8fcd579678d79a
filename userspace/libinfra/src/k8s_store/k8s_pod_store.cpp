/*
 * Caches the parts of pods, services, nodes and waiting statefulsets that matter for matching, and
 * writes the resulting links straight into the groups of the infrastructure store. Groups may
 * arrive in different orders, so an add handler records the newcomer and then looks for
 * counterparts already cached; whichever side comes later makes the link. The public handlers
 * fetch the group and dispatch on its kind, and an update runs as a delete followed by an add. The
 * pods matched by the two searches are remembered in the service entry, which is how a deleted
 * service finds the pods to unlink.
 */
#include "k8s_store/k8s_pod_store.h"

#include "logging/log_sink.h"

#include <algorithm>
#include <iterator>

namespace
{
const log_sink s_log(__FILE__, "");

const std::string LABEL_MARK = ".label";
const size_t LABEL_PREFIX_LENGTH = 7; // ".label."

bool debug()
{
	return s_log.is_enabled(Poco::Message::PRIO_DEBUG);
}

bool warning()
{
	return s_log.is_enabled(Poco::Message::PRIO_WARNING);
}
} // namespace

k8s_pod_store::pod::pod(const std::string &uid, const std::string &ns, const std::string &node,
                        label_map_t &&labels, port_map_t &&ports)
    : m_uid(uid), m_namespace(ns), m_labels(std::move(labels)), m_ports(std::move(ports)),
      m_node(node)
{
}

k8s_pod_store::service::service(const std::string &uid, const std::string &name,
                                const std::string &ns, label_map_t &&selectors)
    : m_uid(uid), m_name(name), m_namespace(ns), m_selectors(std::move(selectors))
{
}

// Both maps are sorted by key, as set_intersection requires, and whole <key, value> pairs are
// compared. Selectors {app=web, tier=front} against labels {app=web, tier=front, rev=2} share 2
// pairs, equal to the 2 selectors, so the pod is served; with tier=back they share 1 and it is
// not.
bool k8s_pod_store::service::serves_pod(const pod &p) const
{
	if(p.labels().empty() || m_selectors.empty() || p.namespace_() != m_namespace)
	{
		return false;
	}
	std::vector<std::pair<std::string, std::string>> common;
	std::set_intersection(p.labels().begin(), p.labels().end(), m_selectors.begin(),
	                      m_selectors.end(), std::back_inserter(common));
	return common.size() == m_selectors.size();
}

// The write guard in found lives until the handler returns, so the cg reference passed down stays
// valid throughout. Kinds other than these four are ignored.
void k8s_pod_store::handle_add(const congroup_key &key, infrastructure_store &store)
{
	auto found = has_key(key, store);
	if(!found.first)
	{
		return;
	}
	tavrixproto::container_group &cg = *found.second;
	const std::string &kind = cg.uid().kind();
	if(kind == POD_KIND)
	{
		handle_add_pod(cg, store);
	}
	else if(kind == SERVICE_KIND)
	{
		handle_add_service(cg, store);
	}
	else if(kind == NODE_KIND)
	{
		handle_add_node(cg, store);
	}
	else if(kind == STATEFULSET_KIND)
	{
		handle_add_statefulset(cg, store);
	}
}

void k8s_pod_store::handle_update(const congroup_key &key, infrastructure_store &store)
{
	// The delete has to come first: add_pod and add_service keep an existing entry with the same
	// uid, so without it the old labels, ports or selectors would go on being matched. It also
	// drops the service links that the add then derives afresh.
	handle_delete(key, store);
	handle_add(key, store);
}

void k8s_pod_store::handle_delete(const congroup_key &key, infrastructure_store &store)
{
	// The group goes, or comes back as a copy whose children may differ.
	m_child_links.forget(key);
	auto found = has_key(key, store);
	if(!found.first)
	{
		return;
	}
	tavrixproto::container_group &cg = *found.second;
	const std::string &kind = cg.uid().kind();
	// Kind and uid are read from the stored group, which is why deletion must be announced while
	// the group is still present.
	const std::string uid = cg.uid().id();
	if(kind == POD_KIND)
	{
		m_pods.erase(uid);
		auto *parents = cg.mutable_parents();
		for(int i = 0; i < parents->size();)
		{
			// Parents of other kinds, such as the node, are stepped over and stay in the pod's
			// group.
			if(parents->Get(i).kind() != SERVICE_KIND)
			{
				++i;
				continue;
			}
			// Copied before the deletion, since removing the element would leave a reference to
			// its id dangling. The index i is not advanced afterwards because the next parent has
			// moved into that slot: with parents [service, node], deleting index 0 puts the node
			// at 0.
			const std::string service_uid = parents->Get(i).id();
			parents->DeleteSubrange(i, 1);
			auto service_cg = store.get_write({SERVICE_KIND, service_uid});
			if(!service_cg)
			{
				// The pod's own link is already gone at this point, so a service absent from the
				// store needs no further work.
				continue;
			}
			auto *children = service_cg->mutable_children();
			for(int j = 0; j < children->size();)
			{
				if(children->Get(j).id() == uid)
				{
					children->DeleteSubrange(j, 1);
				}
				else
				{
					++j;
				}
			}
		}
	}
	else if(kind == SERVICE_KIND)
	{
		auto &by_id = m_services.get<index_id>();
		auto it = by_id.find(uid);
		if(it == by_id.end())
		{
			// A service not in the cache has no recorded matches, so there are no pods to unlink.
			return;
		}
		// The pods are taken from the recorded matches rather than by matching again, so the links
		// to undo do not depend on the labels the pods carry now.
		const std::set<std::string> pods = it->matched_pods();
		for(const auto &pod_uid : pods)
		{
			remove_service_from_pod(pod_uid, uid, store);
		}
		by_id.erase(uid);
	}
}

void k8s_pod_store::clear()
{
	m_pods.clear();
	m_nodes.clear();
	m_services.clear();
	m_statefulsets.clear();
	m_child_links.clear();
}

// Counts cached entries, not links; for statefulsets these are the ones still waiting for a
// service.
size_t k8s_pod_store::size() const
{
	return m_pods.size() + m_services.size() + m_nodes.size() + m_statefulsets.size();
}

void k8s_pod_store::print_store_status() const
{
	if(debug())
	{
		s_log.log(
		    Poco::Message::PRIO_DEBUG, __LINE__,
		    "STORE STAT pods: %ld - services: %ld - nodes: %ld - orphan statefulsets: %ld",
		    static_cast<long>(m_pods.size()), static_cast<long>(m_services.size()),
		    static_cast<long>(m_nodes.size()), static_cast<long>(m_statefulsets.size()));
	}
}

void k8s_pod_store::handle_add_pod(tavrixproto::container_group &cg, infrastructure_store &store)
{
	const std::string uid = cg.uid().id();
	// The pod must be cached before the search, which looks it up by uid and returns an empty
	// string if it is missing.
	add_pod(uid, cg.namespace_(), cg.node(), get_labels_from_cg(cg), get_ports_from_cg(cg));
	const std::string service_uid = search_for_pod_parent_service(uid);
	if(!service_uid.empty())
	{
		if(debug())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Found service %s for pod %s", service_uid.c_str(), uid.c_str());
		}
		set_link_or_warn(cg.mutable_parents(), {SERVICE_KIND, service_uid});
		// The pod's parent link above is set even if the service's group cannot be fetched; then
		// just the child side is left out.
		auto service_cg = store.get_write({SERVICE_KIND, service_uid});
		if(service_cg)
		{
			set_child_link_or_warn({SERVICE_KIND, service_uid},
			                       service_cg->mutable_children(), {POD_KIND, uid});
		}
	}
	// m_nodes is keyed by node name while links carry uids, so the pod's node name is translated
	// here. If the node is not known yet, handle_add_node makes the link when it arrives.
	auto node = m_nodes.find(cg.node());
	if(node != m_nodes.end())
	{
		if(debug())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Adding node parent %s to pod %s", cg.node().c_str(),
			          uid.c_str());
		}
		set_link_or_warn(cg.mutable_parents(), {NODE_KIND, node->second});
	}
	else if(debug())
	{
		// DebugString renders the whole group as text, so it is evaluated only behind the debug
		// check.
		s_log.log(
		    Poco::Message::PRIO_DEBUG, __LINE__,
		    "Node %s is not in infrastructure state. Could not add parent to pod %s - %s",
		    cg.node().c_str(), uid.c_str(), cg.DebugString().c_str());
	}
}

void k8s_pod_store::handle_add_service(tavrixproto::container_group &cg,
                                       infrastructure_store &store)
{
	const std::string uid = cg.uid().id();
	const std::string name = get_service_name(cg);
	// Cached first, because the search below finds the service by uid and stores the matches in
	// its entry.
	add_service(uid, name, cg.namespace_(),
	            label_map_t(cg.selectors().begin(), cg.selectors().end()));
	const std::vector<std::string> pods = search_for_service_children_pods(uid);
	// Runs even with no matching pods, in which case unnumbered ports simply stay unresolved.
	resolve_ports(cg, pods);
	if(!pods.empty())
	{
		if(debug())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Found %ld pods for service %s", static_cast<long>(pods.size()),
			          uid.c_str());
		}
		for(const auto &pod_uid : pods)
		{
			auto pod_cg = store.get_write({POD_KIND, pod_uid});
			if(!pod_cg)
			{
				if(warning())
				{
					s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
					          "Unable to find pod with id %s in the "
					          "infrastructure state",
					          pod_uid.c_str());
				}
				// One missing pod does not stop the rest from being linked.
				continue;
			}
			if(debug())
			{
				s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
				          "Adding service parent %s to child pod %s", uid.c_str(),
				          pod_uid.c_str());
			}
			set_link_or_warn(pod_cg->mutable_parents(), {SERVICE_KIND, uid});
			if(debug())
			{
				s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
				          "Adding pod child %s to service %s", pod_uid.c_str(),
				          uid.c_str());
			}
			set_child_link_or_warn({SERVICE_KIND, uid}, cg.mutable_children(),
			                       {POD_KIND, pod_uid});
		}
	}
	// Statefulsets that came before this service wait under <service name, namespace>, the same
	// pair handle_add_statefulset stores. Several may wait for one service, hence the range.
	const auto deferred_key = std::make_pair(name, cg.namespace_());
	auto range = m_statefulsets.equal_range(deferred_key);
	for(auto it = range.first; it != range.second; ++it)
	{
		auto statefulset = store.get_write({STATEFULSET_KIND, it->second});
		if(!statefulset)
		{
			if(warning())
			{
				s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
				          "Statefulset %s not found in state. Could not add parent",
				          it->second.c_str());
			}
			continue;
		}
		auto *parent = statefulset->add_parents();
		parent->set_kind(SERVICE_KIND);
		parent->set_id(uid);
	}
	// Erased after the loop, since erasing inside it would invalidate the iterators. Entries whose
	// statefulset was not found are dropped too and not retried.
	m_statefulsets.erase(deferred_key);
}

void k8s_pod_store::handle_add_node(tavrixproto::container_group &cg, infrastructure_store &store)
{
	const std::string uid = cg.uid().id();
	// Recorded before the scan so that pods arriving later find the node by name; a node with a
	// known name replaces the uid stored for it.
	m_nodes[cg.node()] = uid;
	for(const auto &entry : m_pods)
	{
		if(entry.second.node() != cg.node())
		{
			continue;
		}
		const std::string &pod_uid = entry.first;
		auto pod_cg = store.get_write({POD_KIND, pod_uid});
		if(!pod_cg)
		{
			if(debug())
			{
				s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
				          "Pod %s not found in infrastructure state",
				          pod_uid.c_str());
			}
			continue;
		}
		if(debug())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Added node %s to pod %s",
			          uid.c_str(), pod_uid.c_str());
		}
		set_link_or_warn(pod_cg->mutable_parents(), {NODE_KIND, uid});
		if(debug())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Adding pod %s to node %s",
			          pod_uid.c_str(), uid.c_str());
		}
		// Sets the node's side of the relation; both links are made here for pods that arrived
		// before their node.
		set_child_link_or_warn({NODE_KIND, uid}, cg.mutable_children(),
		                       {POD_KIND, pod_uid});
	}
}

// Links the statefulset to a cached service, or parks it until that service arrives. Without a
// service name in the internal tags there is nothing to wait for, so it is neither linked nor
// parked.
void k8s_pod_store::handle_add_statefulset(tavrixproto::container_group &cg,
                                           infrastructure_store &store)
{
	auto tag = cg.internal_tags().find(STATEFULSET_SERVICE_TAG);
	if(tag == cg.internal_tags().end() || tag->second.empty())
	{
		return;
	}
	const std::string service_name = tag->second;
	const std::string uid = cg.uid().id();
	const auto &by_name = m_services.get<index_name>();
	auto range = by_name.equal_range(service_name);
	for(auto it = range.first; it != range.second; ++it)
	{
		// Names are unique only within a namespace: for a statefulset in "prod" naming "db", a
		// "db" service in "test" is passed over.
		if(it->namespace_() != cg.namespace_())
		{
			continue;
		}
		auto statefulset = has_key({STATEFULSET_KIND, uid}, store);
		if(statefulset.first)
		{
			auto *parent = statefulset.second->add_parents();
			parent->set_kind(SERVICE_KIND);
			parent->set_id(it->uid());
		}
		return;
	}
	if(debug())
	{
		s_log.log(
		    Poco::Message::PRIO_DEBUG, __LINE__,
		    "Service %s not found. Cannot set parent to statefulset %s. Deferring the "
		    "operation",
		    service_name.c_str(), uid.c_str());
	}
	m_statefulsets.emplace(std::make_pair(service_name, cg.namespace_()), uid);
}

void k8s_pod_store::add_pod(const std::string &uid, const std::string &ns, const std::string &node,
                            label_map_t &&labels, port_map_t &&ports)
{
	// emplace leaves an existing entry for the uid untouched, so a changed pod has to be erased
	// beforehand.
	m_pods.emplace(uid, pod(uid, ns, node, std::move(labels), std::move(ports)));
}

void k8s_pod_store::add_service(const std::string &uid, const std::string &name,
                                const std::string &ns, label_map_t &&selectors)
{
	// The unique uid index refuses a second service with the same uid, while services sharing a
	// name are accepted.
	m_services.insert(service(uid, name, ns, std::move(selectors)));
}

k8s_pod_store::label_map_t
k8s_pod_store::get_labels_from_cg(const tavrixproto::container_group &cg) const
{
	label_map_t labels;
	for(const auto &tag : cg.tags())
	{
		// Keeps what follows the first label mark. For "kubernetes.pod.label.app" the mark is at
		// 14, and 14 + 7 = 21 is where "app" starts. A tag that ends in ".label" is shorter than
		// mark + 7 and is skipped, which also keeps substr in range.
		const size_t mark = tag.first.find(LABEL_MARK);
		if(mark == std::string::npos || mark + LABEL_PREFIX_LENGTH > tag.first.size())
		{
			continue;
		}
		labels.emplace(tag.first.substr(mark + LABEL_PREFIX_LENGTH), tag.second);
	}
	return labels;
}

k8s_pod_store::port_map_t
k8s_pod_store::get_ports_from_cg(const tavrixproto::container_group &cg) const
{
	port_map_t ports;
	for(const auto &port : cg.ports())
	{
		// The first port with a given name wins; unnamed ports share the empty name, which
		// resolve_ports does not look up.
		ports.emplace(port.name(), port.target_port());
	}
	return ports;
}

std::string k8s_pod_store::get_service_name(const tavrixproto::container_group &cg)
{
	auto it = cg.tags().find(SERVICE_NAME_LABEL);
	// A service without the tag is cached under the empty name. It can still select pods, but no
	// statefulset waits under that name.
	return it == cg.tags().end() ? "" : it->second;
}

// Walks the services in name order and stops at the first that serves the pod, so one service at
// most is returned. The match is recorded in that service's entry for a later unlink. An empty
// result means no match or an uncached pod.
std::string k8s_pod_store::search_for_pod_parent_service(const std::string &pod_uid)
{
	auto p = m_pods.find(pod_uid);
	if(p == m_pods.end())
	{
		if(debug())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Pod uid %s not found in the cache", pod_uid.c_str());
		}
		return "";
	}
	for(const auto &s : m_services.get<index_name>())
	{
		if(!s.serves_pod(p->second))
		{
			continue;
		}
		if(debug())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Found matched service %s for pod %s", s.uid().c_str(),
			          pod_uid.c_str());
		}
		s.add_matched_pod(pod_uid);
		return s.uid();
	}
	return "";
}

std::vector<std::string>
k8s_pod_store::search_for_service_children_pods(const std::string &service_uid)
{
	std::vector<std::string> result;
	const auto &by_id = m_services.get<index_id>();
	auto s = by_id.find(service_uid);
	if(s == by_id.end())
	{
		if(debug())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Service %s not found in chache", service_uid.c_str());
		}
		return result;
	}
	// Scans the whole pod cache, so the cost grows with the number of pods; the uids come out in
	// ascending order.
	for(const auto &entry : m_pods)
	{
		if(s->serves_pod(entry.second))
		{
			result.push_back(entry.first);
			s->add_matched_pod(entry.first);
		}
	}
	return result;
}

// Fills in target ports that a service gives by name. A port named "http" with target 0 becomes
// 8080 if a matched pod has "http" at 8080. Ports with a non-zero target keep it, and ports
// without a name cannot be looked up.
void k8s_pod_store::resolve_ports(tavrixproto::container_group &service_cg,
                                  const std::vector<std::string> &pod_uids) const
{
	for(auto &port : *service_cg.mutable_ports())
	{
		if((port.has_target_port() && port.target_port() != 0) || !port.has_name() ||
		   port.name().empty())
		{
			continue;
		}
		uint32_t candidate = 0;
		for(const auto &pod_uid : pod_uids)
		{
			auto p = m_pods.find(pod_uid);
			if(p == m_pods.end())
			{
				continue;
			}
			auto named = p->second.ports().find(port.name());
			if(named != p->second.ports().end())
			{
				// The search goes on after a hit, so if pods disagree the last one in the list
				// that has the name decides.
				candidate = named->second;
			}
		}
		// Zero stands for unresolved, so the port is left as it was.
		if(candidate != 0)
		{
			if(debug())
			{
				s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
				          "resolving port %s to %d", port.name().c_str(),
				          static_cast<int>(candidate));
			}
			port.set_target_port(candidate);
		}
		else if(debug())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "unable to resolve port %s",
			          port.name().c_str());
		}
	}
}

// Undoes the pod's side of a service link; the caller drops the service's cache entry afterwards.
// Links are added with a duplicate check, so the first parent with this id is the one to remove
// and the scan can stop there.
void k8s_pod_store::remove_service_from_pod(const std::string &pod_uid,
                                            const std::string &service_uid,
                                            infrastructure_store &store)
{
	auto found = has_key({POD_KIND, pod_uid}, store);
	if(!found.first)
	{
		if(debug())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Cannot remove service %s from pod %s. Pod non found in state",
			          service_uid.c_str(), pod_uid.c_str());
		}
		return;
	}
	auto *parents = found.second->mutable_parents();
	for(int i = 0; i < parents->size(); ++i)
	{
		if(parents->Get(i).id() == service_uid)
		{
			if(debug())
			{
				s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
				          "Removing service %s from pod %s", service_uid.c_str(),
				          pod_uid.c_str());
			}
			parents->DeleteSubrange(i, 1);
			return;
		}
	}
}
