// Bump allocation of the records read from a capture file: large zeroed
// mappings, taken through the platform table and released whole. A record
// read from a file is never freed by itself; morv_record_free tells such
// records from heap records, so the table code frees both kinds alike.
// Emptied between tables (a capture file of many sections reads one per
// section), the arena keeps its first block for the next table.
#pragma once

#include <cstddef>

struct morv_record_arena_block;

struct morv_record_arena
{
	morv_record_arena_block *m_blocks; // newest first; null when empty
};

// Zeroed memory for one record, or null when the platform refuses a mapping.
void *morv_record_arena_alloc(morv_record_arena *arena, size_t size);
bool morv_record_arena_owns(const morv_record_arena *arena, const void *record);
// Ends every record; the first block stays mapped, zeroed where records
// were, holding at most a few MiB resident, and the others are unmapped.
void morv_record_arena_reset(morv_record_arena *arena);
// Unmaps every block; the records in them are gone.
void morv_record_arena_free(morv_record_arena *arena);
