#include "bounded_child.h"
#include "infrastructure_store/child_link_index.h"
#include "state_fixture.h"
#include "user_event/user_event.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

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
	state->connect(c_pod);
	state->connect(c_rs);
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

TEST_F(links_test, the_final_removal_above_a_cycle_unlinks_its_child_once)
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
	// Only its child names it: the cycle below is not walked.
	EXPECT_EQ(0u, m_log.count("Looking for parent <k8s_deployment,top> in child <k8s_pod,c>"));
	EXPECT_EQ(
	    1u, m_log.count("Looking for parent <k8s_deployment,top> in child <k8s_replicaset,b>"));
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
		state->connect({"k8s_pod", id});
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
	state->connect({"k8s_pod", "p0"});
	EXPECT_TRUE(m_log.contains("infra_state: child <k8s_pod,p0> added to <k8s_replicaset,rs>"));
	EXPECT_EQ(pods({"p2", "p1", "p0"}), links(stored(*state, c_rs).children()));

	// Emptied by another writer, then linked again from scratch.
	state->store().get_write(c_rs)->clear_children();
	state->connect({"k8s_pod", "p1"});
	state->connect({"k8s_pod", "p1"});
	EXPECT_EQ(pods({"p1"}), links(stored(*state, c_rs).children()));
}

namespace
{
// A chain of replica sets, link i having link i+1 as its parent; the last is the root.
std::vector<group> chain(const std::string &prefix, int depth)
{
	std::vector<group> groups;
	for(int i = 0; i < depth; i++)
	{
		group g("k8s_replicaset", prefix + std::to_string(i));
		if(i + 1 < depth)
		{
			g.parent("k8s_replicaset", prefix + std::to_string(i + 1));
		}
		else
		{
			g.tag("kubernetes.deployment.name", "root-of-" + prefix);
		}
		groups.push_back(g);
	}
	return groups;
}
} // namespace

TEST_F(links_test, cycles_and_deep_chains_from_the_companion_cost_what_they_hold)
{
	// Leaves first, every link redoes the chain below; parents first, every
	// level held a copy of the levels above; a long cycle never ended.
	const int c_depth = 4000;
	const int c_cycle = 1000;
	const int code = run_bounded(
	    [this]
	    {
		    // At the fixture's trace level the state dumps itself at every
		    // event: the square of the graph, which is not what is measured.
		    log_silence quiet;
		    auto state = make();
		    std::vector<group> leaves_first = chain("l", c_depth);
		    for(const group &g : leaves_first)
		    {
			    apply(*state, tavrixproto::ADDED, g);
		    }
		    std::vector<group> parents_first = chain("p", c_depth);
		    for(auto g = parents_first.rbegin(); g != parents_first.rend(); ++g)
		    {
			    apply(*state, tavrixproto::ADDED, *g);
		    }
		    for(int i = 0; i < c_cycle; i++)
		    {
			    apply(*state, tavrixproto::ADDED,
			          group("k8s_deployment", "c" + std::to_string(i))
			              .parent("k8s_deployment",
			                      "c" + std::to_string((i + 1) % c_cycle)));
		    }
		    int failures = 0;
		    for(const char *prefix : {"l", "p"})
		    {
			    const congroup_key deepest("k8s_replicaset", std::string(prefix) + "0");
			    std::string root;
			    failures +=
			        state->find_tag(deepest, "kubernetes.deployment.name", root) &&
			                root == std::string("root-of-") + prefix
			            ? 0
			            : 1;
			    failures += state->ancestors(deepest)->size() == c_depth - 1u ? 0 : 2;
		    }
		    // Removed for good, the root is looked for all the way down.
		    state->remove({"k8s_replicaset", "l" + std::to_string(c_depth - 1)}, false);
		    failures +=
		        state->ancestors({"k8s_replicaset", "l0"})->size() == c_depth - 2u ? 0 : 8;
		    const auto cycle = state->ancestors({"k8s_deployment", "c0"});
		    failures +=
		        cycle->size() == c_cycle && cycle->count({"k8s_deployment", "c0"}) == 1 ? 0
		                                                                                : 4;
		    return failures;
	    },
	    std::chrono::seconds(300));
	EXPECT_EQ(0, code) << "-1: still applying at the limit";
}

// Removed for good from the top down, a chain sent leaves first and a cycle
// each unlink the next group once: no removal walks what is left below it.
TEST_F(links_test, a_chain_or_a_cycle_removed_from_the_top_reads_each_link_once)
{
	const int c_groups = 400;
	const struct
	{
		const char *name;
		bool cycle;
	} shapes[] = {{"chain sent leaves first", false}, {"cycle", true}};
	for(const auto &shape : shapes)
	{
		SCOPED_TRACE(shape.name);
		auto state = make();
		std::vector<congroup_key> top_down;
		{
			// No trace dump of the state at every event (see above).
			log_silence quiet;
			for(int i = 0; i < c_groups; i++)
			{
				group g("k8s_replicaset", "g" + std::to_string(i));
				if(shape.cycle || i + 1 < c_groups)
				{
					g.parent("k8s_replicaset",
					         "g" + std::to_string((i + 1) % c_groups));
				}
				apply(*state, tavrixproto::ADDED, g);
			}
		}
		// The chain's root first; the cycle from any member on, each next
		// one the child of the last removed.
		for(int i = shape.cycle ? 0 : c_groups - 1, n = 0; n < c_groups; n++)
		{
			top_down.emplace_back("k8s_replicaset", "g" + std::to_string(i));
			i = (i + c_groups - 1) % c_groups;
		}
		m_log.clear();
		for(size_t n = 0; n < top_down.size(); n++)
		{
			state->remove(top_down[n], false);
			if(n + 1 < top_down.size())
			{
				ASSERT_TRUE(stored(*state, top_down[n + 1]).parents().empty())
				    << top_down[n + 1].second << " still names the removed group";
			}
		}
		EXPECT_EQ(0u, state->store().size());
		EXPECT_LE(m_log.count("Looking for parent"), size_t(c_groups))
		    << "each link once, not the rest of the graph each time";
	}
}

TEST_F(links_test, a_run_of_removals_costs_the_parent_its_children_once)
{
	const int c_pods = 2000;
	// No trace dump of the state at every event (see above).
	log_silence quiet;
	auto state = make();
	apply(*state, tavrixproto::ADDED, group("k8s_replicaset", "rs"));
	for(int i = 0; i < c_pods; i++)
	{
		apply(*state, tavrixproto::ADDED,
		      group("k8s_pod", "p" + std::to_string(i)).parent("k8s_replicaset", "rs"));
	}
	// Every other pod leaves, in the order the pending removals hold them.
	for(int i = 1; i < c_pods; i += 2)
	{
		apply(*state, tavrixproto::REMOVED, group("k8s_pod", "p" + std::to_string(i)));
	}
	const uint64_t before = state->child_links().links_visited();
	state->refresh(1000 * c_s);
	EXPECT_LE(state->child_links().links_visited() - before, uint64_t(c_pods))
	    << "one pass over the children, not one per removal";
	std::vector<congroup_key> left;
	for(int i = 0; i < c_pods; i += 2)
	{
		left.emplace_back("k8s_pod", "p" + std::to_string(i));
	}
	EXPECT_EQ(left, links(stored(*state, c_rs).children())) << "the others keep their order";
}

// A replica set of 2,000 pods loses some of them, one removal at a time or
// several in one pass: the pods left keep their order, and a pass moves each
// child up at most once.
TEST_F(links_test, a_wide_parent_keeps_the_order_of_the_children_left)
{
	const int c_pods = 2000;
	const struct
	{
		const char *name;
		std::vector<std::vector<int>> passes; // the pods leaving in each pass
	} cases[] = {
	    {"the first", {{0}}},
	    {"the last", {{c_pods - 1}}},
	    {"the first, then one in the middle", {{0}, {1000}}},
	    {"scattered, in one pass", {{1999, 7, 0, 1200, 8}}},
	    {"the first hundred, newest first, in one pass",
	     {[]
	      {
		      std::vector<int> pods;
		      for(int i = 99; i >= 0; i--)
		      {
			      pods.push_back(i);
		      }
		      return pods;
	      }()}},
	};
	log_silence quiet;
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		auto state = make();
		apply(*state, tavrixproto::ADDED, group("k8s_replicaset", "rs"));
		for(int i = 0; i < c_pods; i++)
		{
			apply(*state, tavrixproto::ADDED,
			      group("k8s_pod", "p" + std::to_string(i))
			          .parent("k8s_replicaset", "rs"));
		}
		std::set<int> gone;
		uint64_t ts = 1000 * c_s;
		for(const auto &pass : c.passes)
		{
			for(int pod : pass)
			{
				apply(*state, tavrixproto::REMOVED,
				      group("k8s_pod", "p" + std::to_string(pod)));
				gone.insert(pod);
			}
			const uint64_t moved = state->child_links().links_moved();
			state->refresh(ts);
			ts += 1000 * c_s;
			EXPECT_LE(state->child_links().links_moved() - moved, uint64_t(c_pods))
			    << "one move per child at most";
		}
		std::vector<congroup_key> left;
		for(int i = 0; i < c_pods; i++)
		{
			if(gone.count(i) == 0)
			{
				left.emplace_back("k8s_pod", "p" + std::to_string(i));
			}
		}
		EXPECT_EQ(left, links(stored(*state, c_rs).children()));
	}
}

namespace
{
struct leaving_order
{
	const char *name;
	std::function<int(int)> pod; // the pod leaving in turn i
};

// The pods of a parent of `pods` leave oldest first, newest first or from
// the middle out.
std::vector<leaving_order> leaving_orders(int pods)
{
	return {
	    {"oldest first", [](int i) { return i; }},
	    {"newest first", [pods](int i) { return pods - 1 - i; }},
	    {"middle out",
	     [pods](int i) { return i % 2 == 0 ? pods / 2 + i / 2 : pods / 2 - 1 - i / 2; }},
	};
}
} // namespace

// Every pod of one namespace and replica set removed for good, one call at
// a time: oldest first, newest first or from the middle out, the parents'
// children move a few times per removal in all, not once per later child,
// and a reader between two removals sees the pods left, in their order.
TEST_F(links_test, a_wide_parent_loses_its_children_one_removal_call_at_a_time)
{
	const int c_pods = 4096;
	const std::vector<leaving_order> orders = leaving_orders(c_pods);
	const congroup_key namespace_key("k8s_namespace", "ns-uid");
	log_silence quiet;
	for(const auto &order : orders)
	{
		SCOPED_TRACE(order.name);
		auto state = make();
		apply(*state, tavrixproto::ADDED,
		      group(namespace_key.first, namespace_key.second).ns("prod"));
		apply(*state, tavrixproto::ADDED, group("k8s_replicaset", "rs"));
		for(int i = 0; i < c_pods; i++)
		{
			apply(*state, tavrixproto::ADDED,
			      group("k8s_pod", "p" + std::to_string(i))
			          .ns("prod")
			          .parent("k8s_replicaset", "rs"));
		}
		ASSERT_EQ(size_t(c_pods), links(stored(*state, namespace_key).children()).size());
		std::vector<bool> gone(c_pods, false);
		const uint64_t moved = state->child_links().links_moved();
		for(int i = 0; i < c_pods; i++)
		{
			const int leaving = order.pod(i);
			state->remove({"k8s_pod", "p" + std::to_string(leaving)}, false);
			gone[leaving] = true;
			if(i == c_pods / 3)
			{
				std::vector<congroup_key> left;
				for(int p = 0; p < c_pods; p++)
				{
					if(!gone[p])
					{
						left.emplace_back("k8s_pod",
						                  "p" + std::to_string(p));
					}
				}
				EXPECT_EQ(left, links(stored(*state, c_rs).children()));
				EXPECT_EQ(left, links(stored(*state, namespace_key).children()));
			}
		}
		EXPECT_LE(state->child_links().links_moved() - moved, uint64_t(8 * c_pods))
		    << "a few moves per removal, not the children after it";
		EXPECT_TRUE(stored(*state, c_rs).children().empty());
		EXPECT_TRUE(stored(*state, namespace_key).children().empty());
	}
}

// Pods of a wide replica set leave one message at a time, each removed by
// its own delayed pass: oldest first, newest first or from the middle out,
// each removal reads a few links of the parent, not all of them, and the
// parent's children are then the pods left, each once.
TEST_F(links_test, a_wide_parent_loses_its_children_one_message_at_a_time)
{
	const int c_pods = 4096;
	const int c_leaving = c_pods / 2;
	const std::vector<leaving_order> orders = leaving_orders(c_pods);
	log_silence quiet;
	for(const auto &order : orders)
	{
		SCOPED_TRACE(order.name);
		auto state = make();
		apply(*state, tavrixproto::ADDED, group("k8s_replicaset", "rs"));
		for(int i = 0; i < c_pods; i++)
		{
			apply(*state, tavrixproto::ADDED,
			      group("k8s_pod", "p" + std::to_string(i))
			          .parent("k8s_replicaset", "rs"));
		}
		std::set<congroup_key> left;
		for(int i = 0; i < c_pods; i++)
		{
			left.emplace("k8s_pod", "p" + std::to_string(i));
		}
		const uint64_t before = state->child_links().links_visited();
		uint64_t ts = 1000 * c_s;
		for(int i = 0; i < c_leaving; i++)
		{
			const std::string id = "p" + std::to_string(order.pod(i));
			apply(*state, tavrixproto::REMOVED, group("k8s_pod", id));
			ts += 1000 * c_s;
			state->refresh(ts);
			left.erase({"k8s_pod", id});
		}
		EXPECT_LE(state->child_links().links_visited() - before, uint64_t(2 * c_leaving))
		    << "a few links per removal, not the parent's children";
		const std::vector<congroup_key> children = links(stored(*state, c_rs).children());
		EXPECT_EQ(left, std::set<congroup_key>(children.begin(), children.end()));
		EXPECT_EQ(left.size(), children.size()) << "each pod once";
		EXPECT_EQ(state->store().size(), size_t(1 + c_pods - c_leaving));
	}
}
