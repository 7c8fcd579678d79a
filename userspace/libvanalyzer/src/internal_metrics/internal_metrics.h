// The agent's own health figures, written into each sample's statsd
// section.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct morv_stats;
class trovi_procfs_parser;

namespace tavrixproto
{
class statsd_info;
}

class internal_metrics
{
public:
	/** Writes the internal metrics of the interval. */
	void emit(tavrixproto::statsd_info *statsd_info, const morv_stats &capture_stats,
	          double flush_cpu_pct, uint64_t sampling_ratio, uint64_t flush_duration_ns,
	          uint64_t threads_looked_up, uint64_t main_threads_looked_up,
	          uint64_t max_buf_used, int64_t analyzer_cpu_pct, bool companion_ready);
	void update_subprocess_metrics(trovi_procfs_parser *procfs_parser);

	/** A figure reported under its full name ("tvagent.secure_audit.fl.ms"). */
	void set_counter(const std::string &name, int64_t value) { m_counters[name] = value; }
	/** The figure of name, -1 while unset. */
	int64_t get_counter(const std::string &name) const;

private:
	std::map<std::string, int64_t> m_counters;
};
