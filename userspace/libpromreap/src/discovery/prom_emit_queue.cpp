/*
 * Keeps a deque for order and a set of the same keys for quick duplicate checks; push() and pop()
 * change both together.
 */
#include "discovery/prom_emit_queue.h"

#include <cassert>

void prom_emit_queue::push(const key_t &key)
{
	if(m_queued_keys.insert(key).second)
	{
		m_queue.push_back(key);
	}
}

void prom_emit_queue::pop()
{
	if(m_queue.empty())
	{
		return;
	}
	// Erase by front() before pop_front() destroys that key.
	m_queued_keys.erase(m_queue.front());
	m_queue.pop_front();
}

const prom_emit_queue::key_t &prom_emit_queue::front() const
{
	assert(!m_queue.empty());
	return m_queue.front();
}

size_t prom_emit_queue::size() const
{
	return m_queue.size();
}

bool prom_emit_queue::empty() const
{
	return m_queue.empty();
}
