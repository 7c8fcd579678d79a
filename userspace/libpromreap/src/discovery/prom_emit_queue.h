#pragma once

#include <cstddef>
#include <deque>
#include <set>
#include <string>
#include <utility>

/**
 * The targets, by (url, job name), that the emitter still has to write in
 * emit-all mode, first in first out. A key already waiting keeps its place,
 * so targets cut off by the limit go first in the next emission. No lock:
 * only the emitter's thread uses it.
 */
class prom_emit_queue
{
public:
	using key_t = std::pair<std::string, std::string>;

	void push(const key_t &key);
	void pop();
	/** Only when not empty. */
	const key_t &front() const;
	size_t size() const;
	bool empty() const;

private:
	std::deque<key_t> m_queue;
	std::set<key_t> m_queued_keys;
};
