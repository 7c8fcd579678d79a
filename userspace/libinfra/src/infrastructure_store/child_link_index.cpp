// The per-group index of child links behind the duplicate checks of linking.
#include "infrastructure_store/child_link_index.h"

#include <algorithm>

namespace
{
congroup_key key_of(const tavrixproto::congroup_uid &link)
{
	return congroup_key(link.kind(), link.id());
}

bool names(const tavrixproto::congroup_uid &link, const congroup_key &key)
{
	return link.kind() == key.first && link.id() == key.second;
}
} // namespace

child_link_index::entry &child_link_index::sync(const congroup_key &owner,
                                                const congroup_uids &children)
{
	entry &e = m_entries[owner];
	// Links appended since are taken in; any other change rebuilds the entry.
	const bool appended_only =
	    children.size() >= e.size && (e.size == 0 || names(children.Get(e.size - 1), e.last));
	if(!appended_only)
	{
		// Written over by someone else: what it holds now is the truth.
		m_marked.erase(owner);
		e.links.clear();
		e.erased.clear();
		e.stamps.clear();
		e.size = 0;
	}
	for(int i = e.size; i < children.size(); i++)
	{
		take_in(e, key_of(children.Get(i)));
	}
	note_last(e, children);
	return e;
}

void child_link_index::note_last(entry &e, const congroup_uids &children)
{
	e.size = children.size();
	e.last = e.size == 0 ? congroup_key() : key_of(children.Get(e.size - 1));
}

void child_link_index::take_in(entry &e, const congroup_key &key)
{
	link_state &link = e.links[key];
	if(link.in_field++ == 0)
	{
		link.first = e.next_stamp;
	}
	e.stamps.push_back(e.next_stamp++);
}

bool child_link_index::has(const congroup_key &owner, const congroup_uids &children,
                           const congroup_key &key)
{
	const entry &e = sync(owner, children);
	auto link = e.links.find(key);
	return link != e.links.end() && link->second.in_field > link->second.erased;
}

void child_link_index::append(const congroup_key &owner, congroup_uids *children,
                              const congroup_key &key)
{
	entry &e = sync(owner, *children);
	tavrixproto::congroup_uid *added = children->Add();
	added->set_kind(key.first);
	added->set_id(key.second);
	take_in(e, key);
	e.size = children->size();
	e.last = key;
}

bool child_link_index::erase_first(const congroup_key &owner, congroup_uids *children,
                                   const congroup_key &key)
{
	entry &e = sync(owner, *children);
	auto link = e.links.find(key);
	if(link == e.links.end() || link->second.in_field == link->second.erased)
	{
		return false;
	}
	link->second.erased++;
	e.erased.push_back(key);
	// Half the field marked: the compaction's moves are paid for by the
	// erasures since the last one.
	if(2 * e.erased.size() >= static_cast<size_t>(e.size))
	{
		compact(owner, children);
	}
	else
	{
		m_marked.insert(owner);
	}
	return true;
}

std::vector<congroup_key> child_link_index::marked_owners() const
{
	return std::vector<congroup_key>(m_marked.begin(), m_marked.end());
}

void child_link_index::compact(const congroup_key &owner, congroup_uids *children)
{
	entry &e = sync(owner, *children);
	m_marked.erase(owner);
	if(e.erased.empty())
	{
		return;
	}
	std::vector<int> places;
	places.reserve(e.erased.size());
	for(const congroup_key &key : e.erased)
	{
		erased_places(e, *children, key, &places);
	}
	e.erased.clear();
	if(!places.empty())
	{
		std::sort(places.begin(), places.end());
		// Stable: each kept link moves up over the erased ones before it,
		// in one pass from the first of them; the erased ones gather at the
		// end, where they are deleted.
		tavrixproto::congroup_uid **links = children->mutable_data();
		std::vector<tavrixproto::congroup_uid *> gone;
		gone.reserve(places.size());
		const int size = children->size();
		int kept = places.front();
		size_t next = 0;
		for(int i = places.front(); i < size; i++)
		{
			if(next < places.size() && places[next] == i)
			{
				gone.push_back(links[i]);
				next++;
				continue;
			}
			links[kept] = links[i];
			e.stamps[kept] = e.stamps[i];
			kept++;
			m_links_moved++;
		}
		std::copy(gone.begin(), gone.end(), links + kept);
		children->DeleteSubrange(kept, size - kept);
		e.stamps.resize(kept);
	}
	note_last(e, *children);
}

void child_link_index::erased_places(entry &e, const congroup_uids &children,
                                     const congroup_key &key, std::vector<int> *places)
{
	auto found = e.links.find(key);
	// A key erased more than once is settled by its first turn.
	if(found == e.links.end() || found->second.erased == 0)
	{
		return;
	}
	link_state &link = found->second;
	if(link.in_field == 1)
	{
		const auto stamp = std::lower_bound(e.stamps.begin(), e.stamps.end(), link.first);
		const int place = static_cast<int>(stamp - e.stamps.begin());
		m_links_visited++;
		if(stamp != e.stamps.end() && *stamp == link.first &&
		   names(children.Get(place), key))
		{
			places->push_back(place);
			e.links.erase(found);
			return;
		}
	}
	// Several links of the key, or a field rewritten in place: look for them.
	uint32_t left = link.erased;
	for(int i = 0; i < children.size(); i++)
	{
		m_links_visited++;
		if(!names(children.Get(i), key))
		{
			continue;
		}
		if(left == 0)
		{
			link.first = e.stamps[i];
			break;
		}
		places->push_back(i);
		left--;
	}
	link.in_field -= std::min(link.in_field, link.erased);
	link.erased = 0;
	if(link.in_field == 0)
	{
		e.links.erase(found);
	}
}

void child_link_index::forget(const congroup_key &owner)
{
	m_entries.erase(owner);
	m_marked.erase(owner);
}

void child_link_index::clear()
{
	m_entries.clear();
	m_marked.clear();
}
