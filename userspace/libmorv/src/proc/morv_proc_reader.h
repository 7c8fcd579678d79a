// Reader of one thread directory under a /proc-like directory into a
// morv_threadinfo record, and of the pieces of it (ids, cgroups, loginuid,
// writability of the executable) that other readers reuse.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fds/morv_fdinfo.h"
#include "proc/morv_scan_state.h"
#include "proc/morv_threadinfo.h"

// Reads thread tid of procdir ("%s/%u/" of procdir and tid) and hands the
// record over: to *out when out is given, else to the process callback,
// else into the process table. A main thread's descriptors are scanned
// with the walk's socket tables (none read when sockets_by_ns is null).
// top_procdir is the walk's top /proc directory, whose filesystems list
// gives the cgroup version. Success with nothing handed over for kernel
// threads and suppressed threads. error: caller's MORV_LASTERR_LEN bytes.
int morv_proc_read_entry(morv_scan_state *handle, const char *procdir, const char *top_procdir,
                         uint64_t tid, morv_threadinfo **out, morv_ns_socket_list **sockets_by_ns,
                         uint64_t *num_fds, char *error);

// Reads one thread of procdir into a new record owned by the caller.
int morv_proc_read_thread(morv_scan_state *handle, const char *procdir, uint64_t tid,
                          morv_threadinfo **out, char *error, bool scan_sockets);

// The steps of the reader; dir is the thread's directory ending in a slash.
// Errors go to the handle's last-error text.
int morv_proc_fill_ids(morv_scan_state *handle, const char *dir, morv_threadinfo *tinfo,
                       bool *have_vtid, bool *have_vpid);
int morv_proc_fill_cgroups(morv_scan_state *handle, const char *dir, morv_threadinfo *tinfo);
int morv_proc_fill_loginuid(morv_scan_state *handle, const char *dir, morv_threadinfo *tinfo);
int morv_proc_fill_exe_writable(morv_scan_state *handle, const char *dir, morv_threadinfo *tinfo);
// Reads the target of link path into buf of size len, terminated; false
// when the link cannot be read.
bool morv_proc_read_link(const char *path, char *buf, size_t len);
// Reads the cgroup version from procdir's filesystems list once per handle.
int morv_proc_read_cgroup_version(morv_scan_state *handle, const char *procdir);
