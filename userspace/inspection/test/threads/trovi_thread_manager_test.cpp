/*
 * Drives the thread table through an inspector and checks which records it admits, makes up,
 * counts and drops. Tests that only touch the table use a plain inspector. Those that look up a
 * missing thread use the no-driver one, whose lookups can read the test process itself or fall
 * back to a placeholder for a tid no process has. Records go in through add_thread or store, and
 * the tests then read the table's public counters, the captured log and the calls made to a
 * recording listener. Several tests hold raw pointers to records the table owns, so these may be
 * used only while the record is still in the table or a shared reference holds it.
 */
#include "inspector/event_processor.h"
#include "parser/trovi_fd_listener.h"
#include "parser/trovi_parser.h"
#include "recording_fd_listener.h"
#include "thread_records.h"
#include "threads/trovi_thread_manager.h"
#include "threads/trovi_threadinfo.h"
#include "trovi_log_recorder.h"
#include "trovi_nodriver_inspector.h"
#include "users/trovi_usergroup_manager.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using thread_records::ABSENT_TID;
using thread_records::add;

namespace
{
// On Linux the main thread's tid equals the pid, so this one number serves as both the tid to look
// up and the pid to expect.
const int64_t s_self = getpid();

// A second thread of the test process, parked until the object goes.
class parked_thread
{
public:
	// Returns only once the new thread has published its tid, so tid() is never 0 for a caller.
	// The wait checks m_tid itself, so it does not matter whether the notification comes before or
	// after the constructor starts waiting.
	parked_thread()
	    : m_thread(
	          [this]
	          {
		          std::unique_lock<std::mutex> lock(m_lock);
		          m_tid = syscall(SYS_gettid);
		          m_cv.notify_all();
		          // Waiting releases the mutex, which lets the constructor see m_tid and later
		          // lets the destructor set m_done.
		          m_cv.wait(lock, [this] { return m_done; });
	          })
	{
		std::unique_lock<std::mutex> lock(m_lock);
		m_cv.wait(lock, [this] { return m_tid != 0; });
	}
	// Sets the flag under the lock so the parked thread cannot miss it between testing the
	// predicate and going to sleep. The join has to follow, since destroying a joinable
	// std::thread ends the program.
	~parked_thread()
	{
		{
			std::lock_guard<std::mutex> lock(m_lock);
			m_done = true;
		}
		m_cv.notify_all();
		m_thread.join();
	}
	// Needs no lock: m_tid is written once, before the constructor returns.
	int64_t tid() const { return m_tid; }

private:
	std::mutex m_lock;
	std::condition_variable m_cv;
	int64_t m_tid = 0;
	bool m_done = false;
	// Must stay the last member. Members are initialised in declaration order, and the thread uses
	// the mutex, the condition variable and both flags as soon as it starts.
	std::thread m_thread;
};

struct recording_listener : recording_fd_listener
{
	// Keeps a copy of the parameters so they can be checked after the removal. Tests compare
	// m_fdinfo with null but do not read through it later.
	void on_erase_fd(erase_fd_params *params) override { m_calls.push_back(*params); }
	std::vector<erase_fd_params> m_calls;
};

// A record of the consumer's own class, counted.
struct derived_record : trovi_threadinfo
{
	using trovi_threadinfo::trovi_threadinfo;
};

struct building_processor : libtrovi::event_processor
{
	void on_capture_start() override {}
	void process_event(trovi_evt *, libtrovi::event_return) override {}
	void add_grivet_metric(statsd_metric *) override {}
	// Counts each build and returns a distinct class, so a test can tell by dynamic_cast that a
	// record was made here.
	trovi_threadinfo *build_threadinfo(trovi *inspector) override
	{
		++m_built;
		return new derived_record(inspector);
	}
	int m_built = 0;
};
} // namespace

// With a limit of 2, the refusals of tids 10, 11 and 12 all count as drops, but only the first and
// third are logged.
TEST(trovi_thread_manager, full_table_refuses_others_logs_every_nth_refusal_admits_the_agent)
{
	trovi inspector;
	trovi_thread_manager &table = *inspector.m_thread_manager;
	table.set_max_thread_table_size(2);
	add(inspector, 1, 1);
	add(inspector, 2, 2);
	trovi_log_recorder log;
	for(int64_t tid = 10; tid < 13; ++tid)
	{
		// A refused record stays the caller's, hence the delete after each failed add_thread.
		auto *tinfo = new trovi_threadinfo(&inspector);
		tinfo->m_tid = tid;
		tinfo->m_pid = tid;
		tinfo->m_comm = "c" + std::to_string(tid);
		EXPECT_FALSE(inspector.add_thread(tinfo));
		delete tinfo;
	}
	EXPECT_EQ(table.m_n_drops, 3u);
	EXPECT_EQ(log.count("Thread table full, dropping tid 10 (pid 10, comm \"c10\")"), 1u);
	EXPECT_EQ(log.count("dropping tid 11"), 0u);
	EXPECT_EQ(log.count("Thread table full, dropping tid 12 (pid 12, comm \"c12\")"), 1u);

	// The tid is not the process's own, so the pid is what ties this record to the test process.
	// It gets in although the table is full, which makes three records under a limit of 2.
	add(inspector, s_self + 1000000, s_self);
	EXPECT_EQ(table.m_threadtable.size(), 3u);
}

// With a limit of 2 the message came back on the third refusal; with a limit of 0 it does not come
// back in four.
TEST(trovi_thread_manager, table_without_room_logs_its_first_refusal_only)
{
	trovi inspector;
	inspector.m_thread_manager->set_max_thread_table_size(0);
	trovi_log_recorder log;
	for(int64_t tid = 10; tid < 14; ++tid)
	{
		auto *tinfo = new trovi_threadinfo(&inspector);
		tinfo->m_tid = tid;
		tinfo->m_pid = tid;
		EXPECT_FALSE(inspector.add_thread(tinfo));
		delete tinfo;
	}
	EXPECT_EQ(log.count("Thread table full"), 1u);
}

// A request for 500000 is lowered to 131072, not refused.
TEST(trovi_thread_manager, size_limit_is_capped)
{
	trovi inspector;
	inspector.m_thread_manager->set_max_thread_table_size(500000);
	EXPECT_EQ(inspector.m_thread_manager->m_max_thread_table_size, 131072u);
}

TEST(trovi_thread_manager, missing_threads_come_from_proc_or_become_placeholders)
{
	trovi_nodriver_inspector inspector;
	// With the second argument false a miss stays a miss: null is returned and no placeholder
	// enters the table.
	EXPECT_EQ(inspector->get_thread_ref(s_self, false, false, false), nullptr);
	EXPECT_EQ(inspector->m_thread_manager->m_threadtable.size(), 0u);

	std::shared_ptr<trovi_threadinfo> self =
	    inspector->get_thread_ref(s_self, true, false, false);
	ASSERT_NE(self, nullptr);
	EXPECT_EQ(self->m_pid, s_self);
	EXPECT_NE(self->m_comm, "<NA>");
	EXPECT_NE(self->m_flags & ZEK_CL_ACTIVE, 0u);
	EXPECT_NE(self->m_program_hash, 0u);

	// The fallback record is its own process (pid equal to tid), has no known parent (-1) and
	// carries the largest 32-bit value for its user, group and login ids.
	std::shared_ptr<trovi_threadinfo> ghost =
	    inspector->get_thread_ref(ABSENT_TID, true, false, false);
	ASSERT_NE(ghost, nullptr);
	EXPECT_EQ(ghost->m_comm, "<NA>");
	EXPECT_EQ(ghost->m_exe, "<NA>");
	EXPECT_EQ(ghost->m_pid, ABSENT_TID);
	EXPECT_EQ(ghost->m_ptid, -1);
	EXPECT_EQ(ghost->m_user.uid(), 0xFFFFFFFFu);
	EXPECT_EQ(ghost->m_group.gid(), 0xFFFFFFFFu);
	EXPECT_EQ(ghost->m_loginuser.uid(), 0xFFFFFFFFu);
	// Placeholder ids are never stored as users.
	EXPECT_EQ(inspector->m_usergroup_manager->get_user("", 0xFFFFFFFF), nullptr);
	// The failed search for ABSENT_TID counts as well as the successful one; the first call, which
	// was not to query, does not.
	EXPECT_EQ(inspector->m_thread_manager->m_n_proc_lookups, 2);
}

// Unlike a tid that cannot be found, a missing capture handle yields null and a log line, and
// leaves no placeholder behind.
TEST(trovi_thread_manager, no_capture_handle_means_no_lookup)
{
	trovi inspector;
	trovi_log_recorder log;
	EXPECT_EQ(inspector.get_thread_ref(s_self, true, false, false), nullptr);
	EXPECT_EQ(log.count("get_thread_ref: Unable to complete for tid=" + std::to_string(s_self) +
	                    ": trovi::morv_t* is uninitialized"),
	          1u);
	EXPECT_EQ(inspector.m_thread_manager->m_threadtable.size(), 0u);
}

TEST(trovi_thread_manager, lookup_budget_makes_placeholders_once_spent)
{
	// A real, live thread is needed here: it could be found in /proc, so getting a placeholder for
	// it shows that the budget stopped the lookup.
	parked_thread other;
	trovi_nodriver_inspector inspector;
	inspector->m_thread_manager->m_max_n_proc_lookups = 1;
	trovi_log_recorder log;
	std::shared_ptr<trovi_threadinfo> first =
	    inspector->get_thread_ref(s_self, true, false, true);
	ASSERT_NE(first, nullptr);
	EXPECT_NE(first->m_comm, "<NA>");
	// The message comes with the lookup that uses up the budget, not with the first one turned
	// away.
	EXPECT_EQ(log.count("Reached max process lookup number, duration="), 1u);
	std::shared_ptr<trovi_threadinfo> second =
	    inspector->get_thread_ref(other.tid(), true, false, false);
	ASSERT_NE(second, nullptr);
	EXPECT_EQ(second->m_comm, "<NA>");
	// The placeholder takes the tid as its pid, though the thread really belongs to s_self.
	EXPECT_EQ(second->m_pid, other.tid());
	// One, because only the first call passed true as its last argument.
	EXPECT_EQ(inspector->m_thread_manager->m_n_main_thread_lookups, 1);
}

TEST(trovi_thread_manager, socket_budget_of_zero_reads_threads_without_sockets)
{
	const int sock = socket(AF_INET, SOCK_STREAM, 0);
	ASSERT_GE(sock, 0);
	sockaddr_in addr{};
	// The port is left at 0, so the kernel picks a free one and runs side by side do not collide.
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
	ASSERT_EQ(listen(sock, 1), 0);

	// A budget of -1 sets no limit that this lookup meets, while 0 turns socket reading off. Each
	// pass uses a fresh inspector, so the second cannot find the thread already in the table.
	for(int32_t budget : {-1, 0})
	{
		trovi_nodriver_inspector inspector;
		inspector->m_thread_manager->m_max_n_proc_socket_lookups = budget;
		std::shared_ptr<trovi_threadinfo> self =
		    inspector->get_thread_ref(s_self, true, false, false);
		ASSERT_NE(self, nullptr);
		trovi_fdinfo_t *fd = self->get_fd(sock);
		// A missing descriptor and one of another type both count as not being a server, since the
		// thread itself is read either way.
		const bool server = fd != nullptr && fd->m_type == MORV_FD_IPV4_SERVER;
		EXPECT_EQ(server, budget < 0) << budget;
		EXPECT_EQ(inspector->m_thread_manager->m_server_ports.size(), budget < 0 ? 1u : 0u);
	}
	close(sock);
}

// Both threads are in the table before their main thread is. The placeholder made for it must
// therefore start with a count of 2 and not 0.
TEST(trovi_thread_manager, fallback_record_counts_the_threads_already_there)
{
	trovi_nodriver_inspector inspector;
	add(*inspector, ABSENT_TID + 1, ABSENT_TID, ABSENT_TID, 0);
	add(*inspector, ABSENT_TID + 2, ABSENT_TID, ABSENT_TID, 0);
	std::shared_ptr<trovi_threadinfo> main =
	    inspector->get_thread_ref(ABSENT_TID, true, false, true);
	ASSERT_NE(main, nullptr);
	EXPECT_EQ(main->m_nchilds, 2u);
}

TEST(trovi_thread_manager, records_come_from_the_event_processor)
{
	trovi_nodriver_inspector inspector;
	building_processor processor;
	inspector->m_event_processor = &processor;
	std::shared_ptr<trovi_threadinfo> ghost =
	    inspector->get_thread_ref(ABSENT_TID, true, false, false);
	// One build covers the lookup even though it ends in a placeholder.
	EXPECT_EQ(processor.m_built, 1);
	EXPECT_NE(dynamic_cast<derived_record *>(ghost.get()), nullptr);
	// The processor is declared after the inspector and so is destroyed first; the inspector must
	// not keep a pointer to it.
	inspector->m_event_processor = nullptr;
}

TEST(trovi_thread_manager, removing_a_main_thread_with_children_needs_force)
{
	trovi inspector;
	trovi_threadinfo *main = add(inspector, 50, 50);
	add(inspector, 51, 50, 50, ZEK_CL_CLONE_THREAD);
	add(inspector, 52, 50, 50, ZEK_CL_CLONE_THREAD);
	trovi_threadinfo *other = add(inspector, 60, 60);
	add(inspector, 61, 60, 60, ZEK_CL_CLONE_THREAD);
	EXPECT_EQ(main->m_nchilds, 2u);

	inspector.remove_thread(50, false);
	// Has to be an ASSERT: main is read through a raw pointer just below, which is valid only if
	// the record is still there.
	ASSERT_NE(inspector.find_thread_test(50, true), nullptr);

	// A thread leaving lowers its main thread's count.
	inspector.remove_thread(52, false);
	EXPECT_EQ(main->m_nchilds, 1u);

	inspector.remove_thread(50, true);
	EXPECT_EQ(inspector.find_thread_test(50, true), nullptr);
	// Counts are recomputed from what is left.
	EXPECT_EQ(other->m_nchilds, 1u);
}

// Also checks that a thread which is not the main one closes nothing when it goes, even with an
// entry in its own table.
TEST(trovi_thread_manager, removing_a_main_thread_closes_each_descriptor_once)
{
	trovi inspector;
	recording_listener listener;
	inspector.m_parser->set_fd_listener(&listener);
	inspector.m_last_event_ts = 777;
	trovi_threadinfo *main = add(inspector, 70, 70);
	for(int fd = 0; fd < 3; ++fd)
	{
		main->add_fd(fd, thread_records::file("/f"));
	}
	trovi_threadinfo *thread = add(inspector, 71, 70, 70, ZEK_CL_CLONE_THREAD);
	// Writes straight into the thread's own table, so descriptor 9 belongs to this record and not
	// to the main thread's table.
	thread->m_fdtable.add(9, thread_records::file("/own"));

	inspector.remove_thread(71, false);
	EXPECT_TRUE(listener.m_calls.empty());

	// Works without force because thread 71, the only child, is already gone.
	inspector.remove_thread(70, false);
	ASSERT_EQ(listener.m_calls.size(), 3u);
	std::vector<int64_t> fds;
	for(const erase_fd_params &call : listener.m_calls)
	{
		EXPECT_FALSE(call.m_remove_from_table);
		EXPECT_EQ(call.m_ts, 777u);
		EXPECT_NE(call.m_fdinfo, nullptr);
		fds.push_back(call.m_fd);
	}
	// Sorted because the test does not depend on the order in which the table is walked.
	std::sort(fds.begin(), fds.end());
	EXPECT_EQ(fds, (std::vector<int64_t>{0, 1, 2}));
	EXPECT_TRUE(inspector.m_fd_removals->empty());
	inspector.m_parser->set_fd_listener(nullptr);
}

// Renames every record it is handed, as a listener may change them.
struct renaming_listener : recording_fd_listener
{
	// Name and clone mark are noted before the rename, so m_seen holds what the record was when it
	// was handed over.
	void on_erase_fd(erase_fd_params *params) override
	{
		m_seen[params->m_fd] = {
		    params->m_fdinfo->tostring(),
		    (params->m_fdinfo->m_flags & trovi_fdinfo_t::FLAGS_IS_CLONED) != 0};
		params->m_fdinfo->add_filename("/closed");
	}
	std::map<int64_t, std::pair<std::string, bool>> m_seen;
};

// Runs both ways round, child leaving and parent leaving. If the two tables still shared records,
// the listener's rename would turn the staying side's names into "/closed".
TEST(trovi_thread_manager, removing_one_side_of_a_fork_leaves_the_other_sides_records)
{
	using seen_t = std::map<int64_t, std::pair<std::string, bool>>;
	const auto names = [](trovi_threadinfo *tinfo)
	{
		std::map<int64_t, std::string> found;
		tinfo->m_fdtable.for_each([&found](int64_t fd, const trovi_fdinfo_t &record)
		                          { found[fd] = record.tostring(); });
		return found;
	};
	for(const bool child_goes : {true, false})
	{
		trovi inspector;
		renaming_listener listener;
		inspector.m_parser->set_fd_listener(&listener);
		trovi_threadinfo *parent = add(inspector, 70, 70);
		parent->add_fd(3, thread_records::file("/a"));
		parent->add_fd(4, thread_records::file("/b"));
		trovi_threadinfo *child = add(inspector, 71, 71, 70);
		// Sharing alone copies nothing the test could tell apart; adding descriptor 5 afterwards
		// is what gives the child a table of its own.
		child->m_fdtable.share_from(parent->m_fdtable);
		// A change of the child's own: it now holds the parent's records.
		child->add_fd(5, thread_records::file("/c"));
		trovi_threadinfo *stays = child_goes ? parent : child;
		const auto before = names(stays);

		// The child's records open at the fork carry the clone mark.
		const seen_t told =
		    child_goes ? seen_t{{3, {"/a", true}}, {4, {"/b", true}}, {5, {"/c", false}}}
		               : seen_t{{3, {"/a", false}}, {4, {"/b", false}}};

		// The child has its own pid, so it is no thread of process 70 and the parent can go
		// without force.
		inspector.remove_thread(child_goes ? 71 : 70, false);
		EXPECT_EQ(listener.m_seen, told) << child_goes;
		EXPECT_EQ(names(stays), before) << child_goes;
		inspector.m_parser->set_fd_listener(nullptr);
	}
}

// Removal drops the table's reference only; the shared pointer keeps the record readable.
TEST(trovi_thread_manager, removed_thread_is_gone_while_a_held_reference_lives)
{
	trovi inspector;
	add(inspector, 80, 80);
	std::shared_ptr<trovi_threadinfo> held = inspector.get_thread_ref(80, false, false, false);
	ASSERT_NE(held, nullptr);
	inspector.remove_thread(80, false);
	EXPECT_EQ(inspector.m_thread_manager->find_thread(80, false), nullptr);
	EXPECT_EQ(held->m_tid, 80);
}

TEST(trovi_thread_manager, only_caching_lookups_refresh_the_access_time)
{
	trovi inspector;
	trovi_threadinfo *tinfo = add(inspector, 90, 90);
	add(inspector, 91, 91);
	trovi_thread_manager &table = *inspector.m_thread_manager;
	inspector.m_last_event_ts = 1000;
	// A true second argument means look up only: the record is found but not cached, and its
	// access time stays 0.
	table.find_thread(90, true);
	EXPECT_EQ(tinfo->m_lastaccess_ts, 0u);
	table.find_thread(90, false);
	EXPECT_EQ(tinfo->m_lastaccess_ts, 1000u);
	EXPECT_EQ(table.m_last_tid, 90);
	// Now cached: even a lookup-only hit refreshes it.
	inspector.m_last_event_ts = 2000;
	table.find_thread(90, true);
	EXPECT_EQ(tinfo->m_lastaccess_ts, 2000u);
	// An insertion drops the cached record.
	add(inspector, 92, 92);
	inspector.m_last_event_ts = 3000;
	// With the cache dropped, the same lookup-only call no longer refreshes the time, so it stays
	// at 2000 and not 3000.
	table.find_thread(90, true);
	EXPECT_EQ(tinfo->m_lastaccess_ts, 2000u);
}

TEST(trovi_thread_manager, child_counts_survive_main_threads_added_during_the_walk)
{
	trovi_nodriver_inspector inspector;
	trovi_thread_manager &table = *inspector->m_thread_manager;
	// Each thread's main thread is missing and is made during the walk,
	// which makes the map grow several times over.
	constexpr int64_t PROCESSES = 300;
	for(int64_t j = 0; j < PROCESSES; ++j)
	{
		auto *tinfo = new trovi_threadinfo(inspector.get());
		// Main threads get the even offsets and their threads the odd ones, so no ids clash: for j
		// = 1 the thread is 5000003 and its missing main thread 5000002.
		tinfo->m_tid = ABSENT_TID + 2 * j + 1;
		tinfo->m_pid = ABSENT_TID + 2 * j;
		tinfo->m_flags |= ZEK_CL_CLONE_THREAD;
		ASSERT_TRUE(table.add_thread(tinfo, true));
	}
	table.create_child_dependencies();
	ASSERT_EQ(table.m_threadtable.size(), static_cast<size_t>(2 * PROCESSES));
	for(int64_t j = 0; j < PROCESSES; ++j)
	{
		std::shared_ptr<trovi_threadinfo> main =
		    table.find_thread(ABSENT_TID + 2 * j, true);
		ASSERT_NE(main, nullptr);
		EXPECT_EQ(main->m_nchilds, 1u) << j;
	}
	// Counting again must leave 1, not add up to 2.
	table.recreate_child_dependencies();
	EXPECT_EQ(table.find_thread(ABSENT_TID, true)->m_nchilds, 1u);
}

// Exited records do not count against the size limit while they are in the
// table; once one goes (removed, replaced, or the table cleared), the count
// of exited records must not still leave room for it.
TEST(trovi_thread_manager, exited_records_leave_room_only_while_in_the_table)
{
	trovi inspector;
	trovi_thread_manager &table = *inspector.m_thread_manager;
	table.set_max_thread_table_size(2);
	// Tries to add a live record and reports whether it got in, freeing it if refused. The add
	// helper would not do, as it expects success.
	const auto admits = [&inspector](int64_t tid)
	{
		auto *tinfo = new trovi_threadinfo(&inspector);
		tinfo->m_tid = tinfo->m_pid = tid;
		if(inspector.add_thread(tinfo))
		{
			return true;
		}
		delete tinfo;
		return false;
	};
	add(inspector, 1, 1);
	table.mark_closed(add(inspector, 2, 2));
	// A second exit of the same record counts it once.
	table.mark_closed(table.find_record(2, true));
	EXPECT_TRUE(admits(3)) << "an exited record leaves room";
	table.remove_thread(2, false);
	// Live records 1 and 3 fill the limit of 2. Had the repeated exit of record 2 been counted
	// twice, one would remain and let 4 in.
	EXPECT_FALSE(admits(4)) << "the removed record left no room behind";

	table.mark_closed(table.find_record(3, true));
	auto live = std::make_shared<trovi_threadinfo>(&inspector);
	live->m_tid = live->m_pid = 3;
	// Replaces the exited record under the same tid, so the exited count must drop although the
	// table's size does not change.
	table.store(3, live);
	EXPECT_FALSE(admits(4)) << "a live record took the exited one's place";

	const std::shared_ptr<trovi_threadinfo> kept = table.find_thread(1, true);
	table.mark_closed(kept.get());
	table.clear();
	EXPECT_EQ(kept->m_flags & ZEK_CL_CLOSED, ZEK_CL_CLOSED);
	// The held record keeps its exit mark through clear, so the mark is taken off to store it
	// again as a live one.
	kept->m_flags &= ~ZEK_CL_CLOSED;
	table.store(1, kept);
	table.remove_thread(1, false);
	table.set_max_thread_table_size(1);
	// Refusal here would mean the exited count had fallen below zero; admitting 6 next would mean
	// one was left over from before the clear.
	EXPECT_TRUE(admits(5)) << "an empty table of one has room for one";
	EXPECT_FALSE(admits(6));
}

TEST(trovi_thread_manager, clear_keeps_limits_and_budgets)
{
	trovi inspector;
	trovi_thread_manager &table = *inspector.m_thread_manager;
	table.set_max_thread_table_size(10);
	table.m_max_n_proc_lookups = 3;
	add(inspector, 1, 1);
	// A caching lookup, so that m_last_tid is not already 0 and the check after clear proves
	// something.
	table.find_thread(1, false);
	table.m_last_flush_time_ns = 5;
	table.clear();
	EXPECT_TRUE(table.m_threadtable.empty());
	EXPECT_EQ(table.m_last_tid, 0);
	EXPECT_EQ(table.m_last_flush_time_ns, 0u);
	EXPECT_EQ(table.m_max_thread_table_size, 10u);
	EXPECT_EQ(table.m_max_n_proc_lookups, 3);
}
