// The host's /proc/stat figures as the procfs reader last read them, apart
// from the reader so that its holders need not know the reader.
#pragma once

#include <cstdint>
#include <vector>

/** Per-CPU percentages of the last interval (0 to 100), boot time and uptime in seconds. */
struct trovi_proc_stat
{
	std::vector<double> m_user;
	std::vector<double> m_nice;
	std::vector<double> m_system;
	std::vector<double> m_idle;
	std::vector<double> m_iowait;
	std::vector<double> m_irq;
	std::vector<double> m_softirq;
	std::vector<double> m_steal;
	std::vector<double> m_loads;
	uint64_t m_btime = 0;
	uint64_t m_uptime = 0;
};
