#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

class marathon_app;

/**
 * A group's apps by id, each keyed by its own id rather than a copy: a large
 * group holds millions of small apps, for which a node per entry and a second
 * copy of the id were most of what the state kept. The apps sit in one table
 * of slots, open addressed, looked up by the hash of their ids. Apps are put
 * in through a slot (map[id] = app) and handed out as (id, app) pairs, in no
 * order of id.
 */
class marathon_app_map
{
	using app_ptr = std::shared_ptr<marathon_app>;
	using slots = std::vector<app_ptr>;

public:
	/** An app as the map hands it out. */
	struct entry
	{
		const std::string &first;
		const app_ptr &second;
	};

	class const_iterator
	{
	public:
		using iterator_category = std::forward_iterator_tag;
		using value_type = entry;
		using difference_type = std::ptrdiff_t;
		using pointer = void;
		using reference = entry;

		const_iterator() = default;

		entry operator*() const;
		/** Holds the entry that -> reaches. */
		struct arrow
		{
			entry m_entry;
			const entry *operator->() const { return &m_entry; }
		};
		arrow operator->() const { return {**this}; }
		const_iterator &operator++();
		bool operator==(const const_iterator &other) const { return m_at == other.m_at; }
		bool operator!=(const const_iterator &other) const { return m_at != other.m_at; }

	private:
		friend class marathon_app_map;
		// Moves on to the first app at or after at.
		const_iterator(const slots *table, size_t at);
		const slots *m_table = nullptr;
		size_t m_at = 0;
	};
	using iterator = const_iterator;

	/** Where the app of an id goes. */
	class slot
	{
	public:
		/** Puts app in, in place of the one of its id; throws unless app's id is the
		 * slot's. */
		slot &operator=(app_ptr app);

	private:
		friend class marathon_app_map;
		slot(marathon_app_map &map, const std::string &id) : m_map(map), m_id(id) {}
		marathon_app_map &m_map;
		const std::string &m_id;
	};

	slot operator[](const std::string &id) { return slot(*this, id); }
	const_iterator find(const std::string &id) const;
	size_t erase(const std::string &id);
	/**
	 * The app after the one erased; an app passed before may come again
	 * (one that moved into the freed slot), none is skipped.
	 */
	const_iterator erase(const_iterator at);
	const_iterator begin() const;
	const_iterator end() const { return const_iterator(&m_slots, m_slots.size()); }
	size_t size() const { return m_count; }
	bool empty() const { return m_count == 0; }
	void swap(marathon_app_map &other);

private:
	/** The slot holding id, or the empty one where it would go; the table is not empty. */
	size_t slot_of(const std::string &id) const;
	size_t home_of(const std::string &id) const;
	void grow();
	void erase_slot(size_t at);

	slots m_slots;
	size_t m_count = 0;
	// No app sits before this slot: erasing the first app over and over stays cheap.
	mutable size_t m_first = 0;
};
