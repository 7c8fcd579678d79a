/*
 * Feeds container records to the infrastructure state and checks the "container" groups, tags,
 * parent links and scope results that come out. Records arrive either through the container
 * manager, which notifies the state by callback, or by calling the state's handlers directly,
 * which also lets a test pass a thread. A test starts from the complete record of record(),
 * changes the fields it is about, and reads the stored group back as plain maps and vectors so
 * that whole contents can be compared. Where a test needs a clean store or a subscribed state it
 * calls make_state(), and any setup of the state has to follow that call.
 */
#include "containers/trovi_container_info.h"
#include "state_fixture.h"
#include "threads/trovi_threadinfo.h"

#include <gtest/gtest.h>

namespace
{
using tvx_test::host;
const congroup_key c1{"container", "c1"};

// Builds a complete record whose values show the conversions: the 16-character image id is stored
// cut to 12, "0123456789ab", and the part of the image from '@' on is dropped for the internal
// name tag.
std::shared_ptr<trovi_container_info> record(const std::string &id)
{
	auto info = std::make_shared<trovi_container_info>();
	info->m_id = id;
	info->m_name = "web";
	info->m_image = "repo/web@sha256:abc";
	info->m_imageid = "0123456789abcdef";
	info->m_imagerepo = "repo/web";
	info->m_imagetag = "1.0";
	info->m_imagedigest = "sha256:abc";
	// The highest byte is the first octet: 0x0a, 0x00, 0x00, 0x05 reads as 10.0.0.5.
	info->m_container_ip = 0x0a000005;
	return info;
}

tavrixproto::scope_predicate pred(const std::string &key, const std::string &value)
{
	tavrixproto::scope_predicate p;
	p.set_key(key);
	p.set_op(tavrixproto::EQ);
	p.add_values(value);
	return p;
}

class containers_test : public tvx_test::state_fixture
{
protected:
	// Equal tid and pid make m_thread the main thread of its process, so a lookup of the process
	// environment ends at m_thread.m_env.
	containers_test() { m_thread.m_tid = m_thread.m_pid = 1; }

	// Copies the protobuf map into an ordered std::map, which EXPECT_EQ can compare and print
	// whole; a surplus tag then fails a test just as a missing one does.
	std::map<std::string, std::string> tags(const congroup_key &key, bool internal = false)
	{
		// The local copy keeps the map reference below valid until the return statement has copied
		// from it.
		const auto g = stored(key);
		const auto &map = internal ? g.internal_tags() : g.tags();
		return std::map<std::string, std::string>(map.begin(), map.end());
	}

	// Keeps the stored order and any duplicates, so a comparison pins the order of the parents
	// too.
	std::vector<congroup_key> parents(const congroup_key &key)
	{
		std::vector<congroup_key> keys;
		const auto g = stored(key);
		for(const auto &parent : g.parents())
		{
			keys.emplace_back(parent.kind(), parent.id());
		}
		return keys;
	}

	trovi_container_manager &manager() { return m_inspector.m_container_manager; }

	// Initialized after the base fixture, so m_inspector already exists when its address is taken
	// here.
	trovi_threadinfo m_thread{&m_inspector};
};
} // namespace

TEST_F(containers_test, a_new_container_becomes_a_group_under_its_host)
{
	state().init("M", "");
	add(host);
	auto info = record("c1");
	// All three labels are kept under "container.label."; the swarm label also yields the short
	// tag swarm.node.id, while the pod uid adds no parent in this state.
	info->m_labels = {{"com.docker.swarm.node.id", "n7"},
	                  {"com.docker.compose.project", "shop"},
	                  {"io.kubernetes.pod.uid", "p1"}};
	manager().add_container(info);
	EXPECT_EQ((std::map<std::string, std::string>{
	              {"container.id", "c1"},
	              {"container.name", "web"},
	              {"container.image", "repo/web@sha256:abc"},
	              {"container.image.id", "0123456789ab"},
	              {"container.image.repo", "repo/web"},
	              {"container.image.tag", "1.0"},
	              {"container.image.digest", "sha256:abc"},
	              {"container.label.com.docker.swarm.node.id", "n7"},
	              {"container.label.com.docker.compose.project", "shop"},
	              {"container.label.io.kubernetes.pod.uid", "p1"},
	              {"swarm.node.id", "n7"},
	          }),
	          tags(c1));
	EXPECT_EQ(
	    (std::map<std::string, std::string>{{"container.image.name_no_digest", "repo/web"}}),
	    tags(c1, true));
	ASSERT_EQ(1, stored(c1).ip_addresses_size());
	EXPECT_EQ("10.0.0.5", stored(c1).ip_addresses(0));
	EXPECT_EQ((std::vector<congroup_key>{host}), parents(c1)) << "no pod while unsubscribed";
	EXPECT_TRUE(m_log.contains("infra_state: Adding docker swarm label swarm.node.id -> n7"));
}

TEST_F(containers_test, the_pod_parent_comes_only_while_subscribed)
{
	// Replaces the current state by a subscribed one, so init() and the host group have to come
	// after it.
	make_state(true);
	state().init("M", "");
	add(host);
	auto info = record("c1");
	info->m_image = "plain";
	info->m_container_ip = 0;
	info->m_labels = {{"io.kubernetes.pod.uid", "p1"}};
	manager().add_container(info);
	// The pod p1 was never added to the store: the link comes from the label alone, and it
	// precedes the host.
	EXPECT_EQ((std::vector<congroup_key>{{"k8s_pod", "p1"}, host}), parents(c1));
	EXPECT_EQ(0, stored(c1).ip_addresses_size());
	EXPECT_EQ("plain", tags(c1, true).at("container.image.name_no_digest"));
}

TEST_F(containers_test, pod_sandboxes_change_nothing)
{
	auto info = record("sandbox");
	info->m_is_pod_sandbox = true;
	// Both handlers must return before their "Receiving" log line and before touching the store; a
	// null thread is accepted here.
	state().on_new_container(*info, nullptr);
	state().on_remove_container(*info);
	EXPECT_EQ(0u, state().store().size());
	EXPECT_FALSE(m_log.contains("Receiving"));
}

TEST_F(containers_test, an_incomplete_record_does_not_replace_a_stored_one)
{
	// record() leaves m_lookup_state at its default, which counts as complete.
	state().on_new_container(*record("c1"), nullptr);
	auto incomplete = record("c1");
	incomplete->m_name = "incomplete";
	incomplete->m_lookup_state = trovi_container_info::lookup_state::STARTED;
	state().on_new_container(*incomplete, nullptr);
	EXPECT_EQ("web", tags(c1).at("container.name"));
	EXPECT_TRUE(
	    m_log.contains("infra_state: Not overwriting existing container (id: c1) with a "
	                   "new incomplete entry"));

	// What matters is the state of the incoming record: a complete one replaces the stored group,
	// though the incomplete one before it was turned away.
	auto complete = record("c1");
	complete->m_name = "complete";
	state().on_new_container(*complete, nullptr);
	EXPECT_EQ("complete", tags(c1).at("container.name"));
}

TEST_F(containers_test, a_marathon_application_gives_mesos_internal_tags)
{
	// The id is split at its last '/': "/group/sub/app" gives group "/group/sub" and app "app". An
	// empty group becomes "/", and an empty app, as after the trailing slash of "/a/b/", becomes
	// the whole id. The task name joins the non-empty parts in reverse, so "/a/b/" gives "b.a" and
	// "/" gives none.
	struct
	{
		std::string app_id;
		std::string group;
		std::string app;
		std::string task;
	} cases[] = {
	    {"/group/sub/app", "/group/sub", "app", "app.sub.group"},
	    {"/app", "/", "app", "app"},
	    {"app", "/", "app", "app"},
	    {"/a/b/", "/a/b", "/a/b/", "b.a"},
	    {"/", "/", "/", ""},
	};
	for(const auto &c : cases)
	{
		// A new state per case keeps tags of the previous case, such as mesos.task.name, out of
		// the exact comparison.
		make_state();
		auto info = record("c1");
		// MESOS_TASK_ID wins over MESOS_EXECUTOR_ID. The label Team is lowercased and written
		// under both the marathon and the mesos prefix, while a label with no name, no value or no
		// '=' is skipped.
		info->m_env = {"MARATHON_APP_ID=" + c.app_id, "MESOS_EXECUTOR_ID=exec",
		               "MESOS_TASK_ID=task-1",        "MARATHON_APP_LABEL_Team=ops",
		               "MARATHON_APP_LABEL_=x",       "MARATHON_APP_LABEL_EMPTY=",
		               "MARATHON_APP_LABEL_"};
		state().on_new_container(*info, &m_thread);
		std::map<std::string, std::string> expected{
		    {"container.image.name_no_digest", "repo/web"},
		    {"mesos.framework.name", "marathon"},
		    {"marathon.group.name", c.group},
		    {"marathon.app.name", c.app},
		    {"mesos.task.id", "task-1"},
		    {"marathon.app.label.team", "ops"},
		    {"mesos.task.label.team", "ops"}};
		// Without a task name the tag is absent, not present with an empty value.
		if(!c.task.empty())
		{
			expected["mesos.task.name"] = c.task;
		}
		EXPECT_EQ(expected, tags(c1, true)) << c.app_id;
	}
}

TEST_F(containers_test, the_environment_falls_back_to_the_threads_process)
{
	m_thread.m_env = {"VELMOR_MESOS_FRAMEWORK_NAME=chronos", "MARATHON_APP_ID=/job",
	                  "MESOS_EXECUTOR_ID=exec"};
	// The record has no environment of its own, so the values come from the thread. The framework
	// name given there replaces the default "marathon", and the executor id serves as task id
	// because no MESOS_TASK_ID is set.
	state().scrape_mesos_env(*record("c1"), &m_thread);
	const auto internal = tags(c1, true);
	EXPECT_EQ("chronos", internal.at("mesos.framework.name"));
	EXPECT_EQ("exec", internal.at("mesos.task.id"));
}

TEST_F(containers_test, without_an_application_id_nothing_is_written)
{
	state().scrape_mesos_env(*record("c1"), &m_thread);
	EXPECT_FALSE(state().store().has(c1)) << "no group is created";
	EXPECT_TRUE(m_log.contains("scrape_mesos: Container c1: no MARATHON_APP_ID found"));
	// A null thread ends the call with its own message, even though the record has an id.
	state().scrape_mesos_env(*record("c1"), nullptr);
	EXPECT_TRUE(m_log.contains("scrape_mesos: Missing thread or container id"));
}

TEST_F(containers_test, registered_scopes_follow_the_containers)
{
	scope_resolver_iface::scope_t web;
	*web.Add() = pred("container.name", "web");
	std::string name = "containers";
	EXPECT_TRUE(state().register_scope(name, false, true, web));
	// The third argument makes the difference: with true the scope is evaluated again on container
	// events, with false it keeps the result from registration, here no match because the store
	// was empty.
	name = "fixed";
	EXPECT_TRUE(state().register_scope(name, false, false, web));
	EXPECT_FALSE(state().check_registered_scope("containers"));

	auto info = record("c1");
	manager().add_container(info);
	EXPECT_TRUE(state().check_registered_scope("containers"));
	EXPECT_FALSE(state().check_registered_scope("fixed"));
	EXPECT_TRUE(m_log.contains(
	    "infra_state: on_new_container registered scope containers old match=0 match=1"));

	// The removal's delayed; the cached result of c1 goes at once.
	bool cached = false;
	// Cached results are looked up by container id and the hash of the scope's text form, so the
	// test has to compute the hash in the same way.
	const uint64_t hash = std::hash<std::string>()(infrastructure_state::as_string(web));
	EXPECT_TRUE(state().get_cached_result("c1", hash, &cached));
	// Erased by hand because remove_container() leaves the group in the store for a while, and the
	// scope evaluated during the removal event would still find "web".
	state().store().erase(c1);
	manager().remove_container("c1");
	EXPECT_FALSE(state().get_cached_result("c1", hash, &cached));
	EXPECT_FALSE(state().check_registered_scope("containers"));
	EXPECT_TRUE(m_log.contains(
	    "infra_state: on_remove_container registered scope containers old match=1 match=0"));
}

TEST_F(containers_test, containers_reported_after_a_state_is_gone_reach_only_the_live_one)
{
	// Under the sanitizer a callback into the destroyed state would fail here.
	make_state();
	// The manager belongs to the inspector and outlives the state, so events can still arrive
	// after this reset.
	m_state.reset();
	manager().add_container(record("c1"));
	manager().remove_container("c1");

	// The second call replaces the state made by the first; a callback left behind would show up
	// as a second "Receiving" line for c2 below.
	make_state();
	make_state();
	manager().add_container(record("c2"));
	EXPECT_TRUE(state().store().has({"container", "c2"}));
	EXPECT_FALSE(state().store().has(c1));
	EXPECT_EQ(1u, m_log.count("infra_state: Receiving new container event (id: c2)"));
}
