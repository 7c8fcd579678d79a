// Reading a capture file: the section header and the state blocks into the
// handle's tables at open, then one event block per call. Nothing read is
// trusted: every length is checked against its block before use. Status
// codes are those of capture/morv_codes.h, texts go to the last error.
#pragma once

#include <cstdint>

#include "events/morv_event.h"
#include "savefile/morv_reader.h"
#include "savefile/morv_savefile_state.h"

// Section header and every state block; leaves the reader in front of the
// first event block.
int morv_read_init(morv_savefile_state *handle, morv_reader *reader);
// The section header's body and trailer, its block header already read.
int morv_read_section_header(morv_savefile_state *handle, morv_reader *reader);

// The next event and its CPU id; its dump flags go to m_last_evt_dump_flags.
// The event lies where it was read (the reader's read-ahead, or the
// handle's read buffer for a block too large for it and for a converted
// version-1 block), at any alignment, and stays valid until the next call
// on the reader. MORV_EOF at the end; MORV_UNEXPECTED_BLOCK in front of a
// non-event block (left unread: morv_savefile_restart reads it whole).
int morv_next_offline(morv_savefile_state *handle, zek_evt_hdr **event, uint16_t *cpuid);

// The reader's uncompressed position, or -1.
int64_t morv_ftell(morv_savefile_state *handle);
// Absolute seek of the reader: the gzip layer's result, or -1.
int64_t morv_fseek(morv_savefile_state *handle, int64_t offset);

// State-block readers; block_length is the block's total length less 12.
int morv_read_proclist(morv_savefile_state *handle, morv_reader *reader, uint32_t block_length,
                       uint32_t block_type);
int morv_read_fdlist(morv_savefile_state *handle, morv_reader *reader, uint32_t block_length,
                     uint32_t block_type);
int morv_read_iflist(morv_savefile_state *handle, morv_reader *reader, uint32_t block_length,
                     uint32_t block_type);
int morv_read_userlist(morv_savefile_state *handle, morv_reader *reader, uint32_t block_length,
                       uint32_t block_type);
