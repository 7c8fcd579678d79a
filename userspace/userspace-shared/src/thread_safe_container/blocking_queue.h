#pragma once

#include <Poco/Mutex.h>
#include <Poco/Semaphore.h>

#include <cstdint>
#include <deque>

namespace thread_safe_container
{
/**
 * Bounded hand-over queue with three item priorities, one FIFO each. put
 * never waits (a full FIFO refuses the item); get waits up to a time-out for
 * any item and takes priority 0 first, then 1, then 2. A semaphore counts
 * the items so consumers sleep without holding the mutex. Lock and
 * semaphore failures raise Poco::SystemException.
 */
template <typename T> class blocking_queue
{
public:
	enum item_priority : int
	{
		HIGH_PRIORITY = 0,
		DEFAULT_PRIORITY = 1,
		LOW_PRIORITY = 2
	};

	explicit blocking_queue(unsigned int capacity)
	    : m_capacity(capacity),
	      m_semaphore(0, capacity > 0 ? static_cast<int>(3 * capacity) : 1)
	{
	}

	blocking_queue(const blocking_queue &) = delete;
	blocking_queue &operator=(const blocking_queue &) = delete;

	/**
	 * Moves item into its priority's FIFO; false (item dropped) when that
	 * FIFO is full or the priority is none of the three.
	 */
	[[nodiscard]] bool put(T item, item_priority priority = DEFAULT_PRIORITY)
	{
		if(!is_valid(priority))
		{
			return false;
		}
		{
			Poco::FastMutex::ScopedLock lock(m_mutex);
			std::deque<T> &list = m_lists[priority];
			if(list.size() >= m_capacity)
			{
				return false;
			}
			list.push_back(std::move(item));
		}
		m_semaphore.set();
		return true;
	}

	/** Waits up to timeout_ms for an item; false on time-out, with item untouched. */
	bool get(T *item, uint64_t timeout_ms)
	{
		if(!m_semaphore.tryWait(static_cast<long>(timeout_ms)))
		{
			return false;
		}
		Poco::FastMutex::ScopedLock lock(m_mutex);
		return unlocked_get(item);
	}

	/** Number of items of one priority; 0 for a priority that is none of the three. */
	size_t size(item_priority priority)
	{
		if(!is_valid(priority))
		{
			return 0;
		}
		Poco::FastMutex::ScopedLock lock(m_mutex);
		return m_lists[priority].size();
	}

private:
	static bool is_valid(item_priority priority)
	{
		return priority >= HIGH_PRIORITY && priority <= LOW_PRIORITY;
	}

	/** Takes the oldest item of the most urgent non-empty FIFO; the caller holds the mutex. */
	bool unlocked_get(T *item)
	{
		for(std::deque<T> &list : m_lists)
		{
			if(list.empty())
			{
				continue;
			}
			T value = std::move(list.front());
			list.pop_front();
			if(item != nullptr)
			{
				*item = std::move(value);
			}
			return true;
		}
		return false;
	}

	const unsigned int m_capacity;
	std::deque<T> m_lists[3];
	Poco::FastMutex m_mutex;
	Poco::Semaphore m_semaphore;
};
} // namespace thread_safe_container
