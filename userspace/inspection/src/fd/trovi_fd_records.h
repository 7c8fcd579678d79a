// The records of one descriptor table, by descriptor number. Linux hands
// out the lowest free number, so a process's numbers are small and dense:
// an array indexed by the number finds a record in two memory reads (the
// slot, the record) where a hash map needs three (bucket, the node before,
// the node). The array only grows to cover a number while it stays small
// beside the record count, so a capture file with a huge number cannot make
// it allocate; such numbers (and CLOSE_OVERTAKEN_FD) go in a small map.
//
// Each record lives in its own node, so its address stays valid until it is
// erased, overwritten or the records are cleared. Reads like a
// std::unordered_map<int64_t, trovi_fdinfo_t>; iteration order is the
// array's numbers ascending, then the others in no particular order.
#pragma once

#include "fd/trovi_fdinfo.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

class trovi_fd_records
{
public:
	using key_type = int64_t;
	using mapped_type = trovi_fdinfo_t;
	using value_type = std::pair<const int64_t, trovi_fdinfo_t>;
	using size_type = size_t;

private:
	using others_t = std::unordered_map<int64_t, value_type *>;

public:
	template <typename node_t> class basic_iterator
	{
	public:
		using iterator_category = std::forward_iterator_tag;
		using value_type = std::remove_const_t<node_t>;
		using difference_type = std::ptrdiff_t;
		using pointer = node_t *;
		using reference = node_t &;

		basic_iterator() = default;

		reference operator*() const
		{
			return m_slot < m_owner->m_slots.size() ? *m_owner->m_slots[m_slot]
			                                        : *m_other->second;
		}
		pointer operator->() const { return &**this; }
		basic_iterator &operator++()
		{
			if(m_slot < m_owner->m_slots.size())
			{
				m_slot = m_owner->next_used_slot(m_slot + 1);
			}
			else
			{
				++m_other;
			}
			return *this;
		}
		basic_iterator operator++(int)
		{
			basic_iterator before = *this;
			++*this;
			return before;
		}
		bool operator==(const basic_iterator &other) const
		{
			return m_slot == other.m_slot && m_other == other.m_other;
		}
		bool operator!=(const basic_iterator &other) const { return !(*this == other); }

	private:
		friend class trovi_fd_records;

		basic_iterator(const trovi_fd_records *owner, size_t slot,
		               others_t::const_iterator other)
		    : m_owner(owner), m_slot(slot), m_other(other)
		{
		}

		const trovi_fd_records *m_owner = nullptr;
		// A slot of the array while below its size; past it, the walk is
		// in the others (m_other is the others' begin until then).
		size_t m_slot = 0;
		others_t::const_iterator m_other;
	};
	using iterator = basic_iterator<value_type>;
	using const_iterator = basic_iterator<const value_type>;

	trovi_fd_records() = default;
	trovi_fd_records(const trovi_fd_records &other);
	trovi_fd_records &operator=(const trovi_fd_records &other);
	~trovi_fd_records();

	// The record of fd, or null: the lookup of every event.
	trovi_fdinfo_t *lookup(int64_t fd)
	{
		value_type *node = node_of(fd);
		return node != nullptr ? &node->second : nullptr;
	}
	const trovi_fdinfo_t *lookup(int64_t fd) const
	{
		const value_type *node = node_of(fd);
		return node != nullptr ? &node->second : nullptr;
	}

	iterator begin() { return iterator(this, next_used_slot(0), others_begin()); }
	iterator end() { return iterator(this, m_slots.size(), others_end()); }
	const_iterator begin() const
	{
		return const_iterator(this, next_used_slot(0), others_begin());
	}
	const_iterator end() const { return const_iterator(this, m_slots.size(), others_end()); }

	iterator find(int64_t fd) { return position_of<iterator>(fd); }
	const_iterator find(int64_t fd) const { return position_of<const_iterator>(fd); }
	size_t count(int64_t fd) const { return node_of(fd) != nullptr ? 1 : 0; }
	// Throws std::out_of_range when fd has no record.
	trovi_fdinfo_t &at(int64_t fd) { return node_at(fd).second; }
	const trovi_fdinfo_t &at(int64_t fd) const { return node_at(fd).second; }
	trovi_fdinfo_t &operator[](int64_t fd);
	// Stores a new record (trovi_fdinfo_t()) under fd, which has none, and
	// returns it.
	trovi_fdinfo_t *insert_new(int64_t fd);
	// Stores a copy of fdinfo unless fd has a record already; returns fd's
	// record and whether it is the new one.
	std::pair<iterator, bool> emplace(int64_t fd, const trovi_fdinfo_t &fdinfo);
	// An erasure that leaves the array or the map mostly empty gives back
	// its room too; the records themselves stay where they are.
	size_t erase(int64_t fd);
	// Drops every record and gives back the memory of the array and map.
	void clear();
	void swap(trovi_fd_records &other) noexcept;

	size_t size() const { return m_size; }
	bool empty() const { return m_size == 0; }
	// The array's capacity in slots: what clear() gives back, and what a
	// number far beyond the record count must not grow.
	size_t bucket_count() const { return m_slots.capacity(); }

private:
	// The array's first size, enough for most processes' numbers, and the
	// step its size is a multiple of.
	static constexpr size_t c_first_slots = 8;
	// The array covers at least this many numbers, and more only up to this
	// many slots per record.
	static constexpr size_t c_min_slots = 64;
	static constexpr size_t c_slots_per_record = 8;

	value_type *node_of(int64_t fd) const
	{
		if(static_cast<uint64_t>(fd) < m_slots.size())
		{
			return m_slots[static_cast<size_t>(fd)];
		}
		return m_others == nullptr ? nullptr : other_node_of(fd);
	}
	value_type *other_node_of(int64_t fd) const;
	value_type &node_at(int64_t fd) const;
	template <typename iterator_t> iterator_t position_of(int64_t fd) const
	{
		if(static_cast<uint64_t>(fd) >= m_slots.size())
		{
			return iterator_t(this, m_slots.size(),
			                  m_others != nullptr ? m_others->find(fd) : others_end());
		}
		const size_t slot = static_cast<size_t>(fd);
		if(m_slots[slot] == nullptr)
		{
			return iterator_t(this, m_slots.size(), others_end());
		}
		return iterator_t(this, slot, others_begin());
	}
	size_t next_used_slot(size_t slot) const;
	// Without a map, both ends are the same value-initialized iterator.
	others_t::const_iterator others_begin() const
	{
		return m_others != nullptr ? m_others->cbegin() : others_t::const_iterator();
	}
	others_t::const_iterator others_end() const
	{
		return m_others != nullptr ? m_others->cend() : others_t::const_iterator();
	}
	// Stores a node whose number has no record yet.
	void insert_node(value_type *node);
	// Grows the array to cover fd when that keeps it small; false if not.
	bool cover(int64_t fd);
	// Gives back the map once its last number left (m_others is set).
	void drop_others_if_empty();
	// The most slots the array covers for a table of this many records.
	static size_t slot_limit(size_t records);
	// The slots that cover the numbers of records that belong in the array.
	static size_t fitted_slots(const trovi_fd_records &records);
	// After an erasure: a refit of the array, or a rehash of the map, when
	// it holds far fewer records than it has room for.
	void give_back_if_mostly_empty();

	// Slot n holds the node of number n, or null.
	std::vector<value_type *> m_slots;
	// The numbers at or past the array's size; null while there are none,
	// as in almost every table.
	std::unique_ptr<others_t> m_others;
	size_t m_size = 0;
};
