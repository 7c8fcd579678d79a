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
		e.counts.clear();
		e.erased.clear();
		e.size = 0;
	}
	for(int i = e.size; i < children.size(); i++)
	{
		e.counts[key_of(children.Get(i))]++;
	}
	e.size = children.size();
	e.last = e.size == 0 ? congroup_key() : key_of(children.Get(e.size - 1));
	return e;
}

bool child_link_index::has(const congroup_key &owner, const congroup_uids &children,
                           const congroup_key &key)
{
	return sync(owner, children).counts.count(key) != 0;
}

void child_link_index::append(const congroup_key &owner, congroup_uids *children,
                              const congroup_key &key)
{
	entry &e = sync(owner, *children);
	tavrixproto::congroup_uid *link = children->Add();
	link->set_kind(key.first);
	link->set_id(key.second);
	e.counts[key]++;
	e.size = children->size();
	e.last = key;
}

bool child_link_index::erase_first(const congroup_key &owner, congroup_uids *children,
                                   const congroup_key &key)
{
	entry &e = sync(owner, *children);
	auto count = e.counts.find(key);
	if(count == e.counts.end())
	{
		return false;
	}
	if(--count->second == 0)
	{
		e.counts.erase(count);
	}
	e.erased[key]++;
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
	// Stable: each kept link moves up over the erased ones before it.
	int kept = 0;
	for(int i = 0; i < children->size(); i++)
	{
		m_links_visited++;
		if(!e.erased.empty())
		{
			auto erased = e.erased.find(key_of(children->Get(i)));
			if(erased != e.erased.end())
			{
				if(--erased->second == 0)
				{
					e.erased.erase(erased);
				}
				continue;
			}
		}
		if(kept != i)
		{
			children->SwapElements(kept, i);
		}
		kept++;
	}
	children->DeleteSubrange(kept, children->size() - kept);
	e.size = children->size();
	e.last = e.size == 0 ? congroup_key() : key_of(children->Get(e.size - 1));
}

void child_link_index::forget(const congroup_key &owner)
{
	m_entries.erase(owner);
}

void child_link_index::clear()
{
	m_entries.clear();
}
