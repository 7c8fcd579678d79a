// The reader's text for a read that came back short: the expected and the
// actual byte count and where the reading code stands.
#pragma once

#include "proc/morv_scan_error.h"

#define MORV_TRUNCATED(scan, source, expected, got)                                                \
	morv_lasterrf((scan),                                                                      \
	              "expecting %d bytes, read %d at %s, line %d. Is the file truncated?",        \
	              static_cast<int>(expected), static_cast<int>(got), (source), __LINE__)

constexpr const char *MORV_SAVEFILE_SOURCE = "userspace/libmorv/morv_savefile";
constexpr const char *MORV_FDS_SOURCE = "userspace/libmorv/morv_fds";
