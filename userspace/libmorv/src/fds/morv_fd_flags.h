// Open flags and mount id of a file descriptor, from its fdinfo file.
#pragma once

#include <cstdint>

#include "fds/morv_fdinfo.h"
#include "proc/morv_scan_state.h"

// Linux open(2) flag bits as the kernel shows them to MORV_O_* bits.
uint32_t morv_translate_open_flags(uint64_t linux_flags);

// Fills open_flags and mount_id of a MORV_FD_FILE_V2 record from
// "%sfdinfo/%ld" of procdir; nothing changes when the file cannot be opened.
void morv_fd_flags_file(morv_scan_state *handle, morv_fdinfo *fdi, const char *procdir);
