// The descriptor scan: fills a process's descriptor table from its fd
// directory under /proc, classifying each descriptor by its link and stat
// mode and resolving sockets through the namespace's socket tables. Also the
// small record operations (allocate, add, remove, free) of those tables.
#pragma once

#include <cstdint>

#include "fds/morv_fdinfo.h"
#include "proc/morv_scan_state.h"
#include "proc/morv_threadinfo.h"

// Fills tinfo's table from "%sfd" of procdir (the process's directory ending
// in a slash). Returns MORV_SUCCESS, MORV_FAILURE, or MORV_NOTFOUND when the
// fd directory cannot be opened. *num_fds_ret (when given) counts the
// descriptors handled. error is the caller's MORV_LASTERR_LEN-byte buffer.
int morv_fd_scan_fd_dir(morv_scan_state *handle, const char *procdir, morv_threadinfo *tinfo,
                        morv_ns_socket_list **sockets_by_ns, uint64_t *num_fds_ret, char *error);

int morv_fd_handle_regular_file(morv_scan_state *handle, const char *path, morv_threadinfo *tinfo,
                                morv_fdinfo *fdi, const char *procdir, char *error);
int morv_fd_handle_pipe(morv_scan_state *handle, const char *path, morv_threadinfo *tinfo,
                        morv_fdinfo *fdi, char *error);
int morv_fd_handle_socket(morv_scan_state *handle, const char *path, morv_threadinfo *tinfo,
                          morv_fdinfo *fdi, const char *procdir, int64_t net_ns,
                          morv_ns_socket_list **sockets_by_ns, char *error);

// Adds fdi to tinfo's table (replacing a record with the same fd), or hands
// it to the process callback. On success the record is no longer the
// caller's: either the table owns it or it was freed after the callback.
int morv_add_fd_to_proc_table(morv_scan_state *handle, morv_threadinfo *tinfo, morv_fdinfo *fdi,
                              char *error);

void morv_fd_remove(morv_scan_state *handle, morv_threadinfo *tinfo, int64_t fd);
int morv_fd_allocate_fdinfo(morv_scan_state *handle, morv_fdinfo **fdi, int64_t fd,
                            morv_fd_type type);
void morv_fd_free_fdinfo(morv_fdinfo **fdi);
void morv_fd_free_table(morv_scan_state *handle, morv_fdinfo **table);
void morv_fd_free_proc_fd_table(morv_scan_state *handle, morv_threadinfo *tinfo);
void morv_fd_free_ns_sockets_list(morv_scan_state *handle, morv_ns_socket_list **sockets_by_ns);
