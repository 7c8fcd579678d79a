/*
 * Exercises the container manager inside an inspector: resolving threads to containers, tracking
 * lookups, announcing, renaming and removing records, and classing processes. The manager keeps a
 * record and a lookup state for a container, and several tests turn on how they differ, since
 * either can exist without the other. Flushes take their time from the inspector's last event, so
 * tests move it by assigning m_last_event_ts. Before initialisation a notification acts on the
 * records directly; afterwards it becomes an event in a queue.
 */
#include "containers/docker_async_source.h"
#include "containers/trovi_container_info.h"
#include "containers/trovi_container_manager.h"
#include "event/trovi_evt.h"
#include "inspector/trovi.h"
#include "parser/trovi_fd_listener.h"
#include "parser/trovi_parser.h"
#include "platform/trovi_platform.h"
#include "threads/trovi_threadinfo.h"
#include "trovi_log_recorder.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

using lookup_state = trovi_container_info::lookup_state;
using probe = trovi_container_info::container_health_probe;

namespace
{
constexpr uint64_t NS_PER_S = 1000000000ULL;

std::shared_ptr<trovi_container_info> record(const std::string &id, trovi_container_type type,
                                             lookup_state state = lookup_state::SUCCESSFUL)
{
	auto info = std::make_shared<trovi_container_info>();
	info->m_id = id;
	info->m_type = type;
	info->m_lookup_state = state;
	return info;
}

class container_manager : public ::testing::Test
{
protected:
	// The default vpid of 100 makes a process that isn't its container's init; 1 makes it the
	// init. The inspector's table takes the thread over, so the pointer is good only until
	// remove_thread().
	trovi_threadinfo *add_thread(int64_t tid, int64_t ptid, const std::string &container_id,
	                             int64_t vpid = 100)
	{
		auto *tinfo = new trovi_threadinfo(&m_inspector);
		tinfo->m_tid = tinfo->m_pid = tid;
		tinfo->m_ptid = ptid;
		tinfo->m_vpid = vpid;
		tinfo->m_container_id = container_id;
		EXPECT_TRUE(m_inspector.add_thread(tinfo));
		return tinfo;
	}

	trovi m_inspector;
	// Bound to a member of the inspector, so it has to be declared after it.
	trovi_container_manager &m_manager = m_inspector.m_container_manager;
};

TEST(container_manager_static, only_the_static_engine_and_its_record_seen_once)
{
	trovi inspector(true, "stat1", "static-name", "registry:5000/app:2");
	trovi_container_manager &manager = inspector.m_container_manager;
	std::vector<std::pair<std::string, trovi_threadinfo *>> seen;
	manager.subscribe_on_new_container(
	    [&seen](const trovi_container_info &info, trovi_threadinfo *tinfo)
	    { seen.emplace_back(info.m_id, tinfo); });
	const std::vector<std::string> paths = {"/lxc/web01", "/bpm-nats.scope", "/user.slice"};
	for(const std::string &path : paths)
	{
		trovi_threadinfo tinfo(&inspector);
		tinfo.m_cgroups = {{"cpu", path}};
		EXPECT_TRUE(manager.resolve_container(&tinfo, true)) << path;
		// Paths that the lxc and bpm engines would claim still give the static id, and so does a
		// host path that neither of them would.
		EXPECT_EQ("stat1", tinfo.m_container_id) << path;
	}
	ASSERT_EQ(1u, seen.size());
	EXPECT_EQ("stat1", seen[0].first);
	// The record isn't tied to any one thread, so the subscriber gets a null pointer and has to
	// allow for it.
	EXPECT_EQ(nullptr, seen[0].second);
	ASSERT_NE(nullptr, manager.get_container("stat1"));
	EXPECT_EQ(CT_STATIC, manager.get_container("stat1")->m_type);
	EXPECT_EQ(1u, manager.get_containers().size());
}

TEST_F(container_manager, mask_is_read_once_at_the_first_resolution)
{
	// One bit per container type, shifted in 64 bits; only lxc is left on.
	m_manager.set_container_engine_mask(1ULL << CT_LXC);
	trovi_threadinfo lxc_thread(&m_inspector);
	lxc_thread.m_cgroups = {{"cpu", "/lxc/web01"}};
	trovi_threadinfo bpm_thread(&m_inspector);
	bpm_thread.m_cgroups = {{"cpu", "/bpm-nats.scope"}};
	EXPECT_TRUE(m_manager.resolve_container(&lxc_thread, true));
	EXPECT_EQ("web01", lxc_thread.m_container_id);
	EXPECT_FALSE(m_manager.resolve_container(&bpm_thread, true));
	// Too late: the first resolution has already fixed the set of engines, so bpm stays off even
	// with every bit set. A mask must be set before any thread is resolved.
	m_manager.set_container_engine_mask(~0ULL);
	EXPECT_FALSE(m_manager.resolve_container(&bpm_thread, true));
	EXPECT_EQ("", bpm_thread.m_container_id);
	EXPECT_EQ(CT_LXC, m_manager.get_container("web01")->m_type);
}

// Engines that a thread's cgroups rule out are skipped for a later thread of
// the same cgroups: any other cgroups, even one path of several, are asked
// again, and the engines that look beyond the cgroups still run.
TEST_F(container_manager, cgroups_rule_engines_out_only_for_the_same_cgroups)
{
	// The three sets share their first path and differ in the second, so a comparison that stopped
	// early would mix them up.
	const trovi_threadinfo::cgroups_t host = {{"cpuset", "/system.slice/app.service"},
	                                          {"cpu", "/user.slice"}};
	trovi_threadinfo::cgroups_t lxc = host;
	lxc[1].second = "/lxc/web01";
	trovi_threadinfo::cgroups_t bpm = host;
	bpm[1].second = "/bpm-nats.scope";
	// A root directory of this shape names pod U and app web, and gives the id U:web even with
	// host cgroups.
	const std::string fly_root = "/var/lib/rkt/pods/run/U/stage1/rootfs/opt/stage2/web/rootfs";
	struct step
	{
		const trovi_threadinfo::cgroups_t &cgroups;
		const char *root;
		bool claimed;
		const char *id;
	};
	// The second row repeats the first, so it runs with what was learnt from it. The third has the
	// same cgroups but a root that claims, which shows that an engine looking beyond the cgroups
	// was not ruled out. The last rows return to earlier sets after others came between.
	const step steps[] = {
	    {host, "/", false, ""},
	    {host, "/", false, ""},
	    {host, fly_root.c_str(), true, "U:web"},
	    {lxc, "/", true, "web01"},
	    {lxc, "/", true, "web01"},
	    {host, "/", false, ""},
	    {bpm, "/", true, "nats"},
	    // Cgroups learnt before the last ones.
	    {lxc, "/", true, "web01"},
	    {host, fly_root.c_str(), true, "U:web"},
	    {bpm, "/", true, "nats"},
	    {host, "/", false, ""},
	};
	int n = 0;
	for(const step &s : steps)
	{
		trovi_threadinfo tinfo(&m_inspector);
		tinfo.m_cgroups = s.cgroups;
		tinfo.m_root = s.root;
		EXPECT_EQ(s.claimed, m_manager.resolve_container(&tinfo, false)) << "step " << n;
		EXPECT_EQ(s.id, tinfo.m_container_id) << "step " << n;
		++n;
	}
}

// A recorded state blocks new lookups of its container until the container
// goes; a lookup still running keeps its state also then.
TEST_F(container_manager, recorded_lookup_states_block_lookups_while_their_container_lives)
{
	EXPECT_TRUE(m_manager.should_lookup("c1", CT_DOCKER));
	EXPECT_FALSE(m_manager.container_exists("c1"));
	m_manager.add_container(record("c1", CT_DOCKER, lookup_state::FAILED));
	EXPECT_FALSE(m_manager.should_lookup("c1", CT_DOCKER));
	// The state is kept per id and type together: a failed Docker lookup says nothing about CRI.
	EXPECT_TRUE(m_manager.should_lookup("c1", CT_CRI));
	m_manager.set_lookup_status("c2", CT_CRI, lookup_state::STARTED);
	EXPECT_FALSE(m_manager.should_lookup("c2", CT_CRI));
	// The state alone makes the container exist, while its record is still null until an answer is
	// added. A caller that sees true here must still check get_container().
	EXPECT_TRUE(m_manager.container_exists("c2"));
	EXPECT_EQ(nullptr, m_manager.get_container("c2"));
	EXPECT_TRUE(m_manager.remove_container("c1"));
	EXPECT_TRUE(m_manager.should_lookup("c1", CT_DOCKER));
	EXPECT_FALSE(m_manager.container_exists("c1"));
	// There is no record to remove, so this returns false and the running lookup keeps its state,
	// which prevents a second one.
	EXPECT_FALSE(m_manager.remove_container("c2"));
	EXPECT_FALSE(m_manager.should_lookup("c2", CT_CRI));
}

// Empty only while no id is stored and none has a lookup state: the one
// answer for which an engine may skip looking for a known id.
TEST_F(container_manager, holds_no_container_while_no_id_is_stored_or_looked_up)
{
	EXPECT_TRUE(m_manager.holds_no_container());
	m_manager.set_lookup_status("c1", CT_CRI, lookup_state::STARTED);
	EXPECT_FALSE(m_manager.holds_no_container());
	m_manager.add_container(record("c2", CT_DOCKER));
	EXPECT_TRUE(m_manager.remove_container("c2"));
	// c1's lookup still runs: its state stays.
	EXPECT_FALSE(m_manager.holds_no_container());
	m_manager.set_lookup_status("c1", CT_CRI, lookup_state::FAILED);
	// With the lookup finished, removal may drop its state along with the record; while STARTED it
	// would stay.
	m_manager.add_container(record("c1", CT_CRI, lookup_state::FAILED));
	EXPECT_TRUE(m_manager.remove_container("c1"));
	EXPECT_TRUE(m_manager.holds_no_container());
}

// A flush that drops every record and lookup state leaves none held, as a
// removal does; a state recorded afterwards holds one again.
TEST_F(container_manager, holds_no_container_after_a_flush_drops_them_all)
{
	m_manager.add_container(record("gone1", CT_LXC));
	m_manager.set_lookup_status("unknown1", CT_DOCKER, lookup_state::FAILED);
	const uint64_t start = 1000 * NS_PER_S;
	m_inspector.m_last_event_ts = start;
	m_manager.remove_inactive_containers();
	EXPECT_FALSE(m_manager.holds_no_container());
	// The interval runs from the first call above and must be exceeded, not just reached: 30 s is
	// too early and one nanosecond more is enough.
	m_inspector.m_last_event_ts = start + 30 * NS_PER_S + 1;
	ASSERT_TRUE(m_manager.remove_inactive_containers());
	EXPECT_TRUE(m_manager.holds_no_container());
	m_manager.set_lookup_status("unknown2", CT_DOCKER, lookup_state::FAILED);
	EXPECT_FALSE(m_manager.holds_no_container());
}

TEST_F(container_manager, replace_records_no_state_and_tells_nobody)
{
	int notified = 0;
	m_manager.subscribe_on_new_container(
	    [&notified](const trovi_container_info &, trovi_threadinfo *) { ++notified; });
	m_manager.replace_container(record("r1", CT_CRI, lookup_state::FAILED));
	EXPECT_EQ(0, notified);
	// replace_container() stores the record without its state, so the FAILED in it doesn't block a
	// lookup.
	EXPECT_TRUE(m_manager.should_lookup("r1", CT_CRI));
	ASSERT_NE(nullptr, m_manager.get_container("r1"));
	m_manager.add_container(record("r2", CT_CRI));
	EXPECT_EQ(1, notified);
}

TEST_F(container_manager, before_initialisation_notifications_are_stored_unless_successful)
{
	// A successful record is already complete, so a later notification must not overwrite it; one
	// still at STARTED is replaced by the answer.
	auto stored = record("n1", CT_DOCKER);
	stored->m_name = "first";
	m_manager.add_container(stored);
	auto again = record("n1", CT_DOCKER);
	again->m_name = "second";
	m_manager.notify_new_container(*again, nullptr);
	EXPECT_EQ("first", m_manager.get_container("n1")->m_name);

	m_manager.add_container(record("n2", CT_DOCKER, lookup_state::STARTED));
	auto finished = record("n2", CT_DOCKER);
	finished->m_name = "done";
	m_manager.notify_new_container(*finished, nullptr);
	EXPECT_EQ("done", m_manager.get_container("n2")->m_name);
	EXPECT_TRUE(m_inspector.m_pending_events.empty());
}

const uint64_t s_wall_clock_ns = 1700000000123456789ULL;

TEST_F(container_manager, after_initialisation_notifications_become_queued_events)
{
	// Starts from the libc table so that only the clock is replaced and the other calls keep
	// working.
	libtrovi::trovi_platform platform = *libtrovi::libc_platform();
	platform.realtime_ns = [] { return s_wall_clock_ns; };
	libtrovi::set_platform(&platform);
	m_manager.add_container(record("q1", CT_DOCKER));
	// Set by hand, so that notifications from here on are queued as events. Adding q1 before this
	// leaves nothing in the queue.
	m_inspector.m_inited = true;
	auto update = record("q1", CT_DOCKER);
	update->m_name = "queued";
	m_manager.notify_new_container(*update, nullptr);
	// Put back before the checks, because a failed ASSERT leaves the test at once and would carry
	// the fixed clock into later tests.
	libtrovi::set_platform(nullptr);

	// The stored record isn't touched: the new name travels in the event alone.
	EXPECT_EQ("", m_manager.get_container("q1")->m_name);
	std::shared_ptr<trovi_evt> evt;
	ASSERT_TRUE(m_inspector.m_pending_events.try_pop(evt));
	EXPECT_TRUE(m_inspector.m_pending_events.empty());
	EXPECT_EQ(324, evt->get_type());
	EXPECT_EQ(s_wall_clock_ns, evt->get_ts());
	ASSERT_NE(nullptr, evt->m_tinfo);
	EXPECT_EQ("q1", evt->m_tinfo->m_container_id);
	// No real thread caused this, so the event carries one with tid -1 that holds the container
	// id.
	EXPECT_EQ(-1, evt->m_tinfo->m_tid);
	const trovi_evt_param *param = evt->get_param(0);
	ASSERT_NE(nullptr, param);
	Json::Value root;
	// strnlen() ends the text at a terminating zero, if the parameter counts one, and never reads
	// past m_len.
	ASSERT_TRUE(Json::Reader().parse(
	    std::string(param->m_val, strnlen(param->m_val, param->m_len)), root));
	EXPECT_EQ("queued", root["container"]["name"].asString());
	EXPECT_EQ("q1", root["container"]["id"].asString());
}

TEST_F(container_manager, listener_verdict_comes_before_the_engines)
{
	struct claiming_listener : public trovi_fd_listener
	{
		void on_read(trovi_evt *, int64_t, int64_t, trovi_fdinfo_t *, char *, uint32_t,
		             uint32_t) override
		{
		}
		void on_write(trovi_evt *, int64_t, int64_t, trovi_fdinfo_t *, char *, uint32_t,
		              uint32_t) override
		{
		}
		void on_sendfile(trovi_evt *, int64_t, uint32_t) override {}
		void on_connect(trovi_evt *, uint8_t *) override {}
		void on_accept(trovi_evt *, int64_t, uint8_t *, trovi_fdinfo_t *) override {}
		void on_file_open(trovi_evt *, const std::string &, uint32_t) override {}
		void on_error(trovi_evt *) override {}
		void on_erase_fd(erase_fd_params *) override {}
		void on_socket_shutdown(trovi_evt *) override {}
		void on_execve(trovi_evt *) override {}
		void on_clone(trovi_evt *, trovi_threadinfo *) override {}
		void on_bind(trovi_evt *) override {}
		bool on_resolve_container(trovi_container_manager *, trovi_threadinfo *tinfo,
		                          bool) override
		{
			// Counted before the decision, so refusals are included: the two threads give 2, one
			// claimed and one passed on to the engines.
			++m_calls;
			if(tinfo->m_comm != "custom")
			{
				return false;
			}
			tinfo->m_container_id = "custom1";
			return true;
		}
		void on_socket_status_changed(trovi_evt *) override {}
		int m_calls = 0;
	} listener;
	m_inspector.m_parser->m_fd_listener = &listener;
	trovi_threadinfo claimed(&m_inspector);
	claimed.m_comm = "custom";
	claimed.m_cgroups = {{"cpu", "/lxc/web01"}};
	EXPECT_TRUE(m_manager.resolve_container(&claimed, true));
	EXPECT_EQ("custom1", claimed.m_container_id);
	// The thread's lxc path would have made this record, had the engines been asked.
	EXPECT_EQ(nullptr, m_manager.get_container("web01"));
	trovi_threadinfo other(&m_inspector);
	other.m_cgroups = {{"cpu", "/lxc/web01"}};
	EXPECT_TRUE(m_manager.resolve_container(&other, true));
	EXPECT_EQ("web01", other.m_container_id);
	EXPECT_EQ(2, listener.m_calls);
	// The listener is local and dies before the fixture's inspector, which must not keep a pointer
	// to it.
	m_inspector.m_parser->m_fd_listener = nullptr;
}

TEST_F(container_manager, flush_waits_for_the_interval_and_drops_threadless_containers)
{
	// Four ids for four outcomes: one with a live thread, one with a record but no thread, one
	// with only a failed state, and one with a lookup running.
	add_thread(10, 1, "live1");
	add_thread(11, 1, "");
	m_manager.add_container(record("live1", CT_LXC));
	m_manager.add_container(record("gone1", CT_LXC));
	m_manager.set_lookup_status("unknown1", CT_DOCKER, lookup_state::FAILED);
	m_manager.set_lookup_status("asked1", CT_DOCKER, lookup_state::STARTED);
	std::vector<std::string> removed;
	m_manager.subscribe_on_remove_container([&removed](const trovi_container_info &info)
	                                        { removed.push_back(info.m_id); });
	const uint64_t start = 1000 * NS_PER_S;
	struct step
	{
		uint64_t ts;
		bool flushes;
	};
	// The first call only starts the interval. The flush at 30 s + 1 ns starts the next one from
	// its own time, so 60 s + 1 ns is exactly 30 s later and still too early, and 60 s + 2 ns
	// flushes.
	const std::vector<step> steps = {{start, false},
	                                 {start + 30 * NS_PER_S, false},
	                                 {start + 30 * NS_PER_S + 1, true},
	                                 {start + 45 * NS_PER_S, false},
	                                 {start + 60 * NS_PER_S + 1, false},
	                                 {start + 60 * NS_PER_S + 2, true}};
	for(const step &s : steps)
	{
		m_inspector.m_last_event_ts = s.ts;
		EXPECT_EQ(s.flushes, m_manager.remove_inactive_containers()) << s.ts;
	}
	// unknown1 had no record, so its state is dropped without a call to the subscriber. The second
	// flush finds nothing more to remove, yet returns true.
	EXPECT_EQ(std::vector<std::string>{"gone1"}, removed);
	EXPECT_NE(nullptr, m_manager.get_container("live1"));
	EXPECT_EQ(nullptr, m_manager.get_container("gone1"));
	// Its lookup state went with it, as that of a container without record;
	// the live one's stays, and so does a lookup still running.
	EXPECT_TRUE(m_manager.should_lookup("gone1", CT_LXC));
	EXPECT_FALSE(m_manager.container_exists("gone1"));
	EXPECT_TRUE(m_manager.should_lookup("unknown1", CT_DOCKER));
	EXPECT_FALSE(m_manager.should_lookup("live1", CT_LXC));
	EXPECT_FALSE(m_manager.should_lookup("asked1", CT_DOCKER));
}

// A rename event's name is bounded as the inspect path bounds one, and a
// name that holds control characters is none a runtime gives.
TEST_F(container_manager, a_renamed_name_is_bounded_and_clean)
{
	trovi_log_recorder log;
	const size_t max_text =
	    libtrovi::container_engine::docker_async_source::get_member_limits().m_text;
	// 2^20 bytes is the longest name that gets cut to the limit; with one byte more it is dropped
	// whole. The bytes c2 9b are UTF-8 for the control character U+009B, and ff can't occur in
	// UTF-8, whereas c3 a9 is an ordinary letter and is kept. One literal is split so that the
	// digits 31 aren't read as part of the hex escape.
	const struct
	{
		std::string name;
		std::string kept; // empty: the old name stays
		std::string warning;
	} rows[] = {
	    {std::string((1 << 20) + 1, 'n'), "", "to a name of 1048577 bytes left out"},
	    {std::string(1 << 20, 'n'), std::string(max_text, 'n'),
	     "to a name of 1048576 bytes cut to " + std::to_string(max_text)},
	    {std::string(max_text, 'c'), std::string(max_text, 'c'), ""},
	    {"web\x1b[2J\r\nforged", "",
	     "to a name with control characters left out: web\\x1b[2J\\r\\nforged"},
	    {"web\xc2\x9b"
	     "31m",
	     "", "to a name with control characters left out: web\\u009b31m"},
	    {"web\xff", "", "to a name with control characters left out: web\\xff"},
	    {"caf\xc3\xa9", "caf\xc3\xa9", ""},
	};
	for(const auto &r : rows)
	{
		SCOPED_TRACE(r.warning);
		log.clear();
		auto info = record("renamed1", CT_DOCKER);
		info->m_name = "old";
		m_manager.replace_container(info);
		m_manager.on_container_renamed("renamed1", r.name);
		ASSERT_NE(nullptr, m_manager.get_container("renamed1"));
		EXPECT_EQ(r.kept.empty() ? "old" : r.kept,
		          m_manager.get_container("renamed1")->m_name);
		// With no warning expected, the bare prefix is searched for, so any rename warning for
		// this container would fail the row.
		EXPECT_EQ(r.warning.empty() ? 0u : 1u,
		          log.count_starting("Rename of container renamed1 " + r.warning));
		// A rename is remembered and applied to records stored later, so without this the next
		// row's record would start with this row's name instead of "old".
		m_manager.on_container_renamed("renamed1", "old");
	}
}

// A runtime's rename or destroy reaches the record, also one whose lookup
// answer was on its way when it happened.
TEST_F(container_manager, records_follow_the_runtimes_renames_and_destroys)
{
	std::vector<std::string> removed;
	m_manager.subscribe_on_remove_container([&removed](const trovi_container_info &info)
	                                        { removed.push_back(info.m_id); });
	const auto named = [](const std::string &id, const std::string &name)
	{
		auto info = record(id, CT_DOCKER);
		info->m_name = name;
		return info;
	};
	m_inspector.m_last_event_ts = 1000 * NS_PER_S;
	m_manager.add_container(named("stored1", "old"));
	m_manager.on_container_renamed("stored1", "new");
	ASSERT_NE(nullptr, m_manager.get_container("stored1"));
	EXPECT_EQ("new", m_manager.get_container("stored1")->m_name);

	// The answers of lookups begun before the change.
	m_manager.set_lookup_status("late1", CT_DOCKER, lookup_state::STARTED);
	// No record exists yet, so the new name is kept aside and put over the older one that the
	// answer brings.
	m_manager.on_container_renamed("late1", "renamed");
	m_manager.add_container(named("late1", "before-rename"));
	ASSERT_NE(nullptr, m_manager.get_container("late1"));
	EXPECT_EQ("renamed", m_manager.get_container("late1")->m_name);
	m_manager.replace_container(named("late1", "before-rename"));
	EXPECT_EQ("renamed", m_manager.get_container("late1")->m_name);

	m_manager.set_lookup_status("late2", CT_DOCKER, lookup_state::STARTED);
	m_manager.on_container_destroyed("late2");
	// The answer for a destroyed container is thrown away, else a record would come back after its
	// container's end.
	m_manager.add_container(named("late2", "gone"));
	EXPECT_EQ(nullptr, m_manager.get_container("late2"));
	EXPECT_FALSE(m_manager.should_lookup("late2", CT_DOCKER));

	m_manager.on_container_destroyed("stored1");
	EXPECT_EQ(nullptr, m_manager.get_container("stored1"));
	EXPECT_EQ(std::vector<std::string>{"stored1"}, removed);

	// The changes are kept for a scan interval, not for ever.
	m_inspector.m_last_event_ts = 1100 * NS_PER_S;
	// This call starts the interval at 1100 s, and the one at 1200 s flushes.
	m_manager.remove_inactive_containers();
	m_inspector.m_last_event_ts = 1200 * NS_PER_S;
	EXPECT_TRUE(m_manager.remove_inactive_containers());
	m_manager.add_container(named("late1", "looked-up-again"));
	EXPECT_EQ("looked-up-again", m_manager.get_container("late1")->m_name);
}

TEST_F(container_manager, container_names)
{
	trovi_threadinfo *host = add_thread(20, 1, "");
	trovi_threadinfo *unknown = add_thread(21, 1, "nope");
	trovi_threadinfo *named = add_thread(22, 1, "named1");
	auto info = record("named1", CT_LXC);
	info->m_name = "web";
	m_manager.add_container(info);
	EXPECT_EQ("host", m_manager.get_container_name(host));
	// An id without a record gives an empty name, so it can be told from the host, which has no id
	// at all.
	EXPECT_EQ("", m_manager.get_container_name(unknown));
	EXPECT_EQ("web", m_manager.get_container_name(named));
}

TEST_F(container_manager, categories_of_probe_processes)
{
	auto info = record("p1", CT_DOCKER);
	info->m_health_probes.emplace_back(probe::PT_LIVENESS_PROBE, "/bin/check",
	                                   std::vector<std::string>{"-q"});
	m_manager.add_container(info);
	m_manager.add_container(record("p2", CT_DOCKER, lookup_state::STARTED));

	trovi_threadinfo *init = add_thread(30, 1, "p1", 1);
	m_manager.identify_category(init);
	EXPECT_EQ(trovi_threadinfo::CAT_CONTAINER, init->m_category);

	// Started by the runtime from outside the container's tree.
	trovi_threadinfo *outside = add_thread(31, 1, "p1");
	outside->m_exe = "/bin/check";
	outside->m_args = {"-q"};
	m_manager.identify_category(outside);
	EXPECT_EQ(trovi_threadinfo::CAT_LIVENESS_PROBE, outside->m_category);

	trovi_threadinfo *child = add_thread(32, 31, "p1");
	// No command is set on this thread; the category comes from its parent, thread 31.
	m_manager.identify_category(child);
	EXPECT_EQ(trovi_threadinfo::CAT_LIVENESS_PROBE, child->m_category);

	// The same command run by the application below its init keeps its category.
	trovi_threadinfo *inside = add_thread(33, 30, "p1");
	inside->m_exe = "/bin/check";
	inside->m_args = {"-q"};
	// Cleared so that the child below has no category to inherit and its own match is what gets
	// tested.
	init->m_category = trovi_threadinfo::CAT_NONE;
	m_manager.identify_category(inside);
	EXPECT_EQ(trovi_threadinfo::CAT_NONE, inside->m_category);

	// None at all, one too many, and the same letter in the other case: each differs from the
	// probe's list, which has to match in full.
	const std::vector<std::vector<std::string>> other_args = {{}, {"-q", "-v"}, {"-Q"}};
	for(const auto &args : other_args)
	{
		// The argument counts 0, 2 and 1 differ, which gives each thread an id of its own.
		trovi_threadinfo *near =
		    add_thread(40 + static_cast<int64_t>(args.size()), 1, "p1");
		near->m_exe = "/bin/check";
		near->m_args = args;
		m_manager.identify_category(near);
		EXPECT_EQ(trovi_threadinfo::CAT_NONE, near->m_category);
		m_inspector.remove_thread(near->m_tid, true);
	}

	trovi_threadinfo *incomplete = add_thread(50, 1, "p2");
	incomplete->m_exe = "/bin/check";
	incomplete->m_args = {"-q"};
	// The lookup for p2 is still running, so there are no probes to compare with and the process
	// stays uncategorised.
	m_manager.identify_category(incomplete);
	EXPECT_EQ(trovi_threadinfo::CAT_NONE, incomplete->m_category);

	// A vpid of 1 alone doesn't make a container init: this thread has no container id.
	trovi_threadinfo *host = add_thread(51, 1, "", 1);
	m_manager.identify_category(host);
	EXPECT_EQ(trovi_threadinfo::CAT_NONE, host->m_category);
}

} // namespace
