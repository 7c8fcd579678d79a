// The walk of /proc at open: every process (and, except without a driver,
// every thread) into the process table or the process callback, with a time
// budget and progress lines for large hosts.
#pragma once

#include <cstdint>

#include "proc/morv_scan_state.h"
#include "proc/morv_threadinfo.h"

// Walks directory (top level: parent_tid -1; a task directory: the
// process's tid). MORV_NOTFOUND when it cannot be opened; MORV_FAILURE on a
// duplicate tid or a failing task walk. error: MORV_LASTERR_LEN bytes.
int morv_proc_scan(morv_scan_state *handle, const char *directory, int64_t parent_tid, char *error);

// True when name is a non-empty run of decimal digits, the name of a
// process or thread directory.
bool morv_proc_is_number(const char *name);

int morv_proc_scan_proc_dir(morv_scan_state *handle, const char *procdir, char *error);
// Clears the last error and scans the host's /proc, reporting into it.
int morv_proc_scan_proc_table(morv_scan_state *handle);
// Empties the process table and scans again.
int morv_refresh_proc_table(morv_scan_state *handle);

// One thread of the host's /proc as a new record owned by the caller (free
// it with morv_proc_free); null in capture mode or on failure.
morv_threadinfo *morv_proc_get(morv_scan_state *handle, int64_t tid, bool scan_sockets);
