// The process table of a capture file read for a consumer that imports it
// (morv_proc_import.h) and keeps its own: each process and descriptor is
// packed as it is read (morv_proc_pack_format.h), so a record takes its
// packed bytes instead of a fixed-size morv_threadinfo. The table's rules
// hold: a process read again replaces the earlier one with its descriptors,
// and goes last; so does a descriptor read again. When the file's state is
// read, the processes are joined, in table order, into the handle's pack.
#pragma once

#include <cstdint>

#include "fds/morv_fdinfo.h"
#include "proc/morv_threadinfo.h"

struct morv_scan_state;
struct morv_pack_builder_proc;

struct morv_pack_builder_chunk;

struct morv_pack_builder
{
	morv_pack_builder_proc *m_procs;   // keyed by tid; null when empty
	morv_pack_builder_chunk *m_chunks; // the records, newest chunk first
	morv_pack_builder_proc *m_indexed; // the processes holding an index
};

// Each fails with "process table allocation error (fd1)" when memory runs
// out and "(fd2)" when the table cannot grow; a record read again is gone
// then, as from the table. A new process past the scan state's thread cap,
// or a new descriptor past its per-thread cap, is dropped and counted in
// m_file_drops (a success).
int morv_pack_builder_add_proc(morv_scan_state *handle, const morv_threadinfo *tinfo);
morv_pack_builder_proc *morv_pack_builder_find(morv_scan_state *handle, uint64_t tid);
int morv_pack_builder_add_fd(morv_scan_state *handle, morv_pack_builder_proc *proc,
                             const morv_fdinfo *fdi);
// Appends the processes to the handle's pack (made when there is none) and
// empties the builder; "process table allocation error (pack)" and nothing
// changed when memory runs out.
int morv_pack_builder_finish(morv_scan_state *handle);
void morv_pack_builder_free(morv_pack_builder *builder);
