// Error texts of the /proc readers: printf-style into a 256-byte buffer,
// always terminated. Formatting goes through a scratch copy so a text may
// quote the buffer it replaces (e.g. "Cannot read sockets (%s)").
#pragma once

#include "proc/morv_scan_state.h"

void morv_errorf(char *buf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Into the handle's last-error text.
void morv_lasterrf(morv_scan_state *handle, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

// The text of errno value err, valid until the next call on this handle.
const char *morv_strerror(morv_scan_state *handle, int err);
