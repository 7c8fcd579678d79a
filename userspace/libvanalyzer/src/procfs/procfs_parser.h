// The analyzer's reader of the host's /proc files and of container cgroup
// files: per-CPU percentages, boot time, host memory and network bytes, a
// process's name, command line, root, I/O, CPU load and memory, a
// container's memory and CPU, listening ports and descendants. Owned by the
// analyzer and called on the capture thread; it owns the two background
// scanners. A reader of a replayed capture (not live) returns the no-data
// results of its host readers without opening a file.
#pragma once

#include "config/type_config.h"
#include "procfs/proc_stat.h"
#include "procfs/procfs_scanner.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

extern type_config<bool> c_procfs_scan_thread;
extern type_config_const_ptr<uint32_t> c_missing_jiffies_threshold_host;
extern type_config_const_ptr<uint32_t> c_missing_jiffies_threshold_container;

/** The /proc/<pid>/io counters at the previous read, cut to 32 bits. */
struct trovi_proc_file_stats
{
	uint32_t m_syscr = 0;
	uint32_t m_syscw = 0;
	uint32_t m_rchar = 0;
	uint32_t m_wchar = 0;
};

struct pid_set_builder_entry_t
{
	int32_t m_pid = 0;
	bool m_children_added = false;
};

using pid_set_builder_t = std::unordered_map<int32_t, pid_set_builder_entry_t>;

class trovi_procfs_parser
{
public:
	/** A jiffies figure not sampled yet (or whose sample failed). */
	static constexpr uint64_t UNSAMPLED = UINT64_MAX;

	/** The host's total and steal jiffies of the last interval. */
	class jiffies_t
	{
	public:
		explicit jiffies_t(const trovi_procfs_parser &parser);

		/**
		 * Takes a new sample. A failed sample, and the interval after it,
		 * leave both deltas UNSAMPLED rather than a wrapped difference.
		 */
		void set();

		/** Read by the CPU scanner's worker too. */
		std::atomic<uint64_t> m_current_total{UNSAMPLED};
		uint64_t m_old_total = UNSAMPLED;
		uint64_t m_delta_total = UNSAMPLED;
		uint64_t m_current_steal = UNSAMPLED;
		uint64_t m_old_steal = UNSAMPLED;
		uint64_t m_delta_steal = UNSAMPLED;

	private:
		const trovi_procfs_parser &m_procfs_parser;
	};

	struct memory_stats
	{
		/** rss + cache - inactive_file, bytes. */
		int64_t m_used = 0;
		/** usage less the inactive file cache, bytes. */
		int64_t m_working_set = 0;
	};

	static const char *const m_cpu_labels[8];

	trovi_procfs_parser(uint32_t ncpus, int64_t physical_memory_kb, bool is_live_capture,
	                    uint64_t cpu_scan_interval_s, uint64_t mem_scan_interval_s);
	virtual ~trovi_procfs_parser();
	trovi_procfs_parser(const trovi_procfs_parser &) = delete;
	trovi_procfs_parser &operator=(const trovi_procfs_parser &) = delete;

	/** The host's total jiffies (steal through the pointer), or -1. */
	double get_global_cpu_jiffies(uint64_t *stolen = nullptr) const;
	/** Percentage of the last interval's jiffies that were stolen. */
	uint64_t global_steal_pct() const;
	/** The host sampler's latest total, UNSAMPLED before a good sample. */
	uint64_t current_total_jiffies() const
	{
		return m_global_jiffies.m_current_total.load(std::memory_order_relaxed);
	}

	void get_proc_stat(trovi_proc_stat *stat);
	void get_global_mem_usage_kb(int64_t *used_memory, int64_t *free_memory,
	                             int64_t *available_memory, int64_t *used_swap,
	                             int64_t *total_swap, int64_t *avail_swap) const;

	std::pair<uint32_t, uint32_t> read_network_interfaces_stats();
	std::pair<uint32_t, uint32_t> read_proc_network_stats(int64_t pid,
	                                                      uint64_t *old_last_in_bytes,
	                                                      uint64_t *old_last_out_bytes) const;
	std::pair<uint32_t, uint32_t>
	read_net_dev(const std::string &path, uint64_t *old_last_in_bytes,
	             uint64_t *old_last_out_bytes,
	             const std::vector<std::string> &bad_interfaces) const;

	trovi_proc_file_stats read_proc_file_stats(int64_t pid, trovi_proc_file_stats *old) const;
	std::string read_proc_root(int64_t pid) const;
	std::string read_process_name(uint64_t pid) const;
	std::vector<std::string> read_process_cmdline(uint64_t pid) const;

	/**
	 * The process's CPU load since *old (percent of one CPU), from its stat
	 * file; -1 on the first reading, on a reading below *old (the pid was
	 * reused) and without a host interval. *old takes every parsed reading.
	 */
	double get_process_cpu_load_sync(uint64_t pid, uint64_t *old);
	/** The load in the CPU scanner's snapshot, or -1. */
	double get_process_cpu_load(uint64_t pid);
	/** The scanner's figure when procfs_scanner.enabled, else the direct read. */
	double get_process_cpu_load_auto(uint64_t pid, uint64_t *old);
	bool get_process_mem_metrics(int32_t pid, proc_metrics::mem_metrics *metrics);
	int64_t get_process_rss_bytes(uint64_t pid) const;

	bool read_cgroup_used_memory(const std::string &container_memory_cgroup,
	                             memory_stats &stats, int64_t mem_limit);
	/**
	 * The container's CPU load since the caller's last reading; 0 when the
	 * sample is skipped (first reading, cgroup switch, counter going back),
	 * -1 when nothing could be read.
	 */
	double read_cgroup_used_cpu(const std::string &container_cpuacct_cgroup,
	                            std::string &last_cpuacct_cgroup, int64_t *last_cpu_time);

	/**
	 * Adds to ports every local port on which a socket of the process
	 * listens (no remote address) and that is not excluded, from the TCP
	 * tables of its network namespace (the host's when that cannot be
	 * read). Returns how many ports were added; failures leave the ports
	 * found so far.
	 */
	static uint32_t read_process_serverports(int64_t pid, const std::set<uint16_t> &excluded,
	                                         std::set<uint16_t> &ports);

	/** One TCP table's listening ports among the given socket inodes. */
	static uint32_t add_ports_from_proc_fs(const std::string &path,
	                                       const std::set<uint16_t> &excluded,
	                                       std::set<uint16_t> &ports,
	                                       const std::set<uint64_t> &inodes);

	/** The pid and all its descendants. */
	std::unordered_set<int32_t> get_pid_set(int32_t pid) const;
	void add_children_to_pid_set_builder(pid_set_builder_t &builder, int32_t pid) const;

	/** The figures of one CPU's /proc/stat line against its previous ones; false ends the read.
	 */
	bool get_cpus_load(trovi_proc_stat *stat, const char *line, int cpu);
	bool get_boot_time(trovi_proc_stat *stat, const char *line) const;

private:
	uint32_t m_ncpus;
	int64_t m_physical_memory_kb;
	bool m_is_live_capture;
	uint64_t m_last_in_bytes = 0;
	uint64_t m_last_out_bytes = 0;
	std::shared_ptr<std::string> m_memory_cgroup_dir;
	std::shared_ptr<std::string> m_cpuacct_cgroup_dir;
	/** Whether /sys/fs/cgroup is version 2: -1 until first needed. */
	int m_cgroup_v2 = -1;
	std::vector<uint64_t> m_old_user;
	std::vector<uint64_t> m_old_nice;
	std::vector<uint64_t> m_old_system;
	std::vector<uint64_t> m_old_irq;
	std::vector<uint64_t> m_old_softirq;
	std::vector<uint64_t> m_old_steal;
	std::vector<uint64_t> m_old_idle;
	std::vector<uint64_t> m_old_iowait;
	std::vector<uint64_t> m_old_work;
	std::vector<uint64_t> m_old_total;
	proc_metrics::procfs_scanner_cpu m_procfs_scanner_cpu;
	proc_metrics::procfs_scanner_mem m_procfs_scanner_mem;

public:
	jiffies_t m_global_jiffies;
};
