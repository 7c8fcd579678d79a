// Writes capture files that look like a busy host's: a process table of
// threads grouped into processes, each process with descriptors (terminal,
// files, connected and listening sockets), then a stream of system-call
// events in the proportions such a host shows (reads 35 %, writes 17 %,
// closes 18 %, openat 11 %, socket and connect 9 %, accept 2.5 %, clone,
// execve and process exit 7 %), or a fork storm. Descriptors opened and
// closed stay consistent, and a new descriptor takes the lowest free number
// as the kernel gives it, so the inspector's tables work as they would on
// real input.
#pragma once

#include <cstdint>
#include <string>

struct capture_shape
{
	uint64_t events = 1000000;
	uint32_t threads = 5000;
	// One process per this many threads on average (5,000 threads in 1,905
	// processes); 1 makes every thread a process of its own.
	double threads_per_process = 5000.0 / 1905.0;
	uint32_t fds_per_process = 12;
	// When not 0, the events are a fork storm instead: the first process
	// starts this many children one after another within one second, each
	// opening a file, writing to it, closing it and exiting; one last event
	// of the parent 1.5 s after the first crosses the next flush boundary.
	uint32_t fork_storm = 0;
};

// The base shape: 1,250 threads and 250,000 events; scale 4 and 16 multiply
// both (4 is the 1,000,000-event file of 5,000 threads).
capture_shape capture_shape_scaled(uint32_t event_scale, uint32_t thread_scale);

// Writes the file at path (plain, uncompressed); returns an empty text or the
// capture library's error.
std::string write_capture_file(const std::string &path, const capture_shape &shape);

// A capture file of shape under /tmp written once per run and removed at
// exit; the same shape gives the same path.
const std::string &capture_file_for(const capture_shape &shape);
// The events last written to path by this program (the generator finishes
// the call it is writing past the count); 0 for a path it did not write.
uint64_t capture_events_in(const std::string &path);
