#include "fd/trovi_fd_records.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <tuple>

trovi_fd_records::trovi_fd_records(const trovi_fd_records &other) : trovi_fd_records()
{
	// Sized by what other holds, not by its array: a table that once held
	// many numbers and now few must not hand its empty slots to every copy.
	const size_t slots = fitted_slots(other);
	m_slots.reserve(slots);
	m_slots.resize(slots, nullptr);
	// In other's order, as its iterator walks it.
	const auto copy_in = [this](const value_type &entry)
	{
		std::unique_ptr<value_type> node = std::make_unique<value_type>(entry);
		insert_node(node.get());
		node.release();
	};
	for(const value_type *node : other.m_slots)
	{
		if(node != nullptr)
		{
			copy_in(*node);
		}
	}
	if(other.m_others != nullptr)
	{
		for(const auto &entry : *other.m_others)
		{
			copy_in(*entry.second);
		}
	}
}

trovi_fd_records &trovi_fd_records::operator=(const trovi_fd_records &other)
{
	if(this != &other)
	{
		trovi_fd_records copy(other);
		swap(copy);
	}
	return *this;
}

trovi_fd_records::~trovi_fd_records()
{
	clear();
}

trovi_fd_records::value_type &trovi_fd_records::node_at(int64_t fd) const
{
	value_type *node = node_of(fd);
	if(node == nullptr)
	{
		throw std::out_of_range("no descriptor record for that number");
	}
	return *node;
}

trovi_fdinfo_t &trovi_fd_records::operator[](int64_t fd)
{
	trovi_fdinfo_t *found = lookup(fd);
	return found != nullptr ? *found : *insert_new(fd);
}

trovi_fdinfo_t *trovi_fd_records::insert_new(int64_t fd)
{
	std::unique_ptr<value_type> node = std::make_unique<value_type>(
	    std::piecewise_construct, std::forward_as_tuple(fd), std::forward_as_tuple());
	insert_node(node.get());
	return &node.release()->second;
}

std::pair<trovi_fd_records::iterator, bool> trovi_fd_records::emplace(int64_t fd,
                                                                      const trovi_fdinfo_t &fdinfo)
{
	iterator found = find(fd);
	if(found != end())
	{
		return {found, false};
	}
	std::unique_ptr<value_type> node = std::make_unique<value_type>(fd, fdinfo);
	insert_node(node.get());
	node.release();
	return {find(fd), true};
}

size_t trovi_fd_records::erase(int64_t fd)
{
	value_type *node = nullptr;
	if(static_cast<uint64_t>(fd) < m_slots.size())
	{
		std::swap(node, m_slots[static_cast<size_t>(fd)]);
	}
	else if(m_others != nullptr)
	{
		auto it = m_others->find(fd);
		if(it != m_others->end())
		{
			node = it->second;
			m_others->erase(it);
			drop_others_if_empty();
		}
	}
	if(node == nullptr)
	{
		return 0;
	}
	delete node;
	--m_size;
	give_back_if_mostly_empty();
	return 1;
}

void trovi_fd_records::clear()
{
	for(value_type *node : m_slots)
	{
		delete node;
	}
	if(m_others != nullptr)
	{
		for(const auto &entry : *m_others)
		{
			delete entry.second;
		}
		m_others.reset();
	}
	std::vector<value_type *>().swap(m_slots);
	m_size = 0;
}

void trovi_fd_records::swap(trovi_fd_records &other) noexcept
{
	m_slots.swap(other.m_slots);
	m_others.swap(other.m_others);
	std::swap(m_size, other.m_size);
}

trovi_fd_records::value_type *trovi_fd_records::other_node_of(int64_t fd) const
{
	auto it = m_others->find(fd);
	return it != m_others->end() ? it->second : nullptr;
}

size_t trovi_fd_records::next_used_slot(size_t slot) const
{
	while(slot < m_slots.size() && m_slots[slot] == nullptr)
	{
		++slot;
	}
	return slot;
}

void trovi_fd_records::insert_node(value_type *node)
{
	const int64_t fd = node->first;
	if(static_cast<uint64_t>(fd) < m_slots.size() || cover(fd))
	{
		m_slots[static_cast<size_t>(fd)] = node;
	}
	else
	{
		if(m_others == nullptr)
		{
			m_others = std::make_unique<others_t>();
		}
		m_others->emplace(fd, node);
	}
	++m_size;
}

bool trovi_fd_records::cover(int64_t fd)
{
	const size_t limit = slot_limit(m_size + 1);
	if(fd < 0 || static_cast<uint64_t>(fd) >= limit)
	{
		return false;
	}
	// Growing by half keeps the reallocations, and the walks of the others
	// below, to a few per table, with less unused room than doubling.
	size_t slots = std::max(m_slots.size(), c_first_slots);
	while(slots <= static_cast<size_t>(fd))
	{
		slots = (slots + slots / 2 + c_first_slots - 1) / c_first_slots * c_first_slots;
	}
	// Capped at half again the limit, not at the limit: numbers spread as
	// far apart as the limit allows would otherwise grow it at every record.
	slots = std::min(slots, limit + limit / 2);
	// An exact allocation: resize alone may take twice the old size.
	m_slots.reserve(slots);
	m_slots.resize(slots, nullptr);
	if(m_others == nullptr)
	{
		return true;
	}
	for(auto it = m_others->begin(); it != m_others->end();)
	{
		if(it->first >= 0 && static_cast<uint64_t>(it->first) < slots)
		{
			m_slots[static_cast<size_t>(it->first)] = it->second;
			it = m_others->erase(it);
		}
		else
		{
			++it;
		}
	}
	drop_others_if_empty();
	return true;
}

void trovi_fd_records::drop_others_if_empty()
{
	if(m_others->empty())
	{
		m_others.reset();
	}
}

size_t trovi_fd_records::slot_limit(size_t records)
{
	return std::max(c_min_slots, c_slots_per_record * records);
}

size_t trovi_fd_records::fitted_slots(const trovi_fd_records &records)
{
	const size_t limit = slot_limit(records.m_size);
	size_t highest = 0;
	bool any = false;
	for(const value_type &entry : records)
	{
		if(entry.first >= 0 && static_cast<uint64_t>(entry.first) < limit &&
		   (!any || static_cast<size_t>(entry.first) > highest))
		{
			highest = static_cast<size_t>(entry.first);
			any = true;
		}
	}
	if(!any)
	{
		return 0;
	}
	return (highest + c_first_slots) / c_first_slots * c_first_slots;
}

void trovi_fd_records::give_back_if_mostly_empty()
{
	// Twice the room a table of this many records may grow to: a refit costs
	// the array once, after at least half of its records went since the last.
	if(m_slots.size() > 2 * slot_limit(m_size))
	{
		trovi_fd_records fitted;
		const size_t slots = fitted_slots(*this);
		fitted.m_slots.reserve(slots);
		fitted.m_slots.resize(slots, nullptr);
		// The nodes move, so pointers to the records stay valid.
		for(value_type *&node : m_slots)
		{
			if(node != nullptr)
			{
				fitted.insert_node(node);
				node = nullptr;
			}
		}
		if(m_others != nullptr)
		{
			for(const auto &entry : *m_others)
			{
				fitted.insert_node(entry.second);
			}
			m_others.reset();
		}
		m_size = 0;
		swap(fitted);
		return;
	}
	// The map keeps its buckets as it empties: give them back once it holds
	// a quarter of what they were made for.
	if(m_others != nullptr && m_others->bucket_count() > c_min_slots &&
	   m_others->size() * 4 < m_others->bucket_count())
	{
		m_others->rehash(0);
	}
}
