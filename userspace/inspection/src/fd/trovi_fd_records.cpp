#include "fd/trovi_fd_records.h"

#include "fd/trovi_block_pool.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <tuple>

namespace
{
template <typename node_t> using node_pool = trovi_block_pool<sizeof(node_t)>;
} // namespace

// Inline here, as this file makes and frees every node.
inline void *trovi_fd_records::node::operator new(size_t size)
{
	return size == sizeof(node) ? node_pool<node>::take() : ::operator new(size);
}

inline void trovi_fd_records::node::operator delete(void *memory, size_t size)
{
	if(size == sizeof(node))
	{
		node_pool<node>::give(memory);
		return;
	}
	::operator delete(memory);
}

trovi_fd_records::trovi_fd_records(const trovi_fd_records &other) : trovi_fd_records()
{
	fill_from(other, false);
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

void trovi_fd_records::inherit(const trovi_fd_records &source)
{
	if(this == &source)
	{
		return;
	}
	trovi_fd_records shared;
	shared.fill_from(source, true);
	swap(shared);
}

void trovi_fd_records::fill_from(const trovi_fd_records &source, bool borrow)
{
	// Sized by what source holds, not by its array: a table that once held
	// many numbers and now few must not hand its empty slots to every copy.
	const size_t slots = fitted_slots(source);
	// In source's order, as its iterator walks it. The fitted array's
	// numbers keep their slots, so a fork's borrow (most copies) takes
	// them as one copy of the slots, each then marked and counted.
	const size_t covered = std::min(slots, source.m_slots.size());
	size_t fd = 0;
	if(borrow)
	{
		m_slots.assign(source.m_slots.begin(),
		               source.m_slots.begin() + static_cast<std::ptrdiff_t>(covered));
		size_t held_count = 0;
		for(held &slot : m_slots)
		{
			if(node *original = slot.get())
			{
				++original->m_holders;
				slot = held(original, true, true);
				++held_count;
			}
		}
		m_size += held_count;
		m_borrowed += held_count;
		fd = covered;
	}
	m_slots.reserve(slots);
	m_slots.resize(slots);
	if(source.m_others != nullptr)
	{
		m_others = std::make_unique<others_t>();
		m_others->reserve(source.m_others->size());
	}
	const auto copy = [this, borrow](const held &record)
	{
		node *original = record.get();
		if(!borrow)
		{
			place(held(new node(original->m_entry), false));
			return;
		}
		++original->m_holders;
		place(held(original, true, true));
	};
	// Past the fitted array, source's array holds numbers only beyond the
	// limit of its growth; they and the map's go in the map.
	const size_t walked = borrow && source.m_slots.size() <= slot_limit(source.m_size)
	                          ? covered
	                          : source.m_slots.size();
	for(; fd < walked; ++fd)
	{
		if(source.m_slots[fd])
		{
			copy(source.m_slots[fd]);
		}
	}
	if(source.m_others != nullptr)
	{
		source.m_others->for_each([&copy](const others_t::entry_t &entry)
		                          { copy(entry.second); });
	}
	if(m_others != nullptr)
	{
		drop_others_if_empty();
	}
}

void trovi_fd_records::own(held &record)
{
	forget_borrowed(record);
	node *mine = record.get();
	if(mine->m_holders > 1)
	{
		mine = new node(mine->m_entry);
		--record.get()->m_holders;
	}
	if(record.inherited())
	{
		mine->m_entry.second.m_flags |= trovi_fdinfo_t::FLAGS_IS_CLONED;
	}
	record = held(mine, false);
}

void trovi_fd_records::own_all()
{
	for_each_held(
	    [this](held &record)
	    {
		    if(!record.is_own())
		    {
			    own(record);
		    }
	    });
}

bool trovi_fd_records::take_copy(int64_t fd, node *original, node *&copy)
{
	held *found = held_of(fd);
	if(found != nullptr && found->borrowed() && found->get() == original)
	{
		if(copy == nullptr)
		{
			copy = new node(original->m_entry);
			copy->m_holders = 0;
		}
		++copy->m_holders;
		--original->m_holders;
		forget_borrowed(*found);
		*found = held(copy, true);
	}
	return original->m_holders > 1;
}

inline void trovi_fd_records::release(node *record)
{
	if(--record->m_holders == 0)
	{
		delete record;
	}
}

const trovi_fd_records::held &trovi_fd_records::held_at(int64_t fd) const
{
	const held *found = held_of(fd);
	if(found == nullptr)
	{
		throw std::out_of_range("no descriptor record for that number");
	}
	return *found;
}

trovi_fdinfo_t &trovi_fd_records::at(int64_t fd)
{
	held_at(fd);
	return *lookup(fd);
}

trovi_fdinfo_t &trovi_fd_records::operator[](int64_t fd)
{
	trovi_fdinfo_t *found = lookup(fd);
	return found != nullptr ? *found : *insert_new(fd);
}

trovi_fdinfo_t *trovi_fd_records::insert_new(int64_t fd)
{
	node *record =
	    new node(std::piecewise_construct, std::forward_as_tuple(fd), std::forward_as_tuple());
	insert_held(held(record, false));
	return &record->m_entry.second;
}

trovi_fdinfo_t *trovi_fd_records::renew(int64_t fd)
{
	held *found = held_of(fd);
	if(found == nullptr)
	{
		return insert_new(fd);
	}
	if(found->is_own())
	{
		found->get()->m_entry.second = trovi_fdinfo_t();
		return &found->get()->m_entry.second;
	}
	forget_borrowed(*found);
	release(found->get());
	node *record =
	    new node(std::piecewise_construct, std::forward_as_tuple(fd), std::forward_as_tuple());
	*found = held(record, false);
	return &record->m_entry.second;
}

std::pair<trovi_fd_records::iterator, bool> trovi_fd_records::emplace(int64_t fd,
                                                                      const trovi_fdinfo_t &fdinfo)
{
	if(held_of(fd) == nullptr)
	{
		insert_held(held(new node(fd, fdinfo), false));
		return {find(fd), true};
	}
	return {find(fd), false};
}

size_t trovi_fd_records::erase(int64_t fd)
{
	held record{};
	if(static_cast<uint64_t>(fd) < m_slots.size())
	{
		std::swap(record, m_slots[static_cast<size_t>(fd)]);
	}
	else if(m_others != nullptr)
	{
		record = m_others->erase(fd);
		drop_others_if_empty();
	}
	if(!record)
	{
		return 0;
	}
	forget_borrowed(record);
	release(record.get());
	--m_size;
	give_back_if_mostly_empty();
	return 1;
}

void trovi_fd_records::clear()
{
	// Records that never held one have nothing to give back: a new
	// thread's table is cleared as it is filled.
	if(m_slots.capacity() == 0 && m_others == nullptr)
	{
		return;
	}
	for_each_held([](const held &record) { release(record.get()); });
	m_others.reset();
	std::vector<held>().swap(m_slots);
	m_size = 0;
	m_borrowed = 0;
}

void trovi_fd_records::swap(trovi_fd_records &other) noexcept
{
	m_slots.swap(other.m_slots);
	m_others.swap(other.m_others);
	std::swap(m_size, other.m_size);
	std::swap(m_borrowed, other.m_borrowed);
}

inline void trovi_fd_records::insert_held(held record)
{
	const int64_t fd = record.get()->m_entry.first;
	if(static_cast<uint64_t>(fd) >= m_slots.size())
	{
		cover(fd);
	}
	place(record);
}

bool trovi_fd_records::cover(int64_t fd)
{
	const size_t limit = slot_limit(m_size + 1);
	if(fd < 0 || static_cast<uint64_t>(fd) >= limit)
	{
		return false;
	}
	// Growing by half keeps the reallocations, and the walks of the others
	// below, to a few per table, with less unused room than doubling. As fd
	// is below the limit, the array ends within half again the limit.
	size_t slots = std::max(m_slots.size(), c_first_slots);
	while(slots <= static_cast<size_t>(fd))
	{
		slots = (slots + slots / 2 + c_first_slots - 1) / c_first_slots * c_first_slots;
	}
	// An exact allocation: resize alone may take twice the old size.
	m_slots.reserve(slots);
	m_slots.resize(slots);
	if(m_others == nullptr)
	{
		return true;
	}
	// The numbers now covered move to the array, the rest to a new map.
	auto rest = std::make_unique<others_t>();
	m_others->for_each(
	    [this, slots, &rest](const others_t::entry_t &entry)
	    {
		    if(entry.first >= 0 && static_cast<uint64_t>(entry.first) < slots)
		    {
			    m_slots[static_cast<size_t>(entry.first)] = entry.second;
		    }
		    else
		    {
			    rest->insert(entry.first, entry.second);
		    }
	    });
	m_others = std::move(rest);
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

size_t trovi_fd_records::fitted_slots(const trovi_fd_records &records)
{
	const size_t limit = slot_limit(records.m_size);
	// The map holds numbers past the array only, so the highest number in
	// reach is in the array unless the array ends before the limit.
	size_t reach = 0;
	for(size_t fd = std::min(records.m_slots.size(), limit); fd > 0; --fd)
	{
		if(records.m_slots[fd - 1])
		{
			reach = fd;
			break;
		}
	}
	if(records.m_others != nullptr && records.m_slots.size() < limit)
	{
		records.m_others->for_each(
		    [limit, &reach](const others_t::entry_t &entry)
		    {
			    if(entry.first >= 0 && static_cast<uint64_t>(entry.first) < limit &&
			       static_cast<size_t>(entry.first) + 1 > reach)
			    {
				    reach = static_cast<size_t>(entry.first) + 1;
			    }
		    });
	}
	if(reach == 0)
	{
		return 0;
	}
	// Rounded up past the highest number, as the array grows.
	return (reach - 1 + c_first_slots) / c_first_slots * c_first_slots;
}

void trovi_fd_records::refit()
{
	trovi_fd_records fitted;
	const size_t slots = fitted_slots(*this);
	fitted.m_slots.reserve(slots);
	fitted.m_slots.resize(slots);
	// The holds move, so pointers to the records stay valid.
	for_each_held(
	    [&fitted](held &record)
	    {
		    fitted.insert_held(record);
		    record = held();
	    });
	m_others.reset();
	m_size = 0;
	m_borrowed = 0;
	swap(fitted);
}
