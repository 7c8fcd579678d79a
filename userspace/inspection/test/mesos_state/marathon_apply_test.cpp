// An apps document read in steps onto the state's own tree: the apps it
// changes, their tasks and the task-to-app cache stay as they were until the
// last step, and then are what reading it in one go makes of them, the same
// app objects.
#include "json_text.h"
#include "mesos/marathon_apply.h"
#include "mesos/mesos_state.h"
#include "mesos_master_state.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <memory>
#include <string>

// Task ids are unique to this file: the task-to-app cache is process-wide.
namespace marathon_apply_staging
{
constexpr int APPS = 500;

std::string master()
{
	std::string tasks;
	for(int n = 0; n < APPS; n++)
	{
		tasks += std::string(n == 0 ? "" : ",") + R"({"id":"ma-t-)" + std::to_string(n) +
		         R"(","name":"web","state":"TASK_RUNNING"})";
	}
	return R"({"frameworks":[{"id":"fw","name":"marathon","active":true,"tasks":[)" + tasks +
	       "]}]}";
}

std::string groups()
{
	std::string apps;
	for(int n = 0; n < APPS; n++)
	{
		apps += std::string(n == 0 ? "" : ",") + R"({"id":"/g/a-)" + std::to_string(n) +
		        R"(","instances":1,"labels":{"v":"old"}})";
	}
	return R"({"id":"/","groups":[{"id":"/g","apps":[)" + apps + "]}]}";
}

std::string apps()
{
	std::string list;
	for(int n = 0; n < APPS; n++)
	{
		list += std::string(n == 0 ? "" : ",") + R"({"id":"/g/a-)" + std::to_string(n) +
		        R"(","labels":{"v":"new"},"tasks":[{"id":"ma-t-)" + std::to_string(n) +
		        R"("}]})";
	}
	return R"({"apps":[)" + list + "]}";
}

// Each app's labels and tasks, each task's app id, and whether the cache names
// the state's own app for the task.
std::string picture(mesos_state_t &state)
{
	std::string text;
	for(int n = 0; n < APPS; n++)
	{
		const std::string id = std::to_string(n);
		const marathon_app::ptr_t app = state.get_app("/g/a-" + id);
		text += app ? app->get_label("v").second : "none";
		text += app ? std::to_string(app->get_tasks().size()) : "-";
		const mesos_task::ptr_t task = state.get_task("ma-t-" + id);
		text += " " + task->get_marathon_app_id() + " ";
		const marathon_app::ptr_t cached = marathon_component::get_cached_app("ma-t-" + id);
		text += cached && cached == app ? "cached\n" : "not cached\n";
	}
	return text;
}

TEST(marathon_apply, apps_read_onto_the_state_s_own_tree_are_seen_only_whole)
{
	mesos_state_t whole(false, false);
	fill_mesos_state(whole, master());
	whole.parse_groups(parse_json(groups()), "fw");
	whole.parse_apps(parse_json(apps()), "fw");
	const std::string read_whole = picture(whole);

	mesos_state_t state(false, false);
	fill_mesos_state(state, master());
	state.parse_groups(parse_json(groups()), "fw");
	const marathon_app::ptr_t first = state.get_app("/g/a-0");
	const std::string before = picture(state);
	marathon_apply apply(state);
	apply.add_apps(std::make_shared<Json::Value>(parse_json(apps())), "fw");
	int steps = 1;
	// A deadline passed: each step reads the fewest elements it reads.
	for(; !apply.advance(0); steps++)
	{
		ASSERT_TRUE(before == picture(state)) << "step " << steps;
	}
	EXPECT_LT(5, steps);
	EXPECT_TRUE(read_whole == picture(state));
	EXPECT_EQ(first, state.get_app("/g/a-0"));
	EXPECT_EQ(first, marathon_component::get_cached_app("ma-t-0"));
}
} // namespace marathon_apply_staging

namespace marathon_apply_freeing
{
// A document held by the staging alone and not printed loses each app once read
// (captured before): its apps and their records are never both whole. One held
// elsewhere too, or printed later, keeps every app.
TEST(marathon_apply, apps_read_go_at_once_only_from_a_document_no_one_else_needs)
{
	struct row
	{
		bool groups;
		bool held_elsewhere;
		bool captured;
		bool verbose;
		bool freed;
	};
	const row rows[] = {
	    {true, false, false, false, true}, {false, false, false, false, true},
	    {true, true, false, false, false}, {false, true, false, false, false},
	    {true, false, true, false, true},  {false, false, true, false, true},
	    {true, false, false, true, false}, {false, false, false, true, false},
	};
	// A capture, first, takes a step an app as reading does.
	constexpr int count = 6 * static_cast<int>(marathon_apply::c_step_elements);
	std::string apps;
	for(int n = 0; n < count; n++)
	{
		apps += std::string(n == 0 ? "" : ",") + R"({"id":"/g/f-)" + std::to_string(n) +
		        R"(","instances":1})";
	}
	for(const row &r : rows)
	{
		SCOPED_TRACE(std::string(r.groups ? "groups" : "apps") +
		             (r.held_elsewhere ? ", held elsewhere" : "") +
		             (r.captured ? ", captured" : "") + (r.verbose ? ", printed" : ""));
		mesos_state_t state(r.captured, r.verbose);
		state.parse_groups(parse_json(R"({"id":"/","groups":[{"id":"/g"}]})"), "");
		auto document = std::make_shared<Json::Value>(parse_json(
		    r.groups ? R"({"id":"/","groups":[{"id":"/g","apps":[)" + apps + "]}]}"
		             : R"({"apps":[)" + apps + "]}"));
		const Json::Value &list =
		    r.groups ? (*document)["groups"][0]["apps"] : (*document)["apps"];
		const std::shared_ptr<Json::Value> other = r.held_elsewhere ? document : nullptr;
		marathon_apply apply(state);
		if(r.groups)
		{
			apply.add_groups(std::move(document), "");
		}
		else
		{
			apply.add_apps(std::move(document), "");
		}
		// A deadline passed: each step reads the fewest elements a step reads,
		// past the capture and into the reading.
		for(int step = 0; step < (r.captured ? 7 : 1); step++)
		{
			ASSERT_FALSE(apply.advance(0));
		}
		EXPECT_EQ(r.freed, list[0].isNull());
		// Not read yet: still whole.
		EXPECT_TRUE(list[count - 1].isObject());
		apply.finish();
		EXPECT_TRUE(state.get_app("/g/f-0") != nullptr);
		EXPECT_TRUE(state.get_app("/g/f-" + std::to_string(count - 1)) != nullptr);
		if(other)
		{
			EXPECT_TRUE((*other)["apps"].isArray() || (*other)["groups"].isArray());
		}
	}
}
} // namespace marathon_apply_freeing

namespace marathon_apply_failed_capture
{
// A document whose reading fails leaves no capture of itself, captured first though it is;
// what was read before the failure stays.
TEST(marathon_apply, a_document_that_fails_its_reading_leaves_no_capture)
{
	mesos_state_t state(true, false);
	EXPECT_ANY_THROW(state.parse_groups(
	    parse_json(R"({"id":"/","groups":[{"id":"/a","apps":[{"id":"/a/x","instances":1}]},)"
	               R"({"id":""}]})"),
	    ""));
	EXPECT_TRUE(state.get_capture().empty());
	EXPECT_TRUE(state.get_app("/a/x") != nullptr);
}
} // namespace marathon_apply_failed_capture
