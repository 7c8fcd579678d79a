#pragma once

#include <tbb/concurrent_queue.h>

#include <atomic>
#include <cstddef>
#include <memory>

class trovi_evt;

/**
 * The synthetic events other components (container and user lookups) queue
 * from any thread for the capture thread, which returns them before reading
 * the capture. The capture thread asks on every event and the queue is empty
 * almost always: a count read first spares that event the queue's own pop.
 * An event pushed while the count is read is taken on the next ask.
 */
class pending_event_queue
{
public:
	void push(std::shared_ptr<trovi_evt> evt)
	{
		m_queue.push(std::move(evt));
		m_count.fetch_add(1, std::memory_order_release);
	}

	bool try_pop(std::shared_ptr<trovi_evt> &evt)
	{
		if(m_count.load(std::memory_order_acquire) == 0 || !m_queue.try_pop(evt))
		{
			return false;
		}
		m_count.fetch_sub(1, std::memory_order_relaxed);
		return true;
	}

	bool empty() const { return m_count.load(std::memory_order_acquire) == 0; }

private:
	tbb::concurrent_queue<std::shared_ptr<trovi_evt>> m_queue;
	std::atomic<size_t> m_count{0};
};
