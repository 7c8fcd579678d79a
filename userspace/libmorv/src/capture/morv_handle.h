// The capture handle: all state of one capture, whatever its mode. One
// thread uses a handle at a time; the library starts no thread. The /proc
// state (process, device and suppressed-thread tables, interface and user
// lists, cgroup version, driver thread list) lives in m_scan, which the
// /proc readers take directly; the capture-file side (reader, its event
// buffer, machine information, refresh-when-saving) lives in m_file, which
// the capture-file reader and writer take.
#pragma once

#include <cstdint>

#include "capture/morv_codes.h"
#include "capture/morv_types.h"
#include "proc/morv_scan_state.h"
#include "savefile/morv_savefile_state.h"

constexpr uint64_t MORV_EMPTY_BUFFER_WAIT_US = 500;
constexpr uint32_t MORV_NODRIVER_FD_LOOKUP_LIMIT = 20;
constexpr uint32_t MORV_BPF_MAX_PROGS = 156;
constexpr uint32_t MORV_BPF_MAX_MAPS = 32;

// The live merge's heap (rings/morv_merge.h) and whether it still matches
// the rings.
struct morv_merge_state
{
	uint32_t m_count; // devices in the heap
	bool m_valid;     // false: rebuilt from every device at the next call
	bool m_top_taken; // the last call handed out the top device's event
};

struct morv_t
{
	morv_mode_t m_mode;
	morv_device *m_devices;
	uint32_t m_ndevs;
	char m_lasterr[MORV_ERROR_BUF_LEN];
	morv_scan_state m_scan;        // process and device tables, lists, strerror buffer
	morv_savefile_state m_file;    // reader, machine information, refresh-when-saving
	morv_threadinfo m_kernel_proc; // owner of kernel events: tid and pid -1, "kernel"
	uint64_t m_evtcnt;
	uint64_t m_buffer_empty_wait_time_us;
	morv_merge_state m_merge;
	uint32_t m_ncpus; // configured CPUs
	bool m_bpf;
	bool m_uvex;
	bool m_uvex_claimed;
	int32_t m_bpf_prog_fds[MORV_BPF_MAX_PROGS];
	int32_t m_bpf_prog_cnt;
	int32_t m_bpf_event_fd[MORV_BPF_MAX_PROGS];
	int32_t m_bpf_map_fds[MORV_BPF_MAX_MAPS];
	int32_t m_bpf_prog_array_map_idx;                         // -1 when none
	char *m_suppressed_comms[MORV_MAX_SUPPRESSED_COMM_NAMES]; // owned copies
	uint32_t m_num_suppressed_comms;
	uint64_t m_num_suppressed_evts;
	bool m_syscalls_of_interest[MORV_SYSCALL_INTEREST_SIZE]; // by system-call number
	morv_source_plugin *m_input_plugin;
	uint8_t *m_plugin_evt_storage;
	uint32_t m_plugin_evt_storage_len;
	uint32_t m_plugin_batch_nevts;
	tq_plugin_event *m_plugin_batch_evts;
	uint32_t m_plugin_batch_idx;
	int32_t m_plugin_last_batch_res;
	uint64_t m_driver_api_version;
	uint64_t m_driver_schema_version;
	uint64_t proc_scan_timeout_ms;
	uint64_t proc_scan_log_interval_ms;
	morv_debug_log_fn debug_log_fn;
};
