// A value that is reached only under its own mutex: lock() returns a guard
// through which the value is read or changed while the lock is held. A
// failure to lock raises std::system_error.
#pragma once

#include <mutex>
#include <utility>

namespace libtrovi
{
template <typename T> class Mutex
{
public:
	/** The value and the held lock; the lock ends with the guard. */
	template <typename V> class guard
	{
	public:
		guard(V &value, std::mutex &mutex) : m_lock(mutex), m_value(value) {}

		V &operator*() const { return m_value; }
		V *operator->() const { return &m_value; }

	private:
		std::unique_lock<std::mutex> m_lock;
		V &m_value;
	};

	Mutex() = default;
	explicit Mutex(T value) : m_value(std::move(value)) {}
	Mutex(const Mutex &) = delete;
	Mutex &operator=(const Mutex &) = delete;

	guard<T> lock() { return guard<T>(m_value, m_mutex); }
	guard<const T> lock() const { return guard<const T>(m_value, m_mutex); }

private:
	mutable std::mutex m_mutex;
	T m_value;
};
} // namespace libtrovi
