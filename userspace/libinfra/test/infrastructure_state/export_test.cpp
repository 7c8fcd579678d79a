/*
 * Checks what leaves the state for export, in two forms: the dedicated k8s_state message and the
 * generic list of container groups. For both, get_state() exports everything and state_of() just
 * what belongs to the given containers. Most tests fill the store with add_pod_tree() and compare
 * the message that comes back; the others cover the filter is_valid_for_export(), pod status
 * counts, the backup and the metadata. Time is passed in by the caller, and rates depend on the
 * difference between two exports.
 */
#include "state_fixture.h"
#include "utils/trovi_utils.h"

#include <algorithm>

using namespace tvx_test;

namespace
{
class export_test : public state_fixture
{
protected:
	// A namespace, a node, a running pod on both and a container in the pod.
	void add_pod_tree(infrastructure_state &state)
	{
		apply(state, tavrixproto::ADDED,
		      group("k8s_namespace", "ns").tag("kubernetes.namespace.name", "default"));
		// The host "h" is named as a parent but never added as a group; it is there so that the
		// exports have a host link to drop.
		apply(state, tavrixproto::ADDED,
		      group("k8s_node", "n")
		          .tag("kubernetes.node.name", "node1")
		          .parent("host", "h"));
		apply(state, tavrixproto::ADDED,
		      group("k8s_deployment", "d")
		          .tag("kubernetes.deployment.name", "web")
		          .parent("k8s_namespace", "ns"));
		apply(state, tavrixproto::ADDED,
		      group("k8s_replicaset", "rs")
		          .tag("kubernetes.replicaSet.name", "web-1")
		          .parent("k8s_namespace", "ns")
		          .parent("k8s_deployment", "d"));
		// The pod is linked to its namespace, node and replica set alike; the exports below take
		// its namespace name and node name from these parents.
		group pod("k8s_pod", "p");
		pod.parent("k8s_namespace", "ns")
		    .parent("k8s_node", "n")
		    .parent("k8s_replicaset", "rs")
		    .tag("kubernetes.pod.name", "web")
		    .tag(infrastructure_state::POD_STATUS_PHASE_TAG, "Running");
		apply(state, tavrixproto::ADDED, pod);
		apply(state, tavrixproto::ADDED, group("container", "c1").parent("k8s_pod", "p"));
	}

	// Returns a group with nothing but the uid and one gauge, meant to be merged into the stored
	// pod. The gauge holds a running total; the export turns it into a rate.
	static tavrixproto::container_group restarts(double count)
	{
		group pod("k8s_pod", "p");
		auto *metric = pod.cg.add_metrics();
		metric->set_name("kubernetes.pod.container.status.restart_rate");
		metric->set_type(tavrixproto::APP_METRIC_TYPE_GAUGE);
		metric->set_value(count);
		return pod.cg;
	}

	// The id is separate from the status, so two counters can report the same status under
	// different ids.
	static group counter(const std::string &id, const std::string &status, double count)
	{
		group g("podstatuscounter", id);
		g.parent("k8s_namespace", "ns")
		    .tag("kubernetes.podstatuscounter.label.status", status);
		auto *metric = g.cg.add_metrics();
		metric->set_name("kubernetes.podstatuscounter.count");
		metric->set_type(tavrixproto::APP_METRIC_TYPE_GAUGE);
		metric->set_value(count);
		return g;
	}
};

// Returns the first group of the kind, or null. The pointer leads into groups and is valid as long
// as that list is unchanged.
const tavrixproto::container_group *find(const infrastructure_state::groups_t &groups,
                                         const std::string &kind)
{
	for(const auto &g : groups)
	{
		if(g.uid().kind() == kind)
		{
			return &g;
		}
	}
	return nullptr;
}
} // namespace

TEST_F(export_test, hosts_containers_pending_keys_and_pods_without_parents_are_not_exported)
{
	auto state = make();
	apply(*state, tavrixproto::ADDED, group("k8s_namespace", "ns"));
	apply(*state, tavrixproto::ADDED,
	      group("k8s_service", "gone").parent("k8s_namespace", "ns"));
	// The removal leaves the group in the store for now, as the ASSERT confirms, so the export has
	// to refuse a key that is still present.
	apply(*state, tavrixproto::REMOVED, group("k8s_service", "gone"));
	ASSERT_TRUE(state->store().has({"k8s_service", "gone"}));

	// A service needs a parent that is in the store, so the namespace "missing" does not help. A
	// pod with a namespace alone is refused as well, while nodes and pod status counters pass
	// without parents.
	struct
	{
		tavrixproto::container_group cg;
		bool exported;
	} cases[] = {
	    {group("host", "h").cg, false},
	    {group("container", "c").cg, false},
	    {group("k8s_service", "gone").parent("k8s_namespace", "ns").cg, false},
	    {group("k8s_service", "s").parent("k8s_namespace", "ns").cg, true},
	    {group("k8s_service", "s").parent("k8s_namespace", "missing").cg, false},
	    {group("k8s_pod", "p").cg, false},
	    {group("k8s_pod", "p").parent("k8s_namespace", "ns").cg, false},
	    {group("podstatuscounter", "x").cg, true},
	    {group("k8s_node", "n").cg, true},
	};
	for(const auto &c : cases)
	{
		EXPECT_EQ(c.exported, state->is_valid_for_export(c.cg)) << c.cg.ShortDebugString();
	}
	// A pod without parents is let through once it is marked unschedulable; the value has to be
	// "true", the mere presence of the tag is not enough.
	auto unschedulable = group("k8s_pod", "p").cg;
	(*unschedulable.mutable_internal_tags())["status.unschedulable"] = "false";
	EXPECT_FALSE(state->is_valid_for_export(unschedulable));
	(*unschedulable.mutable_internal_tags())["status.unschedulable"] = "true";
	EXPECT_TRUE(state->is_valid_for_export(unschedulable));
}

TEST_F(export_test, the_dedicated_global_export_names_counts_and_rates)
{
	auto state = make();
	add_pod_tree(*state);
	// MergeFrom() appends repeated fields, and the pod had no metrics, so the gauge lands at index
	// 0, where it is changed further down.
	state->store().add_or_get_write({"k8s_pod", "p"})->MergeFrom(restarts(4));

	tavrixproto::k8s_state first;
	state->get_state(&first, 10 * c_s);
	ASSERT_EQ(1, first.pods_size());
	EXPECT_EQ("node1", first.pods(0).node_name());
	EXPECT_EQ("default", first.pods(0).common().namespace_());
	EXPECT_EQ("Running", first.pods(0).status_phase());
	EXPECT_EQ(0u, first.pods(0).restart_rate()) << "first sample";
	ASSERT_EQ(1, first.pods(0).container_ids_size());
	EXPECT_EQ("internal://c1", first.pods(0).container_ids(0));
	ASSERT_EQ(1, first.namespaces_size());
	EXPECT_EQ(1u, first.namespace_count());
	EXPECT_EQ(1u, first.namespaces(0).pod_running_count());
	EXPECT_EQ(1u, first.namespaces(0).deployment_count());
	EXPECT_EQ(1u, first.namespaces(0).replicaset_count());
	EXPECT_EQ(0u, first.namespaces(0).service_count());
	EXPECT_EQ(1, first.nodes_size());

	// The total rises from 4 at 10 s to 8 at 12 s, so the rate is (8 - 4) / 2 = 2.
	state->store().add_or_get_write({"k8s_pod", "p"})->mutable_metrics(0)->set_value(8);
	tavrixproto::k8s_state second;
	state->get_state(&second, 12 * c_s);
	ASSERT_EQ(1, second.pods_size());
	EXPECT_EQ(2u, second.pods(0).restart_rate());

	tavrixproto::k8s_state same_flush;
	// No time has passed since the last export, so there is no difference to divide by; the rate
	// already computed has to be reused.
	state->state_of({"c1"}, &same_flush, 12 * c_s);
	ASSERT_EQ(1, same_flush.pods_size());
	EXPECT_EQ(2u, same_flush.pods(0).restart_rate()) << "same time stamp, same rate";
}

TEST_F(export_test, the_last_pod_status_count_of_a_status_wins)
{
	auto state = make();
	apply(*state, tavrixproto::ADDED, group("k8s_namespace", "ns"));
	apply(*state, tavrixproto::ADDED, counter("a", "Running", 3));
	apply(*state, tavrixproto::ADDED, counter("b", "Failed", 1));
	// An export between the changes gives old counts a chance to linger; the second one must show
	// 5 for "Running", with no entry left for the removed 3.
	tavrixproto::k8s_state first;
	state->get_state(&first, 10 * c_s);

	state->remove({"podstatuscounter", "a"}, false);
	apply(*state, tavrixproto::ADDED, counter("c", "Running", 5));
	tavrixproto::k8s_state second;
	state->get_state(&second, 20 * c_s);
	ASSERT_EQ(1, second.namespaces_size());
	const auto &counts = second.namespaces(0).pod_status_count();
	ASSERT_EQ(2, counts.size());
	EXPECT_EQ("Failed", counts.Get(0).status());
	EXPECT_EQ("Running", counts.Get(1).status());
	EXPECT_EQ(5u, counts.Get(1).count());
}

TEST_F(export_test, the_generic_local_export_copies_without_children_or_internal_tags)
{
	auto state = make();
	add_pod_tree(*state);
	(*state->store().add_or_get_write({"k8s_deployment", "d"})->mutable_internal_tags())["x"] =
	    "y";

	// The deployment was given an internal tag above so that there is something to strip.
	infrastructure_state::groups_t groups;
	state->state_of({"c1"}, &groups, 10 * c_s);
	EXPECT_EQ(nullptr, find(groups, "container"));
	const auto *deployment = find(groups, "k8s_deployment");
	ASSERT_NE(nullptr, deployment);
	// The replica set is its child in the store, but only the pod keeps children, because its
	// containers are not exported as groups and would otherwise be unknown to the reader.
	EXPECT_EQ(0, deployment->children_size());
	for(const auto &g : groups)
	{
		EXPECT_EQ(0u, g.internal_tags().size()) << g.uid().kind();
	}
	const auto *pod = find(groups, "k8s_pod");
	ASSERT_NE(nullptr, pod);
	EXPECT_EQ((std::vector<congroup_key>{{"container", "c1"}}), links(pod->children()));
	const auto *node = find(groups, "k8s_node");
	ASSERT_NE(nullptr, node);
	EXPECT_FALSE(std::any_of(node->parents().begin(), node->parents().end(),
	                         [](const tavrixproto::congroup_uid &p)
	                         { return p.kind() == "host"; }));
}

TEST_F(export_test, the_generic_global_export_drops_the_host_parent_of_nodes)
{
	auto state = make();
	add_pod_tree(*state);
	infrastructure_state::groups_t groups;
	state->get_state(&groups, 10 * c_s);
	// The container is in the store too but does not count.
	EXPECT_EQ(5, groups.size()) << "namespace, node, deployment, replica set, pod";
	const auto *node = find(groups, "k8s_node");
	ASSERT_NE(nullptr, node);
	// The host was the node's only parent, so none is left.
	EXPECT_EQ(0, node->parents_size());
}

TEST_F(export_test, before_the_companion_is_ready_a_restored_backup_replaces_the_whole_state)
{
	load_settings("k8s_infrastate_backup_enabled: true\n");
	// The new state restores at construction, against the wall clock.
	const uint64_t now = trovi_utils::get_current_time_ns();
	{
		// The writer is gone before the second state is built, which then finds the backup on
		// construction.
		auto writer = make();
		// Only a state marked ready exports its live content and stores it as a backup; the second
		// state is never marked.
		writer->set_corvell_ready(true);
		add_pod_tree(*writer);
		tavrixproto::k8s_state stored;
		stored.set_cluster_id("old-id");
		stored.set_cluster_name("old-name");
		writer->get_state(&stored, now);
	}
	auto state = make();
	tavrixproto::k8s_state out;
	out.set_cluster_id("new-id");
	out.set_cluster_name("new-name");
	// Nothing was applied to this state, so the pod can come only from the backup, and the cluster
	// id and name already set in the message are replaced as well.
	state->get_state(&out, now + c_s);
	EXPECT_EQ("old-id", out.cluster_id());
	EXPECT_EQ("old-name", out.cluster_name());
	EXPECT_EQ(1, out.pods_size());
}

TEST_F(export_test, metadata_has_the_name_and_the_annotations_without_parents)
{
	auto state = make();
	group ns("k8s_namespace", "ns");
	ns.tag("kubernetes.namespace.name", "default").parent("k8s_cluster", "c");
	(*ns.cg.mutable_internal_tags())["kubernetes.namespace.annotation.owner"] = "team";
	(*ns.cg.mutable_internal_tags())["other"] = "x";
	// Of the internal tags only those with the annotation prefix are taken, and the prefix is cut:
	// "kubernetes.namespace.annotation.owner" becomes "owner". The cluster parent is left out.
	tavrixproto::k8s_metadatum md;
	state->export_k8s_metadata(ns.cg, md);
	EXPECT_EQ("default", md.common().name());
	EXPECT_EQ("ns", md.common().uid());
	EXPECT_EQ(0, md.common().parents_size());
	ASSERT_EQ(1, md.annotations_size());
	EXPECT_EQ("owner", md.annotations(0).key());
	EXPECT_EQ("team", md.annotations(0).value());
}
