/*
 * Builds small graphs of container groups and checks what the state's queries give back: tree
 * walks, tag and scope-name lookups, addresses, pod owners, labels and containers by name. A test
 * takes its graph from add_workload or makes one on the spot with a cycle, a gap or two competing
 * holders; link takes the parent first and the child second. The queries then start at one group
 * and climb or descend from it. Rules that recur are that a cycle ends the walk, an absent group
 * is passed over, and a miss leaves the caller's output as it was.
 */
#include "state_fixture.h"
#include "user_event/user_event.h"

#include <gtest/gtest.h>

namespace
{
using tvx_test::container;
using tvx_test::host;
using tvx_test::pod;
const congroup_key pod2{"k8s_pod", "p2"};
const congroup_key replicaset{"k8s_replicaset", "rs1"};
const congroup_key deployment{"k8s_deployment", "d1"};
const congroup_key statefulset{"k8s_statefulset", "s1"};
const congroup_key job{"k8s_job", "j1"};
const congroup_key cronjob{"k8s_cronjob", "cj1"};
using tvx_test::ns;
const congroup_key node{"k8s_node", "node1"};
const congroup_key service{"k8s_service", "svc1"};

class queries_test : public tvx_test::state_fixture
{
protected:
	// container -> pod -> replica set -> deployment -> namespace; pod -> node.
	void add_workload()
	{
		add(container, {{"container.name", "web"}});
		add(pod, {{"kubernetes.pod.name", "web-1"}});
		// The replica set carries no tags, so the six groups above and including the container
		// hold five tags; iterate_parent_tags_stops_when_the_callback_asks counts on that 5.
		add(replicaset);
		add(deployment, {{"kubernetes.deployment.name", "web"}});
		add(ns, {{"kubernetes.namespace.name", "prod"}});
		add(node, {{"kubernetes.node.name", "n1"}});
		link(pod, container);
		link(replicaset, pod);
		link(deployment, replicaset);
		link(ns, deployment);
		link(node, pod);
	}

	// Returns the sum of what the callback returned, which is the number of groups visited because
	// the callback gives 1 for each, while ids records the order. The visited set is new on every
	// call; a shared one would make a second walk treat its groups as already seen. The callback
	// leaves its own stop argument alone, so only the stop parameter can end a walk early.
	int count_walk(bool parents, const congroup_key &from, std::vector<std::string> &ids,
	               bool stop = false)
	{
		infrastructure_state::visited_t visited;
		return state().iterate_tree(
		    parents, from,
		    [&ids](const tavrixproto::container_group &group, bool &)
		    {
			    ids.push_back(group.uid().id());
			    return 1;
		    },
		    stop, visited);
	}
};
} // namespace

TEST_F(queries_test, a_walk_visits_each_group_once_and_ends_on_a_cycle)
{
	// Container reaches the node through its pod and through its host.
	add(container);
	add(pod);
	add(host);
	add(node);
	link(pod, container);
	link(host, container);
	link(node, pod);
	link(node, host);
	// A received cycle: the node names the container as its parent.
	link(container, node);
	// The order is depth first, with parents taken in the order they were linked: c1, its pod p1,
	// the pod's node1, and only then the host M. The node is reached again through M, and c1 again
	// through the node, but neither is counted twice, so the sum stays 4.
	std::vector<std::string> ids;
	EXPECT_EQ(4, count_walk(true, container, ids));
	EXPECT_EQ((std::vector<std::string>{"c1", "p1", "node1", "M"}), ids);

	ids.clear();
	// Downwards the same links give node1, then p1 and its child c1, then M, whose child c1 has
	// already been seen.
	EXPECT_EQ(4, count_walk(false, node, ids));
	EXPECT_EQ((std::vector<std::string>{"node1", "p1", "c1", "M"}), ids);
}

TEST_F(queries_test, a_walk_with_the_stop_flag_set_reads_only_the_start)
{
	add_workload();
	std::vector<std::string> ids;
	// A stop flag that is already true does not suppress the starting group: its callback still
	// runs and counts 1, and no parent follows. An absent start differs, as it gives 0 and no
	// callback.
	EXPECT_EQ(1, count_walk(true, container, ids, true));
	EXPECT_EQ((std::vector<std::string>{"c1"}), ids);

	ids.clear();
	EXPECT_EQ(0, count_walk(true, {"container", "absent"}, ids));
	EXPECT_TRUE(ids.empty());
}

TEST_F(queries_test, a_link_to_an_absent_group_is_passed_over)
{
	add(container);
	add(pod);
	// The gone pod is named as a parent but never added. It comes before the real pod, so the walk
	// has to continue past the gap to reach the count of 2.
	add_parent(container, {"k8s_pod", "gone"});
	link(pod, container);
	std::vector<std::string> ids;
	EXPECT_EQ(2, count_walk(true, container, ids));
}

TEST_F(queries_test, iterate_parent_tags_stops_when_the_callback_asks)
{
	add_workload();
	int seen = 0;
	// The lambda's comma expression bumps seen and then returns 1, so the returned sum and the
	// number of calls must agree.
	const int all = state().iterate_parent_tags(
	    container,
	    [&seen](const std::pair<std::string, std::string> &, bool &) { return ++seen, 1; });
	EXPECT_EQ(5, all);
	EXPECT_EQ(5, seen);

	seen = 0;
	const int first = state().iterate_parent_tags(
	    container,
	    [&seen](const std::pair<std::string, std::string> &, bool &stop)
	    {
		    ++seen;
		    // Stop is an output parameter by reference. The call that sets it still has its return
		    // value added, hence 1 and not 0, and the tags of the pod and the groups above are no
		    // longer offered.
		    stop = true;
		    return 1;
	    });
	EXPECT_EQ(1, first);
	EXPECT_EQ(1, seen);
}

TEST_F(queries_test, find_parent_kind_counts_the_group_itself)
{
	add_workload();
	congroup_key found;
	EXPECT_TRUE(state().find_parent_kind(pod, "k8s_pod", found));
	EXPECT_EQ(pod, found);
	EXPECT_TRUE(state().find_parent_kind(container, "k8s_namespace", found));
	EXPECT_EQ(ns, found);
	EXPECT_TRUE(state().find_parent_kind(container, "k8s_node", found));
	EXPECT_EQ(node, found);
	// The earlier lookups filled found with the node, so it is reset to show that a failed search
	// writes nothing into it.
	found = {};
	EXPECT_FALSE(state().find_parent_kind(container, "k8s_service", found));
	EXPECT_EQ(congroup_key(), found);
}

TEST_F(queries_test, find_tag_takes_the_nearest_holder)
{
	// The container's team is an internal tag (third argument) and the pod's is an ordinary one.
	// The container's value wins by distance alone; app, which it lacks, comes from the pod.
	add(container, {}, {{"team", "own"}});
	add(pod, {{"team", "pod"}, {"app", "shop"}});
	link(pod, container);
	std::string value;
	EXPECT_TRUE(state().find_tag(container, "team", value));
	EXPECT_EQ("own", value);
	EXPECT_TRUE(state().find_tag(container, "app", value));
	EXPECT_EQ("shop", value);

	value = "untouched";
	EXPECT_FALSE(state().find_tag(container, "absent", value));
	EXPECT_EQ("untouched", value);
	EXPECT_FALSE(state().find_tag({"container", "absent"}, "team", value));

	// Through the interface the other libraries hold.
	const infrastructure_state_iface &iface = state();
	EXPECT_TRUE(iface.find_tag(container, "app", value));
}

TEST_F(queries_test, find_tag_ends_on_a_cycle)
{
	add(pod);
	add(replicaset);
	link(pod, replicaset);
	link(replicaset, pod);
	std::string value;
	// The two groups are each other's parent and neither has the tag, so nothing but the record of
	// visited groups can finish this search.
	EXPECT_FALSE(state().find_tag(pod, "absent", value));
}

TEST_F(queries_test, get_tags_copies_the_groups_own_tags_over_the_callers)
{
	add_workload();
	infrastructure_state::tags_t tags{{"container.name", "old"}, {"mine", "kept"}};
	// Only keys the group holds are overwritten: container.name changes from old to web, while
	// mine, which the group lacks, stays. The map is merged into, not cleared first.
	EXPECT_EQ(1, state().get_tags(container, tags));
	EXPECT_EQ((infrastructure_state::tags_t{{"container.name", "web"}, {"mine", "kept"}}),
	          tags);
	EXPECT_EQ(0, state().get_tags({"container", "absent"}, tags));
}

TEST_F(queries_test, find_tag_list_lets_an_ancestor_replace_and_counts_every_hit)
{
	add(container, {{"app", "c"}, {"other", "x"}}, {{"zone", "internal"}});
	add(pod, {{"app", "p"}, {"zone", "z1"}});
	link(pod, container);
	infrastructure_state::tags_t tags;
	// The 3 is one hit on the container (app) plus two on the pod (app and zone). The container's
	// internal zone is not read, or the count would be 4. Unlike find_tag, the later and farther
	// value wins, so app ends as p and not c.
	EXPECT_EQ(3, state().find_tag_list(container, {"app", "zone"}, tags));
	EXPECT_EQ((infrastructure_state::tags_t{{"app", "p"}, {"zone", "z1"}}), tags);
}

TEST_F(queries_test, get_scope_names_adds_every_name_tag_met)
{
	add(container, {{"container.name", "web"}});
	add(pod, {{"kubernetes.pod.name", "web-1"}, {"kubernetes.namespace.name", "prod"}});
	add(ns, {{"kubernetes.namespace.name", "prod"}, {"kubernetes.namespace.label.a", "b"}});
	link(pod, container);
	link(ns, pod);
	event_scope scope;
	// The three are the pod's name, the pod's namespace and the namespace's own name; the same
	// namespace value met twice is counted and logged twice. Neither container.name nor the
	// namespace label qualifies.
	EXPECT_EQ(3, state().get_scope_names(container, &scope));
	const std::string text = scope.get();
	EXPECT_NE(std::string::npos, text.find("kubernetes.pod.name='web-1'"));
	EXPECT_EQ(2u, m_log.count("tag kubernetes.namespace.name added to scope"));
	EXPECT_EQ(std::string::npos, text.find("label")) << text;
	// The log lines name the group the query started from, even though the tags sit on the pod and
	// the namespace.
	EXPECT_EQ(3u, m_log.count("scope_name: container:c1 tag"));
}

TEST_F(queries_test, match_name_knows_the_eleven_name_tags)
{
	struct
	{
		std::string tag;
		bool matches;
		std::string kind;
	} cases[] = {
	    {"kubernetes.daemonSet.name", true, "daemonset"},
	    {"kubernetes.replicationController.name", true, "replicationcontroller"},
	    {"kubernetes.resourcequota.name", true, "resourcequota"},
	    {"kubernetes.pod.name", true, "pod"},
	    {"kubernetes.daemonset.name", false, ""},
	    {"kubernetes.pod.label.name", false, ""},
	};
	for(const auto &c : cases)
	{
		std::string kind;
		EXPECT_EQ(c.matches, state().match_name(c.tag, &kind)) << c.tag;
		EXPECT_EQ(c.kind, kind) << c.tag;
		EXPECT_EQ(c.matches, state().match_name(c.tag, nullptr)) << c.tag;
	}
}

TEST_F(queries_test, get_parent_ip_address_takes_the_nearest_pod_or_service)
{
	// The container's own address must not be returned, since only a pod or a service counts. The
	// pod has none at first, so the search climbs on to the service and takes the first of its two
	// addresses.
	add(container, {}, {}, {"10.0.0.9"});
	add(pod);
	add(service, {}, {}, {"10.1.0.1", "10.1.0.2"});
	link(pod, container);
	link(service, pod);
	EXPECT_EQ("10.1.0.1", state().get_parent_ip_address(container));

	// Once the pod has an address it is nearer than the service and wins, also when the pod itself
	// is the starting group.
	add(pod, {}, {}, {"10.2.0.5"});
	EXPECT_EQ("10.2.0.5", state().get_parent_ip_address(container));
	EXPECT_EQ("10.2.0.5", state().get_parent_ip_address(pod));
	EXPECT_EQ("", state().get_parent_ip_address({"container", "absent"}));
}

TEST_F(queries_test, the_pod_owner_comes_through_the_first_present_owner_like_parent)
{
	struct owner_case
	{
		const char *name;
		std::vector<congroup_key> parents;
		congroup_key expected;
	};
	// The parents are tried in the listed order. A replica set settles the matter even without a
	// deployment, so the lonely one gives no owner although a stateful set follows. The namespace
	// is not an owner kind and is skipped to reach the job, whose cron job is not climbed to.
	const std::vector<owner_case> cases = {
	    {"deployment through its replica set", {{"k8s_pod", "absent"}, replicaset}, deployment},
	    {"replica set without deployment beats a later stateful set",
	     {{"k8s_replicaset", "lonely"}, statefulset},
	     {}},
	    {"a job, not the cron job above it", {ns, job}, job},
	    {"a stateful set", {statefulset}, statefulset},
	    {"no owner", {ns}, {}},
	};
	for(const auto &c : cases)
	{
		// Each row needs a new state, or the parents given to the pod by earlier rows could decide
		// the result.
		make_state();
		add(replicaset);
		add({"k8s_replicaset", "lonely"});
		add(deployment);
		add(statefulset);
		add(job);
		add(cronjob);
		add(ns);
		link(deployment, replicaset);
		link(cronjob, job);
		add(pod);
		for(const auto &parent : c.parents)
		{
			add_parent(pod, parent);
		}
		const auto owner = state().get_pod_owner(stored(pod));
		// A null owner is mapped to an empty key, so that the rows without an owner can be
		// compared in the same way as the others.
		const congroup_key got =
		    owner ? congroup_key(owner->uid().kind(), owner->uid().id()) : congroup_key();
		EXPECT_EQ(c.expected, got) << c.name;
	}
}

TEST_F(queries_test, a_loop_of_replica_sets_has_no_owner)
{
	const congroup_key other{"k8s_replicaset", "rs2"};
	add(replicaset);
	add(other);
	link(replicaset, other);
	link(other, replicaset);
	add(pod);
	add_parent(pod, replicaset);
	// With no deployment above either replica set, the climb from rs1 to rs2 leads back to rs1 and
	// has to finish with a null owner.
	EXPECT_FALSE(state().get_pod_owner(stored(pod)));
}

TEST_F(queries_test, get_orch_labels_copies_mesos_and_marathon_internal_tags)
{
	// The ordinary tag has a marathon name but is left out because only internal tags are read.
	// The capitalised key shows that the prefix test is case sensitive, and mes that a key shorter
	// than the prefix is no match.
	add(container, {{"marathon.app.name", "tag, not internal"}},
	    {{"marathon.app.id", "/shop"},
	     {"mesos.task.name", "shop"},
	     {"Mesos.task.id", "case differs"},
	     {"mes", "short"},
	     {"container.image.name_no_digest", "img"}});
	google::protobuf::RepeatedPtrField<tavrixproto::container_label> labels;
	state().get_orch_labels(container, &labels, nullptr);
	std::map<std::string, std::string> got;
	for(const auto &label : labels)
	{
		got[label.key()] = label.value();
	}
	EXPECT_EQ((std::map<std::string, std::string>{{"marathon.app.id", "/shop"},
	                                              {"mesos.task.name", "shop"}}),
	          got);

	// The labels are not cleared between the calls, so a size still at 2 shows that the second
	// call added nothing. A null visited pointer, as in the first call, is allowed.
	infrastructure_state::visited_t visited{container};
	state().get_orch_labels(container, &labels, &visited);
	EXPECT_EQ(2, labels.size()) << "a visited group is not read again";
}

TEST_F(queries_test, the_container_of_a_pod_is_found_by_its_kubernetes_name_first)
{
	const congroup_key a{"container", "a"};
	const congroup_key b{"container", "b"};
	const congroup_key c{"container", "c"};
	add(pod);
	add(a, {{"container.name", "k8s_web_pod"},
	        {"container.label.io.kubernetes.container.name", "web"}});
	add(b, {{"container.name", "web"}});
	add(c, {{"container.name", ""}});
	// The absent container is linked ahead of the others, so every lookup on this pod has to get
	// past it.
	link(pod, {"container", "absent"});
	link(pod, a);
	link(pod, b);
	link(pod, c);
	const prom_infra_iface &prom = state();
	// Both a and b could answer to web, a by its Kubernetes label and b by container.name, and a
	// is returned. The next call finds a by container.name, so that tag is used when the label
	// does not fit.
	EXPECT_EQ("a", prom.get_container_id_from_k8s_pod_and_k8s_pod_name(pod, "web"));
	EXPECT_EQ("a", state().get_container_id_from_k8s_pod_and_k8s_pod_name(pod, "k8s_web_pod"));
	EXPECT_EQ("c", state().get_container_id_from_k8s_pod_and_k8s_pod_name(pod, ""));
	EXPECT_EQ("", state().get_container_id_from_k8s_pod_and_k8s_pod_name(pod, "Web"));
	EXPECT_EQ("", state().get_container_id_from_k8s_pod_and_k8s_pod_name(pod2, "web"));
}

TEST_F(queries_test, a_pod_uid_is_found_by_name_and_the_namespace_on_any_ancestor)
{
	add(pod, {{"kubernetes.pod.name", "web-1"}});
	// Two pods share a name, so only the namespace tells them apart: p2 carries it as an internal
	// tag of its own, p1 gets it from its parent. Name and namespace must both fit, as the last
	// two lookups show.
	add(pod2, {{"kubernetes.pod.name", "web-1"}}, {{"kubernetes.namespace.name", "dev"}});
	add(ns, {{"kubernetes.namespace.name", "prod"}});
	link(ns, pod);
	EXPECT_EQ("p1", state().get_k8s_pod_uid("prod", "web-1"));
	EXPECT_EQ("p2", state().get_k8s_pod_uid("dev", "web-1"));
	EXPECT_EQ("", state().get_k8s_pod_uid("test", "web-1"));
	EXPECT_EQ("", state().get_k8s_pod_uid("prod", "web-2"));
}

TEST_F(queries_test, without_its_node_no_address_is_local)
{
	add_workload();
	// The pod does hold the address asked for, and the graph has a node, so the false result comes
	// from the state not knowing which node is its own. The caller's key must survive that.
	add(pod, {}, {}, {"10.0.0.1"});
	congroup_key found{"untouched", ""};
	EXPECT_FALSE(state().find_local_ip("10.0.0.1", &found));
	EXPECT_EQ(congroup_key("untouched", ""), found);
	EXPECT_TRUE(m_log.contains("Don't have node. Can't determine if IP is local"));
}

TEST_F(queries_test, every_pod_parent_of_a_container_is_reported)
{
	add(container);
	add(pod);
	add(pod2);
	add(node);
	link(node, container);
	link(pod, container);
	// Of the four parents only p1 and p2 are reported: the node is of another kind and this pod
	// was never added.
	add_parent(container, {"k8s_pod", "absent"});
	link(pod2, container);
	std::vector<std::string> ids;
	const auto collect = [&ids](const tavrixproto::container_group &group)
	{ ids.push_back(group.uid().id()); };
	state().find_clbk_container_pod("c1", collect);
	EXPECT_EQ((std::vector<std::string>{"p1", "p2"}), ids);

	ids.clear();
	state().find_clbk_container_pod("absent", collect);
	state().find_clbk_cg("k8s_pod", "absent", collect);
	EXPECT_TRUE(ids.empty());
	state().find_clbk_cg("k8s_node", "node1", collect);
	EXPECT_EQ((std::vector<std::string>{"node1"}), ids);
}

TEST_F(queries_test, groups_are_listed_by_kind)
{
	add_workload();
	// The second container has no links at all; listing goes by kind and does not depend on the
	// graph.
	add({"container", "c2"});
	EXPECT_EQ((std::unordered_set<std::string>{"c1", "c2"}),
	          state().test_only_get_container_ids());
	int pods = 0;
	state().get_congroups_by_kind("k8s_pod",
	                              [&pods](const tavrixproto::container_group &) { ++pods; });
	EXPECT_EQ(1, pods);
}

TEST_F(queries_test, an_annotation_name_is_kept_once)
{
	state().add_annotation_filter("b");
	state().add_annotation_filter("a");
	state().add_annotation_filter("b");
	// The filter is a sorted set, so neither the repeated b nor the order of the calls shows in
	// the result.
	EXPECT_EQ((std::set<std::string>{"a", "b"}), state().annotation_filter());
}
