#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_map>

class marathon_app;

/**
 * A group's apps by id, each keyed by its own id rather than a copy of it: a
 * large group holds millions of small apps, and a second copy of every id was
 * a good part of what the state kept of one. Apps are put in through a slot
 * (map[id] = app) and handed out as (id, app) pairs.
 */
class marathon_app_map
{
	using app_ptr = std::shared_ptr<marathon_app>;
	struct hash_id
	{
		// Not cached in each entry: hashing a short id again on a rehash costs
		// less than a word per app.
		size_t operator()(const std::string *id) const noexcept
		{
			return std::hash<std::string>()(*id);
		}
	};
	struct same_id
	{
		bool operator()(const std::string *a, const std::string *b) const noexcept
		{
			return *a == *b;
		}
	};
	// Each key points at the id of the app it maps to.
	using table = std::unordered_map<const std::string *, app_ptr, hash_id, same_id>;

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

		entry operator*() const { return {*m_at->first, m_at->second}; }
		/** Holds the entry that -> reaches. */
		struct arrow
		{
			entry m_entry;
			const entry *operator->() const { return &m_entry; }
		};
		arrow operator->() const { return {**this}; }
		const_iterator &operator++()
		{
			++m_at;
			return *this;
		}
		bool operator==(const const_iterator &other) const { return m_at == other.m_at; }
		bool operator!=(const const_iterator &other) const { return m_at != other.m_at; }

	private:
		friend class marathon_app_map;
		explicit const_iterator(table::const_iterator at) : m_at(at) {}
		table::const_iterator m_at;
	};
	using iterator = const_iterator;

	/** Where the app of an id goes. */
	class slot
	{
	public:
		/** Puts app in, in place of the one of its id; throws unless app's id is the slot's. */
		slot &operator=(app_ptr app);

	private:
		friend class marathon_app_map;
		slot(table &apps, const std::string &id) : m_apps(apps), m_id(id) {}
		table &m_apps;
		const std::string &m_id;
	};

	slot operator[](const std::string &id) { return slot(m_apps, id); }
	const_iterator find(const std::string &id) const { return const_iterator(m_apps.find(&id)); }
	size_t erase(const std::string &id) { return m_apps.erase(&id); }
	const_iterator erase(const_iterator at) { return const_iterator(m_apps.erase(at.m_at)); }
	const_iterator begin() const { return const_iterator(m_apps.begin()); }
	const_iterator end() const { return const_iterator(m_apps.end()); }
	size_t size() const { return m_apps.size(); }
	bool empty() const { return m_apps.empty(); }

private:
	table m_apps;
};
