#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

class trovi_evt;

/**
 * The synthetic events other components (container and user lookups) queue
 * from any thread for the capture thread, which returns them before reading
 * the capture. The capture thread asks on every event and the queue is empty
 * almost always: a count read inline first spares that event the queue's own
 * pop. An event pushed while the count is read is taken on the next ask. The
 * queue itself is kept out of this header, which the inspector's users parse.
 */
class pending_event_queue
{
public:
	pending_event_queue();
	~pending_event_queue();
	pending_event_queue(const pending_event_queue &) = delete;
	pending_event_queue &operator=(const pending_event_queue &) = delete;

	void push(std::shared_ptr<trovi_evt> evt);

	bool try_pop(std::shared_ptr<trovi_evt> &evt)
	{
		return m_count.load(std::memory_order_acquire) != 0 && pop_queued(evt);
	}

	bool empty() const { return m_count.load(std::memory_order_acquire) == 0; }

private:
	bool pop_queued(std::shared_ptr<trovi_evt> &evt);

	struct queue;
	std::unique_ptr<queue> m_queue;
	std::atomic<size_t> m_count{0};
};
