// The two background /proc scanners of the /proc reader: each walks every
// process directory on a worker thread of its own when a reader asks, and
// publishes a whole snapshot that the reader picks up on a later call, so
// the capture thread never opens a per-process file for these figures and
// never waits. Snapshots are never changed once stored.
#pragma once

#include "async/async_key_value_source.h"
#include "procfs/procfs_scanner_utils.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

class trovi_procfs_parser;

namespace proc_metrics
{
struct load_map_value_t
{
	double m_jiffies = 0;
	/** Percent of one CPU (0 to 100 x CPU count); -1 when it cannot be computed. */
	double m_cpu_load = -1;
	mem_metrics m_mem;
};

struct cpu_load_data_t
{
	/** The reader's host jiffies when the scan began; -1 when never sampled. */
	double m_total_jiffies = 0;
	std::unordered_map<uint64_t, load_map_value_t> m_load_map;
};

using mem_map_t = std::unordered_map<unsigned long, mem_metrics>;

/**
 * A single-key source: get_data serves the published snapshot and, once the
 * scan interval has passed since the last pick-up, picks up a finished scan
 * or asks for the next one.
 */
template <typename snapshot_t>
class procfs_scanner
    : public libtrovi::async_key_value_source<std::string, std::shared_ptr<snapshot_t>>
{
public:
	procfs_scanner(const std::string &key, const std::string &procfs_path,
	               uint64_t scan_interval_s);

	/** Capture thread only. */
	std::shared_ptr<const snapshot_t> get_data();

protected:
	/** The published snapshot, as the worker compares against it. */
	std::shared_ptr<const snapshot_t> published() const;

	const std::string m_key;
	const int64_t m_ncpus;
	const std::string m_procfs_path;
	const uint64_t m_scan_interval_s;

private:
	mutable std::mutex m_data_mutex;
	std::shared_ptr<snapshot_t> m_data;
	uint64_t m_last_fetch_s = 0;
};

/** Per-process CPU load from the jiffies difference of two scans against the host's. */
class procfs_scanner_cpu : public procfs_scanner<cpu_load_data_t>
{
public:
	procfs_scanner_cpu(const std::string &key, const std::string &procfs_path,
	                   uint64_t scan_interval_s, const trovi_procfs_parser &parser);
	~procfs_scanner_cpu() override;

	void scan_all_processes(cpu_load_data_t &snapshot) const;
	void scan_process(std::unordered_map<uint64_t, load_map_value_t> &map, uint64_t pid) const;

protected:
	void run_impl() override;

private:
	const trovi_procfs_parser &m_procfs_parser;
};

/** Per-process VmSize, VmRSS, VmSwap and page faults; kernel threads (no VmSize) are left out. */
class procfs_scanner_mem : public procfs_scanner<mem_map_t>
{
public:
	procfs_scanner_mem(const std::string &key, const std::string &procfs_path,
	                   uint64_t scan_interval_s);
	~procfs_scanner_mem() override;

	void scan_all_processes(mem_map_t &snapshot) const;
	void scan_process(mem_map_t &map, uint64_t pid) const;

protected:
	void run_impl() override;
};
} // namespace proc_metrics
