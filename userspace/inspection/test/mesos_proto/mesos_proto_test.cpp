/*
 * Checks how mesos_proto turns a mesos_state_t into the mesos part of a metrics message. The
 * fixture fills the state from a JSON text, adds labels by hand, and hangs a tree of marathon
 * groups on it where a test asks for one. Each test then runs a converter over that state and
 * reads the result back from the message. Conversion adds to the message without clearing it, so
 * the expected counts depend on how many calls came before.
 */
#include "mesos/mesos_proto.h"
#include "mesos/mesos_state.h"
#include "mesos_master_state.h"

#include <gtest/gtest.h>
#include <tavrix.pb.h>

#include <map>

// Task ids are unique to this file: the task-to-app cache is process-wide.
namespace
{
// The task's label keys surround the skipped key "skip": the same word, another case and a longer
// word, so that just the exact match is dropped. pr.db.1 has no slave_id and fw2 has no tasks,
// which gives an absent field and an empty list.
const char *const MASTER = R"({
  "frameworks":[
    {"id":"fw1","name":"marathon","active":true,"tasks":[
      {"id":"pr.web.1","name":"web","state":"TASK_RUNNING","slave_id":"s1","labels":[
        {"key":"skip","value":"1"},{"key":"keep","value":"2"},{"key":"Skip","value":"3"},
        {"key":"skipx","value":"4"}]},
      {"id":"pr.db.1","name":"db","state":"TASK_RUNNING"}]},
    {"id":"fw2","name":"empty","active":true,"tasks":[]}],
  "slaves":[{"id":"s1","hostname":"h1"},{"id":"s2","hostname":"h2"}]})";

struct mesos_proto_test : testing::Test
{
	mesos_proto_test()
	{
		// The state must be filled first: the next two lines index its first framework and its
		// second slave.
		fill_mesos_state(state, MASTER);
		// The skipped key is put on a framework and a slave too, because the skip set is expected
		// to thin out task labels and leave these alone.
		state.get_frameworks()[0].add_labels({{"skip", "f"}, {"other", "g"}});
		state.get_slaves()[1].add_labels({{"skip", "s"}});
	}

	// /, /a, /a/b, /a/b/c, with an app in / and one in /a/b.
	void add_tree()
	{
		auto root = std::make_shared<marathon_group>("/", "fw1");
		auto a = std::make_shared<marathon_group>("/a", "fw1");
		auto b = std::make_shared<marathon_group>("/a/b", "fw1");
		auto c = std::make_shared<marathon_group>("/a/b/c", "fw1");
		// Groups are keyed by their full id, not by the last part of the path.
		b->get_groups()["/a/b/c"] = c;
		a->get_groups()["/a/b"] = b;
		root->get_groups()["/a"] = a;
		auto top = std::make_shared<marathon_app>("/top");
		// Adding a state's task also points the process-wide cache at this /top, in place of the
		// one an earlier test made.
		top->add_task(state.get_task("pr.web.1"));
		top->add_task(state.get_task("pr.db.1"));
		root->get_apps()["/top"] = top;
		b->get_apps()["/a/b/app"] = std::make_shared<marathon_app>("/a/b/app");
		state.get_groups()["/"] = root;
	}

	mesos_state_t state{false, false};
	std::set<std::string> skip{"skip"};
	tavrixproto::metrics metrics;
};

// Keeps the message's order, so a comparison checks the order of labels as well as their text.
std::vector<std::pair<std::string, std::string>> pairs(const tavrixproto::mesos_common &common)
{
	std::vector<std::pair<std::string, std::string>> out;
	for(const auto &p : common.labels())
	{
		out.emplace_back(p.key(), p.value());
	}
	return out;
}

TEST_F(mesos_proto_test, frameworks_tasks_and_slaves)
{
	EXPECT_FALSE(metrics.has_mesos());
	mesos_proto proto(metrics, state, skip);
	// Constructing the converter is enough to make the mesos part present, before anything is
	// converted.
	EXPECT_TRUE(metrics.has_mesos());
	const tavrixproto::mesos_state &message = proto.get_proto();
	EXPECT_EQ(&message, &metrics.mesos());
	EXPECT_TRUE(metrics.mesos().IsInitialized()) << metrics.mesos().InitializationErrorString();

	ASSERT_EQ(message.frameworks_size(), 2);
	const auto &fw = message.frameworks(0);
	EXPECT_EQ(fw.common().uid(), "fw1");
	EXPECT_EQ(fw.common().name(), "marathon");
	EXPECT_EQ(pairs(fw.common()), (std::vector<std::pair<std::string, std::string>>{
	                                  {"skip", "f"}, {"other", "g"}}));
	ASSERT_EQ(fw.tasks_size(), 2);
	// Keyed by uid so that the order of tasks does not matter. The count is asserted before a
	// lookup because [] on a missing uid would insert a null pointer, which the next line would
	// follow.
	std::map<std::string, const tavrixproto::mesos_task *> tasks;
	for(const auto &t : fw.tasks())
	{
		tasks[t.common().uid()] = &t;
	}
	ASSERT_EQ(tasks.count("pr.web.1"), 1u);
	EXPECT_EQ(tasks["pr.web.1"]->common().name(), "web");
	EXPECT_EQ(tasks["pr.web.1"]->slave_id(), "s1");
	EXPECT_EQ(pairs(tasks["pr.web.1"]->common()),
	          (std::vector<std::pair<std::string, std::string>>{
	              {"keep", "2"}, {"Skip", "3"}, {"skipx", "4"}}));
	ASSERT_EQ(tasks.count("pr.db.1"), 1u);
	// With no slave_id in the JSON, the field is still set, to empty text.
	EXPECT_TRUE(tasks["pr.db.1"]->has_slave_id());
	EXPECT_EQ(tasks["pr.db.1"]->slave_id(), "");

	EXPECT_EQ(message.frameworks(1).common().uid(), "fw2");
	EXPECT_EQ(message.frameworks(1).tasks_size(), 0);

	ASSERT_EQ(message.slaves_size(), 2);
	EXPECT_EQ(message.slaves(0).common().uid(), "s1");
	EXPECT_EQ(message.slaves(0).common().name(), "h1");
	EXPECT_EQ(pairs(message.slaves(1).common()),
	          (std::vector<std::pair<std::string, std::string>>{{"skip", "s"}}));
	EXPECT_EQ(message.groups_size(), 0);
}

TEST_F(mesos_proto_test, group_tree_nests_to_any_depth)
{
	add_tree();
	mesos_proto proto(metrics, state, skip);
	const tavrixproto::mesos_state &message = proto.get_proto();
	EXPECT_TRUE(metrics.mesos().IsInitialized()) << metrics.mesos().InitializationErrorString();
	ASSERT_EQ(message.groups_size(), 1);
	const auto &root = message.groups(0);
	EXPECT_EQ(root.id(), "/");
	ASSERT_EQ(root.apps_size(), 1);
	EXPECT_EQ(root.apps(0).id(), "/top");
	ASSERT_EQ(root.apps(0).task_ids_size(), 2);
	EXPECT_EQ(root.apps(0).task_ids(0), "pr.web.1");
	EXPECT_EQ(root.apps(0).task_ids(1), "pr.db.1");
	ASSERT_EQ(root.groups_size(), 1);
	const auto &a = root.groups(0);
	EXPECT_EQ(a.id(), "/a");
	EXPECT_EQ(a.apps_size(), 0);
	ASSERT_EQ(a.groups_size(), 1);
	const auto &b = a.groups(0);
	EXPECT_EQ(b.id(), "/a/b");
	ASSERT_EQ(b.apps_size(), 1);
	EXPECT_EQ(b.apps(0).id(), "/a/b/app");
	EXPECT_EQ(b.apps(0).task_ids_size(), 0);
	ASSERT_EQ(b.groups_size(), 1);
	EXPECT_EQ(b.groups(0).id(), "/a/b/c");
	EXPECT_EQ(b.groups(0).groups_size(), 0);
}

TEST_F(mesos_proto_test, every_call_appends_another_copy)
{
	add_tree();
	mesos_proto proto(metrics, state, skip);
	proto.get_proto();
	const std::string once = metrics.mesos().SerializeAsString();
	proto.get_proto();
	EXPECT_EQ(metrics.mesos().frameworks_size(), 4);
	EXPECT_EQ(metrics.mesos().slaves_size(), 4);
	EXPECT_EQ(metrics.mesos().groups_size(), 2);
	// Repeated fields serialise element by element, so two copies are the bytes twice over.
	tavrixproto::mesos_state twice;
	// The joined bytes hold the lists in turn, twice, while the message writes all its frameworks
	// together; parsing and serialising again brings both to one layout.
	ASSERT_TRUE(twice.ParseFromString(once + once));
	EXPECT_EQ(twice.SerializeAsString(), metrics.mesos().SerializeAsString());

	// A second converter on the same sample adds to the message already there.
	mesos_proto again(metrics, state, skip);
	again.make_protobuf();
	EXPECT_EQ(metrics.mesos().frameworks_size(), 6);
}

TEST_F(mesos_proto_test, extract_groups_under_a_parent)
{
	add_tree();
	mesos_proto proto(metrics, state, skip);
	tavrixproto::marathon_group parent;
	parent.set_id("/p");
	// Given a parent, the tree goes below it and the metrics message gets no group: /p holds /,
	// which holds /a, which holds /a/b.
	proto.extract_groups(state.get_groups(), &parent);
	EXPECT_EQ(metrics.mesos().groups_size(), 0);
	ASSERT_EQ(parent.groups_size(), 1);
	EXPECT_EQ(parent.groups(0).groups(0).groups(0).id(), "/a/b");
}
} // namespace
