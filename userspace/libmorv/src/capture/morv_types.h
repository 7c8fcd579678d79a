// Public records of the capture handle: open modes and arguments, devices,
// statistics, the plug-in source record and the
// driver version encoding.
#pragma once

#include <cstdint>

#include "events/zek_event_info.h"
#include "proc/morv_threadinfo.h"
#include "savefile/morv_machine_info.h"

typedef uint32_t morv_mode_t;
constexpr morv_mode_t MORV_MODE_CAPTURE = 1;
constexpr morv_mode_t MORV_MODE_LIVE = 2;
constexpr morv_mode_t MORV_MODE_NODRIVER = 3;
constexpr morv_mode_t MORV_MODE_PLUGIN = 4;

constexpr uint32_t MORV_MAX_SUPPRESSED_COMM_NAMES = 32;
constexpr uint32_t MORV_SYSCALL_INTEREST_SIZE = 512;

struct tq_plugin_event;

// A plug-in event source: the plug-in's own functions (C interface of the
// plug-in loader) and the instance the capture library opened.
struct morv_source_plugin
{
	uint32_t id;
	const char *name;
	void *state;    // from the plug-in's init
	void *instance; // set by morv_open, cleared by morv_close
	void *(*plugin_open)(void *state, const char *params, int32_t *rc);
	void (*plugin_close)(void *state, void *instance);
	int32_t (*plugin_next_batch)(void *state, void *instance, uint32_t *nevts,
	                             tq_plugin_event **evts);
	const char *(*plugin_get_last_error)(void *state);
};

struct morv_open_args
{
	morv_mode_t mode;
	int32_t fd;        // capture mode: non-zero = read this descriptor instead of fname
	const char *fname; // capture mode: path of the capture file
	morv_proc_callback proc_callback;
	void *proc_callback_context;
	bool import_users;
	uint64_t start_offset; // capture mode: byte offset where reading starts
	// Capture mode without a callback: the file's process table is kept
	// packed as it is read, for a consumer that imports it with
	// morv_import_proc_table; the table itself stays empty.
	bool pack_proc_table;
	// Capture mode: what the file's state may make the handle keep (threads,
	// descriptors of one thread, users and groups each); 0 keeps the
	// MORV_FILE_MAX_* caps. The rest is counted (morv_get_file_drops).
	uint32_t file_max_threads;
	uint32_t file_max_fds;
	uint32_t file_max_users;
	const char *bpf_probe; // live: eBPF probe path; "" = default; null = kernel module
	                       // unless VELMOR_BPF_PROBE is set
	const char *const *suppressed_comms; // ends at the first null or after 32 names
	bool uvex;                           // live: the user-space shared-memory ring
	const bool *syscalls_of_interest;    // ZEK_SYSCALL_MAX entries by internal code; null = all
	morv_source_plugin *input_plugin;
	const char *input_plugin_params;
	morv_debug_log_fn debug_log_fn;
	uint64_t proc_scan_timeout_ms;      // 0 = no budget
	uint64_t proc_scan_log_interval_ms; // 0 = no progress lines
};

// Mapped ring information of a kernel-module or user-space ring, shared
// with the producer.
struct morv_ring_info
{
	volatile uint32_t head;
	volatile uint32_t tail;
	volatile uint64_t n_evts;
	volatile uint64_t n_drops_buffer;
	volatile uint64_t n_drops_pf;
	volatile uint64_t n_preemptions;
	volatile uint64_t n_context_switches;
};
static_assert(sizeof(morv_ring_info) == 48, "driver layout");

struct morv_uvex_status;

struct morv_device
{
	int32_t fd;                // -1 or 0 when not open
	int32_t m_descriptors_fd;  // user-space ring: its descriptor area, -1 when not open
	char *m_buffer;            // MAP_FAILED when not mapped
	uint32_t m_buffer_size;    // user-space ring size
	uint32_t m_last_read_size; // handed out by the last refill, not yet given back
	char *m_next_event;
	uint32_t m_unread_len;
	morv_ring_info *m_ring_info;     // MAP_FAILED when not mapped
	morv_uvex_status *m_ring_status; // user-space ring only; MAP_FAILED when not mapped
	uint64_t m_merge_ts;             // live merge: key of this device's next event
	uint32_t m_merge_slot;           // live merge: device at heap position of this index
};

struct morv_stats
{
	uint64_t n_evts;
	uint64_t n_drops;
	uint64_t n_drops_buffer;
	uint64_t n_drops_probe_state;
	uint64_t n_drops_pf;
	uint64_t n_drops_probe_other;
	uint64_t n_preemptions;
	uint64_t n_suppressed;
	uint64_t n_tids_suppressed;
};

// Driver versions: major in bits 44-62, minor 24-43, patch 0-23.
constexpr uint64_t morv_version(uint64_t major, uint64_t minor, uint64_t patch)
{
	return (major << 44) | (minor << 24) | patch;
}
constexpr uint64_t morv_version_major(uint64_t v)
{
	return (v >> 44) & ((1ull << 19) - 1);
}
constexpr uint64_t morv_version_minor(uint64_t v)
{
	return (v >> 24) & ((1ull << 20) - 1);
}
constexpr uint64_t morv_version_patch(uint64_t v)
{
	return v & ((1ull << 24) - 1);
}

constexpr uint64_t MORV_API_VERSION_REQUIRED = morv_version(1, 0, 0);
constexpr uint64_t MORV_SCHEMA_VERSION_REQUIRED = morv_version(1, 0, 0);

// Same major, and the driver's minor.patch at least the required one.
bool morv_is_api_compatible(uint64_t driver_version, uint64_t required_version);
