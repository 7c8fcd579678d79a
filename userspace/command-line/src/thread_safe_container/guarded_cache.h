#pragma once

#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace thread_safe_container
{

/**
 * A hash map whose every operation takes one non-recursive mutex. A handle
 * keeps that mutex locked while its holder reads or changes one value, so
 * the holder must not call back into the same cache while it holds one.
 */
template <typename K, typename V> class guarded_cache
{
public:
	/** Access to one value under the cache's lock; empty when the key was absent. */
	template <typename T> class value_handle
	{
	public:
		value_handle() = default;
		value_handle(std::unique_lock<std::mutex> &&lock, T *value)
		    : m_lock(std::move(lock)), m_value(value)
		{
		}
		value_handle(value_handle &&) noexcept = default;
		value_handle &operator=(value_handle &&) noexcept = default;

		explicit operator bool() const { return m_value != nullptr; }
		T *get() const { return m_value; }
		T *operator->() const { return m_value; }
		T &operator*() const { return *m_value; }
		bool owns_lock() const { return m_lock.owns_lock(); }

	private:
		std::unique_lock<std::mutex> m_lock;
		T *m_value = nullptr;
	};

	using const_handle = value_handle<const V>;
	using mutable_handle = value_handle<V>;
	using const_visitor = std::function<void(const std::pair<const K, V> &)>;
	using mutable_visitor = std::function<void(std::pair<const K, V> &)>;

	guarded_cache() : m_map(10) {}

	const_handle read_handle(const K &key) const
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		auto it = m_map.find(key);
		if(it == m_map.end())
		{
			return const_handle();
		}
		return const_handle(std::move(lock), &it->second);
	}

	mutable_handle read_write_handle(const K &key)
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		auto it = m_map.find(key);
		if(it == m_map.end())
		{
			return mutable_handle();
		}
		return mutable_handle(std::move(lock), &it->second);
	}

	/** Adds the pair when the key is absent; an existing entry is never replaced. */
	bool insert(const K &key, const V &value)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_map.emplace(key, value).second;
	}

	bool emplace(const K &key, V &&value)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_map.emplace(key, std::move(value)).second;
	}

	bool erase(const K &key)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_map.erase(key) > 0;
	}

	/** Calls fn for every entry with the lock held for the whole walk. */
	void visit(const const_visitor &fn) const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		for(const auto &entry : m_map)
		{
			fn(entry);
		}
	}

	void visit(const mutable_visitor &fn)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		for(auto &entry : m_map)
		{
			fn(entry);
		}
	}

	void clear()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_map.clear();
	}

private:
	mutable std::mutex m_mutex;
	std::unordered_map<K, V> m_map;
};

} // namespace thread_safe_container
