/*
 * Tests the store of container groups: its guards, the maps it keeps for each kind, the loading of
 * local state, its locking and the removal of erased links. A guard shares ownership of its group
 * and, with locking on, also holds a lock that its own thread can take again. The locking tests
 * therefore need a second thread to hold or wait for a group, and they recognise expired waits by
 * their log lines. The case that raises SIGQUIT runs in a child process and reports through its
 * exit status. The last test checks each way of reading a group against a link index with erased
 * links pending.
 */
#include "captured_log.h"
#include "infrastructure_store/child_link_index.h"
#include "infrastructure_store/infrastructure_store.h"
#include "test_child.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
const congroup_key POD{"k8s_pod", "p1"};
const congroup_key NODE{"k8s_node", "n1"};
const congroup_key HOST{"host", "h1"};
const congroup_key CONTAINER{"container", "c1"};
const congroup_key DEPLOYMENT{"k8s_deployment", "d1"};
const congroup_key SERVICE{"k8s_service", "s1"};

// The first text is logged when a wait expires, the second when the wait then starts over; a wait
// that raises SIGQUIT does not log the second.
const char TIMED_OUT[] = "Timed out waiting on";
const char RESETTING[] = "Resetting timeout and waiting for lock again";

// The settings are process-wide: every case starts and ends with the defaults.
class infrastructure_store_test : public ::testing::Test
{
protected:
	void TearDown() override { use_locking(false, 300, false); }

	static void use_locking(bool on, uint32_t timeout, bool quit)
	{
		infrastructure_store::c_enable_locking.set(on);
		infrastructure_store::c_lock_timeout_seconds.set(timeout);
		infrastructure_store::c_timeout_causes_quit.set(quit);
	}

	std::set<std::string> kinds_visited() const
	{
		std::set<std::string> seen;
		static_cast<const infrastructure_store &>(m_store).visit(
		    [&](const tavrixproto::container_group &cg) { seen.insert(cg.uid().kind()); });
		return seen;
	}

	infrastructure_store m_store;
	captured_log m_log;
};

// Whether the thread sleeps in the kernel (for a mutex, a futex wait).
bool thread_sleeps(long tid)
{
	std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
	std::string line;
	std::getline(stat, line);
	// The line reads like "42 (st) S 1", where the name in brackets may itself hold spaces and
	// brackets. The search for the last bracket finds index 6 here, and the state letter is two
	// further on, at 8. If the thread is gone the line is empty and the answer is false.
	const size_t close = line.rfind(')');
	return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

long this_tid()
{
	// The directories under /proc/self/task are named by kernel thread id, which std::thread::id
	// does not give.
	return static_cast<long>(syscall(SYS_gettid));
}

// Another thread holds a guard on key until release() says so; the
// constructor returns once the guard is taken.
class held_elsewhere
{
public:
	// The key must already be in the store: for an absent one get_write returns an empty guard
	// that holds no lock. release is called on the new thread, again and again, so it has to be
	// callable from there.
	held_elsewhere(infrastructure_store &store, const congroup_key &key,
	               std::function<bool()> release)
	    : m_thread(
	          [&store, key, release, this]
	          {
		          auto guard = store.get_write(key);
		          m_held = true;
		          while(!release())
		          {
			          std::this_thread::yield();
		          }
	          })
	{
		// Returning earlier would let the caller take the lock before the holder has it.
		while(!m_held)
		{
			std::this_thread::yield();
		}
	}
	// Blocks until release() has returned true, so a condition that is never met hangs the test
	// here.
	~held_elsewhere() { m_thread.join(); }

private:
	// Declared before the thread so that it is initialised before the thread starts and writes to
	// it.
	std::atomic<bool> m_held{false};
	std::thread m_thread;
};
} // namespace

TEST_F(infrastructure_store_test, an_absent_key_gives_empty_guards_and_releases_the_lock)
{
	use_locking(true, 300, false);
	auto write = m_store.get_write(POD);
	auto read = m_store.get_read(POD);
	EXPECT_FALSE(write);
	EXPECT_FALSE(read);
	// An empty guard must not keep the lock, or a failed lookup would block other threads for as
	// long as the guard lives.
	EXPECT_FALSE(write.owns_lock());
	EXPECT_FALSE(read.owns_lock());
	EXPECT_FALSE(m_store.has(POD));
	EXPECT_EQ(0u, m_store.size());
	// Erasing an absent key does nothing and does not create an entry for its kind.
	m_store.erase(POD);
	EXPECT_FALSE(m_store.has_inner("k8s_pod"));
}

TEST_F(infrastructure_store_test, add_or_get_write_creates_the_group_once_with_its_key_as_uid)
{
	tavrixproto::container_group *first = nullptr;
	{
		auto guard = m_store.add_or_get_write(POD);
		ASSERT_TRUE(guard);
		EXPECT_EQ("k8s_pod", guard->uid().kind());
		EXPECT_EQ("p1", guard->uid().id());
		(*guard.get()->mutable_tags())["a"] = "b";
		// The address is kept after the guard is gone; the store still owns the group, so the same
		// address must come back below.
		first = guard.get();
	}
	auto again = m_store.add_or_get_write(POD);
	EXPECT_EQ(first, again.get());
	EXPECT_EQ("b", again->tags().at("a"));
	auto read = m_store.get_read(POD);
	EXPECT_EQ(first, read.get());
	EXPECT_EQ(1u, m_store.size());
}

TEST_F(infrastructure_store_test, size_and_visits_cover_every_kind_and_only_the_asked_one)
{
	for(const auto &key : {POD, NODE, HOST, congroup_key{"k8s_pod", "p2"}})
	{
		m_store.add_or_get_write(key);
	}
	// Four groups but three kinds, since p1 and p2 share one; the set of kinds alone would not
	// notice a lost pod.
	EXPECT_EQ(4u, m_store.size());
	EXPECT_EQ((std::set<std::string>{"k8s_pod", "k8s_node", "host"}), kinds_visited());
	std::set<std::string> pods;
	m_store.visit("k8s_pod",
	              [&](tavrixproto::container_group &cg) { pods.insert(cg.uid().id()); });
	EXPECT_EQ((std::set<std::string>{"p1", "p2"}), pods);
	int calls = 0;
	m_store.visit("k8s_service", [&](tavrixproto::container_group &) { ++calls; });
	EXPECT_EQ(0, calls);
}

TEST_F(infrastructure_store_test, erasing_the_last_group_of_a_kind_drops_the_kind)
{
	m_store.add_or_get_write(POD);
	m_store.add_or_get_write({"k8s_pod", "p2"});
	m_store.erase(POD);
	EXPECT_TRUE(m_store.has_inner("k8s_pod"));
	m_store.erase({"k8s_pod", "p2"});
	EXPECT_FALSE(m_store.has_inner("k8s_pod"));
	// A kind without groups gives a null pointer, not an empty map, so a caller has to check
	// before using it.
	EXPECT_EQ(nullptr, m_store.get_inner("k8s_pod"));
	int calls = 0;
	m_store.visit("k8s_pod", [&](tavrixproto::container_group &) { ++calls; });
	EXPECT_EQ(0, calls);
}

TEST_F(infrastructure_store_test, a_guard_keeps_its_group_alive_over_erase_and_clear)
{
	auto erased = m_store.add_or_get_write(POD);
	(*erased->mutable_tags())["kept"] = "yes";
	// The store drops its share, but the guard still owns one, so the group can be read and
	// changed through it.
	m_store.erase(POD);
	auto cleared = m_store.add_or_get_write(NODE);
	m_store.clear();

	EXPECT_FALSE(m_store.has(POD));
	EXPECT_FALSE(m_store.has(NODE));
	EXPECT_FALSE(m_store.has_inner("k8s_pod"));
	EXPECT_EQ(0u, m_store.size());
	ASSERT_TRUE(erased);
	EXPECT_EQ("yes", erased->tags().at("kept"));
	EXPECT_EQ("n1", cleared->uid().id());
	// A detached group's changes stay invisible to the store.
	(*erased->mutable_tags())["later"] = "x";
	EXPECT_FALSE(m_store.get_read(POD));
}

TEST_F(infrastructure_store_test, local_state_replaces_kubernetes_kinds_but_pods_and_nodes)
{
	for(const auto &key : {POD, NODE, HOST, CONTAINER, SERVICE, DEPLOYMENT})
	{
		m_store.add_or_get_write(key);
	}
	auto given = std::make_shared<tavrixproto::container_group>();
	given->mutable_uid()->set_kind("k8s_deployment");
	given->mutable_uid()->set_id("d2");
	infrastructure_store::state_t state;
	state["k8s_deployment"]["d2"] = given;

	// Kubernetes kinds are dropped even when the given state has nothing for them, as with the
	// service. Pods and nodes stay because it brings none, and the host and the container because
	// they are not Kubernetes kinds.
	m_store.load_k8s_local_state(state);
	EXPECT_EQ(
	    (std::set<std::string>{"k8s_pod", "k8s_node", "host", "container", "k8s_deployment"}),
	    kinds_visited());
	EXPECT_FALSE(m_store.has(DEPLOYMENT));
	EXPECT_FALSE(m_store.has(SERVICE));
	// The group is shared with the given state, not copied.
	EXPECT_EQ(given.get(), m_store.get_read({"k8s_deployment", "d2"}).get());

	infrastructure_store::state_t pods;
	// The group has no uid set: it is found by the keys of the maps.
	pods["k8s_pod"]["p9"] = std::make_shared<tavrixproto::container_group>();
	// Pods the state does bring replace the stored ones: p1 goes and p9 comes, while the node
	// stays.
	m_store.load_k8s_local_state(pods);
	EXPECT_FALSE(m_store.has(POD));
	EXPECT_TRUE(m_store.has({"k8s_pod", "p9"}));
	EXPECT_TRUE(m_store.has(NODE));
	EXPECT_TRUE(m_store.has(HOST));
}

TEST_F(infrastructure_store_test, the_thread_holding_a_guard_takes_more_without_blocking)
{
	use_locking(true, 300, false);
	m_store.add_or_get_write(NODE);
	// From here on this thread holds the lock, and each call below takes it again. A lock that
	// could not be taken twice by one thread would make them wait for themselves.
	auto pod = m_store.add_or_get_write(POD);
	ASSERT_TRUE(pod.owns_lock());
	auto node = m_store.get_write(NODE);
	auto same = m_store.get_read(POD);
	EXPECT_TRUE(node.owns_lock());
	EXPECT_EQ(pod.get(), same.get());
	m_store.visit([](tavrixproto::container_group &) {});
	// Erasing works while a guard on the same group is held; the guard keeps the group, but the
	// store counts just the pod.
	m_store.erase(NODE);
	EXPECT_EQ(1u, m_store.size());
}

TEST_F(infrastructure_store_test, a_long_wait_is_reported_and_restarted_until_the_lock_comes)
{
	use_locking(true, 2, false);
	m_store.add_or_get_write(POD);
	{
		// Released once the waiter has given up twice.
		held_elsewhere holder(m_store, POD, [this] { return m_log.count(RESETTING) >= 2; });
		EXPECT_TRUE(m_store.has(POD));
	}
	EXPECT_EQ(2u, m_log.count(TIMED_OUT));
	EXPECT_EQ(2u, m_log.count(RESETTING));
	EXPECT_TRUE(m_log.contains("recursive_timed_mutex")) << "the lock's type is named";
}

TEST_F(infrastructure_store_test, without_a_timeout_a_waiter_waits_silently)
{
	// A timeout of 0 means waiting without a limit, so no expiry is ever logged.
	use_locking(true, 0, false);
	m_store.add_or_get_write(POD);
	auto guard = m_store.get_write(POD);
	std::atomic<long> waiter_tid{0};
	std::atomic<bool> done{false};
	std::thread waiter(
	    [&]
	    {
		    waiter_tid = this_tid();
		    m_store.has(POD);
		    done = true;
	    });
	// Seeing the waiter asleep shows that it is blocked on the lock and has not just failed to
	// start. The id is published right before the lookup, and zero means it is not known yet.
	while(waiter_tid == 0 || !thread_sleeps(waiter_tid))
	{
		std::this_thread::yield();
	}
	EXPECT_FALSE(done);
	// Assigning an empty guard releases the lock. It has to happen before the join, or this thread
	// would wait for one that waits for it.
	guard = infrastructure_store::write_guard();
	waiter.join();
	EXPECT_TRUE(done);
	EXPECT_FALSE(m_log.contains(TIMED_OUT));
}

namespace
{
// Atomic because the signal handler writes it while the holder's thread reads it.
std::atomic<int> s_quits{0};
void count_quit(int)
{
	++s_quits;
}
} // namespace

TEST_F(infrastructure_store_test, a_timeout_can_raise_sigquit_and_keeps_waiting)
{
	// The quits are raised in a child: the test program keeps its own handler.
	const int status =
	    tvx_test::test_child::fork_work(
	        [&]
	        {
		        // Installed before any wait can expire, since the default action of SIGQUIT would
		        // end the child.
		        signal(SIGQUIT, count_quit);
		        use_locking(true, 1, true);
		        m_store.add_or_get_write(POD);
		        bool got = false;
		        {
			        held_elsewhere holder(m_store, POD, [] { return s_quits >= 2; });
			        got = m_store.has(POD);
		        }
		        // The exit status carries two results: the number of quits if the lock was
		        // obtained, otherwise 0, plus 100 if a restart was logged. Two quits and no
		        // restart line give 2; with the line it would be 102.
		        return (got ? s_quits.load() : 0) + (m_log.contains(RESETTING) ? 100 : 0);
	        })
	        .wait();
	ASSERT_GE(status, 0) << "no child";
	ASSERT_TRUE(WIFEXITED(status));
	// At least 2 and not exactly 2, because another wait may expire before the holder notices the
	// second quit and lets go.
	EXPECT_GE(WEXITSTATUS(status), 2) << "raised on every expiry, then got the lock";
	EXPECT_LT(WEXITSTATUS(status), 100) << "no restart line when quitting";
}

// Children the link index erased but has not compacted yet stay in the
// field only for get_write_as_is: every other way to a group hands it out
// without them, in the order of the children left.
TEST_F(infrastructure_store_test, groups_are_handed_out_without_the_links_the_index_erased)
{
	const int c_pods = 10;
	const auto pod = [](int i) { return congroup_key("k8s_pod", "p" + std::to_string(i)); };
	// The ids expected after p2 and p7 are erased: the other eight, in their original order.
	std::vector<std::string> left;
	for(int i = 0; i < c_pods; i++)
	{
		if(i != 2 && i != 7)
		{
			left.push_back(pod(i).second);
		}
	}
	const auto ids = [](const tavrixproto::container_group &cg)
	{
		std::vector<std::string> out;
		for(const auto &link : cg.children())
		{
			out.push_back(link.id());
		}
		return out;
	};
	const struct
	{
		const char *name;
		std::function<std::vector<std::string>(infrastructure_store &)> read;
	} ways[] = {
	    {"get_read", [&](infrastructure_store &s) { return ids(*s.get_read(SERVICE)); }},
	    {"get_write", [&](infrastructure_store &s) { return ids(*s.get_write(SERVICE)); }},
	    {"add_or_get_write",
	     [&](infrastructure_store &s) { return ids(*s.add_or_get_write(SERVICE)); }},
	    {"visit",
	     [&](infrastructure_store &s)
	     {
		     std::vector<std::string> seen;
		     s.visit(SERVICE.first,
		             [&](tavrixproto::container_group &cg) { seen = ids(cg); });
		     return seen;
	     }},
	    {"const visit",
	     [&](infrastructure_store &s)
	     {
		     std::vector<std::string> seen;
		     static_cast<const infrastructure_store &>(s).visit(
		         [&](const tavrixproto::container_group &cg)
		         {
			         if(cg.uid().kind() == SERVICE.first)
			         {
				         seen = ids(cg);
			         }
		         });
		     return seen;
	     }},
	    {"get_inner",
	     [&](infrastructure_store &s) { return ids(*s.get_inner(SERVICE.first)->at("s1")); }},
	};
	for(const auto &way : ways)
	{
		SCOPED_TRACE(way.name);
		// Each way gets its own store and index: the first read removes the marked links, so on a
		// shared store the later ways would have nothing left to prove.
		infrastructure_store store;
		child_link_index index;
		store.set_link_index(&index);
		{
			auto service = store.add_or_get_write(SERVICE);
			for(int i = 0; i < c_pods; i++)
			{
				// The children are added through the index, so that it knows the links it is later
				// asked to erase.
				index.append(SERVICE, service->mutable_children(), pod(i));
			}
		}
		for(int i : {7, 2})
		{
			// Any other access would already move the marked links out between the two erasures.
			auto service = store.get_write_as_is(SERVICE);
			ASSERT_TRUE(
			    index.erase_first(SERVICE, service->mutable_children(), pod(i)));
		}
		ASSERT_EQ(c_pods, store.get_write_as_is(SERVICE)->children_size())
		    << "two of ten erased: still marked, not moved out";
		EXPECT_EQ(left, way.read(store));
		// The read itself did the removal and left no mark behind.
		EXPECT_FALSE(index.has_marked());
		EXPECT_FALSE(index.has(SERVICE, store.get_read(SERVICE)->children(), pod(2)));
		// With p2 gone, p3 has moved from position 3 to 2, so finding it shows that the index
		// followed the move.
		EXPECT_TRUE(index.has(SERVICE, store.get_read(SERVICE)->children(), pod(3)));
	}
}
