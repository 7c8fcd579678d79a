// Text forms and sizes of descriptor records: debug prints of a process's
// table and the entry length of a record in a file-descriptor list block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

#include "fds/morv_fdinfo.h"
#include "proc/morv_scan_state.h"
#include "proc/morv_threadinfo.h"

// Writes fdi's text into buf; MORV_FAILURE (handle error set) for type 0
// ("fd type unknown") and unknown values. Types without a text leave buf as is.
int morv_fd_info_to_string(morv_scan_state *handle, morv_fdinfo *fdi, char *buf, size_t size);
int morv_fd_print_ipv6_socket_info(morv_scan_state *handle, morv_fdinfo *fdi, char *buf,
                                   size_t size);
int morv_fd_print_ipv6_server_socket_info(morv_scan_state *handle, morv_fdinfo *fdi, char *buf,
                                          size_t size);
// "  %lu) %s\n" for every record, on standard error.
void morv_fd_print_fd_table(morv_scan_state *handle, morv_fdinfo *table);
void morv_fd_print_table(morv_scan_state *handle, morv_threadinfo *tinfo);

// Length of the record's entry in a version-2 file-descriptor list.
uint32_t morv_fd_info_len(const morv_fdinfo *fdi);

const char *decode_st_mode(const struct stat *st);
