#include <string>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "morv_host_root.h"
#include "morv_scan_fixture.h"
#include "proc/morv_proclist.h"

namespace
{
class proclist : public morv_scan_fixture
{
};

TEST_F(proclist, capacity_is_bounded_and_the_count_kept)
{
	ASSERT_TRUE(morv_alloc_proclist_info(&m_state, 7));
	EXPECT_EQ(0u, m_state.m_threadlist->n_entries);
	m_state.m_threadlist->n_entries = 5;
	ASSERT_TRUE(morv_alloc_proclist_info(&m_state, 127999));
	EXPECT_EQ(5u, m_state.m_threadlist->n_entries);
	EXPECT_EQ(127999u, m_state.m_threadlist->max_entries);
	EXPECT_FALSE(morv_alloc_proclist_info(&m_state, 128000));
	EXPECT_STREQ("driver process list too big", m_lasterr);
	EXPECT_EQ(127999u, m_state.m_threadlist->max_entries);
}

TEST_F(proclist, the_threads_of_this_machine_are_listed)
{
	if(morv_get_host_root()[0] != '\0')
	{
		GTEST_SKIP() << "reads this machine's /proc; a host root is set";
	}
	morv_proclist_info *list = morv_procfs_get_threadlist(&m_state);
	ASSERT_NE(nullptr, list) << m_lasterr;
	const uint64_t tid = static_cast<uint64_t>(syscall(SYS_gettid));
	const auto listings_of_self = [&]
	{
		uint64_t n = 0;
		for(uint64_t i = 0; i < list->n_entries; i++)
		{
			n += list->entries[i].pid == tid ? 1 : 0;
		}
		return n;
	};
	EXPECT_EQ(1u, listings_of_self());
	EXPECT_LE(list->n_entries, list->max_entries);
	EXPECT_EQ(0u, (list->max_entries - MORV_PROCLIST_INITIAL_CAPACITY) % MORV_PROCLIST_GROWTH);
	// A second listing reuses the list and starts it afresh: the machine's
	// other threads come and go meanwhile, but none is listed twice.
	ASSERT_EQ(list, morv_procfs_get_threadlist(&m_state));
	EXPECT_EQ(1u, listings_of_self());
}
} // namespace
