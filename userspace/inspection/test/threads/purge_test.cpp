/*
 * Drives the purge of the inspector's thread table by setting m_last_event_ts by hand, so
 * intervals and time-outs pass in event time and no test has to wait for them. The first call of
 * remove_inactive_threads starts the schedule; a later one that returns true has purged, and
 * lookups then show which records are left. Whether a silent thread is dead depends on the
 * machine's real processes, hence the test's own pid and a child that is killed. The last tests
 * cover descriptor lookup: the cached number, the previous name and the table that threads share.
 */
#include "sleeping_child.h"
#include "thread_records.h"
#include "threads/trovi_thread_manager.h"
#include "threads/trovi_threadinfo.h"
#include "trovi_log_recorder.h"
#include "trovi_nodriver_inspector.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <vector>

using thread_records::add;

namespace
{
// One second in nanoseconds, the unit of the event timestamps.
constexpr uint64_t S = 1000000000ull;
const uint64_t T0 = 1700000000ull * S;

// The kernel's name for this process, which getline returns without its newline, so that a
// hand-made record agrees with /proc.
std::string own_comm()
{
	std::ifstream in("/proc/self/comm");
	std::string line;
	std::getline(in, line);
	return line;
}
} // namespace

TEST(thread_purge, runs_thirty_seconds_after_the_first_call_then_every_interval)
{
	trovi inspector;
	trovi_log_recorder log;
	struct step
	{
		uint64_t ts;
		bool purged;
	};
	// The first purge needs more than 30 s, so exactly 30 s is too early. It happens at 30 s + 1
	// ns, and the next needs more than 1200 s after that: 1230 s + 1 ns is exactly 1200 s later
	// and gives none, one nanosecond more does.
	const std::vector<step> steps = {
	    {T0, false},           {T0 + 30 * S, false},       {T0 + 30 * S + 1, true},
	    {T0 + 600 * S, false}, {T0 + 1230 * S + 1, false}, {T0 + 1230 * S + 2, true},
	};
	for(const step &s : steps)
	{
		inspector.m_last_event_ts = s.ts;
		EXPECT_EQ(inspector.remove_inactive_threads(), s.purged) << (s.ts - T0);
	}
	EXPECT_EQ(log.count("Flushing thread table"), 2u);
	EXPECT_EQ(inspector.m_thread_manager->m_last_flush_time_ns, T0 + 1230 * S + 2);
}

TEST(thread_purge, a_short_interval_purges_at_the_first_later_event)
{
	trovi inspector;
	// Ten seconds is less than the thirty second first delay seen above, and then a single
	// nanosecond after the first call is enough.
	inspector.m_thread_purge_interval_ns = 10 * S;
	inspector.m_last_event_ts = T0;
	EXPECT_FALSE(inspector.remove_inactive_threads());
	inspector.m_last_event_ts = T0 + 1;
	EXPECT_TRUE(inspector.remove_inactive_threads());
}

TEST(thread_purge, closed_threads_go_dead_threads_go_live_ones_stay)
{
	using thread_records::ABSENT_TID;
	trovi_nodriver_inspector inspector;
	inspector->m_thread_purge_interval_ns = 1 * S;
	inspector->m_thread_timeout_ns = 10 * S;

	// Exited, with a child thread that went silently: both go, and the
	// process is not made up again for its thread.
	trovi_threadinfo *closed =
	    add(*inspector, ABSENT_TID + 30, ABSENT_TID + 30, -1, ZEK_CL_CLOSED);
	add(*inspector, ABSENT_TID + 31, ABSENT_TID + 30, ABSENT_TID + 30, ZEK_CL_CLONE_THREAD);
	// The thread is linked to its process before the purge, so the closed process must go although
	// it still has a child.
	EXPECT_EQ(closed->m_nchilds, 1u);
	// Silent but alive: stays.
	const int64_t self = getpid();
	add(*inspector, self, self, -1, 0, own_comm());
	// Silent and dead.
	add(*inspector, ABSENT_TID, ABSENT_TID, -1, 0, "gone");
	// Silent and dead with a live child thread: the main thread stays.
	trovi_threadinfo *parent = add(*inspector, ABSENT_TID + 10, ABSENT_TID + 10, -1, 0, "gone");
	trovi_threadinfo *busy = add(*inspector, ABSENT_TID + 11, ABSENT_TID + 10, ABSENT_TID + 10,
	                             ZEK_CL_CLONE_THREAD, "gone");
	// Recently active and dead: stays until its time-out.
	trovi_threadinfo *recent = add(*inspector, ABSENT_TID + 20, ABSENT_TID + 20, -1, 0, "x");

	inspector->m_last_event_ts = T0;
	EXPECT_FALSE(inspector->remove_inactive_threads());
	// At the purge, five seconds after T0, these two have been silent for less than the ten second
	// time-out.
	recent->m_lastaccess_ts = T0;
	busy->m_lastaccess_ts = T0;
	inspector->m_last_event_ts = T0 + 5 * S;
	ASSERT_TRUE(inspector->remove_inactive_threads());

	trovi_thread_manager &table = *inspector->m_thread_manager;
	EXPECT_EQ(table.find_thread(ABSENT_TID + 30, true), nullptr);
	EXPECT_EQ(table.find_thread(ABSENT_TID + 31, true), nullptr);
	ASSERT_NE(table.find_thread(self, true), nullptr);
	EXPECT_EQ(table.find_thread(ABSENT_TID, true), nullptr);
	ASSERT_NE(table.find_thread(ABSENT_TID + 10, true), nullptr);
	EXPECT_EQ(parent->m_nchilds, 1u);
	EXPECT_NE(table.find_thread(ABSENT_TID + 11, true), nullptr);
	EXPECT_NE(table.find_thread(ABSENT_TID + 20, true), nullptr);
	// The four are this process, the dead main thread with its busy thread, and the recently
	// active one. A larger size would mean that the purge had made up a record.
	EXPECT_EQ(table.m_threadtable.size(), 4u);
}

TEST(thread_purge, a_killed_and_reaped_child_is_purged)
{
	sleeping_child child;
	trovi_nodriver_inspector inspector;
	inspector->m_thread_purge_interval_ns = 1 * S;
	inspector->m_thread_timeout_ns = 1 * S;
	std::shared_ptr<trovi_threadinfo> read =
	    inspector->get_thread_ref(child.pid(), true, false, false);
	ASSERT_NE(read, nullptr);
	EXPECT_EQ(read->m_comm, "sleep");
	read.reset();

	inspector->m_last_event_ts = T0;
	inspector->remove_inactive_threads();
	inspector->m_last_event_ts = T0 + 2 * S;
	ASSERT_TRUE(inspector->remove_inactive_threads());
	// The child has been silent for longer than its one second time-out and stays because its
	// process still runs.
	EXPECT_NE(inspector->find_thread_test(child.pid(), true), nullptr);

	// The child must be reaped as well as killed, since a zombie keeps its entry in /proc.
	child.stop();
	inspector->m_last_event_ts = T0 + 4 * S;
	ASSERT_TRUE(inspector->remove_inactive_threads());
	EXPECT_EQ(inspector->find_thread_test(child.pid(), true), nullptr);
}

TEST(fd_lookup, negative_numbers_leave_the_cache_alone)
{
	trovi inspector;
	trovi_threadinfo *tinfo = add(inspector, 5, 5);
	tinfo->add_fd(3, thread_records::file("/a"));
	ASSERT_NE(tinfo->get_fd(3), nullptr);
	EXPECT_EQ(tinfo->m_fdtable.m_last_accessed_fd, 3);
	// Neither a negative number nor one that is not in the table may replace the cached 3.
	EXPECT_EQ(tinfo->get_fd(-1), nullptr);
	EXPECT_EQ(tinfo->m_fdtable.m_last_accessed_fd, 3);
	EXPECT_EQ(tinfo->get_fd(99), nullptr);
	EXPECT_EQ(tinfo->m_fdtable.m_last_accessed_fd, 3);
}

TEST(fd_lookup, each_lookup_copies_the_name_into_the_previous_name)
{
	trovi inspector;
	trovi_threadinfo *tinfo = add(inspector, 5, 5);
	tinfo->add_fd(3, thread_records::file("/a"));
	trovi_fdinfo_t *first = tinfo->get_fd(3);
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(first->prev_name(), "/a");
	first->add_filename("/renamed");
	// The rename alone does not touch prev_name; this lookup copies the new name, even though 3 is
	// the number looked up last.
	trovi_fdinfo_t *cached = tinfo->get_fd(3);
	EXPECT_EQ(cached, first);
	EXPECT_EQ(cached->prev_name(), "/renamed");
}

TEST(fd_lookup, threads_sharing_files_read_the_main_threads_table)
{
	trovi inspector;
	trovi_threadinfo *main = add(inspector, 5, 5);
	// ZEK_CL_CLONE_FILES makes this thread read the table of thread 5. The next one lacks the flag
	// and has an empty table of its own.
	trovi_threadinfo *thread =
	    add(inspector, 6, 5, 5, ZEK_CL_CLONE_THREAD | ZEK_CL_CLONE_FILES);
	trovi_threadinfo *own = add(inspector, 7, 5, 5, ZEK_CL_CLONE_THREAD);
	main->add_fd(3, thread_records::file("/shared"));
	ASSERT_NE(thread->get_fd(3), nullptr);
	EXPECT_EQ(thread->get_fd(3)->tostring(), "/shared");
	EXPECT_EQ(own->get_fd(3), nullptr);
	// With the main thread gone there is no shared table left, and the lookup must give null, not
	// a descriptor of the removed record.
	inspector.remove_thread(5, true);
	EXPECT_EQ(thread->get_fd(3), nullptr);
}
