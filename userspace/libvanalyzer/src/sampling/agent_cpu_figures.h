// The agent's own CPU figures, read at each flush and handed to the
// sampling-ratio control and the sample: the capture thread's CPU load net
// of steal time, the flush's share of the process CPU time, the driver's
// tracepoint hits per CPU since the previous question and the host's CPU
// count they are taken against. Owned by the analyzer core, whose flush
// calls calculate_analyzer_cpu_usage, begin_flush and end_flush; it owns,
// and alone changes, its figures, the tracepoint history and the CPU-time
// split. Through the links it reads the core's /proc/stat figures and
// parser, and re-reads the core's machine information when its CPU count
// disagrees with /proc/stat's. Capture thread only.
#pragma once

#include "sampling/self_cputime_analyzer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

class proc_stat_figures;
class trovi;
class trovi_procfs_parser;
struct morv_machine_info;

/** The machine information's CPU count and /proc/stat's disagree. */
class cpu_num_detection_error : public std::runtime_error
{
public:
	using std::runtime_error::runtime_error;
};

/** The analyzer core's members the figures are taken with, by reference. */
struct agent_cpu_figures_links
{
	trovi *const &m_inspector;
	const morv_machine_info *&m_machine_info;
	const std::unique_ptr<proc_stat_figures> &m_proc_stats;
	/** Made at the capture start; the CPU usage is calculated only after it. */
	const std::unique_ptr<trovi_procfs_parser> &m_procfs_parser;
};

class agent_cpu_figures : private agent_cpu_figures_links
{
public:
	/** The tracepoint history starts with possible_cpus zero counts. */
	agent_cpu_figures(const agent_cpu_figures_links &links, size_t possible_cpus)
	    : agent_cpu_figures_links(links), m_last_tracepoint_hits(possible_cpus, 0)
	{
	}
	agent_cpu_figures(const agent_cpu_figures &) = delete;
	agent_cpu_figures &operator=(const agent_cpu_figures &) = delete;

	/** The machine information's count; throws cpu_num_detection_error when neither
	 *  it nor a re-read one matches /proc/stat's. */
	uint32_t get_num_cpus();
	/** Per CPU, the tracepoint hits since the previous call; empty on a failed query or
	 *  a history of another size (then replaced). */
	std::vector<int64_t> get_n_tracepoint_diff();
	/** The capture thread's CPU load since the previous call, net of steal time. */
	void calculate_analyzer_cpu_usage();
	void begin_flush() { m_cputime_analyzer.begin_flush(); }
	/** Ends the flush's CPU-time slot and takes the flush share of the last ten. */
	void end_flush()
	{
		m_cputime_analyzer.end_flush();
		m_prev_flush_cpu_pct = m_cputime_analyzer.calc_flush_percent();
	}

	/** Percent of one CPU; -1 before the first calculation. */
	const double &my_cpuload() const { return m_my_cpuload; }
	/** The flush's share (0 to 1) of the agent's CPU time. */
	const double &prev_flush_cpu_pct() const { return m_prev_flush_cpu_pct; }

private:
	friend class trovi_analyzer_test_access;

	double m_my_cpuload = -1;
	double m_prev_flush_cpu_pct = 0;
	std::vector<int64_t> m_last_tracepoint_hits;
	self_cputime_analyzer m_cputime_analyzer;
};
