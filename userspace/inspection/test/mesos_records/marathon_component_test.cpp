/*
 * Checks marathon apps and groups: the ids and kinds they accept, the labels an app keeps, and how
 * tasks and groups are found and removed. Adding a task to an app touches three places, the app's
 * list, the task's own app id and the process-wide cache, and the tests follow how these move
 * together or apart. The group tests build small trees and show which lookups search the whole
 * tree and which stop at a group's own members or its children.
 */
#include "json_text.h"
#include "mesos/marathon_component.h"
#include "trovi_log_lines.h"
#include "trovi_thrown.h"

#include <gtest/gtest.h>
#include <json/value.h>

// The task-to-app cache is process-wide: every test uses task ids of its own.
namespace
{
// The tests tell tasks apart by uid; the name is the same for all.
mesos_task::ptr_t task(const std::string &uid)
{
	return std::make_shared<mesos_task>("t", uid);
}

// A tree of groups made from ids; each id's parent is the id up to its last "/".
marathon_group::ptr_t tree(const std::vector<std::string> &ids)
{
	// Ids must come parent first: "/a/b" is hung under "/a", so "/a" has to be in the tree
	// already. The check on the parent does not stop the test, and a missing one would be
	// dereferenced just below.
	auto root = std::make_shared<marathon_group>("/", "fw");
	for(const std::string &id : ids)
	{
		marathon_group::ptr_t parent = root->get_group(marathon_app::get_group_id(id));
		EXPECT_TRUE(parent) << id;
		parent->get_groups()[id] = std::make_shared<marathon_group>(id, "fw");
	}
	return root;
}

TEST(marathon_component, kinds_and_construction)
{
	EXPECT_EQ(marathon_component::get_type_name(marathon_component::MARATHON_GROUP), "group");
	EXPECT_EQ(marathon_component::get_type_name(marathon_component::MARATHON_APP), "app");
	EXPECT_EQ(marathon_component::get_type("app"), marathon_component::MARATHON_APP);
	// Kind names are matched with their case, so "App" is not "app".
	EXPECT_EQ(trovi_thrown_by([] { marathon_component::get_type("App"); }),
	          "Unknown component name App");
	EXPECT_EQ(
	    trovi_thrown_by(
	        []
	        { marathon_component::get_type_name(static_cast<marathon_component::type>(5)); }),
	    "Unknown component type 5");
	// The constructor checks the kind itself, with a message other than that of the name lookup.
	EXPECT_EQ(trovi_thrown_by(
	              [] { marathon_component(static_cast<marathon_component::type>(3), "/x"); }),
	          "Invalid Marathon component type: 3");
	EXPECT_EQ(trovi_thrown_by([] { marathon_app(""); }), "Marathon app ID cannot be empty");
	EXPECT_EQ(trovi_thrown_by([] { marathon_group("", "fw"); }),
	          "Marathon group ID cannot be empty");
	marathon_group group("/g", "fw1");
	EXPECT_EQ(group.get_framework_id(), "fw1");
	EXPECT_EQ(group.get_type(), marathon_component::MARATHON_GROUP);
}

TEST(marathon_app, group_id_of_an_app_id)
{
	// The cut is at the last slash, but a slash at the very front stays: "/nginx" gives "/", and
	// "/" gives itself. Without a slash there is no group, and a trailing slash is all that
	// "/prod/" loses.
	const std::pair<std::string, std::string> cases[] = {{"/prod/web/nginx", "/prod/web"},
	                                                     {"/nginx", "/"},
	                                                     {"nginx", ""},
	                                                     {"/", "/"},
	                                                     {"/prod/", "/prod"}};
	for(const auto &c : cases)
	{
		EXPECT_EQ(marathon_app::get_group_id(c.first), c.second) << c.first;
		EXPECT_EQ(marathon_app(c.first).get_group_id(), c.second) << c.first;
	}
}

TEST(marathon_app, set_labels_keeps_text_values_only)
{
	auto app = std::make_shared<marathon_app>("/a");
	// Numbers and booleans are kept as their text and null as empty text; the array and the object
	// are dropped. The list comes out in key order, not in the order written here.
	app->set_labels(parse_json(R"({"s":"x","i":5,"b":true,"n":null,"arr":[1],"o":{}})"));
	EXPECT_EQ(app->get_labels(),
	          (mesos_pair_list{{"b", "true"}, {"i", "5"}, {"n", ""}, {"s", "x"}}));
	EXPECT_EQ(app->get_label("i"), mesos_pair_t("i", "5"));
	// A label that is not held gives an empty pair, not an error.
	EXPECT_EQ(app->get_label("arr"), mesos_pair_t());
	// Setting replaces the whole list, so the four earlier labels go; a null value leaves none.
	app->set_labels(parse_json(R"({"z":"1"})"));
	EXPECT_EQ(app->get_labels(), (mesos_pair_list{{"z", "1"}}));
	app->set_labels(Json::Value());
	EXPECT_TRUE(app->get_labels().empty());
}

TEST(marathon_app, has_labels_is_whether_setting_them_would_change_nothing)
{
	// The comparison is between what would be stored, not between JSON values: {"arr":[1]} equals
	// no labels because the array is dropped, and 1 equals "1" because both are stored as the same
	// text.
	struct
	{
		const char *held;
		const char *given;
		bool same;
	} cases[] = {
	    {"null", "null", true},
	    {"null", "{}", true},
	    {"null", R"({"arr":[1]})", true},
	    {"null", R"({"a":"1"})", false},
	    {R"({"a":"1"})", R"({"a":"1"})", true},
	    {R"({"a":"1"})", R"({"a":1})", true},
	    {R"({"a":"1"})", R"({"a":"2"})", false},
	    {R"({"a":"1"})", R"({"a":"1","b":"2"})", false},
	    {R"({"a":"1","n":null})", R"({"n":null,"a":"1"})", true},
	    {R"({"a":"1"})", "null", false},
	};
	for(const auto &c : cases)
	{
		auto app = std::make_shared<marathon_app>("/a");
		app->set_labels(parse_json(c.held));
		// Asked before the given labels are set, since afterwards they would be the ones held. The
		// real change is then measured against a copy, so the answer and the effect are checked
		// against the same flag.
		EXPECT_EQ(app->has_labels(parse_json(c.given)), c.same) << c.held << " " << c.given;
		const mesos_pair_list before = app->get_labels();
		app->set_labels(parse_json(c.given));
		EXPECT_EQ(app->get_labels() == before, c.same) << c.held << " " << c.given;
	}
}

TEST(marathon_app, a_task_added_twice_is_listed_once)
{
	auto app = std::make_shared<marathon_app>("/web");
	mesos_task::ptr_t t = task("rec.twice.1");
	app->add_task(t);
	// The task's app id is wiped so that the second add has to write it again, though the task is
	// already listed.
	t->set_marathon_app_id("");
	app->add_task(t);
	EXPECT_EQ(app->get_tasks(), (marathon_app::task_list{"rec.twice.1"}));
	EXPECT_EQ(t->get_marathon_app_id(), "/web");
	EXPECT_EQ(marathon_component::get_cached_app("rec.twice.1"), app);

	trovi_log_lines log;
	// A null task is logged and ignored; the list keeps its one entry.
	app->add_task(nullptr);
	EXPECT_EQ(log.severity_of("Attempt to add null task to app [/web]"),
	          trovi_logger::SEV_WARNING);
	EXPECT_EQ(app->get_tasks().size(), 1u);
}

TEST(marathon_app, another_app_taking_a_task_moves_the_cache_entry)
{
	auto first = std::make_shared<marathon_app>("/a");
	auto second = std::make_shared<marathon_app>("/b");
	mesos_task::ptr_t t = task("rec.move.1");
	first->add_task(t);
	second->add_task(t);
	EXPECT_EQ(marathon_component::get_cached_app("rec.move.1"), second);
	// Taking the task over changes the cache and the task's app id, but the former app's list
	// still has the id.
	EXPECT_TRUE(first->has_task("rec.move.1"));
	EXPECT_EQ(t->get_marathon_app_id(), "/b");

	// The cache keeps an app alive after everything else let go of it.
	std::weak_ptr<marathon_app> watch = second;
	second.reset();
	EXPECT_FALSE(watch.expired());
}

TEST(marathon_app, remove_task_clears_the_cache_only_when_listed)
{
	auto app = std::make_shared<marathon_app>("/r");
	auto other = std::make_shared<marathon_app>("/o");
	app->add_task(task("rec.rm.1"));
	app->add_task(task("rec.rm.2"));
	app->add_task(task("rec.rm.3"));
	// This task belongs to the other app, so the failed removal through /r below must leave its
	// cache entry in place.
	other->add_task(task("rec.rm.9"));

	trovi_log_lines log;
	EXPECT_FALSE(app->remove_task("rec.rm.9"));
	EXPECT_EQ(log.severity_of("Task [rec.rm.9] not found in app [/r]"),
	          trovi_logger::SEV_WARNING);
	EXPECT_EQ(marathon_component::get_cached_app("rec.rm.9"), other);

	EXPECT_TRUE(app->remove_task("rec.rm.2"));
	// The remaining tasks keep the order they were added in.
	EXPECT_EQ(app->get_tasks(), (marathon_app::task_list{"rec.rm.1", "rec.rm.3"}));
	EXPECT_EQ(marathon_component::get_cached_app("rec.rm.2"), nullptr);
	marathon_component::uncache_task_app("rec.rm.1");
	// Uncaching an id that was never cached does nothing.
	marathon_component::uncache_task_app("rec.rm.none");
	EXPECT_EQ(marathon_component::get_cached_app("rec.rm.1"), nullptr);
}

TEST(marathon_group, group_and_parent_lookups)
{
	marathon_group::ptr_t root = tree({"/a", "/c", "/a/b", "/a/b/d", "/a/b/d/e"});
	// An empty text in group or parent stands for a null result: the root has no parent, and /x is
	// in neither lookup.
	struct
	{
		const char *id;
		const char *group;
		const char *parent;
	} cases[] = {
	    {"/", "/", ""},
	    {"/a", "/a", "/"},
	    {"/c", "/c", "/"},
	    {"/a/b/d", "/a/b/d", "/a/b"},
	    {"/a/b/d/e", "/a/b/d/e", "/a/b/d"},
	    {"/x", "", ""},
	};
	for(const auto &c : cases)
	{
		marathon_group::ptr_t group = root->get_group(c.id);
		EXPECT_EQ(group ? group->get_id() : "", c.group) << c.id;
		marathon_group::ptr_t parent = root->get_parent(c.id);
		EXPECT_EQ(parent ? parent->get_id() : "", c.parent) << c.id;
	}
	EXPECT_EQ(root->get_group("/"), root);

	EXPECT_EQ(trovi_thrown_by([&] { root->remove("/"); }),
	          "Invalid access - group can not remove itself.");
	EXPECT_TRUE(root->get_group("/a"));
	// remove searches below the direct children and takes the whole subtree, so /a/b/d/e goes with
	// /a/b/d; a second call finds nothing and returns false.
	EXPECT_TRUE(root->remove("/a/b/d"));
	EXPECT_FALSE(root->get_group("/a/b/d"));
	EXPECT_FALSE(root->get_group("/a/b/d/e"));
	EXPECT_TRUE(root->get_group("/a/b"));
	EXPECT_FALSE(root->remove("/a/b/d"));

	// remove_group looks at direct children: /a/b is still in the tree, but two levels below the
	// root, so it stays.
	EXPECT_FALSE(root->remove_group("/a/b"));
	EXPECT_TRUE(root->remove_group("/c"));
	EXPECT_EQ(root->get_groups().size(), 1u);
}

TEST(marathon_group, task_lookups)
{
	marathon_group::ptr_t root = tree({"/a", "/a/b"});
	auto deep = std::make_shared<marathon_app>("/a/b/app");
	auto near = std::make_shared<marathon_app>("/a/app");
	root->get_group("/a/b")->get_apps()["/a/b/app"] = deep;
	root->get_group("/a")->get_apps()["/a/app"] = near;
	mesos_task::ptr_t deep_task = task("rec.grp.deep");
	mesos_task::ptr_t near_task = task("rec.grp.near");
	deep->add_task(deep_task);
	near->add_task(near_task);

	// Looking up a group by task covers the group's own apps and those of its direct children. The
	// deep task is two levels below the root, so the root finds nothing, while /a finds /a/b.
	EXPECT_EQ(root->get_group(deep_task), nullptr);
	EXPECT_EQ(root->get_group(near_task), root->get_group("/a"));
	EXPECT_EQ(root->get_group("/a")->get_group(near_task), root->get_group("/a"));
	EXPECT_EQ(root->get_group("/a")->get_group(deep_task), root->get_group("/a/b"));
	// Looking up an app by task has no such limit: the root finds the app two levels down.
	for(const std::string id : {"/", "/a", "/a/b"})
	{
		EXPECT_EQ(root->get_group(id)->get_app(deep_task), deep) << id;
	}
	EXPECT_EQ(root->get_app(task("rec.grp.none")), nullptr);

	EXPECT_EQ(root->get_group("/a")->get_app("/a/app"), near);
	// By app id, and for the removals below, just the group's own apps count; an app of a child
	// group is not found.
	EXPECT_EQ(root->get_group("/a")->get_app("/a/b/app"), nullptr);
	EXPECT_FALSE(root->get_group("/a")->remove_task("rec.grp.deep"));
	EXPECT_TRUE(root->get_group("/a")->remove_task("rec.grp.near"));
	EXPECT_FALSE(root->get_group("/a")->remove_app("/a/b/app"));
	EXPECT_TRUE(root->get_group("/a")->remove_app("/a/app"));
	// The refused removals left the deep task's cache entry as it was.
	EXPECT_EQ(marathon_component::get_cached_app("rec.grp.deep"), deep);
}

TEST(marathon_group, print_indents_two_blanks_per_level)
{
	struct
	{
		std::vector<std::string> ids;
		int indent;
		std::string printed;
	} cases[] = {
	    {{"/a", "/c", "/a/b"}, 0, "/\n  /a\n    /a/b\n  /c\n"},
	    {{}, 0, "/\n"},
	    {{"/x"}, 3, "   /\n     /x\n"},
	};
	for(const auto &c : cases)
	{
		marathon_group::ptr_t root = tree(c.ids);
		testing::internal::CaptureStdout();
		root->print(c.indent);
		EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
	}
}
} // namespace
