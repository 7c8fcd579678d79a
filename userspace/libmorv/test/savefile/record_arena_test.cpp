// The records read from a capture file come from the record arena: zeroed,
// mapped through the platform table, freed whole with the table.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

#include <gtest/gtest.h>

#include "capture/morv_codes.h"
#include "capture/morv_platform.h"
#include "fds/morv_fds.h"
#include "morv_platform_scope.h"
#include "proc/morv_proc_table.h"
#include "proc/morv_record_arena.h"
#include "savefile/morv_savefile_writer.h"
#include "savefile_test_util.h"

namespace
{
int s_maps = 0;
int s_unmaps = 0;
int s_advises = 0;
bool s_refuse = false;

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
	explicit mapping_platform(bool refuse)
	{
		s_maps = s_unmaps = s_advises = 0;
		s_refuse = refuse;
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
	EXPECT_EQ(h.scan.m_record_arena.m_blocks, nullptr);
	EXPECT_EQ(s_unmaps, maps);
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
