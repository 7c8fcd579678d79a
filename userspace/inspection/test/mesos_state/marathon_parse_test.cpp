/*
 * Reads Marathon groups and apps documents into a state already filled from a Mesos master
 * document, then checks the tree, the links between tasks and apps, the problems reported, the
 * captured copies and the printed text. A groups document builds groups and apps; an apps document
 * then updates those apps and attaches tasks that are looked up by id, which is why the master
 * document has to be read first. Trees are compared as text through shape(). Both ways of passing
 * a document are used: doc() hands over a value and shared() a shared pointer.
 */
#include "json_error_records.h"
#include "json_text.h"
#include "mesos/mesos_state.h"
#include "mesos_master_state.h"
#include "trovi_log_lines.h"
#include "trovi_thrown.h"

#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <functional>
#include <map>

// Task ids are unique to this file: the task-to-app cache is process-wide.
namespace
{
// The parse calls pass this framework's id, mfw, and the documents below name its tasks by id, so
// ids have to change in step.
const char *const MARATHON_MASTER = R"({
  "frameworks":[{"id":"mfw","name":"marathon","active":true,"tasks":[
    {"id":"mp.web.1","name":"web","state":"TASK_RUNNING","slave_id":"s1"},
    {"id":"mp.web.2","name":"web","state":"TASK_RUNNING","slave_id":"s1"},
    {"id":"mp.db.1","name":"db","state":"TASK_RUNNING"}]}],
  "slaves":[{"id":"s1","hostname":"h1"}]})";

// The groups document: / holds /prod, which holds /prod/web and /prod/db.
const char *const GROUPS = R"({"id":"/","apps":[],"groups":[
  {"id":"/prod","apps":[{"id":"/prod/top","instances":1,"labels":{"tier":"x"}}],"groups":[
    {"id":"/prod/web","apps":[{"id":"/prod/web/nginx","instances":2,"labels":{"a":"1","n":3}}]},
    {"id":"/prod/db","apps":[{"id":"/prod/db/pg","instances":1}],"groups":[]}]}]})";

const char *const APPS = R"({"apps":[
  {"id":"/prod/web/nginx","labels":{"a":"2"},"tasks":[
    {"id":"mp.web.1","host":"h1","slaveId":"s1","appId":"/prod/web/nginx","state":"x"},
    {"id":"mp.web.2"}]},
  {"id":"/prod/db/pg","tasks":[{"id":"mp.db.1"}]}]})";

Json::Value doc(const std::string &text)
{
	return parse_json(text);
}

std::shared_ptr<Json::Value> shared(const std::string &text)
{
	return std::make_shared<Json::Value>(parse_json(text));
}

// The tree as "id:app,app;child..." so two trees can be compared by shape.
std::string shape(const marathon_group::group_map &groups)
{
	std::string text;
	for(const auto &g : groups)
	{
		std::vector<std::string> apps;
		for(const auto &a : g.second->get_apps())
		{
			apps.push_back(a.first);
		}
		// Sorting keeps the text independent of the order in which get_apps() yields its entries.
		// Groups are taken in the map's order, which puts /prod/db before /prod/web although
		// GROUPS lists them the other way round.
		std::sort(apps.begin(), apps.end());
		text += g.first + ":";
		for(const std::string &a : apps)
		{
			text += a + ",";
		}
		// Recurses into the child groups; a group without children ends in "[]", as in
		// "/prod/web:/prod/web/nginx,[];".
		text += "[" + shape(g.second->get_groups()) + "];";
	}
	return text;
}

// Googletest builds a new fixture for each test, so the tree starts empty every time. The
// task-to-app cache outlives it.
struct marathon_parse : testing::Test
{
	marathon_parse() { fill_mesos_state(state, MARATHON_MASTER); }
	// The flags turn on capture and verbose printing, in that order. Tests that need either one
	// build their own state.
	mesos_state_t state{false, false};
};

TEST_F(marathon_parse, groups_then_apps_build_the_tree_and_attach_tasks)
{
	state.parse_groups(shared(GROUPS), "mfw");
	EXPECT_EQ(shape(state.get_groups()),
	          "/:[/prod:/prod/top,[/prod/db:/prod/db/pg,[];/prod/web:/prod/web/nginx,[];];];");
	marathon_app::ptr_t nginx = state.get_app("/prod/web/nginx");
	ASSERT_TRUE(nginx);
	EXPECT_EQ(nginx->get_labels(), (mesos_pair_list{{"a", "1"}, {"n", "3"}}));
	// GROUPS lists no tasks and no Mesos task names an app yet, so there is nothing to attach.
	EXPECT_TRUE(nginx->get_tasks().empty());
	for(const auto &g : state.get_groups())
	{
		EXPECT_EQ(g.second->get_framework_id(), "mfw");
	}

	state.parse_apps(shared(APPS), "mfw");
	// The apps document updates the app the groups document built, so pointers taken earlier stay
	// current.
	EXPECT_EQ(state.get_app("/prod/web/nginx"), nginx);
	// Labels are replaced, not merged: n is gone and a has its new value.
	EXPECT_EQ(nginx->get_labels(), (mesos_pair_list{{"a", "2"}}));
	EXPECT_EQ(nginx->get_tasks(), (marathon_app::task_list{"mp.web.1", "mp.web.2"}));
	mesos_task::ptr_t web = state.get_task("mp.web.1");
	EXPECT_EQ(web->get_marathon_app_id(), "/prod/web/nginx");
	EXPECT_EQ(state.get_app(web), nginx);
	EXPECT_EQ(state.get_group(state.get_task("mp.db.1")), nullptr);
	// Asked on /prod, the lookup goes down to the child group whose app holds the task.
	EXPECT_EQ(state.get_group("/prod")->get_group(web), state.get_group("/prod/web"));

	// A new groups document builds new apps, which take the tasks already named after them.
	state.parse_groups(shared(GROUPS), "mfw");
	marathon_app::ptr_t rebuilt = state.get_app("/prod/web/nginx");
	ASSERT_TRUE(rebuilt);
	// The old app is still held by nginx, so its address cannot have been reused and the
	// inequality proves a new object.
	EXPECT_NE(rebuilt, nginx);
	EXPECT_EQ(rebuilt->get_tasks().size(), 2u);
	EXPECT_EQ(state.get_app(web), rebuilt);
}

TEST_F(marathon_parse, a_task_an_earlier_app_of_the_document_takes_leaves_its_old_app)
{
	// There are no groups yet, but the tasks still take their app ids, so mp.db.1 starts out named
	// after /prod/db/pg.
	state.parse_apps(shared(APPS), "mfw");
	ASSERT_EQ(state.get_task("mp.db.1")->get_marathon_app_id(), "/prod/db/pg");
	// nginx, read before pg, lists pg's task as its own.
	std::string groups = GROUPS;
	const std::string nginx = R"("id":"/prod/web/nginx",)";
	// Puts a "tasks" member right behind nginx's id. The searched text has to stay spelled as it
	// is in GROUPS, because the insert position comes from it.
	groups.insert(groups.find(nginx) + nginx.size(), R"("tasks":[{"id":"mp.db.1"}],)");
	state.parse_groups(shared(groups), "mfw");
	const marathon_app::task_list web_tasks = state.get_app("/prod/web/nginx")->get_tasks();
	// Two tasks come from the app ids they already carried, and mp.db.1 from the list in the
	// document: 2 + 1 = 3.
	EXPECT_EQ(web_tasks.size(), 3u);
	EXPECT_NE(std::find(web_tasks.begin(), web_tasks.end(), "mp.db.1"), web_tasks.end());
	// pg is read later, yet does not take the task back: its app id already names nginx by then,
	// and a task belongs to one app.
	EXPECT_TRUE(state.get_app("/prod/db/pg")->get_tasks().empty());
	EXPECT_EQ(state.get_task("mp.db.1")->get_marathon_app_id(), "/prod/web/nginx");
}

TEST_F(marathon_parse, the_same_groups_document_twice_gives_new_objects_of_one_shape)
{
	EXPECT_TRUE(state.parse_groups(doc(GROUPS), ""));
	const std::string first = shape(state.get_groups());
	// Holding the old objects keeps their addresses in use, so the comparisons below cannot match
	// by accident.
	marathon_group::ptr_t old_web = state.get_group("/prod/web");
	marathon_app::ptr_t old_pg = state.get_app("/prod/db/pg");
	EXPECT_TRUE(state.parse_groups(doc(GROUPS), ""));
	EXPECT_EQ(shape(state.get_groups()), first);
	EXPECT_NE(state.get_group("/prod/web"), old_web);
	EXPECT_NE(state.get_app("/prod/db/pg"), old_pg);
	// The second root takes the place of the first under the same id.
	EXPECT_EQ(state.get_groups().size(), 1u);
}

TEST_F(marathon_parse, a_replaced_group_someone_still_holds_keeps_every_app_it_had)
{
	const std::string first = R"({"id":"/","apps":[{"id":"/a","instances":1},
	  {"id":"/b","instances":1,"labels":{"v":"1"}},{"id":"/c","instances":1}]})";
	struct answer
	{
		const char *what;
		const char *text;
		const char *apps;
	};
	// Each row overlaps the first document differently: all apps alike, one label changed, one app
	// swapped for another.
	const answer seconds[] = {
	    {"the same", R"({"id":"/","apps":[{"id":"/a","instances":1},
	      {"id":"/b","instances":1,"labels":{"v":"1"}},{"id":"/c","instances":1}]})",
	     "/:/a,/b,/c,[];"},
	    {"one app changed", R"({"id":"/","apps":[{"id":"/a","instances":1},
	      {"id":"/b","instances":1,"labels":{"v":"2"}},{"id":"/c","instances":1}]})",
	     "/:/a,/b,/c,[];"},
	    {"one app gone, one new", R"({"id":"/","apps":[{"id":"/a","instances":1},
	      {"id":"/b","instances":1,"labels":{"v":"1"}},{"id":"/d","instances":1}]})",
	     "/:/a,/b,/d,[];"},
	};
	for(const answer &second : seconds)
	{
		mesos_state_t replaced{false, false};
		fill_mesos_state(replaced, MARATHON_MASTER);
		replaced.parse_groups(shared(first), "");
		// This pointer keeps the old root alive through the second read, as a caller in the middle
		// of a walk would.
		const marathon_group::ptr_t held = replaced.get_group("/");
		std::map<std::string, marathon_app::ptr_t> had;
		for(const auto &app : held->get_apps())
		{
			had.emplace(app.first, app.second);
		}
		ASSERT_EQ(had.size(), 3u);
		replaced.parse_groups(shared(second.text), "");
		EXPECT_NE(replaced.get_group("/"), held) << second.what;
		EXPECT_EQ(shape(replaced.get_groups()), second.apps) << second.what;
		std::map<std::string, marathon_app::ptr_t> has;
		for(const auto &app : held->get_apps())
		{
			has.emplace(app.first, app.second);
		}
		// Shared pointers compare by address, so this fails if an app was taken out of the held
		// group or swapped for a new object, even one with equal contents.
		EXPECT_TRUE(has == had) << second.what;
	}
}

TEST_F(marathon_parse, shared_forms_refuse_what_the_moved_forms_pass_over)
{
	// The four ways to have no usable document: a null pointer, a null value, a missing id and a
	// null id.
	const std::function<void()> refused[] = {
	    [&] { state.parse_groups(std::shared_ptr<Json::Value>(), "mfw"); },
	    [&] { state.parse_groups(std::make_shared<Json::Value>(), "mfw"); },
	    [&] { state.parse_groups(shared(R"({"apps":[]})"), "mfw"); },
	    [&] { state.parse_groups(shared(R"({"id":null})"), "mfw"); },
	};
	for(const auto &call : refused)
	{
		EXPECT_EQ(trovi_thrown_by(call), "Marathon groups parsing failed (Invalid JSON).");
	}
	EXPECT_EQ(trovi_thrown_by([&] { state.parse_apps(std::shared_ptr<Json::Value>(), "mfw"); }),
	          "Invalid JSON (Marathon apps parsing failed).");
	EXPECT_EQ(
	    trovi_thrown_by([&] { state.parse_apps(std::make_shared<Json::Value>(), "mfw"); }),
	    "Invalid JSON (Marathon apps parsing failed).");
	// The same lack of an id, passed by value, returns true and builds nothing.
	EXPECT_TRUE(state.parse_groups(doc(R"({"apps":[{"id":"/x","instances":1}]})"), "mfw"));
	EXPECT_TRUE(state.get_groups().empty());
}

// The type counts as well as the value: the text "1" and the boolean true do not pass, nor do
// zero, a negative number, null or a missing member.
TEST_F(marathon_parse, only_apps_with_a_positive_integer_instances_are_read)
{
	struct
	{
		const char *instances;
		bool read;
	} cases[] = {
	    {R"("instances":0)", false},
	    {R"("instances":"1")", false},
	    {R"("x":1)", false},
	    {R"("instances":-2)", false},
	    {R"("instances":null)", false},
	    {R"("instances":true)", false},
	    {R"("instances":1)", true},
	    {R"("instances":3)", true},
	};
	for(const auto &c : cases)
	{
		mesos_state_t fresh(false, false);
		// The row's text is spliced in as a member, giving for instance
		// {"id":"/one","instances":0}.
		fresh.parse_groups(
		    doc(std::string(R"({"id":"/","apps":[{"id":"/one",)") + c.instances + "}]}"),
		    "");
		EXPECT_EQ(fresh.get_app("/one") != nullptr, c.read) << c.instances;
	}
}

TEST_F(marathon_parse, apps_document_without_apps_changes_nothing)
{
	// Capture and printing are both on, so the empty results below show that the document was
	// dropped before either step. A missing "apps" and a null one are treated alike, with one
	// warning each.
	mesos_state_t captured(true, true);
	trovi_log_lines log;
	testing::internal::CaptureStdout();
	captured.parse_apps(doc(R"({"other":[]})"), "mfw");
	captured.parse_apps(doc(R"({"apps":null})"), "mfw");
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
	EXPECT_EQ(log.count("No apps found."), 2u);
	EXPECT_EQ(log.severity_of("No apps found."), trovi_logger::SEV_WARNING);
	EXPECT_TRUE(captured.get_capture().empty());
}

TEST_F(marathon_parse, problems_of_an_apps_document_are_logged_and_recorded)
{
	// The groups come first so that nginx exists and the only problems left are those of the apps
	// document.
	state.parse_groups(doc(GROUPS), "mfw");
	json_error_records records;
	trovi_log_lines log;
	state.parse_apps(doc(R"({"apps":[{"id":"noslash","tasks":[{"id":"mp.web.1"}]},
	  {"id":"/prod/web/nginx","tasks":[{"id":"mp.unknown"},{"host":"h"},{"id":"mp.web.2"}]}]})"),
	                 "mfw");
	EXPECT_EQ(log.severity_of("Could not determine group ID for app: noslash"),
	          trovi_logger::SEV_ERROR);
	// An app whose id has no slash has no group, so it is given up before its tasks are attached.
	EXPECT_EQ(state.get_task("mp.web.1")->get_marathon_app_id(), "");
	EXPECT_EQ(log.severity_of("Task not found: mp.unknown"), trovi_logger::SEV_WARNING);
	// The unknown task logs two different warnings but leaves one error record.
	EXPECT_EQ(log.severity_of("Marathon task not found in mesos state: mp.unknown"),
	          trovi_logger::SEV_WARNING);
	EXPECT_EQ(state.get_app("/prod/web/nginx")->get_tasks(),
	          (marathon_app::task_list{"mp.web.2"}));
	const auto all = records.all();
	// One record for the app without a group and one for the unknown task. The task without an id
	// adds none, and mp.web.2 after it is still attached.
	ASSERT_EQ(all.size(), 2u);
	EXPECT_EQ(all[0].source, "add-app");
	EXPECT_EQ(all[0].json, "noslash");
	EXPECT_EQ(all[1].source, "add-app");
	EXPECT_EQ(all[1].json, "mp.unknown");
	ASSERT_FALSE(log.events().empty());
	EXPECT_EQ(log.events()[0].name, "json_parse_error");
	EXPECT_EQ(log.events()[0].tags.at("uri"), "add-app");
}

TEST_F(marathon_parse, an_app_outside_the_tree_is_built_but_held_by_no_group)
{
	trovi_log_lines log;
	state.parse_apps(
	    doc(R"({"apps":[{"id":"/gone/app","labels":{"k":"v"},"tasks":[{"id":"mp.db.1"}]}]})"),
	    "mfw");
	EXPECT_EQ(log.severity_of("Added app [/gone/app] to Marathon group: [/gone]"),
	          trovi_logger::SEV_DEBUG);
	EXPECT_EQ(log.count("Adding app [/gone/app] to group"), 0u);
	// With no group /gone in the tree, state.get_app() cannot reach the app. The cache entry made
	// when its task was attached still does.
	marathon_app::ptr_t app = marathon_component::get_cached_app("mp.db.1");
	ASSERT_TRUE(app);
	EXPECT_EQ(app->get_id(), "/gone/app");
	EXPECT_EQ(app->get_labels(), (mesos_pair_list{{"k", "v"}}));
	EXPECT_EQ(state.get_app("/gone/app"), nullptr);
	EXPECT_EQ(state.get_task("mp.db.1")->get_marathon_app_id(), "/gone/app");
}

TEST_F(marathon_parse, an_unknown_framework_stops_the_groups_document)
{
	trovi_log_lines log;
	EXPECT_EQ(trovi_thrown_by([&] { state.parse_groups(shared(GROUPS), "nofw"); }),
	          "Framework not found: nofw");
	// The root and /prod were placed before /prod's app asked for the framework's tasks.
	EXPECT_TRUE(state.get_group("/prod"));
	// The root has an empty apps list, so /prod/top is the first app to need the framework. The
	// exception ends the read there, before /prod's child groups, and what was already placed is
	// not rolled back.
	EXPECT_FALSE(state.get_group("/prod/web"));
}

TEST_F(marathon_parse, attaching_tasks_reports_null_apps_and_unknown_tasks)
{
	json_error_records records;
	trovi_log_lines log;
	state.add_task_to_app(nullptr, "mp.web.1");
	auto app = std::make_shared<marathon_app>("/solo");
	state.add_task_to_app(app, "mp.none");
	state.add_task_to_app(app, "mp.web.1");
	EXPECT_EQ(log.severity_of("Attempt to add task [mp.web.1] to non-existing (null) app."),
	          trovi_logger::SEV_ERROR);
	EXPECT_EQ(log.severity_of(
	              "Task [mp.none] can not be obtained (null). Task not added to app [/solo]"),
	          trovi_logger::SEV_ERROR);
	EXPECT_EQ(app->get_tasks(), (marathon_app::task_list{"mp.web.1"}));
	// One record for each failed call, the null app and the unknown task. The call that worked
	// adds none.
	EXPECT_EQ(records.count("add-task-to-app"), 2u);

	// add_or_replace_app reuses an app its group holds and attaches a given task.
	state.parse_groups(doc(GROUPS), "");
	marathon_app::ptr_t pg = state.get_app("/prod/db/pg");
	EXPECT_EQ(state.add_or_replace_app("/prod/db/pg", "/prod/db", "mp.db.1"), pg);
	EXPECT_EQ(pg->get_tasks(), (marathon_app::task_list{"mp.db.1"}));
	// An empty task id means there is nothing to attach: the app is only created and put in its
	// group.
	marathon_app::ptr_t fresh = state.add_or_replace_app("/prod/db/new", "/prod/db", "");
	EXPECT_EQ(state.get_app("/prod/db/new"), fresh);
	EXPECT_EQ(log.severity_of("Created app [/prod/db/new]"), trovi_logger::SEV_DEBUG);
}

TEST_F(marathon_parse, bad_elements_are_skipped_and_the_rest_is_read)
{
	json_error_records records;
	trovi_log_lines log;
	state.parse_groups(doc(R"({"id":"/","groups":[
	    "not a group", {"id":["/arr"]}, null,
	    {"id":"/ok","apps":[7, {"id":{"x":1},"instances":1}, {"id":"/ok/app","instances":1}]}]})"),
	                   "mfw");
	EXPECT_EQ(shape(state.get_groups()), "/:[/ok:/ok/app,[];];");
	// Bad apps inside a groups document are recorded under "add-group" too, the same source as bad
	// groups.
	EXPECT_EQ(records.count("add-group"), 4u);
	// Counted by hand because the check needs both the severity and a phrase that group and app
	// messages share.
	size_t error_lines = 0;
	for(const auto &line : log.all())
	{
		error_lines +=
		    line.second == trovi_logger::SEV_ERROR &&
		    line.first.find("skipped, not an object with a text id") != std::string::npos;
	}
	EXPECT_EQ(error_lines, 4u);
	EXPECT_EQ(log.severity_of(
	              "Marathon group skipped, not an object with a text id: \"not a group\""),
	          trovi_logger::SEV_ERROR);

	state.parse_apps(doc(R"({"apps":["x", {"id":[1]},
	    {"id":"/ok/app","tasks":[3, {"id":{"a":1}}, {"id":"mp.web.1"}]}]})"),
	                 "mfw");
	// Two bad apps and two bad tasks, all under one source: 2 + 2 = 4.
	EXPECT_EQ(records.count("add-app"), 4u);
	EXPECT_EQ(state.get_app("/ok/app")->get_tasks(), (marathon_app::task_list{"mp.web.1"}));
}

TEST_F(marathon_parse, loose_member_types_read_as_the_library_reads_them)
{
	// An object "apps" is walked over its values; a text "tasks" holds nothing;
	// a numeric id is its text.
	state.parse_groups(doc(R"({"id":"/","apps":{"k":{"id":"/obj","instances":1}},
	    "groups":{"g":{"id":"/never"}}})"),
	                   "");
	EXPECT_TRUE(state.get_app("/obj"));
	// Only "apps" is walked when it is an object; "groups" in that form yields no group.
	EXPECT_FALSE(state.get_group("/never"));
	state.parse_apps(doc(R"({"apps":[{"id":"/obj","tasks":"mp.web.1"}]})"), "");
	EXPECT_TRUE(state.get_app("/obj")->get_tasks().empty());
	state.parse_groups(doc(R"({"id":5})"), "");
	EXPECT_TRUE(state.get_group("5"));
}

// Capture and verbose output.

std::string compact(const std::string &text)
{
	// Parsing and writing again drops the layout of the raw strings and sorts the members by key,
	// so expected and actual text can be compared directly. FastWriter ends its text with a
	// newline.
	return Json::FastWriter().write(parse_json(text));
}

TEST_F(marathon_parse, captured_copies_keep_only_what_replay_needs)
{
	mesos_state_t captured(true, false);
	fill_mesos_state(captured, MARATHON_MASTER);
	captured.parse_groups(doc(GROUPS), "mfw");
	captured.parse_apps(doc(APPS), "mfw");
	captured.parse_groups(doc(R"({"id":"/bare","groups":[{"id":"/bare/c","apps":[]}]})"),
	                      "mfw");
	ASSERT_EQ(captured.get_capture().size(), 3u);
	// The copies lose "instances" and a task's "state", and task members that were absent are
	// written as null. "frameworkId" is added at the top level only, and the third document, whose
	// root has no "apps", goes without it.
	struct
	{
		mesos_state_t::capture::kind_t kind;
		std::string data;
	} expected[] = {
	    {mesos_state_t::capture::MARATHON_GROUPS,
	     compact(R"({"id":"/","frameworkId":"mfw","apps":[],"groups":[
	       {"id":"/prod","apps":[{"id":"/prod/top","labels":{"tier":"x"}}],"groups":[
	         {"id":"/prod/web","apps":[{"id":"/prod/web/nginx","labels":{"a":"1","n":3}}]},
	         {"id":"/prod/db","apps":[{"id":"/prod/db/pg"}],"groups":[]}]}]})")},
	    {mesos_state_t::capture::MARATHON_APPS, compact(R"({"frameworkId":"mfw","apps":[
	       {"id":"/prod/web/nginx","labels":{"a":"2"},"tasks":[
	         {"id":"mp.web.1","host":"h1","slaveId":"s1","appId":"/prod/web/nginx"},
	         {"id":"mp.web.2","host":null,"slaveId":null,"appId":null}]},
	       {"id":"/prod/db/pg","tasks":[{"id":"mp.db.1","host":null,"slaveId":null,"appId":null}]}]})")},
	    {mesos_state_t::capture::MARATHON_GROUPS,
	     compact(R"({"id":"/bare","groups":[{"id":"/bare/c","apps":[]}]})")},
	};
	for(size_t i = 0; i < 3; ++i)
	{
		EXPECT_EQ(captured.get_capture()[i].kind, expected[i].kind) << i;
		EXPECT_EQ(captured.get_capture()[i].data, expected[i].data) << i;
	}

	// Replaying the groups record builds the groups but no app (it carries no instances).
	mesos_state_t replay(false, false);
	fill_mesos_state(replay, MARATHON_MASTER);
	// to_string() wraps the copy in a member named after its kind, so that member has to be taken
	// out before replaying.
	Json::Value text = parse_json(captured.get_capture()[0].to_string());
	replay.parse_groups(std::move(text["marathon_groups"]), "mfw");
	EXPECT_EQ(shape(replay.get_groups()), "/:[/prod:[/prod/db:[];/prod/web:[];];];");
	Json::Value apps = parse_json(captured.get_capture()[1].to_string());
	replay.parse_apps(std::move(apps["marathon_apps"]), "mfw");
	// An apps document is not held to the "instances" rule, so nginx is created here although the
	// replayed groups had no apps.
	ASSERT_TRUE(replay.get_app("/prod/web/nginx"));
	EXPECT_EQ(replay.get_app("/prod/web/nginx")->get_tasks().size(), 2u);
}

TEST_F(marathon_parse, without_the_capture_flag_nothing_is_queued)
{
	state.parse_groups(doc(GROUPS), "mfw");
	state.parse_groups(shared(GROUPS), "mfw");
	state.parse_apps(doc(APPS), "mfw");
	state.parse_apps(shared(APPS), "mfw");
	Json::Value captured;
	// Called directly, the capture methods heed the flag as well: the output value stays null and
	// nothing is queued.
	state.capture_groups(doc(GROUPS), "mfw", captured, true);
	state.capture_apps(doc(APPS), "mfw");
	EXPECT_TRUE(state.get_capture().empty());
	EXPECT_TRUE(captured.isNull());
}

TEST_F(marathon_parse, verbose_prints_each_document_once)
{
	mesos_state_t verbose(false, true);
	fill_mesos_state(verbose, MARATHON_MASTER);
	const char *groups = R"({"id":"/","groups":[]})";
	const char *apps = R"({"apps":[]})";
	testing::internal::CaptureStdout();
	verbose.parse_groups(shared(groups), "mfw");
	// The expected text ends in two newlines, one from FastWriter and one from the print itself. A
	// second print of the document would break the equality.
	EXPECT_EQ(testing::internal::GetCapturedStdout(), compact(groups) + "\n");
	// GetCapturedStdout ended the first capture, so the second document needs its own.
	testing::internal::CaptureStdout();
	verbose.parse_apps(doc(apps), "mfw");
	EXPECT_EQ(testing::internal::GetCapturedStdout(), compact(apps) + "\n");
}
} // namespace
