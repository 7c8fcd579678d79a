// The inspector: the one object through which the agent opens a capture,
// reads events and keeps the live model of the host. It owns the capture
// handle and the reusable event object; descriptor tables, events and the
// other records hold a pointer back to it to read its settings. One
// inspector normally exists per process; instance_count counts the live ones.
// Used by the capture thread only, except instance_count.
#pragma once

#include "capture/morv_types.h"
#include "containers/trovi_container_manager.h"
#include "event/trovi_evt.h"
#include "filter/gen_event_filter.h"
#include "inspector/capture_stats_source.h"
#include "inspector/wmi_handle_source.h"

#include <tbb/concurrent_queue.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

struct morv_t;
struct morv_dumper;
struct morv_machine_info;
class trovi_partial_tracer;
class trovi_plugin;
class trovi_protodecoder;
class trovi_parser;
class trovi_threadinfo;
class trovi_thread_manager;
class trovi_network_interfaces;
class trovi_usergroup_manager;
class filter_check_info;

namespace libtrovi
{
class event_processor;
}

class trovi : public capture_stats_source, public wmi_handle_source
{
public:
	// Limits of the orchestrator clients' downloads.
	struct metadata_download_params
	{
		uint32_t m_data_max_b;
		uint32_t m_data_chunk_wait_us;
		uint32_t m_data_watch_freq_sec;
	};

	struct port_range
	{
		uint16_t m_start;
		uint16_t m_end;
	};

	using meta_event_callback = void (*)(trovi *inspector, void *data);

	static constexpr uint32_t DEFAULT_MAX_FDTABLE_SIZE = 4096;
	static constexpr uint32_t DEFAULT_SNAPLEN = 80;

	trovi(bool static_container = false, const std::string &static_id = "",
	      const std::string &static_name = "", const std::string &static_image = "");
	~trovi() override;
	trovi(const trovi &) = delete;
	trovi &operator=(const trovi &) = delete;

	// Throws trovi_exception without an open capture or when the capture
	// library cannot read its statistics.
	void get_capture_stats(morv_stats *stats) const override;

	// The thread table's operations (trovi_thread_manager).
	std::shared_ptr<trovi_threadinfo> get_thread_ref(int64_t tid, bool query_os_if_not_found,
	                                                 bool lookup_only, bool main_thread);
	// Hands tinfo to the table; false when the table refused it (the caller
	// still owns and deletes it).
	bool add_thread(trovi_threadinfo *tinfo);
	void remove_thread(int64_t tid, bool force);
	// The record of tid or null; the table's reference is not kept.
	trovi_threadinfo *find_thread_test(int64_t tid, bool lookup_only);
	bool remove_inactive_threads();
	// Reserves a zero-filled block of size bytes in every thread record and
	// returns its id; throws trovi_exception once a capture is open.
	uint32_t reserve_thread_memory(uint32_t size);

	// Compiles text over the library's field families and makes it the event
	// filter. Throws trovi_exception, keeping the filter in force, when the
	// text does not compile.
	void set_filter(const std::string &text);
	// Whether evt passes the event filter; true without one.
	bool run_filters_on_evt(trovi_evt *evt);
	// Appends the descriptions of the library's field families.
	void get_filtercheck_fields_info(std::vector<const filter_check_info *> &list);

	bool is_capture() const { return m_mode == MORV_MODE_CAPTURE; }
	bool is_live() const { return m_mode == MORV_MODE_LIVE; }

	static std::atomic<int32_t> instance_count;
	static uint32_t m_num_possible_cpus;

	libtrovi::event_processor *m_event_processor;
	morv_t *m_capture;
	uint64_t m_event_count;
	int64_t m_file_size;
	bool m_simple_consumer;
	morv_mode_t m_mode;
	int32_t m_input_fd;
	std::string m_input_filename;
	bool m_use_bpf;
	bool m_uvex;
	bool m_platform_flag;
	std::string m_bpf_probe;
	bool m_debug_mode;
	bool m_fatfile_dump_mode;
	bool m_internal_events_mode;
	bool m_hostname_and_port_resolution_mode;
	char m_time_output_format;
	uint32_t m_max_evt_output_len;
	bool m_cycle_compress;
	trovi_evt m_event;
	std::string m_last_error;
	int64_t m_thread_to_remove;
	int64_t m_fd_removal_thread;
	std::unique_ptr<std::vector<int64_t>> m_fd_removals;
	uint64_t m_last_event_ts;
	morv_dumper *m_dumper;
	bool m_dumping;
	bool m_filter_proc_table_when_saving;
	const morv_machine_info *m_machine_info;
	uint32_t m_num_cpus;
	std::vector<uint32_t> m_thread_memory_sizes;
	bool m_tracers_capture_enabled;
	bool m_large_envs;
	metadata_download_params m_metadata_download_params;
	bool m_print_container_data;
	uint64_t m_first_event_ts;
	std::unique_ptr<gen_event_filter> m_filter;
	std::string m_filter_text;
	std::unordered_set<uint32_t> m_syscalls_of_interest;
	std::vector<int64_t> m_clone_collision_tids;
	uint32_t m_snaplen;
	port_range m_fullcapture_port_range;
	int32_t m_statsd_port;
	uint32_t m_max_fdtable_size;
	bool m_automatic_threadtable_purging;
	uint64_t m_thread_timeout_ns;
	uint64_t m_thread_purge_interval_ns;
	uint64_t m_container_purge_interval_ns;
	uint64_t m_usergroup_purge_interval_ns;
	trovi_evt::param_fmt m_buffer_format;
	bool m_write_cycling;
	bool m_track_tracers_state;
	std::list<trovi_partial_tracer *> m_partial_tracers;
	std::vector<trovi_protodecoder *> m_decoders_to_reset;
	trovi_evt *m_meta_event;
	meta_event_callback m_meta_event_callback;
	void *m_meta_event_callback_data;
	std::shared_ptr<trovi_evt> m_current_pending_event;
	bool m_procinfo_events;
	uint64_t m_next_procinfo_ts;
	uint64_t m_last_procinfo_request_ns;
	int64_t m_self_pid;
	uint64_t m_proc_scan_timeout_ms;
	uint64_t m_proc_scan_log_interval_ms;
	std::set<std::string> m_suppressed_comms;
	std::shared_ptr<trovi_plugin> m_input_plugin;
	std::string m_input_plugin_params;
	zek_evt_hdr *m_replay_record;
	uint16_t m_replay_cpu;
	bool m_inited;
	std::unique_ptr<trovi_thread_manager> m_thread_manager;
	trovi_container_manager m_container_manager;
	std::unique_ptr<trovi_usergroup_manager> m_usergroup_manager;
	std::unique_ptr<trovi_parser> m_parser;
	// The host's interface addresses; null until a capture is opened.
	std::unique_ptr<trovi_network_interfaces> m_interfaces;
	// Synthetic events other components queue from any thread; next()
	// returns them before reading the capture.
	tbb::concurrent_queue<std::shared_ptr<trovi_evt>> m_pending_events;
};
