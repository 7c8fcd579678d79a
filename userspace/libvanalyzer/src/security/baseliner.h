// The baseliner: learns per program which files, directories, programs,
// ports, peers, system calls and binaries it uses, split into its first
// 30 seconds and the time after, and reports them as one fingerprint per
// report. The analyzer owns it, feeds it on the capture thread and decides
// when to run, report and suspend; a /proc scan on a thread of its own fills
// in what running processes did before a cycle of tables began.
#pragma once

#include "config/type_config.h"
#include "fd/trovi_fdinfo_fwd.h"
#include "security/baseline_tables.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace secure
{
namespace profiling
{
class fingerprint;
}
} // namespace secure
class infrastructure_state;
class secure_profiling_data_ready_handler;
class secure_profiling_internal_metrics;
class trovi;
class baseliner_context;
class trovi_evt;
class trovi_fd_listener;
class trovi_filter_check;
class trovi_threadinfo;

class trovi_baseliner;

/**
 * One /proc scan: the worker stores its inspector as soon as it made it
 * and sets done after its last write; the capture thread reads the
 * inspector's tables and the binaries only after seeing done, or after
 * joining the worker.
 */
struct proc_parser_state
{
	trovi_baseliner *m_baseliner = nullptr;
	uint64_t m_reference_ts = 0;
	std::atomic<trovi *> m_inspector{nullptr};
	std::unordered_map<int64_t, std::unordered_set<std::string>> m_binaries{10};
	std::atomic<bool> m_done{false};

	~proc_parser_state();
};

/** The Kubernetes identity of a container; empty strings when unknown. */
struct baseline_k8s_workload
{
	std::string m_namespace;
	std::string m_name;
	std::string m_type;
	std::string m_container_name;
};

class trovi_baseliner
{
public:
	/** "pelvobaseline.enable_binaries_category" */
	static type_config<bool> c_enable_binaries_category;
	/** "pelvobaseline.debug_metadata" */
	static type_config<bool> c_debug_metadata;

	static constexpr size_t MAX_PROGRAMS = 1024;

	/** Neither is owned; the inspector outlives the baseliner. */
	trovi_baseliner(baseliner_context &analyzer, trovi *inspector);
	~trovi_baseliner();
	trovi_baseliner(const trovi_baseliner &) = delete;
	trovi_baseliner &operator=(const trovi_baseliner &) = delete;

	void set_data_handler(secure_profiling_data_ready_handler *handler)
	{
		m_data_handler = handler;
	}
	void set_internal_metrics(secure_profiling_internal_metrics *metrics)
	{
		m_internal_metrics = metrics;
	}
	/** At capture start: loads the running processes' programs and starts a scan. */
	void init();
	void register_callbacks(trovi_fd_listener *listener);
	trovi *get_inspector() const { return m_inspector; }

	// Run control, as the analyzer's driver calls it.
	void set_baseline_runtime_enable_start_time(uint64_t start_ns);
	bool should_start_baseline_calculation() const;
	void start_baseline_calculation();
	void enable_baseline_calculation();
	void disable_baseline_calculation();
	bool is_baseline_runtime_enabled() const { return m_enabled; }
	bool is_baseline_runtime_start_init() const { return m_start_set; }
	/** Whether the ring-buffer drop rate since the last start or report exceeds threshold. */
	bool is_drops_buffer_rate_critical(float threshold);

	// Observation; nothing while disabled.
	void process_event(trovi_evt *evt)
	{
		// Every event passes here: no call while disabled.
		if(m_enabled)
		{
			observe_event(evt);
		}
	}
	void on_new_proc(trovi_evt *evt, trovi_threadinfo *tinfo);
	void on_file_open(trovi_evt *evt, const std::string &fullpath, uint32_t flags);
	void on_connect(trovi_evt *evt);
	void on_accept(trovi_evt *evt, trovi_fdinfo_t *fd);
	void on_bind(trovi_evt *evt);

	// Reporting.
	/** Builds the report into the fingerprint object (ts is not used). */
	void emit_as_protobuf(uint64_t ts);
	/** Hands the report over; a live capture then starts a new cycle of tables. */
	void flush(uint64_t ts);
	/** The report stamped with ts, or null when disabled or empty. */
	const secure::profiling::fingerprint *get_fingerprint(uint64_t ts);
	/** Debugging dump; throws trovi_exception when file cannot be written. */
	void serialize_json(const std::string &file) const;
	/** Deletes every program and forgets the report; thread records lose their cached programs.
	 */
	void clear_tables();

	// The scan and its merges.
	void load_tables(uint64_t ts);
	void init_programs(trovi *inspector, uint64_t ts, bool identities_only);
	void merge_proc_data();
	static void proc_parser(proc_parser_state *state);
	static void parse_binaries(proc_parser_state *state);
	baseline_k8s_workload get_workload(const std::string &container_id,
	                                   infrastructure_state *state);

	size_t program_count() const { return m_programs.size(); }
	/** The program of the hash, or null. */
	blprogram *find_program(uint64_t program_hash) const;

private:
	void observe_event(trovi_evt *evt);
	// The thread's program through its cached pointer or the table, or null.
	blprogram *program_of(trovi_threadinfo *tinfo);
	// The event's thread and its program; null program when either is missing.
	blprogram *program_of(trovi_evt *evt, trovi_threadinfo **tinfo);
	uint64_t age_of(trovi_threadinfo *tinfo, uint64_t ts) const;
	void extract_from_event(trovi_evt *evt);
	void merge_during_syscalls();
	void merge_scan(proc_parser_state *state);
	void build_report();
	void set_identity(uint64_t ts);
	// Forgets every thread record's cached program.
	void clear_cached_programs();
	void delete_programs();
	void wait_for_scan();
	void read_capture_counts();

	std::unique_ptr<secure::profiling::fingerprint> m_fingerprint;
	secure_profiling_data_ready_handler *m_data_handler = nullptr;
	secure_profiling_internal_metrics *m_internal_metrics = nullptr;
	trovi *m_inspector;
	baseliner_context &m_analyzer;
	std::unordered_map<uint64_t, std::unique_ptr<blprogram>> m_programs{10};
	std::thread m_scan_thread;
	std::unique_ptr<proc_parser_state> m_scan_state;
	// Path extractors by exit event type, in table order.
	std::unordered_map<uint16_t, std::vector<std::shared_ptr<trovi_filter_check>>> m_extractors{
	    10};
	bool m_enabled = false;
	uint64_t m_start_ns = 0;
	bool m_start_set = false;
	uint64_t m_events_at_start = 0;
	uint64_t m_drops_at_start = 0;
};
