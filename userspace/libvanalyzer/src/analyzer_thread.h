// The analyzer's record of one thread: the inspection library's thread
// record extended with what the analyzer learns about the thread in the
// current interval (time breakdown, transactions, role flags), and the
// per-process data kept on the main thread's record and shared by every
// thread of the process.
#pragma once

#include "counters/trovi_counters.h"
#include "counters/trovi_error_counters.h"
#include "counters/trovi_transaction_counters.h"
#include "protocols/trovi_protostate.h"
#include "threads/trovi_threadinfo.h"

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

class trovi;
class trovi_analyzer;
class trovi_partial_transaction;

/** One completed transaction in a per-CPU list. */
struct trovi_trlist_entry
{
	/** The peer is not on this host. */
	static constexpr uint32_t FL_EXTERNAL = 2;

	uint64_t m_stime;
	uint64_t m_etime;
	uint32_t m_flags;
};

/** What a process keeps once, on its main thread's record. */
class main_thread_analyzer_info
{
public:
	trovi_protostate m_protostate;
	std::vector<std::vector<trovi_trlist_entry>> m_server_transactions;
	std::vector<std::vector<trovi_trlist_entry>> m_client_transactions;
	uint64_t m_tiuid = 0;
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

	/** analyzer may be null (then no percentiles are configured). */
	thread_analyzer_info(trovi *inspector, trovi_analyzer *analyzer, uint32_t num_cpus);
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
	 * estimators are then shared with its main thread's.
	 */
	const std::set<double> &get_percentiles();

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

	trovi *m_inspector;
	uint32_t m_num_cpus;
	trovi_analyzer *m_analyzer;
	int64_t m_program_pid = 0;
	uint16_t m_analysis_flags = 0;
	trovi_counters m_metrics;
	trovi_transaction_counters m_transaction_counters;
	trovi_transaction_counters m_external_transaction_counters;
	uint32_t m_connection_queue_usage_pct = 0;
	uint64_t m_prev_proc_jiffies = 0;
	double m_cpuload = 0;
	uint64_t m_prev_pfmajor = 0;
	uint64_t m_prev_pfminor = 0;
	uint64_t m_last_wait_end_time_ns = 0;
	uint64_t m_last_wait_duration_ns = 0;
	std::vector<uint64_t> m_cpu_time_ns;
	trovi_error_counters m_syscall_errors;
	bool m_called_execve = false;
	uint64_t m_last_app_check_match_ns = 0;
	bool m_percentiles_initialized = false;
	std::set<double> m_percentiles;
	std::unique_ptr<main_thread_analyzer_info> m_main_thread_ainfo;

private:
	static void add_completed(std::vector<std::vector<trovi_trlist_entry>> *lists,
	                          const trovi_partial_transaction *tr, bool external);
};
