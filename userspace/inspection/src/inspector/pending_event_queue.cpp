/*
 * Pairs a concurrent queue with a separate count: push stores the event before raising the count,
 * so a non-zero count seen by the single popping thread has an event behind it.
 */
#include "inspector/pending_event_queue.h"

#include <tbb/concurrent_queue.h>

struct pending_event_queue::queue
{
	tbb::concurrent_queue<std::shared_ptr<trovi_evt>> m_events;
};

pending_event_queue::pending_event_queue() : m_queue(std::make_unique<queue>()) {}

pending_event_queue::~pending_event_queue() = default;

void pending_event_queue::push(std::shared_ptr<trovi_evt> evt)
{
	m_queue->m_events.push(std::move(evt));
	m_count.fetch_add(1, std::memory_order_release);
}

bool pending_event_queue::pop_queued(std::shared_ptr<trovi_evt> &evt)
{
	if(!m_queue->m_events.try_pop(evt))
	{
		return false;
	}
	m_count.fetch_sub(1, std::memory_order_relaxed);
	return true;
}
