// The analyzer's record of one thread: the inspection library's thread
// record extended with what the analyzer learns about the thread in the
// current interval (time breakdown, transactions, role flags), and the
// per-process data kept on the main thread's record and shared by every
// thread of the process.
#pragma once

#include "config/type_config.h"
#include "counters/trovi_counters.h"
#include "counters/trovi_error_counters.h"
#include "counters/trovi_transaction_counters.h"
#include "procfs/procfs_parser.h"
#include "protocols/trovi_protostate.h"
#include "records/analyzer_file_stat_map.h"
#include "records/trovi_procinfo.h"
#include "records/trovi_trlist_entry.h"
#include "settings/env_pattern_list.h"
#include "threads/trovi_threadinfo.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <vector>

class app_check;
class app_process;
class process_exit_listener;
class trovi;
class record_context;
class trovi_partial_transaction;
class thread_analyzer_info;

/** "procfs_scan_interval": least whole seconds between two /proc port reads of a process. */
extern type_config<uint32_t> c_procfs_scan_interval;

/**
 * A process's own application checks, from the YAML text of its
 * VELMOR_AGENT_CONF variable. A bad text is logged (by its length only: it
 * may carry credentials) and leaves the checks read before the fault.
 */
class proc_config
{
public:
	explicit proc_config(const std::string &conf);

	std::vector<app_check> m_app_checks;
};

/** Hash of a process's environment: BLAKE2b, 32 bytes, over the kept entries. */
class env_hash
{
public:
	static constexpr size_t HASH_SIZE = 32;

	bool is_valid() const { return m_valid; }
	/**
	 * Hashes every entry of the process's environment, each with its
	 * terminating NUL, in order; empty entries, entries starting with '='
	 * and entries a pattern matches whole are left out.
	 */
	void update(trovi_threadinfo *thread, const env_pattern_list &excluded);
	/** Whether an entry takes part: not empty, not starting with '=', matched whole by no
	 * pattern (a match the engine gives up on counts as matched, env_pattern.h). */
	static bool is_kept(const std::string &entry, const env_pattern_list &excluded);
	bool operator==(const env_hash &other) const { return m_hash == other.m_hash; }

	std::array<uint8_t, HASH_SIZE> m_hash{};
	bool m_valid = false;
};

namespace std
{
template <> struct hash<env_hash>
{
	size_t operator()(const env_hash &h) const
	{
		// The digest is uniform already: its first bytes are a fine hash.
		size_t value = 0;
		memcpy(&value, h.m_hash.data(), sizeof(value));
		return value;
	}
};
} // namespace std

/** What a process keeps once, on its main thread's record. */
class main_thread_analyzer_info
{
public:
	main_thread_analyzer_info();

	/** Recomputes the hash when forced or not yet valid. */
	void hash_environment(thread_analyzer_info *thread, const env_pattern_list &excluded,
	                      bool force);

	trovi_protostate m_protostate;
	trovi_percpu_trlists m_server_transactions;
	trovi_percpu_trlists m_client_transactions;
	env_hash m_env_hash;
	uint64_t m_tiuid = 0;
	analyzer_top_file_stat_map m_file_stats_by_name;
	analyzer_top_device_stat_map m_file_stats_by_device;
};

class thread_analyzer_info : public trovi_threadinfo
{
public:
	enum flags : uint16_t
	{
		TAF_TIME_ACCOUNTED = 0x0002,
		TAF_LOCAL_IPV4_SERVER = 0x0004,
		TAF_REMOTE_IPV4_SERVER = 0x0008,
		TAF_UNIX_SERVER = 0x0010,
		TAF_LOCAL_IPV4_CLIENT = 0x0020,
		TAF_REMOTE_IPV4_CLIENT = 0x0040,
		TAF_UNIX_CLIENT = 0x0080,
		TAF_PROGRAM_LEADER = 0x0100,
		TAF_NET_CLIENT = 0x1000,
		TAF_INTERACTIVE = 0x2000,
		TAF_CONTAINER_INIT_DESCENDANT = 0x4000,

		AF_IS_IPV4_ROLE = 0x006c,
		AF_IS_UNIX_ROLE = 0x0090,
		AF_IS_IPV4_SERVER = 0x000c,
		AF_IS_SERVER = 0x001c,
		AF_KEPT_BY_ROLE_CLEAR = 0xff03,
	};

	static constexpr uint64_t PORT_SCAN_THROTTLE_FDS = 199;
	static constexpr uint64_t PORT_SCAN_THROTTLE_NS = 19999999999ULL;
	/** A scan time that means never. */
	static constexpr uint64_t NEVER = UINT64_MAX;

	/** analyzer may be null (then no percentiles are configured). */
	thread_analyzer_info(trovi *inspector, record_context *analyzer, uint32_t num_cpus);
	/** The analyzer's form: the main thread's record tells the tap of its process's exit. */
	thread_analyzer_info(trovi *inspector, record_context *analyzer,
	                     const std::shared_ptr<process_exit_listener> &tap, uint32_t num_cpus);
	~thread_analyzer_info() override;

	/** Resets the per-interval state; called once, right after construction. */
	void init();

	trovi_counters *get_metrics() { return &m_metrics; }

	/** Gains the other's bits of f. */
	void propagate_flag(flags f, const thread_analyzer_info *other);
	/** Both records end with the union of their bits of f. */
	void propagate_flag_bidirectional(flags f, thread_analyzer_info *other);
	void clear_role_flags() { m_analysis_flags &= AF_KEPT_BY_ROLE_CLEAR; }

	/**
	 * The configured percentiles, copied on first use; the thread's
	 * estimators are then shared with its main thread's. Inline: the
	 * flush asks every thread.
	 */
	const std::set<double> &get_percentiles()
	{
		return m_percentiles_initialized || m_analyzer == nullptr ? m_percentiles
		                                                          : init_percentiles();
	}

	/**
	 * The per-process data of the thread's process, created on the main
	 * thread's record (or on this one when the main thread is not known).
	 */
	main_thread_analyzer_info *main_thread_ainfo();

	/**
	 * Appends the transaction's completed exchange to the per-process list
	 * of its CPU; a CPU outside 0 to m_num_cpus - 1 stores nothing.
	 */
	void add_completed_server_transaction(const trovi_partial_transaction *tr, bool external);
	void add_completed_client_transaction(const trovi_partial_transaction *tr, bool external);

	/** Gives the record a cleared program aggregate when it has none. */
	void allocate_procinfo_if_not_present();
	/**
	 * Whether the interval left the time counters, both transaction sets
	 * and the error counts as clear_all_metrics leaves them, the counters
	 * without estimators: an idle thread's. Its sets then add nothing and
	 * need no clear, and a time charged without a call would go unadded
	 * and be cleared.
	 */
	bool interval_sets_clear() const
	{
		// Only init_percentiles gives the counters and the transaction sets
		// estimators: without them the values say all.
		return (!m_percentiles_initialized || m_percentiles.empty()) &&
		       (m_metrics.value_bits() | m_transaction_counters.value_bits() |
		        m_external_transaction_counters.value_bits() |
		        m_syscall_errors.value_bits()) == 0;
	}
	/**
	 * Adds the other thread's interval into this leader's program
	 * aggregate; with other_sets_clear (interval_sets_clear() of the other)
	 * only its figures, its sets passed by; with process_folded (a thread
	 * of the other's process already added to this aggregate in the same
	 * walk) without the descriptor usage and the pid, which that thread
	 * added already.
	 */
	void add_all_metrics(thread_analyzer_info *other, bool other_sets_clear = false,
	                     bool process_folded = false);
	/** Starts a new interval; role flags stay. sets_clear: as add_all_metrics's. */
	void clear_all_metrics(bool sets_clear = false);
	/**
	 * Completes the transactions of the process's sockets that have waited
	 * for their response longer than timeout_ns at sample_end_ns (all of
	 * them once the thread has exited); reset_all resets every transaction
	 * the walk passes.
	 */
	void flush_inactive_transactions(uint64_t sample_end_ns, uint64_t timeout_ns,
	                                 bool reset_all);

	/**
	 * The process's own agent configuration: from its environment, else
	 * from its nearest ancestors in the same container, else from its
	 * container's record. Built once, never null.
	 */
	proc_config *get_proc_config();

	/**
	 * Refreshes m_listening_ports from the process's IPv4 and IPv6 server
	 * sockets and, with scan_procfs, at most every procfs_scan_interval
	 * seconds from /proc. A process with more than
	 * PORT_SCAN_THROTTLE_FDS open descriptors is rescanned at most every
	 * 20 seconds.
	 */
	void scan_listening_ports(bool scan_procfs);

	/** The ports in ascending order, separated by ", ". */
	static std::string ports_to_string(const std::set<uint16_t> &ports);
	/** True when the extended glob pattern matches a check name of the interval. */
	bool found_app_check_by_fnmatch(const std::string &pattern) const;

	// What every event reads or writes, together, ahead of the counters.
	uint16_t m_analysis_flags = 0;
	uint32_t m_connection_queue_usage_pct = 0;
	uint64_t m_last_wait_end_time_ns = 0;
	int64_t m_last_wait_duration_ns = 0;
	trovi_counters m_metrics;

	uint32_t m_num_cpus;
	record_context *m_analyzer;
	std::shared_ptr<process_exit_listener> m_tap;
	int64_t m_program_pid = 0;
	trovi_transaction_counters m_transaction_counters;
	trovi_transaction_counters m_external_transaction_counters;
	std::unique_ptr<trovi_procinfo> m_procinfo;
	uint64_t m_prev_proc_jiffies = 0;
	double m_cpuload = 0;
	uint64_t m_prev_pfmajor = 0;
	uint64_t m_prev_pfminor = 0;
	std::vector<uint64_t> m_cpu_time_ns;
	trovi_error_counters m_syscall_errors;
	bool m_called_execve = false;
	uint64_t m_last_app_check_match_ns = 0;
	trovi_proc_file_stats m_proc_file_stats;
	bool m_root_read = false;
	bool m_percentiles_initialized = false;
	std::set<double> m_percentiles;
	std::unique_ptr<main_thread_analyzer_info> m_main_thread_ainfo;
	std::unique_ptr<proc_config> m_proc_config;
	std::unique_ptr<std::set<uint16_t>> m_listening_ports;
	std::set<uint16_t> m_procfs_ports;
	/** Monotonic times of the last descriptor and /proc port scans, or NEVER. */
	uint64_t m_last_port_scan = NEVER;
	uint64_t m_last_procfs_port_scan = NEVER;
	/**
	 * The descriptor table's generation (trovi_fdtable::generation) after
	 * the last port scan that read no /proc, and after the last walk of
	 * inactive transactions that left none waiting; 0 when there is none.
	 * While the table stays at it, a scan or walk would do what that one did.
	 */
	uint64_t m_ports_fd_generation = 0;
	uint64_t m_transactions_fd_generation = 0;
	/**
	 * On a main thread's record: the flush walk that last folded a thread
	 * of the process (0 for none), the program hash it folded under and
	 * the program's representative it joined. The process's other threads
	 * of that walk join it without a program lookup while the hash stays.
	 */
	uint64_t m_walk_serial = 0;
	uint64_t m_walk_program_hash = 0;
	thread_analyzer_info *m_walk_representative = nullptr;
	/** The checks matched to this process, until its name is refreshed. */
	std::vector<app_process> m_app_checks_found;
	std::set<std::string> m_app_check_names;
	bool m_app_checks_matched = false;
	bool m_prom_matched = false;
	bool m_has_custom_metrics = false;

private:
	const std::set<double> &init_percentiles();
	static void add_completed(trovi_percpu_trlists *lists, const trovi_partial_transaction *tr,
	                          bool external);
};

/**
 * The analyzer's record of a thread, or null for a record of another kind.
 * Every thread the analyzer builds is of exactly this type, so the common case
 * costs one type test; records derived from it still take the cast.
 */
inline thread_analyzer_info *analyzer_record(trovi_threadinfo *thread)
{
	if(thread == nullptr)
	{
		return nullptr;
	}
	// The type records' addresses: one compare. Where a shared library has
	// a copy of its own they differ, and the cast decides.
	if(&typeid(*thread) == &typeid(thread_analyzer_info))
	{
		return static_cast<thread_analyzer_info *>(thread);
	}
	return dynamic_cast<thread_analyzer_info *>(thread);
}

/**
 * Orders of program leaders, by decreasing key of their aggregates; the _cs
 * forms weigh the key by the IPv4 server role.
 */
bool threadinfo_cmp_cpu(const thread_analyzer_info *a, const thread_analyzer_info *b);
bool threadinfo_cmp_memory(const thread_analyzer_info *a, const thread_analyzer_info *b);
bool threadinfo_cmp_io(const thread_analyzer_info *a, const thread_analyzer_info *b);
bool threadinfo_cmp_net(const thread_analyzer_info *a, const thread_analyzer_info *b);
bool threadinfo_cmp_transactions(const thread_analyzer_info *a, const thread_analyzer_info *b);
bool threadinfo_cmp_evtcnt(const thread_analyzer_info *a, const thread_analyzer_info *b);
bool threadinfo_cmp_cpu_cs(const thread_analyzer_info *a, const thread_analyzer_info *b);
bool threadinfo_cmp_memory_cs(const thread_analyzer_info *a, const thread_analyzer_info *b);
bool threadinfo_cmp_io_cs(const thread_analyzer_info *a, const thread_analyzer_info *b);
bool threadinfo_cmp_net_cs(const thread_analyzer_info *a, const thread_analyzer_info *b);
bool threadinfo_cmp_transactions_cs(const thread_analyzer_info *a, const thread_analyzer_info *b);

/** The analyzer record of pid in the inspector's thread table only, or null. */
thread_analyzer_info *find_thread_analyzer_info(trovi *inspector, int64_t pid);
