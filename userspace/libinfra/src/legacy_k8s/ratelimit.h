#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace legacy_k8s
{
/** A window of at most burst messages every interval_ns, for repeated log lines. */
struct ratelimit
{
	uint32_t burst = 1; // 0: never
	uint32_t count = 0; // given in the current window
	uint64_t interval_ns = 60000000000ULL;
	uint64_t last_reset_ns = 0; // wall-clock start of the window; 0: none yet
};

/**
 * Whether one more message may go out at wall-clock time now_ns; opens the
 * first window, reopens it once run out, and counts the message.
 */
inline bool ratelimit_allows(ratelimit &limit, uint64_t now_ns)
{
	if(limit.last_reset_ns == 0)
	{
		limit.last_reset_ns = now_ns;
	}
	if(now_ns > limit.last_reset_ns + limit.interval_ns)
	{
		limit.last_reset_ns = now_ns;
		limit.count = 0;
	}
	const bool allowed = limit.burst != 0 && limit.count < limit.burst;
	if(allowed)
	{
		limit.count++;
	}
	return allowed;
}

/**
 * One window per key (a metric name, a tag key) for at most MAX_KEYS keys,
 * since the keys come from outside and have no end. A key whose window ran
 * out is dropped when room is needed: kept, it would open a new window on
 * its next use anyway. A new key finding no room is refused and counted.
 */
class keyed_ratelimit
{
public:
	static const size_t MAX_KEYS = 1024;

	keyed_ratelimit(uint32_t burst, uint64_t interval_ns)
	{
		m_model.burst = burst;
		m_model.interval_ns = interval_ns;
	}

	/** As ratelimit_allows for the key's window. */
	bool allows(const std::string &key, uint64_t now_ns)
	{
		auto found = m_windows.find(key);
		if(found == m_windows.end())
		{
			if(m_windows.size() >= MAX_KEYS && !make_room(now_ns))
			{
				m_untracked++;
				return false;
			}
			found = m_windows.emplace(key, m_model).first;
		}
		return ratelimit_allows(found->second, now_ns);
	}

	size_t size() const { return m_windows.size(); }
	/** How many times a new key was refused for want of room. */
	uint64_t untracked() const { return m_untracked; }

private:
	// Sweeps only once the first window can have run out, so a full map of
	// live windows costs nothing per refused key.
	bool make_room(uint64_t now_ns)
	{
		if(now_ns <= m_next_sweep_ns)
		{
			return false;
		}
		m_next_sweep_ns = UINT64_MAX;
		for(auto it = m_windows.begin(); it != m_windows.end();)
		{
			const uint64_t ends = it->second.last_reset_ns + it->second.interval_ns;
			if(now_ns > ends || now_ns < it->second.last_reset_ns)
			{
				it = m_windows.erase(it);
				continue;
			}
			m_next_sweep_ns = ends < m_next_sweep_ns ? ends : m_next_sweep_ns;
			++it;
		}
		return m_windows.size() < MAX_KEYS;
	}

	ratelimit m_model;
	std::unordered_map<std::string, ratelimit> m_windows;
	uint64_t m_next_sweep_ns = 0;
	uint64_t m_untracked = 0;
};
} // namespace legacy_k8s
