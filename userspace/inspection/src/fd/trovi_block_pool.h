// Blocks of one size kept for reuse by the thread that freed them: a
// process's descriptors open and close all the time, in bursts larger than
// the allocator's own per-thread cache of small blocks, which then takes
// its slow path for each. At most most_kept blocks wait; the rest go back
// to the allocator. A block freed by another thread than the one that took it
// joins the freeing thread's list. What a thread keeps goes back to the
// allocator when the thread ends. Under AddressSanitizer nothing is kept,
// so that a use of a freed record is still reported.
#pragma once

#include <cstddef>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define TROVI_BLOCK_POOL_KEEPS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TROVI_BLOCK_POOL_KEEPS 0
#endif
#endif
#ifndef TROVI_BLOCK_POOL_KEEPS
#define TROVI_BLOCK_POOL_KEEPS 1
#endif

template <size_t block_size, size_t most_kept = 1024> class trovi_block_pool
{
public:
	static constexpr size_t c_kept = TROVI_BLOCK_POOL_KEEPS ? most_kept : 0;

	static void *take()
	{
		kept_list &kept = t_kept;
		if(kept.m_head == nullptr)
		{
			return ::operator new(block_size);
		}
		free_block *block = kept.m_head;
		kept.m_head = block->m_next;
		--kept.m_count;
		return block;
	}

	static void give(void *block)
	{
		kept_list &kept = t_kept;
		if(kept.m_closed || kept.m_count >= c_kept)
		{
			::operator delete(block);
			return;
		}
		if(kept.m_count == 0)
		{
			// Constructed once per thread, on its first kept block.
			thread_local list_closer s_closer;
			(void)s_closer;
		}
		auto *entry = static_cast<free_block *>(block);
		entry->m_next = kept.m_head;
		kept.m_head = entry;
		++kept.m_count;
	}

private:
	struct free_block
	{
		free_block *m_next;
	};
	static_assert(block_size >= sizeof(free_block), "a free block holds its link");

	// Gives the thread's list back when the thread ends.
	struct list_closer
	{
		~list_closer()
		{
			kept_list &kept = t_kept;
			while(kept.m_head != nullptr)
			{
				free_block *block = kept.m_head;
				kept.m_head = block->m_next;
				::operator delete(block);
			}
			kept.m_count = 0;
			kept.m_closed = true;
		}
	};

	// Plain words, valid as long as the thread: a block given after the
	// thread's list went back (by a static destructor at exit) finds the
	// list closed. One thread-local object, so that a call finds the
	// thread's words once.
	struct kept_list
	{
		free_block *m_head;
		size_t m_count;
		bool m_closed;
	};
	static inline thread_local kept_list t_kept{};
};
