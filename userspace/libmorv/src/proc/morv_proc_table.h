// The handle's process table: morv_threadinfo records keyed by tid. The
// table owns its records and each record owns its descriptor table. Records
// come from the heap or, when read from a capture file, from the handle's
// record arena; both are freed through morv_record_free.
#pragma once

#include <cstdint>

#include "proc/morv_scan_state.h"
#include "proc/morv_threadinfo.h"

// A new zeroed record, or null with "process table allocation error (1)".
morv_threadinfo *morv_proc_alloc(morv_scan_state *handle);
// Frees the record's descriptor table and the record.
void morv_proc_free(morv_scan_state *handle, morv_threadinfo *tinfo);

int morv_proc_add(morv_scan_state *handle, uint64_t tid, morv_threadinfo *tinfo);
int morv_fd_add(morv_scan_state *handle, morv_threadinfo *tinfo, morv_fdinfo *fdinfo);
morv_threadinfo *morv_proc_find(morv_scan_state *handle, uint64_t tid);
// Removes the record from the table and frees it with its descriptors.
void morv_proc_delete(morv_scan_state *handle, morv_threadinfo *tinfo);
// Empties the table, drops the pack of released records and a pack being
// read, and empties the arena (which keeps a block until the state is freed).
void morv_proc_free_table(morv_scan_state *handle);
// The same for a state being freed: the arena is left as it is, for its
// own free, instead of being emptied for a next table.
void morv_proc_free_records(morv_scan_state *handle);

// Frees a heap record (thread or descriptor); an arena record goes with its
// arena.
void morv_record_free(morv_scan_state *handle, void *record);
