#pragma once

#include "user_event/user_event.h"

#include <cstddef>
#include <deque>
#include <mutex>

/**
 * The owner's first-in-first-out list of user events waiting for the next
 * flush. Producers on other threads only read its length, so its own mutex
 * guards every access.
 */
class user_event_queue
{
public:
	void push(trovi_user_event &&event)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_events.push_back(std::move(event));
	}
	/** False when empty. */
	bool pop(trovi_user_event &event)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		if(m_events.empty())
		{
			return false;
		}
		event = std::move(m_events.front());
		m_events.pop_front();
		return true;
	}
	size_t size() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_events.size();
	}

private:
	mutable std::mutex m_mutex;
	std::deque<trovi_user_event> m_events;
};
