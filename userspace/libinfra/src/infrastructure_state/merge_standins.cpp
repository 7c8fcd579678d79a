// MERGE-STANDIN: the least the container events and the diagnostics need of
// the update-event application and the links, which replace this file.
#include "infrastructure_state/infrastructure_state.h"

void infrastructure_state::handle_event(const tavrixproto::congroup_update_event *evt,
                                        bool overwrite)
{
	const congroup_key key(evt->object().uid().kind(), evt->object().uid().id());
	if(evt->type() == tavrixproto::ADDED && (overwrite || !m_state.has(key)))
	{
		m_state.add_or_get_write(key)->CopyFrom(evt->object());
	}
}

void infrastructure_state::remove(const congroup_key &key, bool)
{
	m_state.erase(key);
}

std::map<congroup_key, uint32_t>
infrastructure_state::get_duplicated_link(const congroup_uids &links) const
{
	std::map<congroup_key, uint32_t> seen;
	for(const auto &link : links)
	{
		++seen[congroup_key(link.kind(), link.id())];
	}
	std::map<congroup_key, uint32_t> duplicated;
	for(const auto &entry : seen)
	{
		if(entry.second > 1)
		{
			duplicated.emplace(entry.first, entry.second - 1);
		}
	}
	return duplicated;
}
