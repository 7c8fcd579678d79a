// The host's /proc/stat figures of the interval: read at each interval's
// opening, at most every half second and never from a capture file (the
// process CPU loads are then not read either), with the per-CPU idle, steal
// and load percentages the scheduler side asks. Owned by the analyzer core,
// which alone refreshes it; capture thread only.
#pragma once

#include "procfs/proc_stat.h"

#include <cstdint>
#include <vector>

class tracer_emitter;
class trovi_procfs_parser;

class proc_stat_figures
{
public:
	/** Reads /proc/stat unless the last reading is under half a second old or capture_file. */
	void refresh(trovi_procfs_parser &parser, uint64_t now, bool capture_file,
	             const tracer_emitter &span);

	// Per-CPU figures of the last reading; a CPU the reading does not list has 0.
	bool has_cpu_idle_data() const { return !m_proc_stat.m_idle.empty(); }
	double get_cpu_idle_data(uint32_t cpu) const { return cpu_figure(m_proc_stat.m_idle, cpu); }
	bool has_cpu_steal_data() const { return !m_proc_stat.m_steal.empty(); }
	double get_cpu_steal_data(uint32_t cpu) const
	{
		return cpu_figure(m_proc_stat.m_steal, cpu);
	}
	bool has_cpu_load_data() const { return !m_proc_stat.m_loads.empty(); }
	double get_cpu_load_data(uint32_t cpu) const
	{
		return cpu_figure(m_proc_stat.m_loads, cpu);
	}

	trovi_proc_stat m_proc_stat;
	uint64_t m_last_proc_stat_ns = 0;
	/** This interval reads no /proc figures (too soon after the last, or a capture file). */
	bool m_skip_proc_parsing = false;

private:
	static double cpu_figure(const std::vector<double> &figures, uint32_t cpu)
	{
		return cpu < figures.size() ? figures[cpu] : 0;
	}
};
