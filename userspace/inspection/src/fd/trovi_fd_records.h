// The records of one descriptor table, by descriptor number. Linux hands
// out the lowest free number, so a process's numbers are small and dense:
// an array indexed by the number finds a record in two memory reads (the
// slot, the record) where a hash map needs three (bucket, the node before,
// the node). The array only grows to cover a number while it stays small
// beside the record count, so a capture file with a huge number cannot make
// it allocate; such numbers (and CLOSE_OVERTAKEN_FD) go in a small map.
//
// Each record lives in its own node, so its address stays valid until it is
// erased, overwritten or the records are cleared (a child's record held
// from a fork moves once, when the child takes it for a change). Reads like
// a std::unordered_map<int64_t, trovi_fdinfo_t>; iteration order is the
// array's numbers ascending, then the others in no particular order.
//
// A fork's child inherits its parent's records without copying them: the
// tables of a fork mostly change a record or two before the child execs or
// exits, so a record is copied only when one of them changes it. Every
// non-const access hands the child a record of its own, marked
// FLAGS_IS_CLONED; the parent first gives its borrowers a copy of the
// record it changes (lend_copy), so that its own records keep their address
// and what a copy leaves out (a decoder's state). Const reads may see a
// shared record.
#pragma once

#include "fd/trovi_fd_number_map.h"
#include "fd/trovi_fdinfo.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <type_traits>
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
	// A record and the number of tables holding it. The count comes first:
	// a lookup reads it with the record's first fields, in one cache line.
	struct node
	{
		template <typename... args_t>
		explicit node(args_t &&...args) : m_entry(std::forward<args_t>(args)...)
		{
		}
		// Node memory is kept for reuse (trovi_block_pool).
		static void *operator new(size_t size);
		static void operator delete(void *memory, size_t size);

		size_t m_holders = 1;
		value_type m_entry;
	};
	// A table's hold on a node, marked inherited when the node came from a
	// fork and this table has not made it its own yet, and borrowed while
	// the node is still the fork's source's, which must hand this table a
	// copy before it changes the node (lend_copy). Trivial, so that arrays
	// of holds are filled and copied as plain memory; value-initialized
	// (held(), held{}, a vector's new slots) it holds nothing.
	class held
	{
	public:
		held() = default;
		held(node *held_node, bool inherited, bool borrowed = false)
		    : m_bits(reinterpret_cast<uintptr_t>(held_node) | (inherited ? 1u : 0u) |
		             (borrowed ? 2u : 0u))
		{
		}
		node *get() const { return reinterpret_cast<node *>(m_bits & ~uintptr_t{3}); }
		bool inherited() const { return (m_bits & 1u) != 0; }
		bool borrowed() const { return (m_bits & 2u) != 0; }
		// Whether this table may change the record in place.
		bool is_own() const { return !inherited() && get()->m_holders == 1; }
		explicit operator bool() const { return m_bits != 0; }

	private:
		uintptr_t m_bits;
	};
	static_assert(std::is_trivial_v<held>, "arrays of holds copy as plain memory");
	using others_t = trovi_fd_number_map<held>;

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
			return m_slot < m_owner->m_slots.size()
			           ? m_owner->m_slots[m_slot].get()->m_entry
			           : m_owner->m_others->slot(m_other).second.get()->m_entry;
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
				m_other = m_owner->m_others->next_used(m_other + 1);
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

		basic_iterator(const trovi_fd_records *owner, size_t slot, size_t other)
		    : m_owner(owner), m_slot(slot), m_other(other)
		{
		}

		const trovi_fd_records *m_owner = nullptr;
		// A slot of the array while below its size; past it, the walk is
		// in the others' slots (m_other is their first used one until then).
		size_t m_slot = 0;
		size_t m_other = 0;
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
		return lookup(fd,
		              [this](int64_t, held &record)
		              {
			              own(record);
			              return &record.get()->m_entry.second;
		              });
	}
	// lookup, but a record this table does not hold alone goes to
	// on_shared(fd, hold), which returns the record to change (or null): a
	// lender's own table hands its borrowers copies first.
	template <typename shared_t> trovi_fdinfo_t *lookup(int64_t fd, shared_t on_shared)
	{
		held *found = held_of(fd);
		if(found == nullptr)
		{
			return nullptr;
		}
		if(!found->is_own())
		{
			return on_shared(fd, *found);
		}
		return &found->get()->m_entry.second;
	}
	const trovi_fdinfo_t *lookup(int64_t fd) const
	{
		const held *found = held_of(fd);
		return found != nullptr ? &found->get()->m_entry.second : nullptr;
	}

	// A non-const walk makes every record this table's own first.
	iterator begin()
	{
		own_all();
		return iterator(this, next_used_slot(0), others_begin());
	}
	iterator end() { return iterator(this, m_slots.size(), others_end()); }
	const_iterator begin() const
	{
		return const_iterator(this, next_used_slot(0), others_begin());
	}
	const_iterator end() const { return const_iterator(this, m_slots.size(), others_end()); }

	// Like begin(), makes every record this table's own, since the walk may
	// go on from the one found.
	iterator find(int64_t fd)
	{
		own_all();
		return position_of<iterator>(fd);
	}
	const_iterator find(int64_t fd) const { return position_of<const_iterator>(fd); }
	size_t count(int64_t fd) const { return held_of(fd) != nullptr ? 1 : 0; }
	// Throws std::out_of_range when fd has no record.
	trovi_fdinfo_t &at(int64_t fd);
	const trovi_fdinfo_t &at(int64_t fd) const { return held_at(fd).get()->m_entry.second; }
	trovi_fdinfo_t &operator[](int64_t fd);
	// Stores a new record (trovi_fdinfo_t()) under fd, which has none, and
	// returns it.
	trovi_fdinfo_t *insert_new(int64_t fd);
	// Starts fd's record anew (trovi_fdinfo_t()) and returns it: in place
	// when it is this table's own, else in a node of its own.
	trovi_fdinfo_t *renew(int64_t fd);
	// Replaces these records with holds on a fork's source's: each is
	// copied (or, held by no one else, taken) and marked FLAGS_IS_CLONED when
	// this table first changes it.
	void inherit(const trovi_fd_records &source);
	// Before this table changes fd's record in place: every borrower still
	// holding it (a table that inherited it) gets one copy, shared among
	// them, to hold instead. each_borrower(fn) calls fn(borrower) for every
	// table that may hold it, newest first, until fn returns false: the walk
	// ends once no other table holds the record.
	template <typename each_t> void lend_copy(int64_t fd, each_t each_borrower)
	{
		held *found = held_of(fd);
		if(found == nullptr || found->inherited() || found->get()->m_holders == 1)
		{
			return;
		}
		node *original = found->get();
		node *copy = nullptr;
		each_borrower([fd, original, &copy](trovi_fd_records &borrower)
		              { return borrower.take_copy(fd, original, copy); });
	}
	// Makes every record this table's own, as a non-const access would.
	void own_all();
	// Whether some record is still the fork's source's (see lend_copy).
	bool borrows() const { return m_borrowed != 0; }
	// lend_copy of every record.
	template <typename each_t> void lend_copies(each_t each_borrower)
	{
		for_each_held([this, &each_borrower](const held &record)
		              { lend_copy(record.get()->m_entry.first, each_borrower); });
	}
	// Calls fn(number, record) for every record in the iteration's order,
	// each one fn may change without another table seeing it: this table's
	// own (an inherited one no other table holds is taken, as a non-const
	// access would), else a copy in scratch, made as a change would make it,
	// that lasts for the call. For a walk of records that go after it: it
	// makes no node for a record still shared.
	template <typename fn_t> void for_each_changeable(trovi_fdinfo_t &scratch, fn_t fn)
	{
		for_each_held([this, &scratch, &fn](held &record)
		              { visit_changeable(record, scratch, fn); });
	}
	// for_each_changeable's call for fd's record alone, if it has one.
	template <typename fn_t> void changeable(int64_t fd, trovi_fdinfo_t &scratch, fn_t fn)
	{
		if(held *found = held_of(fd))
		{
			visit_changeable(*found, scratch, fn);
		}
	}
	// Calls fn(entry) for every record in the iteration's order, reading
	// only: the walk of a table's holds, without an iterator's checks at
	// every step.
	template <typename fn_t> void for_each(fn_t fn) const
	{
		for_each_held([&fn](const held &record)
		              { fn(std::as_const(record.get()->m_entry)); });
	}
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

	// Where fd's node is held, or null.
	const held *held_of(int64_t fd) const
	{
		if(static_cast<uint64_t>(fd) < m_slots.size())
		{
			const held &slot = m_slots[static_cast<size_t>(fd)];
			return slot ? &slot : nullptr;
		}
		return m_others == nullptr ? nullptr : m_others->find(fd);
	}
	held *held_of(int64_t fd)
	{
		return const_cast<held *>(static_cast<const trovi_fd_records *>(this)->held_of(fd));
	}
	// Throws std::out_of_range when fd has no record.
	const held &held_at(int64_t fd) const;
	// Makes the held node this table's own: a copy while others hold it (a
	// lender that gave its borrowers no copy first takes one itself).
	void own(held &record);
	// A record fn may change without another table seeing it: the held one
	// when this table holds it alone (an inherited one no other table holds
	// is taken), else a copy in scratch, made as a change would make it.
	template <typename fn_t>
	void visit_changeable(held &record, trovi_fdinfo_t &scratch, fn_t &fn)
	{
		if(record.inherited() && record.get()->m_holders == 1)
		{
			own(record);
		}
		value_type &entry = record.get()->m_entry;
		if(record.is_own())
		{
			fn(entry.first, entry.second);
			return;
		}
		scratch = entry.second;
		if(record.inherited())
		{
			scratch.m_flags |= trovi_fdinfo_t::FLAGS_IS_CLONED;
		}
		fn(entry.first, scratch);
	}
	// A borrower's side of lend_copy: a hold on original at fd moves to
	// copy, made on first use. Returns whether others still hold original.
	bool take_copy(int64_t fd, node *original, node *&copy);
	// Before a hold is replaced or dropped.
	void forget_borrowed(const held &record) { m_borrowed -= record.borrowed() ? 1 : 0; }
	// Lets go of a node, which goes with its last holder.
	static void release(node *record);
	// Fills these (empty) records with copies of source's, or with holds
	// on them (borrow).
	void fill_from(const trovi_fd_records &source, bool borrow);
	template <typename iterator_t> iterator_t position_of(int64_t fd) const
	{
		if(static_cast<uint64_t>(fd) >= m_slots.size())
		{
			return iterator_t(this, m_slots.size(),
			                  m_others != nullptr ? m_others->position(fd)
			                                      : others_end());
		}
		const size_t slot = static_cast<size_t>(fd);
		if(!m_slots[slot])
		{
			return iterator_t(this, m_slots.size(), others_end());
		}
		return iterator_t(this, slot, others_begin());
	}
	// Inline: every step of a walk asks.
	size_t next_used_slot(size_t slot) const
	{
		while(slot < m_slots.size() && !m_slots[slot])
		{
			++slot;
		}
		return slot;
	}
	// Without a map, both ends are 0.
	size_t others_begin() const { return m_others != nullptr ? m_others->next_used(0) : 0; }
	size_t others_end() const { return m_others != nullptr ? m_others->slot_count() : 0; }
	// Calls fn(hold) for every record's hold, in the iteration's order.
	template <typename fn_t> void for_each_held(fn_t fn)
	{
		for(held &record : m_slots)
		{
			if(record)
			{
				fn(record);
			}
		}
		if(m_others != nullptr)
		{
			m_others->for_each([&fn](others_t::entry_t &entry) { fn(entry.second); });
		}
	}
	template <typename fn_t> void for_each_held(fn_t fn) const
	{
		for(const held &record : m_slots)
		{
			if(record)
			{
				fn(record);
			}
		}
		if(m_others != nullptr)
		{
			m_others->for_each([&fn](const others_t::entry_t &entry)
			                   { fn(entry.second); });
		}
	}
	// Stores a hold on a node whose number has no record yet, growing the
	// array to cover it when that keeps the array small.
	void insert_held(held record);
	// insert_held without growing: in the array when it covers the number,
	// else in the map. Inline: a fork's borrow places every record.
	void place(held record)
	{
		const int64_t fd = record.get()->m_entry.first;
		if(static_cast<uint64_t>(fd) < m_slots.size())
		{
			m_slots[static_cast<size_t>(fd)] = record;
		}
		else
		{
			if(m_others == nullptr)
			{
				m_others = std::make_unique<others_t>();
			}
			m_others->insert(fd, record);
		}
		++m_size;
		m_borrowed += record.borrowed() ? 1 : 0;
	}
	// Grows the array to cover fd when that keeps it small; false if not.
	bool cover(int64_t fd);
	// Gives back the map once its last number left (m_others is set).
	void drop_others_if_empty();
	// The most slots the array covers for a table of this many records.
	static size_t slot_limit(size_t records)
	{
		return std::max(c_min_slots, c_slots_per_record * records);
	}
	// The slots that cover the numbers of records that belong in the array.
	static size_t fitted_slots(const trovi_fd_records &records);
	// After an erasure: a refit of the array, or a rehash of the map, when
	// it holds far fewer records than it has room for. Twice the room a
	// table of this many records may grow to: a refit costs the array once,
	// after at least half of its records went since the last.
	void give_back_if_mostly_empty()
	{
		// The first test alone settles it for the small arrays of most
		// tables: their size is within twice the least limit.
		if(m_slots.size() > 2 * c_min_slots && m_slots.size() > 2 * slot_limit(m_size))
		{
			refit();
		}
	}
	void refit();

	// Slot n holds the node of number n, or nothing.
	std::vector<held> m_slots;
	// The numbers at or past the array's size; null while there are none,
	// as in almost every table.
	std::unique_ptr<others_t> m_others;
	size_t m_size = 0;
	// The holds marked borrowed.
	size_t m_borrowed = 0;
};
