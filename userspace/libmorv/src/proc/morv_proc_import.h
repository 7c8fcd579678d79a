// The import of the process table by a consumer that keeps its own: every
// record is handed over once, in table order, then only what a later dump
// writes of them is kept, packed (morv_proc_pack.h). A packed record (a
// capture file's table read with m_pack_file_table) is handed over unpacked
// into a scratch record with its descriptors in a scratch table, valid
// during the call; what the consumer sets there of filtered_out and of the
// descriptors' types is kept as from a table record, and it changes nothing
// else of it.
#pragma once

#include "proc/morv_scan_state.h"
#include "proc/morv_threadinfo.h"

typedef void (*morv_proc_import_fn)(void *context, morv_threadinfo *tinfo);

// The packed records first, then those of the table; afterwards the table
// is packed as by morv_proc_pack_table (left as it is when that fails).
// MORV_FAILURE with "process table allocation error (import)" when the
// scratch records cannot be allocated: the packed records not handed over
// then stay as they were, and the table is not walked.
int morv_proc_import_table(morv_scan_state *handle, morv_proc_import_fn fn, void *context);
