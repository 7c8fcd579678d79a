// The records read from a capture file come from the record arena: zeroed,
// mapped through the platform table, freed whole with the table.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "capture/morv_codes.h"
#include "capture/morv_platform.h"
#include "events/zek_event_info.h"
#include "fds/morv_fds.h"
#include "morv_platform_scope.h"
#include "proc/morv_hash.h"
#include "proc/morv_proc_table.h"
#include "proc/morv_record_arena.h"
#include "proc/morv_scan_state.h"
#include "savefile/morv_savefile_reader.h"
#include "savefile/morv_savefile_state.h"
#include "savefile/morv_savefile_writer.h"
#include "savefile_test_util.h"

namespace
{
int s_maps = 0;
int s_unmaps = 0;
int s_advises = 0;
bool s_refuse = false;
bool s_refuse_dontneed = false;

void *counting_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset)
{
	if(s_refuse)
	{
		return MAP_FAILED;
	}
	s_maps++;
	return morv_libc_platform()->mmap(addr, length, prot, flags, fd, offset);
}

int counting_madvise(void *addr, size_t length, int advice)
{
	s_advises++;
	if(s_refuse_dontneed && advice == MADV_DONTNEED)
	{
		errno = EINVAL;
		return -1;
	}
	return morv_libc_platform()->madvise(addr, length, advice);
}

int counting_munmap(void *addr, size_t length)
{
	s_unmaps++;
	return morv_libc_platform()->munmap(addr, length);
}

// Counts the mappings the library makes and advises, or refuses them.
struct mapping_platform
{
	explicit mapping_platform(bool refuse, bool refuse_dontneed = false)
	{
		s_maps = s_unmaps = s_advises = 0;
		s_refuse = refuse;
		s_refuse_dontneed = refuse_dontneed;
		m_scope.change(
		    [](morv_platform &p)
		    {
			    p.mmap = counting_mmap;
			    p.munmap = counting_munmap;
			    p.madvise = counting_madvise;
		    });
	}
	morv_platform_scope m_scope;
};

bool all_zero(const void *p, size_t n)
{
	const auto *b = static_cast<const uint8_t *>(p);
	for(size_t i = 0; i < n; i++)
	{
		if(b[i] != 0)
		{
			return false;
		}
	}
	return true;
}

bool all_zero_large(const void *p, size_t n)
{
	static const uint8_t zeroes[65536] = {};
	const auto *b = static_cast<const uint8_t *>(p);
	for(size_t at = 0; at < n; at += sizeof(zeroes))
	{
		const size_t step = n - at < sizeof(zeroes) ? n - at : sizeof(zeroes);
		if(memcmp(b + at, zeroes, step) != 0)
		{
			return false;
		}
	}
	return true;
}

// Bytes of the block holding first (the arena's first record) in memory.
size_t resident_bytes(const void *first)
{
	const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
	auto *base = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(first) & ~(page - 1));
	const size_t pages = (64u << 20) / page;
	std::vector<unsigned char> in_core(pages);
	if(mincore(base, pages * page, in_core.data()) != 0)
	{
		return SIZE_MAX;
	}
	size_t resident = 0;
	for(unsigned char c : in_core)
	{
		resident += (c & 1) != 0 ? page : 0;
	}
	return resident;
}

// A capture file of fill_state's tables and one event.
bytes sample_file()
{
	return write_in_memory({sample_events()[0]});
}
} // namespace

TEST(record_arena, records_are_zeroed_aligned_owned_and_unmapped_together)
{
	mapping_platform platform(false);
	morv_record_arena arena{};
	const size_t sizes[] = {1, sizeof(morv_fdinfo), sizeof(morv_threadinfo), 3,
	                        // larger than a block: a mapping of its own
	                        (64u << 20) + 5, 24};
	void *records[6];
	for(int i = 0; i < 6; i++)
	{
		records[i] = morv_record_arena_alloc(&arena, sizes[i]);
		ASSERT_NE(records[i], nullptr);
		EXPECT_EQ(reinterpret_cast<uintptr_t>(records[i]) % 16, 0u);
		EXPECT_TRUE(all_zero(records[i], sizes[i] < 4096 ? sizes[i] : 4096));
		EXPECT_TRUE(morv_record_arena_owns(&arena, records[i]));
		memset(records[i], 0xff, sizes[i] < 4096 ? sizes[i] : 4096);
	}
	for(int i = 0; i < 6; i++)
	{
		for(int j = i + 1; j < 6; j++)
		{
			const auto *a = static_cast<uint8_t *>(records[i]);
			const auto *b = static_cast<uint8_t *>(records[j]);
			EXPECT_TRUE(a + sizes[i] <= b || b + sizes[j] <= a)
			    << i << " overlaps " << j;
		}
	}
	void *heap = malloc(16);
	EXPECT_FALSE(morv_record_arena_owns(&arena, heap));
	free(heap);
	EXPECT_EQ(s_maps, 3); // first block, the large record, a fresh block after it
	EXPECT_EQ(s_advises, 3);
	morv_record_arena_free(&arena);
	EXPECT_EQ(s_unmaps, 3);
	EXPECT_EQ(arena.m_blocks, nullptr);
	EXPECT_FALSE(morv_record_arena_owns(&arena, records[0]));
}

TEST(record_arena, a_capture_files_table_lives_in_it_and_goes_with_the_table)
{
	const bytes file = sample_file();
	ASSERT_FALSE(file.empty());
	mapping_platform platform(false);
	test_handle h;
	ASSERT_EQ(h.open(file), MORV_SUCCESS) << h.error();
	ASSERT_EQ(HASH_COUNT(h.scan.m_proctable), 2u);
	for(morv_threadinfo *t = h.scan.m_proctable; t != nullptr;
	    t = static_cast<morv_threadinfo *>(t->hh.next))
	{
		EXPECT_TRUE(morv_record_arena_owns(&h.scan.m_record_arena, t));
		for(morv_fdinfo *f = t->fdlist; f != nullptr;
		    f = static_cast<morv_fdinfo *>(f->hh.next))
		{
			EXPECT_TRUE(morv_record_arena_owns(&h.scan.m_record_arena, f));
		}
	}
	// Records of both kinds leave the table one by one as before.
	morv_threadinfo *server = morv_proc_find(&h.scan, 100);
	ASSERT_NE(server, nullptr);
	morv_fd_remove(&h.scan, server, 3);
	EXPECT_EQ(HASH_COUNT(server->fdlist), 4u);
	morv_proc_delete(&h.scan, server);
	morv_threadinfo *heap = add_thread(&h.scan, 700, 700, "heap");
	add_fd(&h.scan, heap, 1, MORV_FD_PIPE);
	EXPECT_FALSE(morv_record_arena_owns(&h.scan.m_record_arena, heap));
	const int maps = s_maps;
	morv_proc_free_table(&h.scan);
	EXPECT_EQ(h.scan.m_proctable, nullptr);
	// The table is gone; its block stays, empty, for the next one.
	EXPECT_NE(h.scan.m_record_arena.m_blocks, nullptr);
	EXPECT_EQ(s_unmaps, maps - 1);
	morv_scan_state_free(&h.scan);
	EXPECT_EQ(h.scan.m_record_arena.m_blocks, nullptr);
	EXPECT_EQ(s_unmaps, maps);
}

// Each section of a file of many is a table of its own: the sections share
// the arena's first block rather than each mapping, faulting in and
// unmapping one.
TEST(record_arena, the_sections_of_a_file_share_one_block)
{
	const int sections = 50;
	mapping_platform platform(false);
	test_handle h;
	ASSERT_EQ(
	    morv_savefile_attach_reader(&h.state, reader_on(concatenated_captures(sections)), 0),
	    MORV_SUCCESS)
	    << h.error();
	int events = 0;
	for(;;)
	{
		zek_evt_hdr *evt = nullptr;
		uint16_t cpuid = 0;
		const int rc = morv_next_offline(&h.state, &evt, &cpuid);
		if(rc == MORV_SUCCESS)
		{
			++events;
			continue;
		}
		if(rc == MORV_EOF)
		{
			break;
		}
		ASSERT_EQ(rc, MORV_UNEXPECTED_BLOCK) << h.error();
		morv_proc_free_table(&h.scan);
		ASSERT_EQ(morv_savefile_restart(&h.state), MORV_SUCCESS) << h.error();
		// The section's one thread, alone in the table, from the kept block.
		morv_threadinfo *t = morv_proc_find(&h.scan, 10 + events);
		ASSERT_NE(t, nullptr);
		EXPECT_EQ(HASH_COUNT(h.scan.m_proctable), 1u);
		EXPECT_TRUE(morv_record_arena_owns(&h.scan.m_record_arena, t));
	}
	EXPECT_EQ(events, sections);
	EXPECT_EQ(s_maps, 1);
	EXPECT_EQ(s_unmaps, 0);
}

// Emptied for the next table, the arena keeps its first block with every
// byte it handed out zeroed again, and at most a huge page of it resident,
// so a large table does not stay in memory through the small ones after it.
TEST(record_arena, a_reset_keeps_the_first_block_zeroed_and_little_of_it_resident)
{
	const size_t c_kept_resident = 2u << 20;
	struct shape
	{
		const char *name;
		size_t record;
		int count;
		int maps;
		bool refuse_dontneed;
	};
	const shape shapes[] = {
	    {"a few records", 4096, 3, 1, false},
	    {"past what stays resident", 64u << 10, 128, 1, false},
	    {"past a block", 1u << 20, 70, 2, false},
	    {"past what stays resident, the kernel refusing to drop pages", 64u << 10, 128, 1,
	     true},
	};
	for(const shape &c : shapes)
	{
		SCOPED_TRACE(c.name);
		mapping_platform platform(false, c.refuse_dontneed);
		morv_record_arena arena{};
		std::vector<void *> records;
		for(int i = 0; i < c.count; i++)
		{
			records.push_back(morv_record_arena_alloc(&arena, c.record));
			ASSERT_NE(records.back(), nullptr);
			memset(records.back(), 0xff, c.record);
		}
		EXPECT_EQ(s_maps, c.maps);
		morv_record_arena_reset(&arena);
		EXPECT_EQ(s_unmaps, c.maps - 1);
		ASSERT_NE(arena.m_blocks, nullptr);
		EXPECT_TRUE(morv_record_arena_owns(&arena, records[0]));
		const size_t used = c.record * static_cast<size_t>(c.count);
		if(!c.refuse_dontneed)
		{
			EXPECT_LE(resident_bytes(records[0]), c_kept_resident);
		}
		// The same records again: where they were, and zeroed.
		for(int i = 0; i < c.count; i++)
		{
			void *again = morv_record_arena_alloc(&arena, c.record);
			ASSERT_NE(again, nullptr);
			if(used < (64u << 20))
			{
				EXPECT_EQ(again, records[i]);
			}
			ASSERT_TRUE(all_zero_large(again, c.record)) << "record " << i;
		}
		EXPECT_EQ(s_maps, c.maps + (c.maps - 1));
		morv_record_arena_free(&arena);
		EXPECT_EQ(s_unmaps, s_maps);
	}
}

// A first block of one record larger than a block is not kept.
TEST(record_arena, a_reset_unmaps_a_first_block_of_one_large_record)
{
	mapping_platform platform(false);
	morv_record_arena arena{};
	ASSERT_NE(morv_record_arena_alloc(&arena, (64u << 20) + 5), nullptr);
	ASSERT_NE(morv_record_arena_alloc(&arena, 64), nullptr);
	EXPECT_EQ(s_maps, 2);
	morv_record_arena_reset(&arena);
	EXPECT_EQ(arena.m_blocks, nullptr);
	EXPECT_EQ(s_unmaps, 2);
}

TEST(record_arena, a_mapping_the_platform_refuses_leaves_the_arena_empty)
{
	const bytes file = sample_file();
	ASSERT_FALSE(file.empty());
	mapping_platform platform(true);
	morv_record_arena arena{};
	EXPECT_EQ(morv_record_arena_alloc(&arena, 64), nullptr);
	EXPECT_EQ(arena.m_blocks, nullptr);

	test_handle h;
	EXPECT_EQ(h.open(file), MORV_FAILURE);
	EXPECT_EQ(h.error(), "process table allocation error (fd1)");
	EXPECT_EQ(h.scan.m_proctable, nullptr);
	EXPECT_EQ(h.scan.m_record_arena.m_blocks, nullptr);
}
