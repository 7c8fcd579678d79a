#include "proc/morv_record_arena.h"

#include <cstdint>
#include <cstring>
#include <sys/mman.h>

#include "capture/morv_platform.h"

// Header at the start of each mapping.
struct morv_record_arena_block
{
	morv_record_arena_block *m_next;
	size_t m_size; // of the mapping
	size_t m_used; // bytes handed out, header included
};

namespace
{
// Large enough that a host's table needs few blocks; pages are only
// committed as records are written into them.
constexpr size_t c_block_size = 64u << 20;
constexpr size_t c_align = 16;
// What a kept block may hold resident across a reset: a table of this size
// is zeroed in place, the pages of a larger one go back to the kernel, so a
// file whose sections grow and shrink does not keep its largest section.
// One huge page; page-aligned from the block's start.
constexpr size_t c_keep_resident = 2u << 20;

size_t aligned(size_t n)
{
	return (n + c_align - 1) & ~(c_align - 1);
}

morv_record_arena_block *map_block(size_t at_least)
{
	const size_t header = aligned(sizeof(morv_record_arena_block));
	const size_t size =
	    at_least + header > c_block_size ? aligned(at_least + header) : c_block_size;
	void *mem = morv_get_platform()->mmap(nullptr, size, PROT_READ | PROT_WRITE,
	                                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	if(mem == MAP_FAILED || mem == nullptr)
	{
		return nullptr;
	}
	// Huge pages where the host allows them: a table of thousands of
	// records would otherwise take one page fault per 4 KiB. Without them
	// the block works the same.
	morv_get_platform()->madvise(mem, size, MADV_HUGEPAGE);
	auto *block = static_cast<morv_record_arena_block *>(mem);
	block->m_size = size;
	block->m_used = header;
	return block;
}
} // namespace

void *morv_record_arena_alloc(morv_record_arena *arena, size_t size)
{
	size = aligned(size);
	morv_record_arena_block *block = arena->m_blocks;
	if(block == nullptr || block->m_size - block->m_used < size)
	{
		block = map_block(size);
		if(block == nullptr)
		{
			return nullptr;
		}
		block->m_next = arena->m_blocks;
		arena->m_blocks = block;
	}
	void *record = reinterpret_cast<uint8_t *>(block) + block->m_used;
	block->m_used += size;
	return record;
}

bool morv_record_arena_owns(const morv_record_arena *arena, const void *record)
{
	const auto *p = static_cast<const uint8_t *>(record);
	for(const morv_record_arena_block *b = arena->m_blocks; b != nullptr; b = b->m_next)
	{
		const auto *start = reinterpret_cast<const uint8_t *>(b);
		if(p >= start && p < start + b->m_size)
		{
			return true;
		}
	}
	return false;
}

void morv_record_arena_reset(morv_record_arena *arena)
{
	// The oldest block is the first one mapped; newer ones hold a table's
	// overflow or a record larger than a block.
	morv_record_arena_block *kept = nullptr;
	morv_record_arena_block *b = arena->m_blocks;
	while(b != nullptr)
	{
		morv_record_arena_block *next = b->m_next;
		if(next == nullptr && b->m_size == c_block_size)
		{
			kept = b;
		}
		else
		{
			morv_get_platform()->munmap(b, b->m_size);
		}
		b = next;
	}
	arena->m_blocks = kept;
	if(kept == nullptr)
	{
		return;
	}
	auto *base = reinterpret_cast<uint8_t *>(kept);
	const size_t header = aligned(sizeof(morv_record_arena_block));
	const size_t used = kept->m_used;
	const size_t zeroed = used < c_keep_resident ? used : c_keep_resident;
	memset(base + header, 0, zeroed - header);
	// Dropped pages read as zeroes again. To the block's end: the huge page
	// holding the last record is resident past it. Where the kernel
	// refuses, the records are zeroed here and stay resident.
	if(used > zeroed &&
	   morv_get_platform()->madvise(base + zeroed, kept->m_size - zeroed, MADV_DONTNEED) != 0)
	{
		memset(base + zeroed, 0, used - zeroed);
	}
	kept->m_next = nullptr;
	kept->m_used = header;
}

void morv_record_arena_free(morv_record_arena *arena)
{
	morv_record_arena_block *b = arena->m_blocks;
	while(b != nullptr)
	{
		morv_record_arena_block *next = b->m_next;
		morv_get_platform()->munmap(b, b->m_size);
		b = next;
	}
	arena->m_blocks = nullptr;
}
