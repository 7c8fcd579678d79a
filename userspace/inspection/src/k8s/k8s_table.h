// One kind's records in the Kubernetes state, in insertion order, with an
// index from uid to the first record of that uid: a lookup by uid is one
// hash lookup whatever the size of the cluster, and a removal moves record
// handles, not records, to close its gap. The table owns its records (one
// allocation each, never shared or copied) and every change goes through
// it, so the index cannot drift from them; records may be changed in place,
// except their uid. A record stays where it is until it is removed, so
// pointers to it outlive any other change of the table. Single-threaded.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

template <typename T> class k8s_table
{
	using handles = std::vector<std::unique_ptr<T>>;

	/** Iterates the records themselves, V being T or const T. */
	template <typename V, typename It> class records_iterator
	{
	public:
		using iterator_category = std::forward_iterator_tag;
		using value_type = T;
		using difference_type = std::ptrdiff_t;
		using pointer = V *;
		using reference = V &;

		records_iterator() = default;
		explicit records_iterator(It at) : m_at(at) {}

		V &operator*() const { return **m_at; }
		V *operator->() const { return m_at->get(); }
		records_iterator &operator++()
		{
			++m_at;
			return *this;
		}
		records_iterator operator++(int)
		{
			records_iterator before = *this;
			++m_at;
			return before;
		}
		bool operator==(const records_iterator &other) const { return m_at == other.m_at; }
		bool operator!=(const records_iterator &other) const { return m_at != other.m_at; }

	private:
		It m_at{};
	};

public:
	using value_type = T;
	using iterator = records_iterator<T, typename handles::iterator>;
	using const_iterator = records_iterator<const T, typename handles::const_iterator>;

	iterator begin() { return iterator(m_records.begin()); }
	iterator end() { return iterator(m_records.end()); }
	const_iterator begin() const { return const_iterator(m_records.begin()); }
	const_iterator end() const { return const_iterator(m_records.end()); }
	size_t size() const { return m_records.size(); }
	bool empty() const { return m_records.empty(); }
	T &operator[](size_t i) { return *m_records[i]; }
	const T &operator[](size_t i) const { return *m_records[i]; }
	T &front() { return *m_records.front(); }
	const T &front() const { return *m_records.front(); }
	T &back() { return *m_records.back(); }
	const T &back() const { return *m_records.back(); }

	/** Appends a record built from args; a uid already held keeps its first record found. */
	template <typename... A> T &emplace_back(A &&...args)
	{
		auto record = std::make_unique<T>(std::forward<A>(args)...);
		T &added = *record;
		m_records.push_back(std::move(record));
		auto indexed = m_first.emplace(added.m_uid, entry{&added, 0});
		++indexed.first->second.m_count;
		return added;
	}

	/** The first record of that uid in table order, or null. */
	T *find(const std::string &uid)
	{
		auto found = m_first.find(uid);
		return found == m_first.end() ? nullptr : found->second.m_record;
	}
	const T *find(const std::string &uid) const
	{
		auto found = m_first.find(uid);
		return found == m_first.end() ? nullptr : found->second.m_record;
	}

	/** Erases the first record of that uid, closing the gap; false when there is none. */
	bool erase(const std::string &uid)
	{
		auto found = m_first.find(uid);
		if(found == m_first.end())
		{
			return false;
		}
		auto at = std::find_if(m_records.begin(), m_records.end(),
		                       [&](const std::unique_ptr<T> &record)
		                       { return record.get() == found->second.m_record; });
		if(--found->second.m_count == 0)
		{
			m_first.erase(found);
		}
		else
		{
			// Duplicates are rare (only a caller that adds without looking first
			// makes them): the next one is searched for.
			found->second.m_record = std::find_if(std::next(at), m_records.end(),
			                                      [&](const std::unique_ptr<T> &record)
			                                      { return record->m_uid == uid; })
			                             ->get();
		}
		m_records.erase(at);
		return true;
	}

	void clear()
	{
		m_first.clear();
		m_records.clear();
	}

private:
	struct entry
	{
		T *m_record;
		// Records of that uid in the table.
		size_t m_count;
	};

	handles m_records;
	std::unordered_map<std::string, entry> m_first;
};
