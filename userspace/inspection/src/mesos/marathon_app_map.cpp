#include "mesos/marathon_app_map.h"

#include "mesos/marathon_component.h"
#include "trovi_exception.h"

#include <algorithm>
#include <functional>
#include <utility>

marathon_app_map::const_iterator::const_iterator(const marathon_app_map *map, size_t at)
    : m_map(map), m_at(at)
{
	const size_t total = m_map->m_slots.size() + m_map->m_old.size();
	while(m_at < total && !app())
	{
		m_at++;
	}
	// The outgrown table may have gone since at was taken.
	m_at = std::min(m_at, total);
}

const marathon_app_map::app_ptr &marathon_app_map::const_iterator::app() const
{
	const size_t own = m_map->m_slots.size();
	return m_at < own ? m_map->m_slots[m_at] : m_map->m_old[m_at - own];
}

marathon_app_map::entry marathon_app_map::const_iterator::operator*() const
{
	const app_ptr &found = app();
	return {found->get_id(), found};
}

marathon_app_map::const_iterator &marathon_app_map::const_iterator::operator++()
{
	*this = const_iterator(m_map, m_at + 1);
	return *this;
}

marathon_app_map::slot &marathon_app_map::slot::operator=(app_ptr app)
{
	if(!app || app->get_id() != m_id)
	{
		throw trovi_exception("Marathon app mapped under another id: " + m_id);
	}
	marathon_app_map &map = m_map;
	const size_t at = map.index_of(app->get_id());
	const size_t own = map.m_slots.size();
	if(at == own + map.m_old.size())
	{
		map.put_new(std::move(app));
		return *this;
	}
	// An app replaced keeps its slot, so that a walk over the map stays valid; the
	// old app, and with it what m_id may name, goes once the slot holds the new one.
	(at < own ? map.m_slots[at] : map.m_old[at - own]).swap(app);
	return *this;
}

size_t marathon_app_map::home_of(const slots &table, const std::string &id)
{
	return std::hash<std::string>()(id) & (table.size() - 1);
}

size_t marathon_app_map::slot_of(const slots &table, const std::string &id)
{
	const size_t mask = table.size() - 1;
	size_t at = home_of(table, id);
	while(table[at] && table[at]->get_id() != id)
	{
		at = (at + 1) & mask;
	}
	return at;
}

size_t marathon_app_map::index_of(const std::string &id) const
{
	const size_t own = m_slots.size();
	if(m_count == 0)
	{
		return own + m_old.size();
	}
	const size_t at = slot_of(m_slots, id);
	if(m_slots[at])
	{
		return at;
	}
	if(m_old_count != 0)
	{
		const size_t old_at = slot_of(m_old, id);
		if(m_old[old_at])
		{
			return own + old_at;
		}
	}
	return own + m_old.size();
}

void marathon_app_map::put_new(app_ptr app)
{
	if((m_count + 1) * 4 > m_slots.size() * 3)
	{
		grow();
	}
	place(std::move(app));
	m_count++;
	for(size_t moved = 0; moved < c_moves_per_put && m_old_count != 0; moved++)
	{
		move_one();
	}
}

void marathon_app_map::place(app_ptr app)
{
	// Every id is in once: the first free slot from its home is its own, and no
	// app there needs looking at.
	const size_t mask = m_slots.size() - 1;
	size_t at = home_of(m_slots, app->get_id());
	while(m_slots[at])
	{
		at = (at + 1) & mask;
	}
	m_slots[at] = std::move(app);
	m_first = std::min(m_first, at);
}

void marathon_app_map::grow()
{
	// Moving c_moves_per_put with each app put in has emptied it by now, or nearly.
	while(m_old_count != 0)
	{
		move_one();
	}
	slots larger(m_slots.empty() ? 8 : m_slots.size() * 2);
	m_old.swap(m_slots);
	m_slots.swap(larger);
	m_old_count = m_count;
	m_old_at = 0;
	m_first = 0;
}

void marathon_app_map::move_one()
{
	const size_t mask = m_old.size() - 1;
	while(!m_old[m_old_at])
	{
		m_old_at = (m_old_at + 1) & mask;
	}
	place(take_out(m_old, m_old_at));
	if(--m_old_count == 0)
	{
		slots().swap(m_old);
	}
}

marathon_app_map::const_iterator marathon_app_map::find(const std::string &id) const
{
	return const_iterator(this, index_of(id));
}

size_t marathon_app_map::erase(const std::string &id)
{
	const size_t at = index_of(id);
	if(at == m_slots.size() + m_old.size())
	{
		return 0;
	}
	erase_index(at);
	return 1;
}

marathon_app_map::const_iterator marathon_app_map::erase(const_iterator at)
{
	erase_index(at.m_at);
	return const_iterator(this, at.m_at);
}

void marathon_app_map::erase_index(size_t at)
{
	const size_t own = m_slots.size();
	m_count--;
	if(at < own)
	{
		take_out(m_slots, at);
		return;
	}
	take_out(m_old, at - own);
	if(--m_old_count == 0)
	{
		slots().swap(m_old);
	}
}

// Linear probing without tombstones: the apps after the freed slot that
// could not sit in it move back, so that every app stays reachable from its
// home slot.
marathon_app_map::app_ptr marathon_app_map::take_out(slots &table, size_t at)
{
	const size_t mask = table.size() - 1;
	app_ptr gone = std::move(table[at]);
	size_t hole = at;
	for(size_t next = (at + 1) & mask; table[next]; next = (next + 1) & mask)
	{
		const size_t home = home_of(table, table[next]->get_id());
		const bool stays =
		    hole <= next ? hole < home && home <= next : hole < home || home <= next;
		if(!stays)
		{
			table[hole] = std::move(table[next]);
			hole = next;
		}
	}
	return gone;
}

marathon_app_map::const_iterator marathon_app_map::begin() const
{
	const_iterator first(this, m_first);
	m_first = first.m_at;
	return first;
}

void marathon_app_map::swap(marathon_app_map &other)
{
	m_slots.swap(other.m_slots);
	m_old.swap(other.m_old);
	std::swap(m_old_count, other.m_old_count);
	std::swap(m_old_at, other.m_old_at);
	std::swap(m_count, other.m_count);
	std::swap(m_first, other.m_first);
}
