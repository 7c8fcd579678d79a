/*
 * Loads a small Mesos document into a state, changes that state, and checks what its lookups then
 * return. Tasks are found in two ways: get_task searches the frameworks in list order, while
 * get_task_framework goes through an index from task id to framework id. The changes are made
 * through the references the getters return, so a lookup has to follow the live containers. Later
 * cases hang a tree of groups and apps on the state, then check the wrapping of captured replies.
 */
#include "json_text.h"
#include "mesos/mesos_state.h"
#include "mesos_master_state.h"
#include "trovi_log_lines.h"
#include "trovi_thrown.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <algorithm>
#include <cstring>
#include <memory>

// Task ids are unique to this file: the task-to-app cache is process-wide.
namespace
{
// st.shared.1 appears in both active frameworks with different names, so a result tells which
// framework answered. Only three distinct ids are expected from it, st.web.1, st.shared.1 and
// st.db.1: the staging task is not loaded.
const char *const MASTER = R"({
  "frameworks":[
    {"id":"fw-a","name":"marathon","active":true,"tasks":[
      {"id":"st.web.1","name":"web","state":"TASK_RUNNING","slave_id":"s1"},
      {"id":"st.shared.1","name":"from-a","state":"TASK_RUNNING"},
      {"id":"st.stage.1","name":"stage","state":"TASK_STAGING"}]},
    {"id":"fw-b","name":"chronos","active":true,"tasks":[
      {"id":"st.shared.1","name":"from-b","state":"TASK_RUNNING"},
      {"id":"st.db.1","name":"db","state":"TASK_RUNNING"}]},
    {"id":"fw-off","name":"old","active":false,"tasks":[]}],
  "slaves":[{"id":"s1","hostname":"h1"},{"id":"s2","hostname":"h2"}]})";

TEST(mesos_state, task_lookups_in_framework_order)
{
	mesos_state_t state(false, false);
	fill_mesos_state(state, MASTER);
	// fw-off, inactive and without tasks, does not enter the state, so two of the three frameworks
	// remain.
	ASSERT_EQ(state.get_frameworks().size(), 2u);
	EXPECT_EQ(state.get_slaves().size(), 2u);

	trovi_log_lines log;
	EXPECT_EQ(state.get_task("st.shared.1")->get_name(), "from-a");
	EXPECT_EQ(state.get_task("st.db.1")->get_name(), "db");
	EXPECT_EQ(log.count("Task not found"), 0u);
	// A task left out at load is a miss like an unknown id: the result is null, with one warning
	// that names the id.
	EXPECT_EQ(state.get_task("st.stage.1"), nullptr);
	EXPECT_EQ(state.get_task("nope"), nullptr);
	EXPECT_EQ(log.severity_of("Task not found: nope"), trovi_logger::SEV_WARNING);
	EXPECT_EQ(log.count("Task not found: st.stage.1"), 1u);

	EXPECT_EQ(state.get_tasks("fw-b").size(), 2u);
	const mesos_state_t &view = state;
	EXPECT_EQ(view.get_tasks("fw-a").count("st.web.1"), 1u);
	// Unlike a missing task, a missing framework throws, from the const overload as well. Ids are
	// compared with case, so FW-A is not fw-a.
	EXPECT_EQ(trovi_thrown_by([&] { state.get_tasks("fw-x"); }), "Framework not found: fw-x");
	EXPECT_EQ(trovi_thrown_by([&] { view.get_tasks("FW-A"); }), "Framework not found: FW-A");

	auto ids = state.get_all_task_ids();
	EXPECT_EQ(ids, (std::unordered_set<std::string>{"st.web.1", "st.shared.1", "st.db.1"}));
}

TEST(mesos_state, task_lookups_follow_every_change_of_frameworks_and_tasks)
{
	mesos_state_t state(false, false);
	fill_mesos_state(state, MASTER);
	ASSERT_NE(state.get_task("st.db.1"), nullptr);

	// Through the state's own map of a framework.
	state.get_tasks("fw-b").erase("st.db.1");
	EXPECT_EQ(state.get_task("st.db.1"), nullptr);

	// Through a framework reached in the list, after a lookup.
	mesos_framework &first = state.get_frameworks()[0];
	// The miss comes before the task is added, so a lookup that remembered failures would go wrong
	// at the next check.
	EXPECT_EQ(state.get_task("st.late.1"), nullptr);
	first.add_or_replace_task(std::make_shared<mesos_task>("late", "st.late.1"));
	ASSERT_NE(state.get_task("st.late.1"), nullptr);
	EXPECT_EQ(state.get_task("st.late.1")->get_name(), "late");
	first.remove_task("st.web.1");
	EXPECT_EQ(state.get_task("st.web.1"), nullptr);

	// A framework put before the others takes over an id they share.
	mesos_framework front("front", "fw-front");
	front.add_or_replace_task(std::make_shared<mesos_task>("from-front", "st.shared.1"));
	// The insert may move the list's elements, so the reference named first must not be used from
	// here on. The framework is copied in with its task.
	state.get_frameworks().insert(state.get_frameworks().begin(), front);
	EXPECT_EQ(state.get_task("st.shared.1")->get_name(), "from-front");
	EXPECT_EQ(state.get_tasks("fw-front").size(), 1u);
	// fw-a has moved one place back and still holds the task that was added through the reference.
	EXPECT_EQ(state.get_tasks("fw-a").count("st.late.1"), 1u);

	state.remove_framework(parse_json(R"({"id":"fw-front"})"));
	// With fw-front gone, the next framework in order that holds the shared id answers again.
	EXPECT_EQ(state.get_task("st.shared.1")->get_name(), "from-a");
	EXPECT_EQ(trovi_thrown_by([&] { state.get_tasks("fw-front"); }),
	          "Framework not found: fw-front");

	state.clear_mesos();
	EXPECT_EQ(state.get_task("st.shared.1"), nullptr);
	EXPECT_EQ(state.get_task("st.late.1"), nullptr);
	fill_mesos_state(state, MASTER);
	EXPECT_EQ(state.get_task("st.db.1")->get_name(), "db");
}

TEST(mesos_state, task_index_follows_frameworks_by_id)
{
	mesos_state_t state(false, false);
	fill_mesos_state(state, MASTER);
	// This pointer leads into the framework list and is read only before the inserts below, which
	// may invalidate it.
	const mesos_framework *before = state.get_task_framework("st.db.1");
	ASSERT_NE(before, nullptr);
	EXPECT_EQ(before->get_uid(), "fw-b");

	// Growing and rebuilding the list moves its elements; the index still finds them.
	for(int i = 0; i < 64; ++i)
	{
		// Each insert goes to the front, so fw-b moves from position 1 to position 65. An index
		// that stored positions or addresses would now give a wrong framework.
		state.get_frameworks().insert(state.get_frameworks().begin(),
		                              mesos_framework("f", "extra-" + std::to_string(i)));
	}
	ASSERT_NE(state.get_task_framework("st.db.1"), nullptr);
	EXPECT_EQ(state.get_task_framework("st.db.1")->get_uid(), "fw-b");
	EXPECT_EQ(state.get_task_framework("unknown"), nullptr);

	state.clear_mesos();
	EXPECT_TRUE(state.get_frameworks().empty());
	EXPECT_TRUE(state.get_slaves().empty());
	// Clearing empties the frameworks but leaves the index entries. The lookup still gives null,
	// because the framework id found in the index is no longer in the list.
	EXPECT_EQ(state.get_task_frameworks().size(), 3u);
	EXPECT_EQ(state.get_task_framework("st.db.1"), nullptr);
	fill_mesos_state(state, MASTER);
	EXPECT_EQ(state.get_task_framework("st.db.1")->get_uid(), "fw-b");
}

TEST(mesos_state, remove_framework_drops_it_with_its_index_entries)
{
	// Each row gives a document and the sizes expected after it. Removing fw-b leaves one
	// framework and one index entry, st.web.1. An unknown id, an id that is an array, a missing id
	// and a root that is not an object change nothing.
	struct
	{
		const char *document;
		size_t frameworks;
		size_t index;
	} cases[] = {
	    {R"({"id":"fw-b"})", 1, 1},   {R"({"id":"fw-x"})", 2, 3},
	    {R"({"id":["fw-b"]})", 2, 3}, {R"({"name":"chronos"})", 2, 3},
	    {R"("fw-b")", 2, 3},
	};
	for(const auto &c : cases)
	{
		mesos_state_t state(false, false);
		fill_mesos_state(state, MASTER);
		state.remove_framework(parse_json(c.document));
		EXPECT_EQ(state.get_frameworks().size(), c.frameworks) << c.document;
		// st.shared.1 was last filed by fw-b, so fw-b's removal takes its entry too.
		EXPECT_EQ(state.get_task_frameworks().size(), c.index) << c.document;
	}
	mesos_state_t state(false, false);
	fill_mesos_state(state, MASTER);
	state.remove_framework(parse_json(R"({"id":"fw-a"})"));
	EXPECT_EQ(state.get_frameworks()[0].get_uid(), "fw-b");
	// Removing fw-a takes only st.web.1 out of the index; the entry for st.shared.1 names fw-b.
	EXPECT_EQ(state.get_task_frameworks().count("st.web.1"), 0u);
	EXPECT_EQ(state.get_task_frameworks().count("st.db.1"), 1u);
}

// A root "/" of framework fw with /a, /a/b and /a/b/c below it.
void add_tree(mesos_state_t &state, const std::string &fw)
{
	// Only the root goes into the state's own map, and the other groups are reached through their
	// parents. Children are keyed by full path, not by last segment.
	auto root = std::make_shared<marathon_group>("/", fw);
	auto a = std::make_shared<marathon_group>("/a", fw);
	auto b = std::make_shared<marathon_group>("/a/b", fw);
	b->get_groups()["/a/b/c"] = std::make_shared<marathon_group>("/a/b/c", fw);
	a->get_groups()["/a/b"] = b;
	root->get_groups()["/a"] = a;
	state.get_groups()["/"] = root;
}

TEST(mesos_state, group_and_app_lookups)
{
	mesos_state_t state(false, false);
	fill_mesos_state(state, MASTER);
	add_tree(state, "fw-a");
	auto top_app = std::make_shared<marathon_app>("/top");
	auto deep_app = std::make_shared<marathon_app>("/a/b/deep");
	// The returned group is the one in the tree, so an app added to its map is seen by later
	// lookups. Apps are keyed by full id.
	state.get_group("/")->get_apps()["/top"] = top_app;
	state.get_group("/a/b")->get_apps()["/a/b/deep"] = deep_app;

	trovi_log_lines log;
	// The group comes from the app id up to its last slash and need not hold the app: /a/b/c/none
	// still gives /a/b/c. With no group /zz the search does not fall back to the root, and an id
	// without a slash has no group.
	struct
	{
		const char *app_id;
		marathon_app::ptr_t app;
		const char *group;
	} cases[] = {
	    {"/top", top_app, "/"},
	    {"/a/b/deep", deep_app, "/a/b"},
	    {"/a/b/c/none", nullptr, "/a/b/c"},
	    {"/zz/none", nullptr, ""},
	    {"top", nullptr, ""},
	};
	for(const auto &c : cases)
	{
		EXPECT_EQ(state.get_app(c.app_id), c.app) << c.app_id;
		marathon_group::ptr_t group = state.get_app_group(c.app_id);
		EXPECT_EQ(group ? group->get_id() : "", c.group) << c.app_id;
	}
	EXPECT_EQ(log.count("Found group for app [top]"), 0u);
	EXPECT_EQ(log.severity_of("Found group for app [/a/b/deep]: /a/b"),
	          trovi_logger::SEV_DEBUG);
	EXPECT_EQ(state.get_group("/a/b/c")->get_id(), "/a/b/c");
	EXPECT_EQ(state.get_group("/q"), nullptr);

	mesos_task::ptr_t web = state.get_task("st.web.1");
	EXPECT_EQ(state.get_app(web), nullptr);
	EXPECT_EQ(state.get_group(web), nullptr);
	// The link from task to app is made here. The group then follows from the app's id: /top lies
	// in the root.
	top_app->add_task(web);
	EXPECT_EQ(state.get_app(web), top_app);
	EXPECT_EQ(state.get_group(web), state.get_group("/"));

	// False covers both an existing group without that app and an id that names no group.
	EXPECT_FALSE(state.remove_app("/a/b/none"));
	EXPECT_FALSE(state.remove_app("nogroup"));
	EXPECT_TRUE(state.remove_app("/a/b/deep"));
	EXPECT_EQ(state.get_app("/a/b/deep"), nullptr);

	state.get_groups().clear();
	// The test still holds top_app, so the null is due to the missing groups and not to an app
	// that has been destroyed.
	EXPECT_EQ(state.get_app(web), nullptr);
	EXPECT_EQ(state.get_group(web), nullptr);
}

TEST(mesos_state, erase_groups_by_framework)
{
	mesos_state_t state(false, false);
	add_tree(state, "fw-a");
	state.get_groups()["/other"] = std::make_shared<marathon_group>("/other", "fw-b");
	state.erase_groups("fw-x");
	// Sizes here count roots: the tree of four groups is one entry, and erasing its framework
	// drops the whole tree with it.
	EXPECT_EQ(state.get_groups().size(), 2u);
	state.erase_groups("fw-a");
	ASSERT_EQ(state.get_groups().size(), 1u);
	EXPECT_EQ(state.get_groups().begin()->first, "/other");
	state.erase_groups("fw-b");
	EXPECT_TRUE(state.get_groups().empty());
}

TEST(mesos_state, print_groups_writes_every_tree)
{
	mesos_state_t state(false, false);
	add_tree(state, "fw-a");
	state.get_groups()["/x"] = std::make_shared<marathon_group>("/x", "fw-b");
	testing::internal::CaptureStdout();
	state.print_groups();
	// Each level is indented by two more spaces, and a second root starts again at the margin.
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "/\n  /a\n    /a/b\n      /a/b/c\n/x\n");
}

TEST(mesos_state, capture_text_by_kind)
{
	// Line breaks inside the data are dropped as well as the last one. In the apps row 14
	// characters remain, and the wrapper adds 18, which makes 32. Kinds outside 0 to 2 give empty
	// text.
	struct
	{
		int kind;
		const char *data;
		const char *text;
	} cases[] = {
	    {0, "{\"frameworks\":[]}\n", "{\"mesos_state\":{\"frameworks\":[]}}"},
	    {1, "{\"id\":\"/\"}\n", "{\"marathon_groups\":{\"id\":\"/\"}}"},
	    {2, "{\"apps\":\r\n[1,\n2]}\n", "{\"marathon_apps\":{\"apps\":[1,2]}}"},
	    {3, "{\"id\":\"/\"}\n", ""},
	    {-1, "{}", ""},
	};
	for(const auto &c : cases)
	{
		mesos_state_t::capture record{static_cast<mesos_state_t::capture::kind_t>(c.kind),
		                              c.data};
		EXPECT_EQ(record.to_string(), c.text) << c.kind;
		EXPECT_EQ(record.text_size(), strlen(c.text)) << c.kind;
		// An oversized entry keeps no data: its size comes from the bytes counted.
		record.data.clear();
		record.oversized = mesos_state_t::capture::text_bytes(c.data);
		// For an unknown kind the size stays 0 even though the byte count is not.
		EXPECT_EQ(record.text_size(), strlen(c.text)) << c.kind;
	}
}

TEST(mesos_state, flags_are_kept)
{
	mesos_state_t both(true, true);
	mesos_state_t none(false, false);
	EXPECT_TRUE(both.is_captured());
	EXPECT_TRUE(both.is_verbose());
	EXPECT_FALSE(none.is_captured());
	EXPECT_FALSE(none.is_verbose());
	// Turning capture on stores nothing by itself.
	EXPECT_TRUE(both.get_capture().empty());
	EXPECT_TRUE(both.get_groups().empty());
}
} // namespace
