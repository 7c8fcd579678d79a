#include "state_fixture.h"
#include "user_event/user_event.h"

using namespace tvx_test;

namespace
{
class links_test : public state_fixture
{
};

const congroup_key c_rs("k8s_replicaset", "rs");
const congroup_key c_pod("k8s_pod", "p");
} // namespace

TEST_F(links_test, a_pod_before_its_replica_set_waits_as_an_orphan)
{
	auto state = make();
	apply(*state, tavrixproto::ADDED, group("k8s_pod", "p").parent("k8s_replicaset", "rs"));
	EXPECT_TRUE(
	    m_log.contains("infra_state: adding orphan for <k8s_pod,p> : <k8s_replicaset,rs>"));
	EXPECT_EQ(std::vector<congroup_key>{c_rs}, links(stored(*state, c_pod).parents()));

	apply(*state, tavrixproto::ADDED, group("k8s_replicaset", "rs"));
	EXPECT_TRUE(m_log.contains(
	    "infra_state: (deferred) child <k8s_pod,p> added to <k8s_replicaset,rs>"));
	EXPECT_EQ(std::vector<congroup_key>{c_pod}, links(stored(*state, c_rs).children()));
	EXPECT_EQ(0u, state->ancestors(c_rs)->size());

	// A second connection adds no link in either direction.
	m_log.clear();
	state->connect(c_pod, true);
	state->connect(c_rs, true);
	EXPECT_TRUE(m_log.contains(
	    "infra_state: <k8s_replicaset,rs> already connected to child <k8s_pod,p>"));
	EXPECT_TRUE(m_log.contains(
	    "infra_state: <k8s_pod,p> already connected to parent <k8s_replicaset,rs>"));
	EXPECT_EQ(1, stored(*state, c_rs).children_size());
	EXPECT_EQ(1, stored(*state, c_pod).parents_size());
}

TEST_F(links_test, ancestors_follow_the_whole_chain)
{
	auto state = make();
	apply(*state, tavrixproto::ADDED, group("k8s_deployment", "d"));
	apply(*state, tavrixproto::ADDED,
	      group("k8s_replicaset", "rs").parent("k8s_deployment", "d"));
	apply(*state, tavrixproto::ADDED, group("k8s_pod", "p").parent("k8s_replicaset", "rs"));
	apply(*state, tavrixproto::ADDED, group("container", "c").parent("k8s_pod", "p"));
	const infrastructure_state::ancestor_set expected = {{"k8s_deployment", "d"}, c_rs, c_pod};
	EXPECT_EQ(expected, *state->ancestors({"container", "c"}));

	// Removed for good: its descendants forget it.
	state->remove(c_rs, false);
	EXPECT_TRUE(stored(*state, c_pod).parents().empty());
	EXPECT_EQ(0u, state->ancestors({"container", "c"})->count(c_rs));
	EXPECT_TRUE(stored(*state, {"k8s_deployment", "d"}).children().empty());
}

TEST_F(links_test, a_link_to_a_kind_outside_the_allowed_list_is_skipped)
{
	auto state = make();
	apply(*state, tavrixproto::ADDED, group("host", "h"));
	apply(*state, tavrixproto::ADDED, group("container", "c").parent("host", "h"));
	EXPECT_TRUE(
	    m_log.contains("Skipping connection <container,c> with <host,h> because its kind "
	                   "is not in the allowed list"));
	EXPECT_TRUE(stored(*state, {"host", "h"}).children().empty());

	apply(*state, tavrixproto::ADDED, group("k8s_pod", "p").child("host", "h"));
	EXPECT_TRUE(
	    m_log.contains("Skipping connection <k8s_pod,p> with child <host,h> because its "
	                   "kind is not in the allowed list"));
	EXPECT_TRUE(stored(*state, {"host", "h"}).parents().empty());
}

TEST_F(links_test, groups_that_are_each_others_parent_end_every_walk)
{
	auto state = make();
	const congroup_key a("k8s_replicaset", "a");
	const congroup_key b("k8s_deployment", "b");
	apply(*state, tavrixproto::ADDED,
	      group("k8s_replicaset", "a").parent("k8s_deployment", "b"));
	apply(*state, tavrixproto::ADDED,
	      group("k8s_deployment", "b").parent("k8s_replicaset", "a"));
	EXPECT_EQ((infrastructure_state::ancestor_set{a, b}), *state->ancestors(a));

	apply(*state, tavrixproto::UPDATED,
	      group("k8s_replicaset", "a")
	          .parent("k8s_deployment", "b")
	          .child("k8s_deployment", "b"));
	EXPECT_TRUE(state->store().has(a));
	EXPECT_EQ((infrastructure_state::ancestor_set{a, b}), *state->ancestors(b));
}

TEST_F(links_test, the_final_removal_walks_a_cycle_below_it_once)
{
	auto state = make();
	const congroup_key top("k8s_deployment", "top");
	apply(*state, tavrixproto::ADDED, group("k8s_deployment", "top"));
	apply(*state, tavrixproto::ADDED,
	      group("k8s_replicaset", "b").parent("k8s_deployment", "top").parent("k8s_pod", "c"));
	apply(*state, tavrixproto::ADDED, group("k8s_pod", "c").parent("k8s_replicaset", "b"));
	EXPECT_EQ(std::vector<congroup_key>{congroup_key("k8s_replicaset", "b")},
	          links(stored(*state, {"k8s_pod", "c"}).children()));

	m_log.clear();
	state->remove(top, false);
	EXPECT_FALSE(state->store().has(top));
	EXPECT_EQ(1u, m_log.count("Looking for parent <k8s_deployment,top> in child <k8s_pod,c>"));
	EXPECT_EQ(
	    2u, m_log.count("Looking for parent <k8s_deployment,top> in child <k8s_replicaset,b>"));
	EXPECT_EQ(std::vector<congroup_key>{congroup_key("k8s_pod", "c")},
	          links(stored(*state, {"k8s_replicaset", "b"}).parents()));
	EXPECT_EQ(0u, state->ancestors({"k8s_pod", "c"})->count(top));
}

TEST_F(links_test, a_pod_links_both_ways_while_the_local_node_is_unknown)
{
	auto state = make();
	// The local node stays unknown: the look-up is tried once per parent, never in a loop.
	apply(*state, tavrixproto::ADDED, group("k8s_node", "other"));
	apply(*state, tavrixproto::ADDED, group("container", "c"));
	apply(*state, tavrixproto::ADDED,
	      group("k8s_pod", "p").parent("k8s_node", "other").child("container", "c"));
	EXPECT_EQ(std::vector<congroup_key>{c_pod},
	          links(stored(*state, {"k8s_node", "other"}).children()));
	EXPECT_EQ(std::vector<congroup_key>{c_pod},
	          links(stored(*state, {"container", "c"}).parents()));
}

TEST_F(links_test, namespace_parents_are_given_when_the_namespace_is_known)
{
	auto state = make();
	group ns("k8s_namespace", "ns-uid");
	ns.ns("prod");
	apply(*state, tavrixproto::ADDED, group("k8s_deployment", "early").ns("prod"));
	EXPECT_TRUE(stored(*state, {"k8s_deployment", "early"}).parents().empty());

	apply(*state, tavrixproto::ADDED, ns);
	const congroup_key ns_key("k8s_namespace", "ns-uid");
	EXPECT_EQ(std::vector<congroup_key>{ns_key},
	          links(stored(*state, {"k8s_deployment", "early"}).parents()));

	apply(*state, tavrixproto::ADDED, group("k8s_deployment", "late").ns("prod"));
	EXPECT_EQ(std::vector<congroup_key>{ns_key},
	          links(stored(*state, {"k8s_deployment", "late"}).parents()));
	const auto children = links(stored(*state, ns_key).children());
	EXPECT_EQ(2u, children.size());
}

TEST_F(links_test, pods_without_a_namespace_parent_get_it_from_the_map)
{
	auto state = make();
	apply(*state, tavrixproto::ADDED, group("k8s_pod", "p").ns("prod"));
	apply(*state, tavrixproto::ADDED, group("k8s_pod", "q").ns("other"));
	state->create_namespace_parent_for_pods({{"prod", "u1"}});
	EXPECT_EQ(std::vector<congroup_key>{congroup_key("k8s_namespace", "u1")},
	          links(stored(*state, c_pod).parents()));
	EXPECT_TRUE(stored(*state, {"k8s_pod", "q"}).parents().empty());
}

TEST_F(links_test, duplicated_links_count_their_surplus)
{
	auto state = make();
	group g("k8s_pod", "x");
	g.parent("k8s_node", "A")
	    .parent("k8s_node", "B")
	    .parent("k8s_node", "A")
	    .parent("k8s_node", "A");
	const auto dup = state->get_duplicated_link(g.cg.parents());
	EXPECT_EQ((std::map<congroup_key, uint32_t>{{{"k8s_node", "A"}, 2}}), dup);
	EXPECT_TRUE(state->get_duplicated_link(group("k8s_pod", "y").cg.parents()).empty());
}

TEST_F(links_test, the_docker_events_get_the_scope_names_of_a_linked_container)
{
	auto state = make();
	apply(*state, tavrixproto::ADDED,
	      group("k8s_pod", "p").tag("kubernetes.pod.name", "web-1"));
	apply(*state, tavrixproto::ADDED, group("container", "c").parent("k8s_pod", "p"));
	infrastructure_scope_source &source = *state;
	event_scope scope;
	EXPECT_EQ(1, source.get_scope_names({"container", "c"}, &scope));
	EXPECT_EQ("kubernetes.pod.name='web-1'", scope.get());
}

namespace
{
std::vector<congroup_key> pods(std::initializer_list<const char *> ids)
{
	std::vector<congroup_key> keys;
	for(const char *id : ids)
	{
		keys.emplace_back("k8s_pod", id);
	}
	return keys;
}
} // namespace

TEST_F(links_test, children_keep_their_order_through_removal_and_re_add)
{
	auto state = make();
	apply(*state, tavrixproto::ADDED, group("k8s_replicaset", "rs"));
	for(const char *id : {"p0", "p1", "p2", "p3"})
	{
		apply(*state, tavrixproto::ADDED,
		      group("k8s_pod", id).parent("k8s_replicaset", "rs"));
	}
	EXPECT_EQ(pods({"p0", "p1", "p2", "p3"}), links(stored(*state, c_rs).children()));

	// A middle child and the last one leave; the others keep their places.
	state->remove({"k8s_pod", "p1"}, false);
	state->remove({"k8s_pod", "p3"}, false);
	EXPECT_TRUE(m_log.contains("infra_state: Erase child link from <k8s_replicaset,rs>"));
	EXPECT_EQ(pods({"p0", "p2"}), links(stored(*state, c_rs).children()));

	// Back again, they are appended once at the end; repeated connections add nothing.
	apply(*state, tavrixproto::ADDED, group("k8s_pod", "p3").parent("k8s_replicaset", "rs"));
	apply(*state, tavrixproto::ADDED, group("k8s_pod", "p1").parent("k8s_replicaset", "rs"));
	m_log.clear();
	for(const char *id : {"p0", "p1", "p2", "p3"})
	{
		state->connect({"k8s_pod", id}, true);
	}
	EXPECT_TRUE(m_log.contains(
	    "infra_state: <k8s_replicaset,rs> already connected to child <k8s_pod,p1>"));
	EXPECT_FALSE(m_log.contains("infra_state: child <k8s_pod,"));
	EXPECT_EQ(pods({"p0", "p2", "p3", "p1"}), links(stored(*state, c_rs).children()));

	// Removed for an update, the pod is unlinked and linked again at the end.
	group updated("k8s_pod", "p0");
	updated.parent("k8s_replicaset", "rs");
	apply(*state, tavrixproto::UPDATED, updated);
	EXPECT_EQ(pods({"p2", "p3", "p1", "p0"}), links(stored(*state, c_rs).children()));
}

TEST_F(links_test, children_written_elsewhere_are_what_the_duplicate_check_sees)
{
	auto state = make();
	apply(*state, tavrixproto::ADDED, group("k8s_replicaset", "rs"));
	apply(*state, tavrixproto::ADDED, group("k8s_pod", "p0").parent("k8s_replicaset", "rs"));

	// Appended by another writer of the store: already there for the next connection.
	{
		auto rs = state->store().get_write(c_rs);
		auto *link = rs->add_children();
		link->set_kind("k8s_pod");
		link->set_id("p1");
	}
	apply(*state, tavrixproto::ADDED, group("k8s_pod", "p1").parent("k8s_replicaset", "rs"));
	EXPECT_TRUE(m_log.contains(
	    "infra_state: <k8s_replicaset,rs> already connected to child <k8s_pod,p1>"));
	EXPECT_EQ(pods({"p0", "p1"}), links(stored(*state, c_rs).children()));

	// Overwritten with as many children but other ones: the old ones are gone.
	apply(*state, tavrixproto::ADDED,
	      group("k8s_replicaset", "rs").child("k8s_pod", "p2").child("k8s_pod", "p1"), true);
	m_log.clear();
	state->connect({"k8s_pod", "p0"}, true);
	EXPECT_TRUE(m_log.contains("infra_state: child <k8s_pod,p0> added to <k8s_replicaset,rs>"));
	EXPECT_EQ(pods({"p2", "p1", "p0"}), links(stored(*state, c_rs).children()));

	// Emptied by another writer, then linked again from scratch.
	state->store().get_write(c_rs)->clear_children();
	state->connect({"k8s_pod", "p1"}, true);
	state->connect({"k8s_pod", "p1"}, true);
	EXPECT_EQ(pods({"p1"}), links(stored(*state, c_rs).children()));
}
