#pragma once

#include <mutex>
#include <utility>

/**
 * Access to one element of a store that is locked by one recursive timed
 * mutex: the guard holds the store's lock (an empty lock when the store does
 * not lock) and a shared reference to the element, so the element stays
 * valid while the guard lives, even after the store dropped it. A guard with
 * a null pointer is empty; callers test it before use. Destruction drops the
 * reference first, then the lock. Movable, not copyable.
 */
template <typename element, typename pointer> class basic_recursive_mutex_guard
{
public:
	using lock_t = std::unique_lock<std::recursive_timed_mutex>;

	basic_recursive_mutex_guard() = default;
	basic_recursive_mutex_guard(lock_t &&lock, pointer ptr)
	    : m_lock(std::move(lock)), m_ptr(std::move(ptr))
	{
	}
	basic_recursive_mutex_guard(basic_recursive_mutex_guard &&) = default;
	basic_recursive_mutex_guard &operator=(basic_recursive_mutex_guard &&) = default;
	basic_recursive_mutex_guard(const basic_recursive_mutex_guard &) = delete;
	basic_recursive_mutex_guard &operator=(const basic_recursive_mutex_guard &) = delete;

	element *get() const { return m_ptr.get(); }
	element *operator->() const { return m_ptr.get(); }
	element &operator*() const { return *m_ptr; }
	explicit operator bool() const { return m_ptr != nullptr; }
	bool owns_lock() const { return m_lock.owns_lock(); }

private:
	// Declared first so that it is released last.
	lock_t m_lock;
	pointer m_ptr;
};

/** Write access: the lock and a changeable element. */
template <typename T, template <typename> class pointer>
class RecursiveMutexGuard : public basic_recursive_mutex_guard<T, pointer<T>>
{
public:
	using basic_recursive_mutex_guard<T, pointer<T>>::basic_recursive_mutex_guard;
};

/** Read access: the same lock, a constant element. */
template <typename T, template <typename> class pointer>
class ConstRecursiveMutexGuard : public basic_recursive_mutex_guard<const T, pointer<const T>>
{
public:
	using basic_recursive_mutex_guard<const T, pointer<const T>>::basic_recursive_mutex_guard;
};
