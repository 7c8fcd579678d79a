// The agent's own health figures (flush cost, events and drops, tracked
// processes and containers, log lines by priority, helper processes' CPU and
// memory, what the security components sent, the host's kernel identity),
// written as statsd metrics into each sample's host statsd list: a reduced
// set by default, the full set with "extra_internal_metrics". Lives as long as
// the agent, shared by the analyzer and the process logger (its observer).
// Figures are touched on the capture thread only, except the log counters
// (any thread, atomic) and the subprocess table (under its lock).
#pragma once

#include "capture/morv_types.h"
#include "config/type_config.h"
#include "logging/common_logger.h"

#include <Poco/RWLock.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class trovi_procfs_parser;

namespace tavrixproto
{
class statsd_info;
class statsd_metric;
enum command_category : int;
enum statsd_metric_type : int;
} // namespace tavrixproto

class internal_metrics : public common_logger::log_observer
{
public:
	/** A further producer of metrics, registered by the agent's application layer. */
	class ext_source
	{
	public:
		virtual ~ext_source() = default;
		/** Writes the source's full set. */
		virtual void send_all(tavrixproto::statsd_info *statsd_info) = 0;
		/** Writes its reduced set. */
		virtual void send_some(tavrixproto::statsd_info *statsd_info) = 0;
	};

	/** Selects the full set of metrics. */
	static type_config<bool> c_extra_internal_metrics;

	/** Every figure unset; the uname tags read once. */
	internal_metrics();

	/** Counts one logged line of priority error, warning, information or debug. */
	void notify(Poco::Message::Priority priority) override;

	/** Not owned; must not run while emit runs. */
	void add_ext_source(ext_source *source) { m_ext_sources.push_back(source); }
	/** Helper name ("vxjagent", ...) to pid; may run on any thread. */
	void set_subprocesses(const std::map<std::string, uint64_t> &subprocesses);
	/** Refreshes the helper processes' CPU and memory figures (each flush). */
	void update_subprocess_metrics(trovi_procfs_parser *procfs_parser);

	/**
	 * Stores the flush figures, writes the reduced or full set into
	 * statsd_info (logged and skipped when null) and makes stats the
	 * baseline of the next interval's deltas.
	 */
	void emit(tavrixproto::statsd_info *statsd_info, const morv_stats &capture_stats,
	          double flush_cpu_pct, uint64_t sampling_ratio, uint64_t flush_duration_ns,
	          uint64_t threads_looked_up, uint64_t main_threads_looked_up,
	          uint64_t max_buf_used, int64_t analyzer_cpu_pct, bool companion_ready);

	/**
	 * A figure under its full metric name ("tvagent.analyzer.processes",
	 * "tvagent.secure_audit.fl.ms"); -1 means not set. Flags (Mesos
	 * auto-detection and detection, baseliner enabled) are 1 or 0 and
	 * count as 0 until set.
	 */
	void set_counter(const std::string &name, int64_t value) { m_counters[name] = value; }
	/** The figure of name, -1 while unset. */
	int64_t get_counter(const std::string &name) const;
	/** The executed command lines by category, a copy of the analyzer's counts. */
	void set_command_categories(const std::map<tavrixproto::command_category, uint64_t> &counts)
	{
		m_command_categories = counts;
	}

	/**
	 * Appends a metric unless value is not set (-1); returns it or null.
	 * The -1 test is made in the value's own type, so no double is
	 * converted to an integer.
	 */
	template <typename T>
	static tavrixproto::statsd_metric *
	write_metric(tavrixproto::statsd_info *statsd_info, const std::string &name,
	             const std::map<std::string, std::string> &tags,
	             tavrixproto::statsd_metric_type type, const T &value);
	template <typename T>
	static tavrixproto::statsd_metric *
	write_metric(tavrixproto::statsd_info *statsd_info, const std::string &name,
	             tavrixproto::statsd_metric_type type, const T &value)
	{
		return write_metric(statsd_info, name, {}, type, value);
	}

	const std::map<std::string, std::string> &uname_tags() const { return m_uname_tags; }

private:
	void write_limits(tavrixproto::statsd_info *out) const;
	void write_full(tavrixproto::statsd_info *out, const morv_stats &stats,
	                uint64_t max_buf_used);
	void write_some(tavrixproto::statsd_info *out, const morv_stats &stats,
	                uint64_t max_buf_used);
	void write_counters(tavrixproto::statsd_info *out,
	                    const std::vector<const char *> &names) const;
	/** A flag (1 or 0, false while never set). */
	void write_flag(tavrixproto::statsd_info *out, const char *name) const;
	void write_capture_deltas(tavrixproto::statsd_info *out, const morv_stats &stats,
	                          bool preemptions) const;
	void write_command_categories(tavrixproto::statsd_info *out) const;
	void write_security(tavrixproto::statsd_info *out) const;
	void write_uname(tavrixproto::statsd_info *out) const;

	std::vector<ext_source *> m_ext_sources;
	std::atomic<int64_t> m_n_errors{0};
	std::atomic<int64_t> m_n_warnings{0};
	std::atomic<int64_t> m_n_infos{0};
	std::atomic<int64_t> m_n_debugs{0};

	std::map<std::string, int64_t> m_counters;
	std::map<tavrixproto::command_category, uint64_t> m_command_categories;
	double m_cpu_percentage = -1.0;
	morv_stats m_prev_stats = {};
	std::map<std::string, std::string> m_uname_tags;

	std::map<std::string, uint64_t> m_subprocesses;
	Poco::RWLock m_subprocesses_lock;
	std::unordered_map<int32_t, uint64_t> m_cpu_samples;
};

/** Sets the counter when there is an internal-metrics object; without one, nothing. */
inline void set_internal_counter(const std::shared_ptr<internal_metrics> &metrics, const char *name,
                                 int64_t value)
{
	if(metrics != nullptr)
	{
		metrics->set_counter(name, value);
	}
}
