// A descriptor record as an entry of a capture file's descriptor list:
// written in the version-2 layout, read in either version.
#pragma once

#include <cstdint>

#include "fds/morv_fdinfo.h"
#include "savefile/morv_dumper.h"
#include "savefile/morv_reader.h"
#include "savefile/morv_savefile_state.h"

// Writes fdi with entry_length (morv_fd_info_len) as its length field.
int morv_fd_write_to_disk(morv_savefile_state *handle, const morv_fdinfo *fdi, morv_dumper *dumper,
                          uint32_t entry_length);

// Reads one entry of a list of block_type into fdi, zeroed first up to its
// name's terminator (the rest of the name array is left as it was);
// *nbytes is what the entry took from the reader.
int morv_fd_read_from_disk(morv_savefile_state *handle, morv_fdinfo *fdi, uint64_t *nbytes,
                           uint32_t block_type, morv_reader *reader);
