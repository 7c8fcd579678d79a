// A capture file's state past the caps of what the reader keeps: threads,
// descriptors of one thread, users and groups past them are read, dropped
// and counted, and the file reads on, in the table and packed alike.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "proc/morv_proc_import.h"
#include "proc/morv_proc_table.h"
#include "savefile/morv_savefile_format.h"
#include "savefile_test_util.h"
#include "users/morv_userlist.h"

namespace
{
bytes state_past_the_caps()
{
	bytes procs;
	for(uint64_t tid = 1; tid <= 10; tid++)
	{
		procs = concat({procs, v9_entry(tid)});
	}
	byte_builder users;
	for(uint32_t i = 0; i < 6; i++)
	{
		users.u8(0).u32(i).u32(i).str("u" + std::to_string(i)).str("/h").str("/s");
	}
	for(uint32_t i = 0; i < 5; i++)
	{
		users.u8(1).u32(i).str("g" + std::to_string(i));
	}
	return file_with({make_block(MORV_PL_BLOCK_TYPE_V9, procs),
	                  // 20 descriptors of the first thread, then one of them again
	                  descriptor_block(1, 0, 20), descriptor_block(1, 3, 1),
	                  // descriptors of a thread past the cap
	                  descriptor_block(9, 0, 5), make_block(MORV_UL_BLOCK_TYPE, users.data)});
}

struct kept
{
	size_t threads = 0;
	size_t fds_of_first = 0;
};

void count(void *context, morv_threadinfo *tinfo)
{
	auto *k = static_cast<kept *>(context);
	k->threads++;
	if(tinfo->tid == 1)
	{
		k->fds_of_first = HASH_COUNT(tinfo->fdlist);
	}
}
} // namespace

TEST(savefile_state_caps, records_past_the_caps_are_read_dropped_and_counted)
{
	for(const bool packed : {false, true})
	{
		SCOPED_TRACE(packed ? "packed" : "table");
		test_handle h;
		h.scan.m_pack_file_table = packed;
		h.scan.m_file_max_threads = 4;
		h.scan.m_file_max_fds = 8;
		h.scan.m_file_max_users = 3;
		ASSERT_EQ(h.open(state_past_the_caps()), MORV_SUCCESS) << h.error();
		kept k;
		ASSERT_EQ(morv_proc_import_table(&h.scan, count, &k), MORV_SUCCESS) << h.error();
		EXPECT_EQ(4u, k.threads);
		EXPECT_EQ(8u, k.fds_of_first) << "the descriptor read again replaced its record";
		ASSERT_NE(nullptr, h.scan.m_userlist);
		EXPECT_EQ(3u, h.scan.m_userlist->nusers);
		EXPECT_EQ(3u, h.scan.m_userlist->ngroups);
		EXPECT_EQ(6u, h.scan.m_file_drops.threads);
		EXPECT_EQ(12u + 5u, h.scan.m_file_drops.fds);
		EXPECT_EQ(3u + 2u, h.scan.m_file_drops.users);
	}
}

TEST(savefile_state_caps, the_default_caps_hold_without_a_consumers_limits)
{
	test_handle h;
	bytes procs;
	for(uint64_t tid = 1; tid <= 2; tid++)
	{
		procs = concat({procs, v9_entry(tid)});
	}
	ASSERT_EQ(h.open(file_with({make_block(MORV_PL_BLOCK_TYPE_V9, procs),
	                            descriptor_block(1, 0, MORV_FILE_MAX_FDS + 10)})),
	          MORV_SUCCESS)
	    << h.error();
	morv_threadinfo *first = morv_proc_find(&h.scan, 1);
	ASSERT_NE(nullptr, first);
	EXPECT_EQ(MORV_FILE_MAX_FDS, HASH_COUNT(first->fdlist));
	EXPECT_EQ(10u, h.scan.m_file_drops.fds);
}
