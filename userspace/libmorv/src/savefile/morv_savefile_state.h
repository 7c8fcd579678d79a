// The part of a capture handle that the capture-file writer and reader use:
// the /proc tables and lists (through the handle's morv_scan_state), the
// machine information, the reader and its event buffer, the dump flags of
// the last event read and the facts of the open that steer a dump. A handle
// holds one of these and passes it to the morv_dump*, morv_read* and
// morv_next_offline functions, so they also run on their own (tests,
// benchmarks, tools) without a driver.
//
// What the handle's capture-file open does, in order: morv_savefile_state_init
// (machine CPU count -1, refresh flag set), m_scan->m_capture = true,
// morv_savefile_attach_reader (its failure text becomes "Could not
// initialize reader: %s"). Its restart frees the tables and calls
// morv_savefile_restart; its close calls morv_savefile_state_free.
#pragma once

#include <cstdint>

#include "proc/morv_scan_state.h"
#include "savefile/morv_machine_info.h"
#include "savefile/morv_reader.h"

struct morv_savefile_state
{
	morv_scan_state *m_scan; // tables, process callback, last-error text
	morv_machine_info m_machine_info;
	bool m_plugin; // plug-in source: dumps hold the section header and events only
	bool m_refresh_proc_table_when_saving;

	// Capture-file reading; owned.
	morv_reader *m_reader;
	uint8_t *m_file_evt_buf;
	uint64_t m_file_evt_buf_size;
	uint32_t m_last_evt_dump_flags;
	uint64_t m_unexpected_block_readsize; // bytes of a non-event block looked at, left unread
};

// Zero state on scan (whose lifetime covers this one's): no reader, CPU
// count unknown, refresh-when-saving set.
void morv_savefile_state_init(morv_savefile_state *state, morv_scan_state *scan);
// Closes the reader and frees the event buffer; the scan state is the
// caller's.
void morv_savefile_state_free(morv_savefile_state *state);

// Takes reader (also on failure), allocates the event buffer, seeks to
// start_offset when it is not 0 and reads the section header and the state
// blocks. MORV_SUCCESS, or a failure code with the last-error text set.
int morv_savefile_attach_reader(morv_savefile_state *state, morv_reader *reader,
                                uint64_t start_offset);

// After MORV_UNEXPECTED_BLOCK from morv_next_offline, with the tables
// already freed: reads a new state section from that block's start (its
// first bytes were put back into the reader, no seek).
int morv_savefile_restart(morv_savefile_state *state);
