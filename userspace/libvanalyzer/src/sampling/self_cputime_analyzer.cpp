#include "sampling/self_cputime_analyzer.h"

#include "platform/agent_platform.h"

#include <cmath>

uint64_t self_cputime_analyzer::read_cputime()
{
	rusage usage{};
	if(tvagent::get_agent_platform()->getrusage(RUSAGE_SELF, &usage) != 0)
	{
		return 0;
	}
	const uint64_t total_us =
	    (static_cast<uint64_t>(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000000 +
	    usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
	const uint64_t delta = total_us - m_previous_cputime;
	m_previous_cputime = total_us;
	return delta;
}

void self_cputime_analyzer::begin_flush()
{
	m_other_cputime[m_index] = read_cputime();
}

void self_cputime_analyzer::end_flush()
{
	m_flush_cputime[m_index] = read_cputime();
	m_index = (m_index + 1) % c_slots;
}

double self_cputime_analyzer::calc_flush_percent() const
{
	uint32_t flush = 0;
	uint32_t other = 0;
	for(uint32_t i = 0; i < c_slots; ++i)
	{
		flush += static_cast<uint32_t>(m_flush_cputime[i]);
		other += static_cast<uint32_t>(m_other_cputime[i]);
	}
	const double pct = static_cast<double>(flush) / (static_cast<double>(flush) + other);
	return std::isfinite(pct) ? pct : 0;
}
