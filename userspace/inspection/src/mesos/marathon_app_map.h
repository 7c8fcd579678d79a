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
 * order of id. The table grows in steps: the one it outgrew stays beside the
 * new one and each app put in moves a few of its apps over, since placing
 * millions at once would hold one step for long.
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
		// Moves on to the first app at or after at, counted over the table and then
		// the one it outgrew.
		const_iterator(const marathon_app_map *map, size_t at);
		const app_ptr &app() const;
		const marathon_app_map *m_map = nullptr;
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
	const_iterator end() const { return const_iterator(this, m_slots.size() + m_old.size()); }
	size_t size() const { return m_count; }
	bool empty() const { return m_count == 0; }
	void swap(marathon_app_map &other);

private:
	/** Apps of the outgrown table moved over with each app put in: it goes long before the
	 * table is full again, so that both are held only briefly. */
	static constexpr size_t c_moves_per_put = 16;

	/** The slot of table holding id, or the empty one where it would go; table is not empty. */
	static size_t slot_of(const slots &table, const std::string &id);
	static size_t home_of(const slots &table, const std::string &id);
	/** Takes the app out of its slot, the apps after it moved back where they must. */
	static app_ptr take_out(slots &table, size_t at);
	/** Where id's app is, counted as the iterators count, or the end. */
	size_t index_of(const std::string &id) const;
	/** Puts an app of a new id in. */
	void put_new(app_ptr app);
	/** Places an app of a new id in the table, which has room. */
	void place(app_ptr app);
	void grow();
	void move_one();
	void erase_index(size_t at);

	slots m_slots;
	// The table outgrown, its apps not moved yet and where moving goes on.
	slots m_old;
	size_t m_old_count = 0;
	size_t m_old_at = 0;
	size_t m_count = 0;
	// No app sits before this slot: erasing the first app over and over stays cheap.
	mutable size_t m_first = 0;
};
