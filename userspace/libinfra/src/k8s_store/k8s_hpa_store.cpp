/*
 * Links autoscalers to their scale targets in whichever order the two arrive. An added target is
 * recorded under kind and name and then checked against the waiting autoscalers; an added
 * autoscaler reads its target from its internal tags and is either linked at once or parked under
 * that kind and name. Both routes end in connect_hpa_to_target, which writes the child link into
 * the autoscaler's group.
 */
#include "k8s_store/k8s_hpa_store.h"

#include "logging/log_sink.h"

namespace
{
const log_sink s_log(__FILE__, "");

bool debug()
{
	return s_log.is_enabled(Poco::Message::PRIO_DEBUG);
}
} // namespace

// Say autoscaler h1 names deployment "web" before it exists: h1 is parked under <deployment, web>.
// When deployment d7 with that name is added, d7 is recorded, h1 is taken off the waiting list,
// and h1 gets the child <deployment, d7>.
void k8s_hpa_store::handle_add(const congroup_key &key, infrastructure_store &store)
{
	auto found = has_key(key, store);
	if(!found.first)
	{
		return;
	}
	const tavrixproto::container_group &cg = *found.second;
	// Must come before the connect below, which finds the target through m_targets.
	insert_object_if_eligible(cg);
	if(can_be_hpa_target(cg))
	{
		const std::string hpa_uid = lookup_for_waiting_hpa(cg);
		if(!hpa_uid.empty())
		{
			connect_hpa_to_target({HPA_KIND, hpa_uid}, store);
		}
	}
	if(cg.uid().kind() == HPA_KIND)
	{
		connect_hpa_to_target(key, store);
	}
}

void k8s_hpa_store::handle_update(const congroup_key &key, infrastructure_store &store)
{
	// Inserting never overwrites an entry, so the old one has to go before the add can record a
	// new uid.
	handle_delete(key, store);
	handle_add(key, store);
}

// The group must still be in the store at this point: its kind and name are read from it to find
// the entry, and an absent key changes nothing here.
void k8s_hpa_store::handle_delete(const congroup_key &key, infrastructure_store &store)
{
	auto found = has_key(key, store);
	if(!found.first)
	{
		return;
	}
	const tavrixproto::container_group &cg = *found.second;
	if(can_be_hpa_target(cg))
	{
		m_targets.erase(get_cg_kind_and_name(cg));
		return;
	}
	if(cg.uid().kind() != HPA_KIND)
	{
		return;
	}
	// The map is keyed by target, not by autoscaler, so the uid has to be searched for among the
	// values.
	for(auto it = m_hpa_waiting_for_target.begin(); it != m_hpa_waiting_for_target.end(); ++it)
	{
		if(it->second == cg.uid().id())
		{
			m_hpa_waiting_for_target.erase(it);
			return;
		}
	}
}

void k8s_hpa_store::clear()
{
	m_targets.clear();
	m_hpa_waiting_for_target.clear();
}

// Counts remembered targets plus waiting autoscalers: 3 targets and 1 waiting give 4. An
// autoscaler that has been linked is no longer counted.
size_t k8s_hpa_store::size() const
{
	return m_targets.size() + m_hpa_waiting_for_target.size();
}

void k8s_hpa_store::print_store_status() const
{
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "STORE STAT targets: %ld - hpa: %ld",
		          static_cast<long>(m_targets.size()),
		          static_cast<long>(m_hpa_waiting_for_target.size()));
	}
}

bool k8s_hpa_store::can_be_hpa_target(const tavrixproto::container_group &cg) const
{
	const std::string &kind = cg.uid().kind();
	return kind == DEPLOYMENT_KIND || kind == REPLICASET_KIND ||
	       kind == REPLICATION_CONTROLLER_KIND;
}

bool k8s_hpa_store::cg_has_child(const tavrixproto::container_group &cg,
                                 const congroup_key &key) const
{
	return repeated_field_has_link(cg.children(), key);
}

void k8s_hpa_store::insert_object_if_eligible(const tavrixproto::container_group &cg)
{
	if(!can_be_hpa_target(cg))
	{
		return;
	}
	const auto kind_and_name = get_cg_kind_and_name(cg);
	// Targets are looked up by name. One stored with an empty name could be matched by an
	// autoscaler of the same target kind that has no name tag.
	if(kind_and_name.second.empty())
	{
		// Tested first so that the group's full text dump is built only when it will be logged.
		if(s_log.is_enabled(Poco::Message::PRIO_WARNING))
		{
			s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
			          "unable to get kind and name from congroup %s",
			          cg.DebugString().c_str());
		}
		return;
	}
	insert_potential_target(kind_and_name.first, kind_and_name.second, cg.uid().id());
}

void k8s_hpa_store::insert_potential_target(const std::string &kind, const std::string &name,
                                            const std::string &uid)
{
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "inserting <%s,%s,%s> in the store",
		          kind.c_str(), uid.c_str(), name.c_str());
	}
	// Keeps the existing uid if this kind and name are already recorded.
	m_targets.emplace(kind_and_name_t(kind, name), uid);
}

void k8s_hpa_store::set_hpa_waiting_for_target(const std::string &hpa_uid, kind_and_name_t &&target)
{
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "add hpa %s as waiting for target <%s,%s>", hpa_uid.c_str(),
		          target.first.c_str(), target.second.c_str());
	}
	m_hpa_waiting_for_target.emplace(std::move(target), hpa_uid);
}

// An empty result means the target is not known yet.
std::string k8s_hpa_store::lookup_target(const std::string &kind, const std::string &name)
{
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "looking for target <%s,%s> in the store", kind.c_str(), name.c_str());
	}
	auto it = m_targets.find({kind, name});
	return it == m_targets.end() ? "" : it->second;
}

std::string k8s_hpa_store::lookup_for_waiting_hpa(const tavrixproto::container_group &cg)
{
	if(!can_be_hpa_target(cg))
	{
		return "";
	}
	const auto kind_and_name = get_cg_kind_and_name(cg);
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "checking whether an hpa is waiting for <%s,%s>",
		          kind_and_name.first.c_str(), kind_and_name.second.c_str());
	}
	auto it = m_hpa_waiting_for_target.find(kind_and_name);
	if(it == m_hpa_waiting_for_target.end())
	{
		return "";
	}
	// Copied before the erase, which destroys the string the iterator refers to.
	const std::string hpa_uid = it->second;
	// Taken off the list before the caller tries to connect; if the lookup fails there, the
	// autoscaler is simply parked again.
	m_hpa_waiting_for_target.erase(it);
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "found hpa %s waiting for target <%s,%s>", hpa_uid.c_str(),
		          cg.uid().kind().c_str(), cg.uid().id().c_str());
	}
	return hpa_uid;
}

// The tags come in no fixed order, so each half is filled in when met and the loop stops once both
// are there. A kind missing from the mapping table is logged and leaves the first half empty,
// which the caller sees as part of an ordinary lookup key.
k8s_hpa_store::kind_and_name_t
k8s_hpa_store::get_hpa_target_kind_and_name(const tavrixproto::container_group &cg)
{
	kind_and_name_t result;
	for(const auto &tag : cg.internal_tags())
	{
		if(tag.first == TARGET_KIND_TAG)
		{
			auto mapped = M_K8S_TO_VELMOR_KIND.find(tag.second);
			if(mapped != M_K8S_TO_VELMOR_KIND.end())
			{
				result.first = mapped->second;
			}
			else if(s_log.is_enabled(Poco::Message::PRIO_WARNING))
			{
				s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
				          "Found unknown key: %s", tag.second.c_str());
			}
		}
		else if(tag.first == TARGET_NAME_TAG)
		{
			result.second = tag.second;
		}
		if(!result.first.empty() && !result.second.empty())
		{
			break;
		}
	}
	if(result.second.empty() && debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "Could not find hpa target name from congroup<%s,%s>", HPA_KIND.c_str(),
		          cg.uid().id().c_str());
	}
	if(result.first.empty() && debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "Could not find hpa target kind from congroup<%s,%s>", HPA_KIND.c_str(),
		          cg.uid().id().c_str());
	}
	return result;
}

void k8s_hpa_store::connect_hpa_to_target(const congroup_key &hpa_key, infrastructure_store &store)
{
	auto found = has_key(hpa_key, store);
	if(!found.first)
	{
		return;
	}
	tavrixproto::container_group &hpa = *found.second;
	kind_and_name_t target = get_hpa_target_kind_and_name(hpa);
	const std::string target_uid = lookup_target(target.first, target.second);
	if(target_uid.empty())
	{
		set_hpa_waiting_for_target(hpa.uid().id(), std::move(target));
		return;
	}
	const congroup_key child{target.first, target_uid};
	// m_targets is separate from the store and can name a group the store lacks; this avoids a
	// link to nothing.
	if(!store.has(child))
	{
		if(s_log.is_enabled(Poco::Message::PRIO_WARNING))
		{
			s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
			          "target <%s,%s> not found in infrastructure state",
			          target.first.c_str(), target.second.c_str());
		}
		return;
	}
	// Makes repeated connects harmless: an update of a linked autoscaler comes through here again
	// and must not add the link twice.
	if(cg_has_child(hpa, child))
	{
		return;
	}
	auto *link = hpa.add_children();
	link->set_kind(child.first);
	link->set_id(child.second);
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "connected hpa <%s,%s> with child <%s,%s>", hpa_key.first.c_str(),
		          hpa_key.second.c_str(), child.first.c_str(), child.second.c_str());
	}
}
