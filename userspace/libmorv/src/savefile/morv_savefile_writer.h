// Opening a capture-file dump (named file, standard output, descriptor or
// memory), which writes the section header and the handle's state blocks,
// and appending one event block at a time. Failures leave their text in the
// handle's last error; opens then return null.
#pragma once

#include <cstdint>

#include "events/morv_event.h"
#include "savefile/morv_dumper.h"
#include "savefile/morv_savefile_state.h"

// fname "-" is standard output. compress: MORV_COMPRESSION_NONE or _GZIP.
// A new file is created readable by its owner only: it holds process
// arguments and environments. skip_proc_scan keeps the process table as
// it is instead of re-reading /proc.
morv_dumper *morv_dump_open(morv_savefile_state *handle, const char *fname, int compress,
                            bool skip_proc_scan);
// The same on an open descriptor, which the dump then owns.
morv_dumper *morv_dump_open_fd(morv_savefile_state *handle, int fd, int compress,
                               bool skip_proc_scan);
// Into the caller's buffer of size bytes; the process table is kept as is.
morv_dumper *morv_memory_dump_open(morv_savefile_state *handle, uint8_t *buf, uint64_t size);

// Section header and state blocks; fname only names the dump in errors.
int morv_setup_dump(morv_savefile_state *handle, morv_dumper *dumper, const char *fname);

// One event block; flags MORV_DUMP_FLAG_LARGE_PAYLOAD selects the
// large-payload types, the other bits are stored.
int morv_dump(morv_savefile_state *handle, morv_dumper *dumper, const zek_evt_hdr *event,
              uint16_t cpuid, uint32_t flags);

// Total length of the event's block without flags.
int morv_number_of_bytes_to_write(const zek_evt_hdr *event, uint16_t cpuid, int32_t *bytes);
