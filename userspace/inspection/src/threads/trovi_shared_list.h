// A list that copies share until one of them is written: a thread record's
// environment, arguments and cgroups, which a child takes from its parent
// and most records hold as another record does. Reads are the vector's;
// writes go through the few members below, which copy a shared list first.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

template <typename T> class trovi_shared_list
{
public:
	using vector_type = std::vector<T>;
	using value_type = T;
	using size_type = typename vector_type::size_type;
	using const_iterator = typename vector_type::const_iterator;
	using iterator = const_iterator;

	trovi_shared_list() = default;
	explicit trovi_shared_list(vector_type list) { *this = std::move(list); }
	trovi_shared_list(std::initializer_list<T> list) { *this = vector_type(list); }
	trovi_shared_list &operator=(vector_type list)
	{
		m_list = list.empty() ? nullptr : std::make_shared<vector_type>(std::move(list));
		return *this;
	}
	trovi_shared_list &operator=(std::initializer_list<T> list)
	{
		return *this = vector_type(list);
	}

	const vector_type &get() const { return m_list ? *m_list : empty_list(); }
	operator const vector_type &() const { return get(); }
	const_iterator begin() const { return get().begin(); }
	const_iterator end() const { return get().end(); }
	size_type size() const { return m_list ? m_list->size() : 0; }
	bool empty() const { return size() == 0; }
	const T &operator[](size_type i) const { return (*m_list)[i]; }
	const T &at(size_type i) const { return get().at(i); }
	const T &front() const { return m_list->front(); }
	const T &back() const { return m_list->back(); }
	bool operator==(const trovi_shared_list &other) const
	{
		return m_list == other.m_list || get() == other.get();
	}
	bool operator!=(const trovi_shared_list &other) const { return !(*this == other); }
	bool operator==(const vector_type &other) const { return get() == other; }
	bool operator!=(const vector_type &other) const { return get() != other; }
	friend bool operator==(const vector_type &lhs, const trovi_shared_list &rhs)
	{
		return lhs == rhs.get();
	}
	friend bool operator!=(const vector_type &lhs, const trovi_shared_list &rhs)
	{
		return lhs != rhs.get();
	}

	// Whether both hold the very same list, not an empty one.
	bool shares(const trovi_shared_list &other) const
	{
		return m_list != nullptr && m_list == other.m_list;
	}

	// The list held, null for none: the same for records that share it.
	const void *identity() const { return m_list.get(); }

	// The list to write: this one's own, copied first when shared.
	vector_type &edit()
	{
		if(!m_list)
		{
			m_list = std::make_shared<vector_type>();
		}
		else if(m_list.use_count() > 1)
		{
			m_list = std::make_shared<vector_type>(*m_list);
		}
		return *m_list;
	}
	// A list of this one's own to fill anew: the present one with its
	// strings to reuse when not shared, else a new empty one.
	vector_type &refill()
	{
		if(!m_list || m_list.use_count() > 1)
		{
			m_list = std::make_shared<vector_type>();
		}
		return *m_list;
	}
	void push_back(T value) { edit().push_back(std::move(value)); }
	template <typename... Args> T &emplace_back(Args &&...args)
	{
		return edit().emplace_back(std::forward<Args>(args)...);
	}
	template <typename It> void assign(It first, It last) { refill().assign(first, last); }
	void clear() { m_list.reset(); }

private:
	static const vector_type &empty_list()
	{
		static const vector_type empty;
		return empty;
	}

	std::shared_ptr<vector_type> m_list;
};
