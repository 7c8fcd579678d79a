#include "proc/morv_record_arena.h"

#include <cstdint>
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
