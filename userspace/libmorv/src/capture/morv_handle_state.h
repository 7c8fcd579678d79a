// The /proc and capture-file operations of a capture handle, for callers
// that hold only the handle: each forwards to the reader or writer that
// works on the handle's scan state (m_scan) or file state (m_file).
#pragma once

#include <cstdint>

#include "capture/morv_handle.h"
#include "events/morv_event.h"
#include "proc/morv_proc_import.h"
#include "savefile/morv_dumper.h"

// Empties the process table and reads /proc again.
int morv_refresh_proc_table(morv_t *handle);
// One thread of the host's /proc as a record owned by the caller (free it
// with morv_proc_free); null in capture mode or on failure.
morv_threadinfo *morv_proc_get(morv_t *handle, int64_t tid, bool scan_sockets);
void morv_proc_free(morv_t *handle, morv_threadinfo *tinfo);
// For a consumer that keeps its own table: hands fn every record of the
// process table once, in table order, including those of a capture file
// opened with pack_proc_table (proc/morv_proc_import.h), then keeps only
// what a later dump writes of them, packed (proc/morv_proc_pack.h), and
// frees the records. Dumps write the same bytes as the records would; the
// table (morv_get_proc_table, morv_proc_find, morv_proc_print_table) then
// holds only records added afterwards. When packing fails the table stays.
int morv_import_proc_table(morv_t *handle, morv_proc_import_fn fn, void *context);
bool morv_is_thread_alive(morv_t *handle, int64_t pid, int64_t tid, const char *comm);
int morv_getpid_global(morv_t *handle, int64_t *pid);
int morv_refresh_iflist(morv_t *handle);
// Capacity of the driver thread-list buffer (count kept); false with
// "driver process list too big" above 127,999 entries.
bool morv_alloc_proclist_info(morv_t *handle, uint64_t n);

// Capture-file dumps of the handle's state and events.
morv_dumper *morv_dump_open(morv_t *handle, const char *fname, int compress, bool skip_proc_scan);
morv_dumper *morv_dump_open_fd(morv_t *handle, int fd, int compress, bool skip_proc_scan);
morv_dumper *morv_memory_dump_open(morv_t *handle, uint8_t *buf, uint64_t size);
int morv_dump(morv_t *handle, morv_dumper *dumper, const zek_evt_hdr *event, uint16_t cpuid,
              uint32_t flags);
