/*
 * Checks how Mesos component records are built, labelled, filed under a framework and read from
 * JSON. Several tests walk a table of inputs and compare the failure text that trovi_thrown_by
 * hands back, which is "nothing thrown" when the call succeeds. Where a problem is reported
 * instead of thrown, a json_error_records and a trovi_log_lines object are set up before the call
 * and queried after it. Each test builds its own records, so the tests do not depend on their
 * order.
 */
#include "json_error_records.h"
#include "json_text.h"
#include "mesos/mesos_component.h"
#include "trovi_log_lines.h"
#include "trovi_thrown.h"

#include <gtest/gtest.h>
#include <json/value.h>

namespace
{
TEST(mesos_component, kinds_and_names)
{
	const std::pair<mesos_component::type, std::string> rows[] = {
	    {mesos_component::MESOS_FRAMEWORK, "framework"},
	    {mesos_component::MESOS_TASK, "task"},
	    {mesos_component::MESOS_SLAVE, "slave"}};
	// Pins the size, so a kind added to the list fails here until the rows above cover it too.
	EXPECT_EQ(mesos_component::list.size(), 3u);
	for(const auto &row : rows)
	{
		EXPECT_EQ(mesos_component::get_name(row.first), row.second);
		EXPECT_EQ(mesos_component::get_type(row.second), row.first);
	}
	// The lookup is case-sensitive: "task" is known and "Task" is not.
	EXPECT_EQ(trovi_thrown_by([] { mesos_component::get_type("Task"); }),
	          "Unknown component name Task");
	// The cast makes a value outside the three kinds, and the message shows its number.
	EXPECT_EQ(trovi_thrown_by(
	              [] { mesos_component::get_name(static_cast<mesos_component::type>(7)); }),
	          "Unknown component type 7");
}

// Rows break several checks at once, so the message tells which check runs first: kind 9 with an
// empty name and uid reports the kind, and kind 0 with both texts empty reports the name.
TEST(mesos_component, construction_checks_kind_then_name_then_uid)
{
	struct
	{
		int kind;
		const char *name;
		const char *uid;
		const char *thrown;
	} cases[] = {
	    {9, "", "", "Invalid Mesos component type: 9"},
	    {0, "", "", "Mesos framework name cannot be empty"},
	    {1, "n", "", "Mesos task uid cannot be empty"},
	    {2, "", "u", "Mesos slave name cannot be empty"},
	    {2, "n", "u", "nothing thrown"},
	};
	for(const auto &c : cases)
	{
		EXPECT_EQ(trovi_thrown_by(
		              [&c] {
			              mesos_component(static_cast<mesos_component::type>(c.kind),
			                              c.name, c.uid);
		              }),
		          c.thrown)
		    << c.kind << " " << c.name << " " << c.uid;
	}
	// The derived types run the same checks, and the message carries the word for their own kind.
	EXPECT_EQ(trovi_thrown_by([] { mesos_framework("", "f"); }),
	          "Mesos framework name cannot be empty");
	EXPECT_EQ(trovi_thrown_by([] { mesos_slave("s", ""); }), "Mesos slave uid cannot be empty");
	EXPECT_EQ(mesos_framework::MARATHON_ROOT_NAME, "marathon");
}

TEST(mesos_component, labels_match_key_and_value_and_list_adds_once)
{
	mesos_slave slave("s", "u");
	// The second a:1 is dropped, while a:3 stays because its value differs. The three left keep
	// the order in which they were first given.
	slave.add_labels({{"a", "1"}, {"b", "2"}, {"a", "1"}, {"a", "3"}});
	EXPECT_EQ(slave.get_labels(), (mesos_pair_list{{"a", "1"}, {"b", "2"}, {"a", "3"}}));
	// b:2 is already held and c is new, so 3 + 1 = 4. An empty value still makes a label.
	slave.add_labels({{"b", "2"}, {"c", ""}});
	EXPECT_EQ(slave.get_labels().size(), 4u);
	ASSERT_NE(slave.get_label({"a", "3"}), nullptr);
	// Compares addresses: the result points into the slave's own list, where a:3 has index 2, and
	// is not a copy.
	EXPECT_EQ(slave.get_label({"a", "3"}), &slave.get_labels()[2]);
	// Neither half of a pair is enough: key b exists with another value, and value 1 exists under
	// another key.
	EXPECT_EQ(slave.get_label({"b", "9"}), nullptr);
	EXPECT_EQ(slave.get_label({"z", "1"}), nullptr);
}

// Nothing is converted to a boolean: the text "true" and the number 1 both count as inactive. A
// document that is an array answers false as well and does not throw.
TEST(mesos_framework, active_only_for_a_true_boolean)
{
	struct
	{
		const char *json;
		bool active;
	} cases[] = {
	    {R"({"active":true})", true},
	    {R"({"active":false})", false},
	    {R"({"active":"true"})", false},
	    {R"({"active":1})", false},
	    {R"({})", false},
	    {R"([true])", false},
	};
	for(const auto &c : cases)
	{
		EXPECT_EQ(mesos_framework::is_framework_active(parse_json(c.json)), c.active)
		    << c.json;
	}
}

TEST(mesos_framework, a_filed_uid_keeps_its_first_record)
{
	mesos_framework framework("marathon", "f1");
	auto first = std::make_shared<mesos_task>("web", "t1");
	auto second = std::make_shared<mesos_task>("other", "t1");
	framework.add_or_replace_task(first);
	// The uid t1 is taken, so this record is not stored, and the map ends up with t1 and t2 only.
	framework.add_or_replace_task(second);
	framework.add_or_replace_task(std::make_shared<mesos_task>("db", "t2"));
	ASSERT_EQ(framework.get_tasks().size(), 2u);
	EXPECT_EQ(framework.get_tasks().at("t1"), first);

	// Copies share the task records, not the map.
	mesos_framework copy = framework;
	EXPECT_EQ(copy.get_tasks().at("t1"), first);

	trovi_log_lines log;
	framework.remove_task("t1");
	// t9 was never filed. Removing it only logs a warning, and the framework stays usable.
	framework.remove_task("t9");
	EXPECT_EQ(framework.get_tasks().count("t1"), 0u);
	EXPECT_EQ(copy.get_tasks().size(), 2u);
	EXPECT_EQ(log.severity_of("Removal of non-existing task (possible deployment failure): t9"),
	          trovi_logger::SEV_WARNING);
	// A count of one shows that removing t1, which was there, logged nothing.
	EXPECT_EQ(log.count("Removal of non-existing task"), 1u);
}

// The match is exact and case-sensitive. A missing, numeric or null state means not running and
// raises no error.
TEST(mesos_task, running_only_for_the_running_state_text)
{
	struct
	{
		const char *json;
		bool running;
	} cases[] = {
	    {R"({"state":"TASK_RUNNING"})", true},
	    {R"({"state":"TASK_STAGING"})", false},
	    {R"({"state":"TASK_FINISHED"})", false},
	    {R"({"state":"task_running"})", false},
	    {R"({})", false},
	    {R"({"state":3})", false},
	    {R"({"state":null})", false},
	};
	for(const auto &c : cases)
	{
		EXPECT_EQ(mesos_task::is_task_running(parse_json(c.json)), c.running) << c.json;
	}
}

// The uid is "id" unless that is missing or null, then "taskId"; an empty "id" is not replaced.
// Without a "name" member the name is the uid up to its last dot, so a.b.c gives a.b, and a uid
// with no dot gives an empty name, which is refused. "slave_id" gives way to "slaveId" when null,
// but not when empty.
TEST(mesos_task, make_task_reads_uid_name_and_slave)
{
	struct
	{
		const char *json;
		const char *thrown;
		const char *uid;
		const char *name;
		const char *slave;
	} cases[] = {
	    {R"({"taskId":"web.1","name":"web"})", "nothing thrown", "web.1", "web", ""},
	    {R"({"id":"a.b","taskId":"x.y","name":"n"})", "nothing thrown", "a.b", "n", ""},
	    {R"({"id":null,"taskId":"x.y"})", "nothing thrown", "x.y", "x", ""},
	    {R"({"name":"web","id":"","taskId":"t"})", "Mesos task uid cannot be empty", "", "",
	     ""},
	    {R"({"id":"web.7f3a"})", "nothing thrown", "web.7f3a", "web", ""},
	    {R"({"id":"a.b.c"})", "nothing thrown", "a.b.c", "a.b", ""},
	    {R"({"id":"web7f3a"})", "Mesos task name cannot be empty", "", "", ""},
	    {R"({"id":"web.1","name":""})", "Mesos task name cannot be empty", "", "", ""},
	    {R"({"id":42,"name":"n"})", "nothing thrown", "42", "n", ""},
	    {R"({"id":["x"],"name":"n"})", "Mesos task uid cannot be empty", "", "", ""},
	    {R"({"id":"t","name":"n","slave_id":"","slaveId":"s1"})", "nothing thrown", "t", "n",
	     ""},
	    {R"({"id":"t","name":"n","slave_id":null,"slaveId":"s1"})", "nothing thrown", "t", "n",
	     "s1"},
	    {R"({"id":"t","name":"n","slave_id":"s2","slaveId":"s1"})", "nothing thrown", "t", "n",
	     "s2"},
	    {R"({})", "Mesos task name cannot be empty", "", "", ""},
	};
	for(const auto &c : cases)
	{
		mesos_task::ptr_t task;
		EXPECT_EQ(
		    trovi_thrown_by([&] { task = mesos_task::make_task(parse_json(c.json)); }),
		    c.thrown)
		    << c.json;
		// A throw from make_task skips the assignment and leaves the pointer null, so rows that
		// expect an error end here and their last three columns go unused.
		if(task)
		{
			EXPECT_EQ(task->get_type(), mesos_component::MESOS_TASK);
			EXPECT_EQ(task->get_uid(), c.uid) << c.json;
			EXPECT_EQ(task->get_name(), c.name) << c.json;
			EXPECT_EQ(task->get_slave_id(), c.slave) << c.json;
			EXPECT_EQ(task->get_marathon_app_id(), "");
		}
	}
}

TEST(mesos_task, json_labels_keep_duplicates_and_order)
{
	trovi_log_lines log;
	mesos_task::ptr_t task = mesos_task::make_task(parse_json(
	    R"({"id":"w.1","labels":[{"key":"a","value":"1"},{"key":"a","value":"1"},{"key":"n","value":5},{"value":"v"},{"key":"k"}]})"));
	// Labels from JSON are appended as they come, repeats included. The number 5 becomes text, and
	// a missing key or value becomes an empty one.
	EXPECT_EQ(task->get_labels(),
	          (mesos_pair_list{{"a", "1"}, {"a", "1"}, {"n", "5"}, {"", "v"}, {"k", ""}}));
	EXPECT_EQ(log.severity_of("Adding Mesos task label: [a:1]"), trovi_logger::SEV_DEBUG);
	EXPECT_EQ(log.count("Adding Mesos task label: ["), 5u);

	// Unlike the JSON path, this skips pairs already held: a:1 is there and b:2 goes in once, so 5
	// + 1 = 6.
	task->add_labels({{"a", "1"}, {"b", "2"}, {"b", "2"}});
	EXPECT_EQ(task->get_labels().size(), 6u);

	mesos_task::ptr_t plain =
	    mesos_task::make_task(parse_json(R"({"id":"w.2","labels":null})"));
	EXPECT_TRUE(plain->get_labels().empty());
}

TEST(mesos_task, a_bad_label_element_is_skipped_and_recorded)
{
	json_error_records records;
	trovi_log_lines log;
	mesos_task::ptr_t task = mesos_task::make_task(parse_json(
	    R"({"id":"w.3","labels":[{"key":"a","value":"1"},"oops",7,{"key":"b","value":"2"}]})"));
	// The bad elements do not end the walk: b:2, which follows them, is still added.
	EXPECT_EQ(task->get_labels(), (mesos_pair_list{{"a", "1"}, {"b", "2"}}));
	EXPECT_EQ(records.count("mesos-task-add-labels"), 2u);
	EXPECT_EQ(log.severity_of("Mesos task label is not an object, skipped: [w.3]"),
	          trovi_logger::SEV_ERROR);
	const auto all = records.all();
	ASSERT_EQ(all.size(), 2u);
	// The record holds the element written as JSON, so the text keeps its quotes.
	EXPECT_EQ(all[0].json, "\"oops\"");
	EXPECT_EQ(all[1].json, "7");
}

TEST(mesos_task, labels_for_a_null_task_are_reported)
{
	json_error_records records;
	trovi_log_lines log;
	mesos_task::add_labels(nullptr, parse_json(R"({"labels":[{"key":"a","value":"1"}]})"));
	EXPECT_EQ(log.severity_of("Attempt to add Mesos task labels to null task."),
	          trovi_logger::SEV_ERROR);
	const auto all = records.all();
	ASSERT_EQ(all.size(), 1u);
	EXPECT_EQ(all[0].source, "mesos-task-add-labels");
	EXPECT_EQ(all[0].error, "Attempt to add Mesos task labels to null task.");
	EXPECT_EQ(all[0].json, "");
	// Stops the test here if nothing was logged, since back() on an empty list is undefined.
	ASSERT_FALSE(log.events().empty());
	EXPECT_EQ(log.events().back().name, "json_parse_error");
	EXPECT_EQ(log.events().back().tags.at("uri"), "mesos-task-add-labels");
}
} // namespace
