// The per-group index of child links behind the duplicate checks of linking.
#include "infrastructure_store/child_link_index.h"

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
		e.links.clear();
		e.erased.clear();
		e.size = 0;
	}
	for(int i = e.size; i < children.size(); i++)
	{
		link_state &link = e.links[key_of(children.Get(i))];
		link.in_field++;
		link.position = i;
	}
	note_last(e, children);
	return e;
}

void child_link_index::note_last(entry &e, const congroup_uids &children)
{
	e.size = children.size();
	e.last = e.size == 0 ? congroup_key() : key_of(children.Get(e.size - 1));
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
	link_state &link = e.links[key];
	link.in_field++;
	link.position = e.size;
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
	if(!m_deferring)
	{
		compact(owner, children);
	}
	return true;
}

std::vector<congroup_key> child_link_index::end_deferral()
{
	m_deferring = false;
	std::vector<congroup_key> owners;
	for(const auto &e : m_entries)
	{
		if(!e.second.erased.empty())
		{
			owners.push_back(e.first);
		}
	}
	return owners;
}

void child_link_index::compact(const congroup_key &owner, congroup_uids *children)
{
	entry &e = sync(owner, *children);
	if(e.erased.empty())
	{
		return;
	}
	const bool in_order = children->size() <= c_ordered_children ||
	                      e.erased.size() * 8 >= static_cast<size_t>(children->size());
	if(in_order)
	{
		compact_in_order(e, children);
	}
	else
	{
		compact_from_the_end(e, children);
	}
	e.erased.clear();
	note_last(e, *children);
}

void child_link_index::compact_in_order(entry &e, congroup_uids *children)
{
	// Stable: each kept link moves up over the erased ones before it, and
	// the first links of a key are the erased ones.
	int kept = 0;
	for(int i = 0; i < children->size(); i++)
	{
		m_links_visited++;
		auto link = e.links.find(key_of(children->Get(i)));
		if(link->second.erased > 0)
		{
			link->second.erased--;
			if(--link->second.in_field == 0)
			{
				e.links.erase(link);
			}
			continue;
		}
		if(kept != i)
		{
			children->SwapElements(kept, i);
		}
		link->second.position = kept;
		kept++;
	}
	children->DeleteSubrange(kept, children->size() - kept);
}

void child_link_index::compact_from_the_end(entry &e, congroup_uids *children)
{
	for(const congroup_key &key : e.erased)
	{
		m_links_visited++;
		const int position = position_of(e, *children, key);
		const int last = children->size() - 1;
		if(position != last)
		{
			children->SwapElements(position, last);
			link_state &moved = e.links.find(key_of(children->Get(position)))->second;
			if(moved.position == last)
			{
				moved.position = position;
			}
		}
		children->DeleteSubrange(last, 1);
		auto link = e.links.find(key);
		link->second.erased--;
		if(--link->second.in_field == 0)
		{
			e.links.erase(link);
		}
		else if(link->second.position == position)
		{
			// Another link of the key is somewhere else.
			link->second.position = -1;
		}
	}
}

int child_link_index::position_of(entry &e, const congroup_uids &children, const congroup_key &key)
{
	link_state &link = e.links.find(key)->second;
	if(link.position >= 0 && link.position < children.size() &&
	   names(children.Get(link.position), key))
	{
		return link.position;
	}
	// Only after a duplicate of the key left: look for another.
	for(int i = 0; i < children.size(); i++)
	{
		m_links_visited++;
		if(names(children.Get(i), key))
		{
			link.position = i;
			return i;
		}
	}
	return -1;
}

void child_link_index::forget(const congroup_key &owner)
{
	m_entries.erase(owner);
}

void child_link_index::clear()
{
	m_entries.clear();
}
