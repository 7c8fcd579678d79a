// The capture library's log: lines go to the debug function the caller
// gave at open (morv_open_args.debug_log_fn), never to standard output,
// and nowhere when none was given. Failures still travel as return codes
// with the last-error text; the log carries what does not fit there.
#pragma once

// log may be null; the line is formatted in full, whatever its length.
void morv_logf(void (*log)(const char *line), const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
