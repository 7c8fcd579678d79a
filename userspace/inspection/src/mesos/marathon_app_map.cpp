#include "mesos/marathon_app_map.h"

#include "mesos/marathon_component.h"
#include "trovi_exception.h"

#include <functional>
#include <utility>

marathon_app_map::const_iterator::const_iterator(const slots *table, size_t at)
    : m_table(table), m_at(at)
{
	while(m_at < m_table->size() && !(*m_table)[m_at])
	{
		m_at++;
	}
}

marathon_app_map::entry marathon_app_map::const_iterator::operator*() const
{
	const app_ptr &app = (*m_table)[m_at];
	return {app->get_id(), app};
}

marathon_app_map::const_iterator &marathon_app_map::const_iterator::operator++()
{
	*this = const_iterator(m_table, m_at + 1);
	return *this;
}

marathon_app_map::slot &marathon_app_map::slot::operator=(app_ptr app)
{
	if(!app || app->get_id() != m_id)
	{
		throw trovi_exception("Marathon app mapped under another id: " + m_id);
	}
	marathon_app_map &map = m_map;
	size_t at = map.m_slots.empty() ? 0 : map.slot_of(app->get_id());
	// An app replaced keeps its slot: the table grows only for a new one.
	if(map.m_slots.empty() || !map.m_slots[at])
	{
		if((map.m_count + 1) * 4 > map.m_slots.size() * 3)
		{
			map.grow();
			at = map.slot_of(app->get_id());
		}
		map.m_count++;
		map.m_first = std::min(map.m_first, at);
	}
	// The old app, and with it what m_id may name, goes once the slot holds the new one.
	map.m_slots[at].swap(app);
	return *this;
}

size_t marathon_app_map::home_of(const std::string &id) const
{
	return std::hash<std::string>()(id) & (m_slots.size() - 1);
}

size_t marathon_app_map::slot_of(const std::string &id) const
{
	const size_t mask = m_slots.size() - 1;
	size_t at = home_of(id);
	while(m_slots[at] && m_slots[at]->get_id() != id)
	{
		at = (at + 1) & mask;
	}
	return at;
}

void marathon_app_map::grow()
{
	slots old(m_slots.empty() ? 8 : m_slots.size() * 2);
	old.swap(m_slots);
	const size_t mask = m_slots.size() - 1;
	for(app_ptr &app : old)
	{
		if(app)
		{
			// Every id is in once: the first free slot from its home is its own,
			// and no app there needs looking at.
			size_t at = home_of(app->get_id());
			while(m_slots[at])
			{
				at = (at + 1) & mask;
			}
			m_slots[at] = std::move(app);
		}
	}
	m_first = 0;
}

marathon_app_map::const_iterator marathon_app_map::find(const std::string &id) const
{
	if(m_count == 0)
	{
		return end();
	}
	const size_t at = slot_of(id);
	return m_slots[at] ? const_iterator(&m_slots, at) : end();
}

size_t marathon_app_map::erase(const std::string &id)
{
	const_iterator found = find(id);
	if(found == end())
	{
		return 0;
	}
	erase_slot(found.m_at);
	return 1;
}

marathon_app_map::const_iterator marathon_app_map::erase(const_iterator at)
{
	erase_slot(at.m_at);
	return const_iterator(&m_slots, at.m_at);
}

// Linear probing without tombstones: the apps after the freed slot that
// could not sit in it move back, so that every app stays reachable from its
// home slot.
void marathon_app_map::erase_slot(size_t at)
{
	const size_t mask = m_slots.size() - 1;
	app_ptr gone = std::move(m_slots[at]);
	m_count--;
	size_t hole = at;
	for(size_t next = (at + 1) & mask; m_slots[next]; next = (next + 1) & mask)
	{
		const size_t home = home_of(m_slots[next]->get_id());
		const bool stays =
		    hole <= next ? hole < home && home <= next : hole < home || home <= next;
		if(!stays)
		{
			m_slots[hole] = std::move(m_slots[next]);
			hole = next;
		}
	}
}

marathon_app_map::const_iterator marathon_app_map::begin() const
{
	const_iterator first(&m_slots, m_first);
	m_first = first.m_at;
	return first;
}

void marathon_app_map::swap(marathon_app_map &other)
{
	m_slots.swap(other.m_slots);
	std::swap(m_count, other.m_count);
	std::swap(m_first, other.m_first);
}
