// A map from descriptor numbers to small values, for the numbers a
// descriptor table's array does not cover: open addressing in one array,
// so that a copy (which a fork's tables make often) is one allocation and a
// copy of the slots, where a node-based map allocates per entry. A slot is
// free while its value is empty (converts to false); stored values never
// are. Walked by slot index; a change may move entries between slots, so a
// walk does not change the map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

template <typename value_t> class trovi_fd_number_map
{
public:
	using entry_t = std::pair<int64_t, value_t>;

	size_t size() const { return m_size; }
	bool empty() const { return m_size == 0; }

	const value_t *find(int64_t fd) const
	{
		const size_t at = index_of(fd);
		return at == c_none ? nullptr : &m_slots[at].second;
	}
	value_t *find(int64_t fd)
	{
		const size_t at = index_of(fd);
		return at == c_none ? nullptr : &m_slots[at].second;
	}

	// Stores value (not empty) under fd, which has none.
	void insert(int64_t fd, value_t value)
	{
		if(2 * (m_size + 1) > m_slots.size())
		{
			rehash(2 * (m_size + 1));
		}
		place(fd, value);
		++m_size;
	}

	// Takes fd's value out (empty when fd has none). Entries after it in
	// its run move back, so no slot is left marked as deleted.
	value_t erase(int64_t fd)
	{
		size_t hole = index_of(fd);
		if(hole == c_none)
		{
			return value_t();
		}
		const value_t taken = m_slots[hole].second;
		for(size_t at = next(hole); m_slots[at].second; at = next(at))
		{
			// An entry may fill the hole when the hole lies between its home
			// and its slot, counting around the end of the array.
			const size_t wanted = home(m_slots[at].first);
			if(((at - wanted) & mask()) >= ((at - hole) & mask()))
			{
				m_slots[hole] = m_slots[at];
				hole = at;
			}
		}
		m_slots[hole] = entry_t();
		--m_size;
		// Room goes back once a quarter of it is used.
		if(m_slots.size() > c_min_slots && 4 * m_size < m_slots.size())
		{
			rehash(2 * m_size);
		}
		return taken;
	}

	// Room for count entries without a rehash.
	void reserve(size_t count)
	{
		if(2 * count > m_slots.size())
		{
			rehash(2 * count);
		}
	}

	// Calls fn(entry) for every entry, in slot order.
	template <typename fn_t> void for_each(fn_t fn)
	{
		for(entry_t &entry : m_slots)
		{
			if(entry.second)
			{
				fn(entry);
			}
		}
	}
	template <typename fn_t> void for_each(fn_t fn) const
	{
		for(const entry_t &entry : m_slots)
		{
			if(entry.second)
			{
				fn(entry);
			}
		}
	}

	// The walk: the slot of fd, or slot_count() when it has none; the used
	// slot at or after index, or slot_count() at the end.
	size_t position(int64_t fd) const
	{
		const size_t at = index_of(fd);
		return at == c_none ? m_slots.size() : at;
	}
	size_t next_used(size_t index) const
	{
		while(index < m_slots.size() && !m_slots[index].second)
		{
			++index;
		}
		return index;
	}
	size_t slot_count() const { return m_slots.size(); }
	const entry_t &slot(size_t index) const { return m_slots[index]; }
	entry_t &slot(size_t index) { return m_slots[index]; }

private:
	static constexpr size_t c_min_slots = 8;
	static constexpr size_t c_none = SIZE_MAX;

	size_t mask() const { return m_slots.size() - 1; }
	size_t next(size_t at) const { return (at + 1) & mask(); }
	// Numbers close together (as a process's are) spread over the array.
	size_t home(int64_t fd) const
	{
		uint64_t h = static_cast<uint64_t>(fd);
		h ^= h >> 33;
		h *= 0xff51afd7ed558ccdULL;
		h ^= h >> 33;
		h *= 0xc4ceb9fe1a85ec53ULL;
		h ^= h >> 33;
		return static_cast<size_t>(h) & mask();
	}
	size_t index_of(int64_t fd) const
	{
		if(m_slots.empty())
		{
			return c_none;
		}
		for(size_t at = home(fd);; at = next(at))
		{
			const entry_t &entry = m_slots[at];
			if(!entry.second)
			{
				return c_none;
			}
			if(entry.first == fd)
			{
				return at;
			}
		}
	}
	void place(int64_t fd, value_t value)
	{
		size_t at = home(fd);
		while(m_slots[at].second)
		{
			at = next(at);
		}
		m_slots[at] = entry_t(fd, value);
	}
	// A power of two of at least wanted slots (none for an empty map).
	void rehash(size_t wanted)
	{
		size_t slots = 0;
		if(wanted > 0)
		{
			slots = c_min_slots;
			while(slots < wanted)
			{
				slots *= 2;
			}
		}
		std::vector<entry_t> old(slots);
		old.swap(m_slots);
		for(const entry_t &entry : old)
		{
			if(entry.second)
			{
				place(entry.first, entry.second);
			}
		}
	}

	std::vector<entry_t> m_slots;
	size_t m_size = 0;
};
