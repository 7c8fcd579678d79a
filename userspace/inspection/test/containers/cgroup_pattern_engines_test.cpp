/*
 * Checks how container engines that go by cgroup paths turn a thread into a container id. A table
 * runs lxc, libvirt, mesos and bpm through the same steps: build a thread with given cgroups and
 * environment, resolve it against a fake cache, and look at the id, the stored record and the
 * notification. A mesos path is not enough by itself, since its engine also needs a task id from
 * the environment; the later tests cover the format of that id and the search for it through
 * parent threads.
 */
#include "case_names.h"
#include "containers/engines/bpm.h"
#include "containers/engines/libvirt_lxc.h"
#include "containers/engines/lxc.h"
#include "containers/engines/mesos.h"
#include "fake_container_cache.h"
#include "inspector/trovi.h"
#include "threads/trovi_threadinfo.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace libtrovi::container_engine;
// The inspector has a Mesos API client of the same name.
using mesos_engine = libtrovi::container_engine::mesos;

namespace
{
using engine_factory =
    std::function<std::unique_ptr<container_engine_base>(fake_container_cache &)>;

// Hides the engine's type behind the common base, so that one table can hold rows for different
// engines. The engine is built on the caller's cache, so the cache has to be declared first and
// outlive it.
template <typename engine> engine_factory make()
{
	return [](fake_container_cache &cache) { return std::make_unique<engine>(cache); };
}

struct pattern_case
{
	const char *what;
	engine_factory factory;
	trovi_container_type type;
	trovi_threadinfo::cgroups_t cgroups;
	std::string expected; // empty: not claimed
	// Rows that need no environment leave this out; the "mesos no task" row does so in order to be
	// refused.
	std::vector<std::string> env = {};
};

// GoogleTest finds this by argument-dependent lookup and uses it to print a row. The factory is
// left out, as it has no readable form.
void PrintTo(const pattern_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "what", c.what, "type", c.type, "cgroups", c.cgroups, "expected",
	                       c.expected, "env", c.env);
}

class cgroup_pattern_engines : public ::testing::TestWithParam<pattern_case>
{
};

TEST_P(cgroup_pattern_engines, claim_the_first_matching_cgroup)
{
	const pattern_case &c = GetParam();
	fake_container_cache cache;
	auto engine = c.factory(cache);
	trovi_threadinfo tinfo;
	// Equal thread and process ids make this a main thread.
	tinfo.m_tid = tinfo.m_pid = 100;
	tinfo.m_cgroups = c.cgroups;
	tinfo.m_env = c.env;
	const bool claimed = engine->resolve(&tinfo, true);
	// An unclaimed thread must be left as it was: an id or a record remaining from a failed match
	// would pass for a container.
	if(c.expected.empty())
	{
		EXPECT_FALSE(claimed);
		EXPECT_TRUE(tinfo.m_container_id.empty());
		EXPECT_TRUE(cache.m_added.empty());
		return;
	}
	ASSERT_TRUE(claimed);
	EXPECT_EQ(c.expected, tinfo.m_container_id);
	auto info = cache.get_container(c.expected);
	// Stops here on null, as the next lines read through the pointer.
	ASSERT_NE(nullptr, info);
	EXPECT_EQ(c.type, info->m_type);
	// These engines have only the path to go by, so the id serves as the name too.
	EXPECT_EQ(c.expected, info->m_name);
	ASSERT_EQ(1u, cache.m_notified.size());
	// The notification carries the very thread that was resolved, not a copy.
	EXPECT_EQ(&tinfo, cache.m_notified[0].second);
}

// 36 characters; the rows cut it to 35 or add one to make 37, and both are refused. The capitals
// show that hex digits of either case match.
const std::string s_mesos_id = "0123abcd-4567-89ef-ABCD-0123456789ab";
const std::vector<std::string> s_task = {"MESOS_TASK_ID=web.1"};

// Each expected id follows from the path. "/lxc/web01/ns" ends the name at the next slash, giving
// web01, and "/lxc.payload/p1/lxc/l1" gives l1, since "/lxc/" is preferred to the payload form.
// The legacy libvirt form keeps the whole rest, "vm2/sub". A bpm name can't hold a slash, so
// "/bpm-a/b.scope" is passed over and the next path is tried. The \x2d is text in the path,
// systemd's escape for a dash, and it stays in the id: "4242\x2dvm1".
INSTANTIATE_TEST_SUITE_P(
    engines, cgroup_pattern_engines,
    ::testing::Values(
        pattern_case{"lxc no cgroups", make<lxc>(), CT_LXC, {}, ""},
        pattern_case{"lxc nested", make<lxc>(), CT_LXC, {{"cpu", "/lxc/web01/ns"}}, "web01"},
        pattern_case{"lxc payload", make<lxc>(), CT_LXC, {{"cpu", "/lxc.payload/web01"}}, "web01"},
        pattern_case{"lxc end", make<lxc>(), CT_LXC, {{"cpu", "/a/lxc/db"}}, "db"},
        pattern_case{"lxc wins over payload",
                     make<lxc>(),
                     CT_LXC,
                     {{"cpu", "/lxc.payload/p1/lxc/l1"}},
                     "l1"},
        pattern_case{"lxc earlier path",
                     make<lxc>(),
                     CT_LXC,
                     {{"cpu", "/user.slice"}, {"memory", "/lxc/one"}, {"pids", "/lxc/two"}},
                     "one"},
        pattern_case{"lxc empty name", make<lxc>(), CT_LXC, {{"cpu", "/lxc/"}}, ""},
        pattern_case{"lxc empty segment", make<lxc>(), CT_LXC, {{"cpu", "/lxc//init.scope"}}, ""},
        pattern_case{
            "lxc payload empty segment", make<lxc>(), CT_LXC, {{"cpu", "/lxc.payload//x"}}, ""},
        pattern_case{"lxc host", make<lxc>(), CT_LXC, {{"cpu", "/user.slice/lxc-1"}}, ""},
        pattern_case{"lxc 5 payload", make<lxc>(), CT_LXC, {{"", "/lxc.payload.web01"}}, "web01"},
        pattern_case{"lxc 5 payload below",
                     make<lxc>(),
                     CT_LXC,
                     {{"", "/lxc.payload.web01/init.scope"}},
                     "web01"},
        pattern_case{"lxc 5 monitor", make<lxc>(), CT_LXC, {{"", "/lxc.monitor.web01"}}, ""},
        pattern_case{"lxc 5 empty name", make<lxc>(), CT_LXC, {{"", "/lxc.payload."}}, ""},
        pattern_case{
            "lxc 5 empty segment", make<lxc>(), CT_LXC, {{"", "/lxc.payload./init.scope"}}, ""},
        pattern_case{"libvirt cgroupfs",
                     make<libvirt_lxc>(),
                     CT_LIBVIRT_LXC,
                     {{"cpu", "/machine/vm1.libvirt-lxc"}},
                     "vm1"},
        pattern_case{"libvirt suffix followed by text",
                     make<libvirt_lxc>(),
                     CT_LIBVIRT_LXC,
                     {{"cpu", "/machine/vm1.libvirt-lxc/x"}},
                     ""},
        pattern_case{
            "libvirt short path", make<libvirt_lxc>(), CT_LIBVIRT_LXC, {{"cpu", "/lxc"}}, ""},
        pattern_case{"libvirt no name",
                     make<libvirt_lxc>(),
                     CT_LIBVIRT_LXC,
                     {{"cpu", "/machine/.libvirt-lxc"}},
                     ""},
        pattern_case{"libvirt machine scope",
                     make<libvirt_lxc>(),
                     CT_LIBVIRT_LXC,
                     {{"cpu", "/machine.slice/machine-lxc\\x2d4242\\x2dvm1.scope"}},
                     "4242\\x2dvm1"},
        pattern_case{"libvirt scope without id",
                     make<libvirt_lxc>(),
                     CT_LIBVIRT_LXC,
                     {{"cpu", "/machine.slice/machine-lxc\\x2d.scope"}},
                     ""},
        pattern_case{"libvirt markers overlap",
                     make<libvirt_lxc>(),
                     CT_LIBVIRT_LXC,
                     {{"cpu", "/m-lxc\\x2.scope"}},
                     ""},
        pattern_case{"libvirt legacy",
                     make<libvirt_lxc>(),
                     CT_LIBVIRT_LXC,
                     {{"cpu", "/libvirt/lxc/vm2/sub"}},
                     "vm2/sub"},
        pattern_case{"mesos",
                     make<mesos_engine>(),
                     CT_MESOS,
                     {{"cpu", "/mesos/" + s_mesos_id}},
                     s_mesos_id,
                     s_task},
        pattern_case{"mesos 35",
                     make<mesos_engine>(),
                     CT_MESOS,
                     {{"cpu", "/mesos/" + s_mesos_id.substr(1)}},
                     "",
                     s_task},
        pattern_case{"mesos 37",
                     make<mesos_engine>(),
                     CT_MESOS,
                     {{"cpu", "/mesos/" + s_mesos_id + "a"}},
                     "",
                     s_task},
        pattern_case{"mesos sub path",
                     make<mesos_engine>(),
                     CT_MESOS,
                     {{"cpu", "/mesos/" + s_mesos_id + "/x"}},
                     "",
                     s_task},
        pattern_case{"mesos not hex",
                     make<mesos_engine>(),
                     CT_MESOS,
                     {{"cpu", "/mesos/" + s_mesos_id.substr(0, 35) + "g"}},
                     "",
                     s_task},
        pattern_case{"mesos executor id",
                     make<mesos_engine>(),
                     CT_MESOS,
                     {{"cpu", "/mesos/" + s_mesos_id}},
                     s_mesos_id,
                     {"MESOS_EXECUTOR_ID=a_b"}},
        pattern_case{"mesos malformed task",
                     make<mesos_engine>(),
                     CT_MESOS,
                     {{"cpu", "/mesos/" + s_mesos_id}},
                     "",
                     {"MESOS_TASK_ID=web-1"}},
        pattern_case{
            "mesos no task", make<mesos_engine>(), CT_MESOS, {{"cpu", "/mesos/" + s_mesos_id}}, ""},
        pattern_case{
            "bpm scope", make<bpm>(), CT_BPM, {{"cpu", "/system.slice/bpm-nats.scope"}}, "nats"},
        pattern_case{"bpm end", make<bpm>(), CT_BPM, {{"cpu", "/bpm-nats"}}, "nats"},
        pattern_case{"bpm slash", make<bpm>(), CT_BPM, {{"cpu", "/bpm-a/b.scope"}}, ""},
        pattern_case{"bpm empty", make<bpm>(), CT_BPM, {{"cpu", "/bpm-.scope"}}, ""},
        pattern_case{"bpm second path",
                     make<bpm>(),
                     CT_BPM,
                     {{"cpu", "/bpm-a/b.scope"}, {"memory", "/bpm-x_1.2.scope"}},
                     "x_1.2"}),
    tvx_test::case_name());

TEST(cgroup_pattern_claim, known_container_gets_its_id_without_a_new_record)
{
	fake_container_cache cache;
	// With the lookup recorded as done, the engine has only to set the id; a new record or
	// notification would repeat one already given.
	cache.set_lookup_status("web01", CT_LXC, trovi_container_info::lookup_state::SUCCESSFUL);
	lxc engine(cache);
	trovi_threadinfo tinfo;
	tinfo.m_cgroups = {{"cpu", "/lxc/web01"}};
	EXPECT_TRUE(engine.resolve(&tinfo, false));
	EXPECT_EQ("web01", tinfo.m_container_id);
	EXPECT_TRUE(cache.m_added.empty());
	EXPECT_TRUE(cache.m_notified.empty());
}

struct task_id_case
{
	const char *name;
	std::string task_id;
	bool accepted;
};

void PrintTo(const task_id_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "task_id", c.task_id, "accepted", c.accepted);
}

class mesos_task_ids : public ::testing::TestWithParam<task_id_case>
{
};

TEST_P(mesos_task_ids, need_three_characters_and_a_dot_or_underscore)
{
	trovi_container_info info;
	info.m_id = "m1";
	trovi_threadinfo tinfo;
	tinfo.m_tid = tinfo.m_pid = 7;
	// The variable's name is in lower case here and in capitals in the other mesos tests; both are
	// recognised.
	tinfo.m_env = {"mesos_task_id=" + GetParam().task_id};
	EXPECT_EQ(GetParam().accepted, mesos_engine::set_mesos_task_id(info, &tinfo));
	// The id is stored even when the call returns false: "ab" is too short but still ends up in
	// the field. The result tells whether the format is accepted, not whether the record changed.
	EXPECT_EQ(GetParam().task_id, info.m_mesos_task_id);
	// A filled task id is never replaced.
	EXPECT_FALSE(mesos_engine::set_mesos_task_id(info, &tinfo));
}

INSTANTIATE_TEST_SUITE_P(task_ids, mesos_task_ids,
                         ::testing::Values(task_id_case{"dot", "web.1", true},
                                           task_id_case{"underscore", "a_b", true},
                                           task_id_case{"too_short", "ab", false},
                                           task_id_case{"dash", "web-1", false},
                                           task_id_case{"empty", "", false}),
                         tvx_test::case_name());

TEST(mesos_task_ids, null_thread_changes_nothing)
{
	trovi_container_info info;
	// Without a thread there is no environment to search, so the call must return before it
	// touches the record.
	EXPECT_FALSE(mesos_engine::set_mesos_task_id(info, nullptr));
	EXPECT_TRUE(info.m_mesos_task_id.empty());
}

class mesos_ancestors : public ::testing::Test
{
protected:
	// Hands the new thread to the inspector's table, and nothing here deletes it. The ptid has to
	// be the tid of a thread in the table for the search to climb further. The returned pointer is
	// just for the test to use.
	trovi_threadinfo *add(int64_t tid, int64_t ptid, std::vector<std::string> env)
	{
		auto *tinfo = new trovi_threadinfo(&m_inspector);
		tinfo->m_tid = tinfo->m_pid = tid;
		tinfo->m_ptid = ptid;
		tinfo->m_env = std::move(env);
		EXPECT_TRUE(m_inspector.add_thread(tinfo));
		return tinfo;
	}

	trovi m_inspector;
};

TEST_F(mesos_ancestors, nearest_ancestor_with_a_task_id_wins)
{
	add(10, 1, {"MESOS_TASK_ID=far.1"});
	add(20, 10, {"MESOS_EXECUTOR_ID=grand.parent"});
	add(30, 20, {"HOME=/"});
	trovi_threadinfo *child = add(40, 30, {"PATH=/bin"});
	// The search goes 40, 30, 20 and stops there: the nearer executor id wins, though thread 10
	// has the variable that ranks first within a single thread.
	EXPECT_EQ("grand.parent", mesos_engine::get_env_mesos_task_id(child));
	// The thread's own variable comes first, MESOS_TASK_ID before the others.
	trovi_threadinfo *own = add(50, 30, {"MESOS_EXECUTOR_ID=e.1", "MESOS_TASK_ID=t.1"});
	EXPECT_EQ("t.1", mesos_engine::get_env_mesos_task_id(own));
	trovi_threadinfo *orphan = add(60, 999, {});
	// Parent 999 isn't in the table, so the climb ends with an empty id instead of an error.
	EXPECT_EQ("", mesos_engine::get_env_mesos_task_id(orphan));
}
} // namespace
