// Questions about single threads of the host answered from /proc (or the
// driver), and debug prints of the process table.
#pragma once

#include <cstdint>

#include "proc/morv_scan_state.h"
#include "proc/morv_threadinfo.h"

// Whether thread tid of pid still runs the command comm; false for a
// capture file.
bool morv_is_thread_alive(morv_scan_state *handle, int64_t pid, int64_t tid, const char *comm);

// The caller's own pid in the host's pid namespace.
int morv_getpid_global(morv_scan_state *handle, int64_t *pid);

// "TID:... PID:..." lines on standard error, followed by the descriptors.
void morv_proc_print_info(morv_scan_state *handle, morv_threadinfo *tinfo);
void morv_proc_print_proc_by_tid(morv_scan_state *handle, uint64_t tid);
void morv_proc_print_table(morv_scan_state *handle);
