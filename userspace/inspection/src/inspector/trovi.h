// The inspector: the one object through which the agent opens a capture,
// reads events and keeps the live model of the host. It owns the capture
// handle and the reusable event object; descriptor tables, events and the
// other records hold a pointer back to it to read its settings. One
// inspector normally exists per process; instance_count counts the live ones.
// Used by the capture thread only, except instance_count.
#pragma once

#include "capture/morv_capture.h"
#include "capture/morv_types.h"
#include "containers/trovi_container_manager.h"
#include "event/trovi_evt.h"
#include "filter/gen_event_filter.h"
#include "inspector/capture_stats_source.h"
#include "inspector/pending_event_queue.h"
#include "inspector/wmi_handle_source.h"
#include "logger/trovi_logger.h"
#include "trovi_exception.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

struct morv_t;
struct morv_open_args;
struct morv_fdinfo;
struct morv_proclist_info;
struct morv_threadinfo;
struct morv_dumper;
struct morv_machine_info;
class trovi_partial_tracer;
class trovi_partial_tracer_pool;
class trovi_plugin;
class trovi_plugin_manager;
class trovi_protodecoder;
class trovi_parser;
class trovi_threadinfo;
class trovi_thread_manager;
class trovi_network_interfaces;
class trovi_ipv4_ifinfo;
class cycle_writer;
struct trovi_evttables;
class trovi_usergroup_manager;
class filter_check_info;
class k8s;
class k8s_api_handler;
class k8s_handler;
class mesos;
class trovi_ssl;
class trovi_bearer_token;
template <typename T> class socket_data_handler;
template <typename T> class socket_collector;
class trovi_filter_check;
class trovi_filter;

namespace libtrovi
{
class event_processor;
}

// A failed open of the capture library, with its return code.
class morv_open_exception : public trovi_exception
{
public:
	morv_open_exception(const std::string &message, int32_t rc)
	    : trovi_exception(message), m_rc(rc)
	{
	}
	int32_t m_rc;
};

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

	// Opening. Each closes a capture still open, clears the thread table,
	// opens through the capture library (morv_open_exception on failure)
	// and loads the initial state (init).
	// Live capture; the time-out is not used.
	virtual void open(uint32_t timeout_ms);
	// Live capture on the user-space ring; the mode stays for later opens.
	void open_uvex(uint32_t timeout_ms);
	// /proc and the capture library's synthetic events only.
	void open_nodriver();
	// A capture file; an empty path opens a live capture.
	void open(const std::string &filename);
	// A capture file on an open descriptor.
	void fdopen(int fd);
	// Closes the capture, an open dump and the model; settings stay.
	void close();

	// One event: the pending meta event, then queued synthetic events, then
	// the capture. MORV_SUCCESS with *evt set; MORV_TIMEOUT with *evt set
	// for a dropped or filtered event and null when nothing came; MORV_EOF
	// at the end; another code (text in m_last_error) on a capture error.
	virtual int32_t next(trovi_evt **evt);
	virtual int32_t dynamic_snaplen(bool enable);
	// The event next returns first (the slot holds one).
	void add_meta_event(trovi_evt *evt)
	{
		m_meta_event = evt;
		m_steps_queued = true;
	}
	// Run each time next takes the meta event, before it is processed.
	void add_meta_event_callback(meta_event_callback cb, void *data);
	void remove_meta_event_callback() { m_meta_event_callback = nullptr; }
	uint64_t get_num_events() const;
	uint64_t max_buf_used() const;

	// Settings; those marked "at open" reach the capture library at the next open.
	void set_import_users(bool import);                                         // at open
	void set_simple_consumer() { m_simple_consumer = true; }                    // at open
	void set_proc_scan_timeout_ms(uint64_t ms) { m_proc_scan_timeout_ms = ms; } // at open
	void set_proc_scan_log_interval_ms(uint64_t ms) { m_proc_scan_log_interval_ms = ms; }
	void set_bpf_probe(const std::string &path); // at open
	// Stored while closed, sent to a live driver, ignored by other captures.
	void set_snaplen(uint32_t snaplen);
	// Stored while closed, sent to a live driver; a capture that is not live
	// refuses them with trovi_exception.
	void set_fullcapture_port_range(uint16_t start, uint16_t end);
	void set_statsd_port(uint16_t port);
	void set_buffer_format(trovi_evt::param_fmt format) { m_buffer_format = format; }
	trovi_evt::param_fmt get_buffer_format() const { return m_buffer_format; }
	void set_drop_event_flags(uint32_t flags);
	void set_large_envs(bool enable) { m_large_envs = enable; }
	void set_debug_mode(bool enable) { m_debug_mode = enable; }
	void set_print_container_data(bool enable) { m_print_container_data = enable; }
	// Container engine settings, handed on to the container manager.
	void set_docker_socket_path(const std::string &path)
	{
		m_container_manager.set_docker_socket_path(path);
	}
	void set_query_docker_image_info(bool query)
	{
		m_container_manager.set_query_docker_image_info(query);
	}
	void set_cri_extra_queries(bool extra) { m_container_manager.set_cri_extra_queries(extra); }
	void set_cri_socket_path(const std::string &path)
	{
		m_container_manager.set_cri_socket_path(path);
	}
	void add_cri_socket_path(const std::string &path)
	{
		m_container_manager.add_cri_socket_path(path);
	}
	void set_cri_timeout(int64_t timeout_ms)
	{
		m_container_manager.set_cri_timeout(timeout_ms);
	}
	void set_cri_async(bool async) { m_container_manager.set_cri_async(async); }
	void set_cri_delay(uint64_t delay_ms) { m_container_manager.set_cri_delay(delay_ms); }
	void set_container_labels_max_len(uint32_t max_len)
	{
		m_container_manager.set_container_labels_max_len(max_len);
	}
	void set_fatfile_dump_mode(bool enable) { m_fatfile_dump_mode = enable; }
	void set_internal_events_mode(bool enable) { m_internal_events_mode = enable; }
	void set_hostname_and_port_resolution_mode(bool enable)
	{
		m_hostname_and_port_resolution_mode = enable;
	}
	void set_max_evt_output_len(uint32_t len) { m_max_evt_output_len = len; }
	// The library logger's sinks and threshold (g_logger), for every inspector
	// of the process. A null callback removes the one installed.
	void set_log_callback(trovi_logger::callback fn);
	// Throws trovi_exception when path cannot be opened for writing.
	void set_log_file(const std::string &path);
	void set_log_stderr();
	// Throws trovi_exception outside SEV_FATAL..SEV_TRACE.
	void set_min_log_severity(trovi_logger::severity sev);
	void set_metadata_download_params(uint32_t max_bytes, uint32_t chunk_wait_us,
	                                  uint32_t watch_freq_s);
	// Orchestrator clients, driven on the capture thread from event time.
	// Takes ownership of api_server and cert_entry; node_name stays the
	// caller's. cert_entry is a bearer-token file, or
	// "cert:key[#password][:ca]".
	void init_k8s_client(std::string *api_server, std::string *cert_entry,
	                     std::string *node_name, bool verbose = false);
	// Throws trovi_exception for a malformed entry (its password left out).
	void init_k8s_ssl(const std::string *entry);
	void make_k8s_client();
	// Detection, then one watch per watch period; errors are logged and thrown on.
	void update_k8s_state();
	void k8s_discover_ext();
	void collect_k8s();
	// Throws trovi_exception while the node name matches no node of the cluster.
	void validate_k8s_node_name();
	// Off: a server named without a CA certificate is not verified (logged as a
	// warning). On by default: the system's trusted certificates verify it.
	void set_k8s_verify_peer(bool verify) { m_k8s_verify_peer = verify; }
	// api_server: "master[,marathon]", read and not kept; null keeps the stored ones.
	void init_mesos_client(std::string *api_server, bool verbose = false);
	// One collection and request cycle; true when new data came. Never throws.
	bool get_mesos_data();
	void update_mesos_state();
	void disable_automatic_threadtable_purging() { m_automatic_threadtable_purging = false; }
	void set_thread_purge_interval_s(uint32_t s);
	void set_thread_timeout_s(uint32_t s);
	void filter_proc_table_when_saving(bool filter);
	// False, changing nothing, once 32 names are held; with a capture open,
	// whether the capture library took the name.
	bool suppress_events_comm(const std::string &comm);
	bool check_suppressed(int64_t tid) const;

	// The pieces of an open, for the capture library's arguments.
	void add_suppressed_comms(morv_open_args &args);
	void fill_syscalls_of_interest(morv_open_args *args);
	// Loads the initial state of a just-opened capture into the model.
	void init();
	void import_thread_table();
	// One record of the capture library's process table into the thread table.
	void import_thread(morv_threadinfo *pi);
	void import_ifaddr_list();
	void import_user_list();
	void consume_initialstate_events();
	static bool is_initialstate_event(const zek_evt_hdr *record);
	// One entry of the open-time /proc scan (a process, or one of its
	// descriptors when fdinfo is set).
	void on_new_entry_from_proc(void *context, morv_t *handle, int64_t tid,
	                            morv_threadinfo *tinfo, morv_fdinfo *fdinfo);
	void deinit_state();
	void refresh_ifaddr_list();

	// Capture controls; failures of the capture library throw trovi_exception.
	void start_capture();
	void stop_capture();
	void restart_capture();
	void start_dropping_mode(uint32_t sampling_ratio);
	void stop_dropping_mode();
	void set_eventmask(uint32_t event_type);
	void unset_eventmask(uint32_t event_type);
	void set_simpledriver_mode();
	void enable_tracers_capture();
	void enable_page_faults();
	std::vector<int64_t> get_n_tracepoint_hit();
	bool is_bpf_enabled() const;

	// Capture-file dumps; each throws "inspector not opened yet" without a capture.
	void autodump_start(const std::string &path, bool compress);
	void autodump_next_file();
	void autodump_stop();
	// Rotation by size, duration, file count and events; after an open.
	bool setup_cycle_writer(std::string base_name, int rollover_mb, int duration_seconds,
	                        int file_limit, uint64_t event_limit, bool compress);

	void protodecoder_register_reset(trovi_protodecoder *decoder)
	{
		m_decoders_to_reset.push_back(decoder);
		m_steps_queued = true;
	}

	// Per-second CPU use of every thread as procinfo meta events (live only).
	void get_procs_cpu_from_driver(uint64_t ts);
	static void schedule_next_threadinfo_evt(trovi *inspector, void *block);

	// Read progress of a capture file in percent; 0 for one opened by descriptor.
	double get_read_progress_file() const;
	double get_read_progress() const;
	double get_read_progress_with_str(std::string *text) const;
	void get_read_progress_plugin(double *pct, std::string *text) const;

	// Loads the plug-in at path and registers it; throws trovi_exception
	// when it cannot be loaded or a plug-in of its name is registered.
	std::shared_ptr<trovi_plugin> register_plugin(const std::string &path,
	                                              const std::string &init_config);
	// The registered sourcing plug-in named name becomes the input of the
	// next live open, opened with params.
	void set_input_plugin(const std::string &name, const std::string &params);
	trovi_plugin_manager *get_plugin_manager() { return m_plugin_manager.get(); }

	trovi_network_interfaces *get_ifaddr_list() { return m_interfaces.get(); }
	void import_ipv4_interface(const trovi_ipv4_ifinfo &ifinfo);
	static const trovi_evttables *get_event_info_tables();
	const morv_machine_info *get_machine_info() const { return m_machine_info; }
	trovi_parser *get_parser() { return m_parser.get(); }
	// A new thread record from the registered event processor's factory, or
	// a plain one; owned by the caller.
	trovi_threadinfo *build_threadinfo();

	// The machine's possible CPUs, read once (128 when unreadable).
	static uint32_t num_possible_cpus();
	// Bytes of path, or -1 with the reason in error (256 bytes).
	static int64_t get_file_size(const std::string &path, char *error);
	// msg followed by the text of the current errno.
	static std::string get_error_desc(const std::string &msg);
	// Where the cgroup hierarchy of subsystem is mounted; "" when nowhere.
	static std::shared_ptr<std::string> lookup_cgroup_dir(const std::string &subsystem);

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

	// The event filter is set once per open: with a filter installed, both
	// throw trovi_exception "filter can only be set once" and the first stays
	// (close() drops it). Compiles text over the library's field families; a
	// text that does not compile throws and installs nothing.
	void set_filter(const std::string &text);
	// Installs an already compiled filter, owned by the inspector from then
	// on; refused, it stays the caller's.
	void set_filter(trovi_filter *filter);
	// The text the filter was compiled from; empty for a compiled one.
	const std::string &get_filter() const { return m_filter_text; }
	// Whether evt passes the event filter; false without one, so callers ask
	// only when a filter is installed.
	bool run_filters_on_evt(trovi_evt *evt);
	// Appends the descriptions of the library's field families.
	void get_filtercheck_fields_info(std::vector<const filter_check_info *> &list);
	// A new check of the fields every event has, owned by the caller.
	trovi_filter_check *new_generic_filtercheck();
	// The parser's decoder of that name, made on the first request; throws
	// trovi_exception for a name no decoder has.
	trovi_protodecoder *require_protodecoder(const std::string &name);
	// Makes the decoders the agent reads from captured writes (syslog).
	void add_protodecoders();

	bool is_capture() const { return m_mode == MORV_MODE_CAPTURE; }
	bool is_live() const { return m_mode == MORV_MODE_LIVE; }

	static std::atomic<int32_t> instance_count;
	static std::atomic<uint32_t> m_num_possible_cpus;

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
	// Open span records, most recent first, and the parser's pool they come from.
	std::list<trovi_partial_tracer *> m_partial_tracers;
	trovi_partial_tracer_pool *m_partial_tracers_pool = nullptr;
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
	// Set with a meta event, a decoder reset or a replayed record queued
	// for next(), so that its every call tests one flag for the three; the
	// call that finds none of them queued clears it.
	bool m_steps_queued = false;
	bool m_inited;
	std::unique_ptr<trovi_thread_manager> m_thread_manager;
	trovi_container_manager m_container_manager;
	std::unique_ptr<trovi_usergroup_manager> m_usergroup_manager;
	std::unique_ptr<trovi_parser> m_parser;
	std::unique_ptr<trovi_plugin_manager> m_plugin_manager;
	// The host's interface addresses; null until a capture is opened.
	std::unique_ptr<trovi_network_interfaces> m_interfaces;
	std::unique_ptr<cycle_writer> m_cycle_writer;
	// The procinfo meta event: its record (two u64 values, "cpu_usr" and
	// "cpu_sys") refilled from one entry of the driver's thread list at a time.
	struct procinfo_block
	{
		trovi_evt m_event;
		std::unique_ptr<uint8_t[]> m_record;
		uint8_t *m_values = nullptr; // unaligned: written with memcpy
		int32_t m_count = 0;
		int64_t m_index = 0;
		morv_proclist_info *m_list = nullptr;
	};
	procinfo_block m_procinfo;
	// What the open arguments point at until morv_open returns.
	std::unique_ptr<bool[]> m_syscall_flags;
	std::vector<const char *> m_suppressed_comm_ptrs;

	// Orchestrator clients; the detection handlers and their collector live
	// only while a detection runs.
	using k8s_collector_t = socket_collector<socket_data_handler<k8s_handler>>;
	std::unique_ptr<std::string> m_k8s_api_server;
	std::unique_ptr<std::string> m_k8s_api_cert;
	std::string *m_k8s_node_name = nullptr;
	bool m_k8s_node_name_validated = false;
	std::shared_ptr<trovi_ssl> m_k8s_ssl;
	std::shared_ptr<trovi_bearer_token> m_k8s_bt;
	std::unique_ptr<k8s_api_handler> m_k8s_api_handler;
	std::shared_ptr<k8s_collector_t> m_k8s_collector;
	bool m_k8s_api_detected = false;
	std::unique_ptr<k8s_api_handler> m_k8s_ext_handler;
	std::shared_ptr<std::set<std::string>> m_k8s_extensions;
	bool m_k8s_ext_detect_done = false;
	std::unique_ptr<k8s> m_k8s_client;
	uint64_t m_k8s_last_watch_ns = 0;
	bool m_k8s_verify_peer = true;
	std::string m_mesos_api_server;
	std::vector<std::string> m_marathon_api_servers;
	std::unique_ptr<mesos> m_mesos_client;
	uint64_t m_mesos_last_watch_ns = 0;
	bool m_verbose_json = false;
	// Wall-clock second of the last Mesos data request, shared by every
	// inspector of the process; 0 before the first.
	static int64_t s_mesos_last_request_s;

private:
	void open_live_common(uint32_t timeout_ms, morv_mode_t mode);
	void open_int();
	// morv_open and what follows it for every mode.
	void finish_open(morv_open_args &args);
	void close_if_open();
	void open_dump(const std::string &path, bool compress);
	void close_dump();
	void require_capture(const char *what) const;
	void require_no_filter() const;

public:
	pending_event_queue m_pending_events;
};

inline uint32_t trovi_evt::get_dump_flags() const
{
	if(m_inspector == nullptr || m_inspector->m_capture == nullptr)
	{
		return DF_NONE;
	}
	return morv_event_get_dump_flags(m_inspector->m_capture);
}
