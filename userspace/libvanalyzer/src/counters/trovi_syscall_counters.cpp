#include "counters/trovi_syscall_counters.h"

#include <algorithm>

void trovi_syscall_counters::clear()
{
	std::fill(std::begin(m_counts), std::end(m_counts), 0);
	m_tot_calls = 0;
}

std::map<uint64_t, uint16_t> trovi_syscall_counters::top_calls(uint16_t n) const
{
	std::map<uint64_t, uint16_t> top;
	if(n == 0)
	{
		return top;
	}
	for(uint16_t i = 0; i < EVENT_PAIRS; ++i)
	{
		const uint64_t count = m_counts[i];
		if(count == 0)
		{
			continue;
		}
		if(top.size() < n)
		{
			top[count] = static_cast<uint16_t>(2 * i);
		}
		else if(count > top.begin()->first)
		{
			top.erase(top.begin());
			top[count] = static_cast<uint16_t>(2 * i);
		}
	}
	return top;
}
