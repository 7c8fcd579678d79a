// The inspector's event parser. For every event it finds the thread, the
// thread's last enter event and the descriptor the event works on, drops the
// agent's own events and masked or filtered kinds early, and hands the event
// to the handler of its type, which keeps the thread and descriptor tables
// current and tells the descriptor listener. It owns the pool of buffers in
// which threads keep a copy of their last enter event. The inspector creates
// one and owns it. Used by the capture thread only.
#pragma once

#include "event/trovi_evt.h"
#include "fd/trovi_fdinfo.h"
#include "threads/trovi_threadinfo.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class trovi;
class trovi_fd_listener;
class trovi_partial_tracer_pool;
class trovi_protodecoder;
struct erase_fd_params;

// One orchestrator source's series of synthetic document events: the event
// handed to the inspector, refilled in place with the next queued document
// each time the inspector takes it.
struct metaevents_state
{
	// Scheduled, its event not yet queued.
	bool new_group = false;
	// Documents of the series still to deliver.
	uint32_t pending_count = 0;
	trovi_evt evt;
	std::unique_ptr<uint8_t[]> record;
	uint32_t record_size = 0;
};

class trovi_parser
{
public:
	// Bytes of a saved enter event; longer enter records are not saved.
	static constexpr uint32_t SAVED_EVENT_BUFFER_SIZE = 4096;
	// Thread flags: dup replaced standard input, standard output.
	static constexpr uint32_t STDIN_REPLACED = 0x400000;
	static constexpr uint32_t STDOUT_REPLACED = 0x200000;
	// The events span records on /dev/null become.
	static constexpr uint16_t TRACER_ENTER_EVENT = 268;
	static constexpr uint16_t TRACER_EXIT_EVENT = 269;

	explicit trovi_parser(trovi *inspector);
	~trovi_parser();
	trovi_parser(const trovi_parser &) = delete;
	trovi_parser &operator=(const trovi_parser &) = delete;

	// Prepares evt and, unless it is dropped early, runs its handler;
	// exceptions of the model (trovi_exception) propagate to the caller.
	// The inspector's settings the step depends on are read each call.
	void process_event(trovi_evt *evt);
	// The same step for the inspector's loop, inline (trovi_parser_step.h),
	// with those settings as refresh_settings() last found them: none can
	// change while a capture is read.
	__attribute__((always_inline)) inline void process_loop_event(trovi_evt *evt);
	// The inspector calls it after each open and close and each change of
	// the drop flags or the filter.
	void refresh_settings();
	// After the event was handed on: an exit gives its thread's saved enter
	// event back to the pool. Inline: enter events, half of all, and exits
	// of threads that saved nothing end here.
	void event_cleanup(trovi_evt *evt)
	{
		trovi_threadinfo *tinfo = evt->m_tinfo;
		if(evt->get_direction() == 1 && tinfo != nullptr &&
		   tinfo->m_lastevent_data != nullptr)
		{
			return_saved_event(tinfo);
		}
	}
	// Binds enter to the saved enter event of exit's thread; true when that
	// is the enter event exit pairs with.
	bool retrieve_enter_event(trovi_evt *enter, trovi_evt *exit);
	// Copies evt's record into its thread's saved-event buffer.
	void store_event(trovi_evt *evt);
	std::unique_ptr<char[]> reserve_event_buffer();
	void free_event_buffer(std::unique_ptr<char[]> buffer);
	// Nothing without a descriptor record; otherwise queues the removal from
	// the owner's table for the next event when asked, then tells the
	// listener.
	void erase_fd(erase_fd_params *params);
	void set_track_connection_status(bool enabled) { m_track_connection_status = enabled; }
	void set_fd_listener(trovi_fd_listener *listener) { m_fd_listener = listener; }
	// CT_OPEN registrations are also told about descriptors read from /proc;
	// other kinds than CT_OPEN and CT_CONNECT are ignored.
	void register_event_callback(trovi_pd_callback_type etype, trovi_protodecoder *decoder);

	// The parser's decoder of that name, made from the prototypes, initialised
	// and kept on first use; an unknown name throws trovi_exception.
	trovi_protodecoder *add_protodecoder(const std::string &name);

	// Start a series of the documents the Kubernetes or Mesos client queued
	// for capture files, delivered one event per trovi::next ahead of
	// captured events; nothing without a client or documents.
	void schedule_k8s_events();
	void schedule_mesos_events();
	// Sizes the record of state to size bytes with a header of type and
	// binds the state's event to it.
	static void init_morvevt(metaevents_state &state, uint16_t type, uint32_t size);
	// The capture format (1 or 2), detected once; throws trovi_exception for
	// a document that is no JSON or of neither format.
	int32_t get_k8s_version(const std::string &json);

	// Resolves the directory a path of a *at call is read against, into dir.
	static void parse_dirfd(trovi_evt *evt, const char *name, int64_t dirfd, std::string *dir);

	// Socket tuple updates from the packed layouts of the event table (family
	// byte first, at least 13 bytes for IPv4 and 37 for IPv6, which the
	// callers check). A tuple equal to the stored one, or its reverse, changes
	// nothing; otherwise the source is replaced and the destination filled
	// when empty, or replaced when overwrite is set. True on a change.
	static bool set_ipv4_addresses_and_ports(trovi_fdinfo_t *fdinfo, const uint8_t *tuple,
	                                         bool overwrite);
	static bool set_ipv4_mapped_ipv6_addresses_and_ports(trovi_fdinfo_t *fdinfo,
	                                                     const uint8_t *tuple, bool overwrite);
	static bool set_ipv6_addresses_and_ports(trovi_fdinfo_t *fdinfo, const uint8_t *tuple,
	                                         bool overwrite);
	static bool update_ipv4_addresses_and_ports(trovi_fdinfo_t *fdinfo, uint32_t sip,
	                                            uint16_t sport, uint32_t dip, uint16_t dport,
	                                            bool overwrite);
	static void swap_addresses(trovi_fdinfo_t *fdinfo);
	// The two kernel addresses of a unix tuple (at least 17 bytes).
	static bool set_unix_info(trovi_fdinfo_t *fdinfo, const uint8_t *tuple);

	// The one listener, not owned; its owner may also set it directly.
	trovi_fd_listener *m_fd_listener;
	bool m_track_connection_status;
	uint32_t m_drop_event_flags;
	// Decoders registered for opens; also told about every descriptor
	// imported from /proc, in order.
	std::vector<trovi_protodecoder *> m_protodecoders;
	std::vector<trovi_protodecoder *> m_connect_decoders;
	// Free saved-event buffers, last in first out.
	std::vector<std::unique_ptr<char[]>> m_buffer_pool;
	// The text of the last invalid record on a tracer descriptor.
	std::string m_tracer_error_text;
	// Decoders made by add_protodecoder, owned here.
	std::vector<std::unique_ptr<trovi_protodecoder>> m_decoders;
	metaevents_state m_k8s_meta;
	metaevents_state m_mesos_meta;
	// Format of Kubernetes capture documents, detected from the first one
	// replayed; -1 before.
	int32_t m_k8s_capture_version;

private:
	// What the step reads of the inspector's settings.
	struct step_settings
	{
		// Offline without drop flags or filter, no early drop applies.
		bool may_drop = false;
		// Not live, the capture's flags of the record last read (a record
		// of state alone reaches no consumer); null live or unopened.
		const uint32_t *dump_flags = nullptr;
	};
	// Preparation: thread, last enter event, descriptor and error code.
	void reset(trovi_evt *evt);
	// The per-event step, and its preparation and dispatch, inline in both
	// of its callers (trovi_parser_step.h).
	__attribute__((always_inline)) void step(trovi_evt *evt, const step_settings &settings);
	__attribute__((always_inline)) void prepare(trovi_evt *evt);
	__attribute__((always_inline)) void run_handler(trovi_evt *evt);
	step_settings current_settings() const;
	// Dispatch steps 1 to 3; false when the event ends here.
	bool pass_early_drops(trovi_evt *evt, bool *filter_after_handler);
	// A handler that met a record shorter than it reads skipped the rest.
	void log_short_event(trovi_evt *evt, uint32_t missing);
	uint32_t event_flags_for_drop(trovi_evt *evt);
	bool is_own_event(trovi_evt *evt) const;
	// event_cleanup of an exit event's thread that holds a saved event.
	void return_saved_event(trovi_threadinfo *tinfo);
	// Waiting calls: the enter time stamp kept without saving the record.
	void store_wait_time(trovi_evt *evt);
	void ensure_event_buffer(trovi_threadinfo *tinfo);
	size_t pool_bound() const;
	// The thread's saved enter event when exit pairs with it, else null.
	trovi_evt *enter_event_of(trovi_evt *exit);
	void tell_erase(bool remove_from_table, int64_t fd, trovi_threadinfo *tinfo,
	                trovi_fdinfo_t *fdinfo, uint64_t ts);

	// Process and thread events.
	void parse_clone_exit(trovi_evt *evt);
	void parse_execve_exit(trovi_evt *evt);
	void parse_thread_exit(trovi_evt *evt);
	void parse_chdir_exit(trovi_evt *evt);
	void parse_fchdir_exit(trovi_evt *evt);
	void parse_getcwd_exit(trovi_evt *evt);
	void parse_chroot_exit(trovi_evt *evt);
	void parse_setsid_exit(trovi_evt *evt);
	void parse_setuid_exit(trovi_evt *evt);
	void parse_setgid_exit(trovi_evt *evt);
	void parse_setresuid_exit(trovi_evt *evt);
	void parse_setresgid_exit(trovi_evt *evt);
	void parse_capset_exit(trovi_evt *evt);
	void parse_unshare_setns_exit(trovi_evt *evt);
	void parse_prlimit_exit(trovi_evt *evt);
	void parse_getrlimit_setrlimit_exit(trovi_evt *evt);
	void parse_brk_munmap_mmap_exit(trovi_evt *evt);
	void parse_context_switch(trovi_evt *evt);

	// File and descriptor events.
	void parse_open_openat_creat_exit(trovi_evt *evt);
	void parse_close_enter(trovi_evt *evt);
	void parse_close_exit(trovi_evt *evt);
	void parse_dup_exit(trovi_evt *evt);
	void parse_fcntl_enter(trovi_evt *evt);
	void parse_fcntl_exit(trovi_evt *evt);
	void parse_pipe_exit(trovi_evt *evt);
	// eventfd, signalfd, timerfd_create and inotify_init: one record of type.
	void parse_single_fd_exit(trovi_evt *evt, int32_t type);
	void tracer_descriptor_check(trovi_evt *evt);

	// Container, user, group and CPU-hotplug events.
	static constexpr uint16_t USER_ADDED = 354;
	static constexpr uint16_t GROUP_ADDED = 358;
	void parse_container_json_evt(trovi_evt *evt);
	void parse_container_evt(trovi_evt *evt);
	void parse_user_evt(trovi_evt *evt);
	void parse_group_evt(trovi_evt *evt);
	void parse_cpu_hotplug_enter(trovi_evt *evt);
	// Replays of the orchestrator documents of a capture file.
	void parse_k8s_evt(trovi_evt *evt);
	void parse_mesos_evt(trovi_evt *evt);
	// Hands a write's data to its thread's span-record parser; a complete
	// record (or an invalid one on a confirmed tracer descriptor) rebinds
	// evt to a tracer event whose tags and arguments are NUL-separated
	// lists. The parser's result.
	uint32_t parse_tracer(trovi_evt *evt, int64_t result);

	// Socket and data-transfer events.
	void parse_socket_exit(trovi_evt *evt);
	void infer_sendto_fdinfo(trovi_evt *evt);
	void parse_socketpair_exit(trovi_evt *evt);
	void parse_bind_exit(trovi_evt *evt);
	void parse_connect_enter(trovi_evt *evt);
	void parse_connect_exit(trovi_evt *evt);
	void parse_accept_exit(trovi_evt *evt);
	void parse_shutdown_exit(trovi_evt *evt);
	void parse_getsockopt_exit(trovi_evt *evt);
	void parse_rw_exit(trovi_evt *evt);
	// parse_rw_exit past its common case; res is the exit's result.
	void parse_rw_exit_fully(trovi_evt *evt, int64_t res);
	void parse_sendfile_exit(trovi_evt *evt);
	void add_socket(trovi_evt *evt, int64_t fd, uint32_t domain, uint32_t type,
	                uint32_t protocol);
	// Updates the event's record from an address tuple of a read or write;
	// true when the record changed.
	bool update_fd(trovi_evt *evt, const trovi_evt_param *param);
	void tell_connect_decoders(trovi_evt *evt, trovi_pd_callback_type kind);
	// The name of an IPv4 or IPv6 record made again from its tuple.
	void rename_from_tuple(trovi_fdinfo_t *fdinfo);

	trovi *m_inspector;
	trovi_evt m_scratch_enter_evt;
	// The record of the last tracer event built.
	std::vector<uint8_t> m_tracer_evt_storage;
	// The span records of span tracking, lent to the inspector.
	std::unique_ptr<trovi_partial_tracer_pool> m_tracer_pool;
	// What the preparation does for each event type, read once per process.
	const uint8_t *m_preparation;
	// current_settings() as refresh_settings() last found them.
	step_settings m_settings;
};
