// The part of a capture handle that the /proc readers use: the process,
// device and suppressed-thread tables, the interface and user lists, and the
// facts of the open that steer the scan. The handle holds one of these and
// passes it to the morv_proc_*, morv_fd_*, iflist and userlist functions, so
// the scan also runs on its own (tests, benchmarks) without a driver.
//
// What an open sets before the scan, by mode: capture file: m_capture;
// kernel module: m_live and m_driver_fd; eBPF probe: m_live and m_bpf;
// user-space ring: m_live and m_uvex; no driver: m_nodriver and a
// descriptor lookup limit of 20. Every open: m_handle, m_lasterr (the
// handle's text), the callback and its context, the debug function, both
// scan limits and the suppressed command names.
#pragma once

#include <cstdint>

#include "capture/morv_codes.h"
#include "fds/morv_fdinfo.h"
#include "proc/morv_hash.h"
#include "proc/morv_proc_pack_builder.h"
#include "proc/morv_record_arena.h"
#include "proc/morv_threadinfo.h"

struct morv_addrlist;
struct morv_userlist;
struct morv_proclist_info;
struct morv_proc_pack;

constexpr int MORV_LASTERR_LEN = MORV_ERROR_BUF_LEN;
constexpr uint32_t MORV_MAX_SUPPRESSED_COMMS = 32;

// Caps on what a capture file's state makes the reader keep: records past
// them are read and dropped, and counted, so that the counts a file states
// cost at most the caps. A consumer passes its own table limits at open;
// 0 keeps these.
constexpr uint32_t MORV_FILE_MAX_THREADS = 131072;
constexpr uint32_t MORV_FILE_MAX_FDS = 4096;    // of one thread
constexpr uint32_t MORV_FILE_MAX_USERS = 65536; // users, and groups, each

// Records of a capture file's state dropped at the caps, since the open.
struct morv_file_drops
{
	uint64_t threads;
	uint64_t fds;
	uint64_t users; // users and groups
};

inline uint32_t morv_file_cap(uint32_t set, uint32_t fallback)
{
	return set != 0 ? set : fallback;
}

// Members of the suppressed-thread set.
struct morv_suppressed_tid
{
	uint64_t tid;
	UT_hash_handle hh;
};

struct morv_scan_state
{
	// Set by the open path.
	morv_t *m_handle; // handed back to the process callback
	char *m_lasterr;  // the handle's MORV_LASTERR_LEN-byte last-error text
	bool m_capture;   // state comes from a capture file: no /proc reads
	// A capture file's process table is packed as it is read, for a
	// consumer that imports it (morv_proc_import.h).
	bool m_pack_file_table;
	bool m_live;     // live capture through a driver
	bool m_nodriver; // /proc state only: no task walk, sockets only
	bool m_bpf;      // live through the eBPF probe
	bool m_uvex;     // live through the user-space ring
	int m_driver_fd; // first kernel-module device, -1 when none
	morv_proc_callback m_proc_callback;
	void *m_proc_callback_context;
	uint32_t m_fd_lookup_limit; // 0: no bound on descriptors per process
	morv_debug_log_fn m_debug_log_fn;
	uint64_t m_proc_scan_timeout_ms;
	uint64_t m_proc_scan_log_interval_ms;
	const char *const *m_suppressed_comms; // the handle's names
	uint32_t m_suppressed_comms_count;
	uint32_t m_file_max_threads; // 0: MORV_FILE_MAX_THREADS
	uint32_t m_file_max_fds;     // 0: MORV_FILE_MAX_FDS
	uint32_t m_file_max_users;   // 0: MORV_FILE_MAX_USERS
	morv_file_drops m_file_drops;
	uint64_t m_file_drops_told; // their sum at the last morv_new_file_drops

	// Owned by this record (freed by morv_scan_state_free).
	morv_threadinfo *m_proctable;
	// What a dump writes of the records released after an import
	// (morv_proc_pack.h), written before the table; null when none.
	morv_proc_pack *m_proc_pack;
	morv_record_arena m_record_arena; // the records read from a capture file
	morv_pack_builder m_pack_builder; // with m_pack_file_table, until the state is read
	morv_mountinfo *m_dev_table;
	morv_suppressed_tid *m_suppressed_tids;
	uint8_t m_cgroup_version;   // 0 unknown, 1 or 2
	bool m_cgroup_version_read; // the filesystems list was read once
	morv_addrlist *m_addrlist;
	morv_userlist *m_userlist;
	morv_proclist_info *m_threadlist; // buffer of the thread list with CPU times
	char m_strerror_buf[MORV_LASTERR_LEN];
};

// Zero state with its own last-error buffer pointer, no driver: what a
// no-driver handle starts from before the open fills the rest.
void morv_scan_state_init(morv_scan_state *state, char *lasterr);

// Frees every owned table and list; the record can be reused after init.
void morv_scan_state_free(morv_scan_state *state);
