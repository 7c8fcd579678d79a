#pragma once

#include <cstdint>
#include <map>

/** Calls per system call of an interval, from which the busiest are picked. */
class trovi_syscall_counters
{
public:
	/** One slot per enter/exit event pair: slot i counts enter event type 2 × i. */
	static constexpr uint16_t EVENT_PAIRS = 184;

	trovi_syscall_counters() { clear(); }

	void clear();
	/**
	 * Up to n busiest calls, as count to enter event type in ascending count;
	 * calls with equal counts share one entry, the later event type winning.
	 */
	std::map<uint64_t, uint16_t> top_calls(uint16_t n) const;

	uint64_t m_counts[EVENT_PAIRS];
	uint64_t m_tot_calls;
};
