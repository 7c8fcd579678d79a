// The process table after its consumer imported it: what a later dump
// writes of it, packed (layout in morv_proc_pack_format.h). Only records the
// writer writes (not filtered out) and descriptors it counts (typed, not
// unset) are kept, each text cut to the bytes the writer reads; a capture
// file's table packed as it is read keeps every descriptor until its import
// (morv_proc_import.h). The writer unpacks one record at a time into a
// scratch record and writes it with the same code as a table record, so the
// file bytes and failure texts are those the records would have given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "proc/morv_scan_state.h"
#include "proc/morv_threadinfo.h"

struct morv_proc_pack
{
	uint8_t *m_data;
	size_t m_size;
	uint32_t m_count; // packed processes
};

// Appends the table's records to the handle's pack (made when there is
// none) and frees them, leaving an empty table. MORV_FAILURE with
// "process table allocation error (pack)" and nothing changed when memory
// runs out.
int morv_proc_pack_table(morv_scan_state *handle);
void morv_proc_pack_free(morv_scan_state *handle);

// Bytes of t packed as a dump writes it: 0 when it is filtered out, only
// the descriptors written; and t packed so into out, returning the end.
size_t morv_proc_pack_size(const morv_threadinfo *t);
uint8_t *morv_proc_pack_record(uint8_t *out, const morv_threadinfo *t, size_t bytes);

// The descriptors of one packed process, read into a scratch record.
struct morv_proc_pack_fds
{
	const uint8_t *m_first;
	uint32_t m_count;
	const uint8_t *m_pos;
	uint32_t m_left;

	void rewind();
	// The next descriptor in *scratch, false after the last.
	bool next(morv_fdinfo *scratch);
};

// The packed processes in table order.
struct morv_proc_pack_reader
{
	const uint8_t *m_pos;
	const uint8_t *m_end;

	explicit morv_proc_pack_reader(const morv_proc_pack *pack);
	// The next process in *scratch (descriptor table null) and its
	// descriptors in *fds; false after the last.
	bool next(morv_threadinfo *scratch, morv_proc_pack_fds *fds);
};
