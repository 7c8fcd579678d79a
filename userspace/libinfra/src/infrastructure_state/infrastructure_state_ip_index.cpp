// The index from IP address to the pods, services, endpoints and nodes that
// hold it, with the observers told of every assignment.
#include "infrastructure_state/infrastructure_state.h"

#include "infrastructure_state/infrastructure_state_impl.h"
#include "infrastructure_state/secure_netsec_cg_iface.h"
#include "logging/log_sink.h"

namespace
{
const log_sink s_log(__FILE__, "");

bool debug()
{
	return s_log.is_enabled(Poco::Message::PRIO_DEBUG);
}

bool is_node(const std::string &kind)
{
	return kind == "node" || kind == k8s_kind::Node;
}

bool indexed(const std::string &kind)
{
	return kind == k8s_kind::Pod || kind == k8s_kind::Service || kind == k8s_kind::Endpoints ||
	       is_node(kind);
}

// Pods and nodes are not passed on, though both are indexed by address. Namespaces, containers and
// network policies are the reverse: passed on, but not indexed.
bool told_to_topology(const std::string &kind)
{
	return kind == k8s_kind::Endpoints || kind == k8s_kind::Namespace ||
	       kind == k8s_kind::Service || kind == k8s_kind::Container ||
	       kind == k8s_kind::NetworkPolicy;
}

bool holds_address(const tavrixproto::container_group &cg, const std::string &ip)
{
	for(const auto &own : cg.ip_addresses())
	{
		if(own == ip)
		{
			return true;
		}
	}
	return false;
}
} // namespace

// Files the group under its addresses and tells the observers. A group waiting in
// m_pending_removals may still hold one of them: if pod A waits with an address that pod B now
// brings, A is removed at once, which also takes A out of the index before B goes in. A node
// pushes nobody out this way.
void infrastructure_state::add_ip_mappings(const tavrixproto::container_group &cg)
{
	const congroup_key key(cg.uid().kind(), cg.uid().id());
	// Comes before the check on indexed kinds, which would otherwise turn away namespaces,
	// containers and network policies.
	if(m_secure_netsec != nullptr && told_to_topology(key.first))
	{
		m_secure_netsec->add_cg(cg);
	}
	if(!indexed(key.first))
	{
		return;
	}
	for(const std::string &ip : cg.ip_addresses())
	{
		if(!is_node(key.first))
		{
			for(auto pending = m_pending_removals.begin();
			    pending != m_pending_removals.end(); ++pending)
			{
				// A group stored again while its own removal waits keeps its
				// address.
				if(pending->first == key)
				{
					continue;
				}
				bool reassigned = false;
				{
					// The block ends the read guard before remove() asks for a write guard on the
					// same group.
					auto guard = m_impl->m_state.get_read(pending->first);
					reassigned = guard && holds_address(*guard, ip);
				}
				if(!reassigned)
				{
					continue;
				}
				// A copy, because the erase below destroys the entry that pending points to. The
				// break then leaves the loop before the dead iterator is used again.
				const congroup_key stale = pending->first;
				if(debug())
				{
					s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
					          "infra_state: Remove container_group <%s,%s> "
					          "before TTL "
					          "expiration since one of its IP addresses (%s) "
					          "have been "
					          "reassigned",
					          stale.first.c_str(), stale.second.c_str(),
					          ip.c_str());
				}
				remove(stale, false);
				m_pending_removals.erase(stale);
				break;
			}
		}
		const infra_clock::time_point seen = infra_clock::now();
		m_ip_index[ip].emplace(key, seen);
		for(const auto &observer : m_ip_observers)
		{
			observer(cg, ip, seen);
		}
	}
}

void infrastructure_state::remove_ip_mappings(const tavrixproto::container_group &cg)
{
	const congroup_key key(cg.uid().kind(), cg.uid().id());
	if(!indexed(key.first))
	{
		return;
	}
	for(const std::string &ip : cg.ip_addresses())
	{
		auto entry = m_ip_index.find(ip);
		if(entry == m_ip_index.end() || entry->second.erase(key) == 0)
		{
			continue;
		}
		// An address without holders is dropped whole, so the index does not grow with every
		// address once seen.
		if(entry->second.empty())
		{
			m_ip_index.erase(entry);
		}
	}
}

void infrastructure_state::add_cg_ip_observer(ip_observer_t callback)
{
	m_ip_observers.push_back(std::move(callback));
}

// A key whose group has left the store is passed over. The callback runs under the group's read
// guard and gets the time kept with the pairing.
void infrastructure_state::find_clbk_cgs_by_ip(const std::string &ip,
                                               const ip_observer_t &callback) const
{
	auto entry = m_ip_index.find(ip);
	if(entry == m_ip_index.end())
	{
		return;
	}
	for(const auto &pairing : entry->second)
	{
		auto guard = m_impl->m_state.get_read(pairing.first);
		if(guard)
		{
			callback(*guard, ip, pairing.second);
		}
	}
}

// A node is returned as it is, a pod through its owner. An unknown address gives an empty guard
// and leaves found false.
infrastructure_store::read_guard infrastructure_state::match_from_addr(const std::string &ip,
                                                                       bool *found) const
{
	*found = false;
	auto entry = m_ip_index.find(ip);
	if(entry == m_ip_index.end())
	{
		if(debug())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "infra_state: Cannot find IP address %s", ip.c_str());
		}
		return infrastructure_store::read_guard();
	}
	infrastructure_store::read_guard result;
	for(const auto &pairing : entry->second)
	{
		auto guard = m_impl->m_state.get_read(pairing.first);
		if(!guard)
		{
			continue;
		}
		if(is_node(pairing.first.first))
		{
			*found = true;
			return guard;
		}
		if(pairing.first.first == k8s_kind::Pod)
		{
			*found = true;
			// The search goes on after a pod, so a node further along still takes precedence.
			result = get_pod_owner(*guard);
		}
	}
	return result;
}
