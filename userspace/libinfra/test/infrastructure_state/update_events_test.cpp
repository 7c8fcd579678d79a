/*
 * Checks how ADDED, UPDATED and REMOVED events change the store, the links, the address index and
 * the learned cluster ranges. Each test applies events to its own state through the fixture's
 * helper, then reads copies of the stored groups and looks for the log line of the path taken. An
 * ADDED event for a present group is refused unless it overwrites, and an UPDATED event for an
 * absent one becomes an add. A REMOVED event merely marks the group; a later refresh erases it, so
 * the removal tests depend on the times they refresh with.
 */
#include "state_fixture.h"

using namespace tvx_test;

namespace
{
class update_events_test : public state_fixture
{
};
} // namespace

TEST_F(update_events_test, a_removed_pod_stays_until_the_first_check_after_its_expiry)
{
	auto state = make();
	state->refresh(10 * c_s); // the removal check runs at 10 s
	// The events carry no time of their own here: the removal counts from this refresh, so 41 + 60
	// gives the expiry at 101 s.
	state->refresh(41 * c_s);
	const group pod("k8s_pod", "p");
	apply(*state, tavrixproto::ADDED, pod);
	apply(*state, tavrixproto::REMOVED, pod); // expires at 101 s
	apply(*state, tavrixproto::REMOVED, pod);
	EXPECT_EQ(1u, m_log.count("infra_state: container_group <k8s_pod,p> marked for removal."));
	EXPECT_EQ(1u, m_log.count("Ignoring request to delete an already marked for deletion "
	                          "container group <k8s_pod,p>"));

	// The check finds the mark not yet expired and logs what is left, 101 - 71 = 30 s.
	state->refresh(71 * c_s);
	EXPECT_TRUE(m_log.contains(
	    "Delayed removal of container_group <k8s_pod,p> will happen in 30.000 secs"));
	EXPECT_TRUE(state->store().has(pod.key())) << "still queryable while pending";

	// 132 s is past the expiry at 101 s, so this check erases the group.
	state->refresh(132 * c_s);
	EXPECT_TRUE(m_log.contains("infra_state: Delayed removal of container_group <k8s_pod,p>"));
	EXPECT_FALSE(state->store().has(pod.key()));
}

TEST_F(update_events_test, an_update_cancels_a_pending_removal)
{
	auto state = make();
	state->refresh(10 * c_s);
	group pod("k8s_pod", "p");
	apply(*state, tavrixproto::ADDED, pod);
	apply(*state, tavrixproto::REMOVED, pod);
	pod.tag("k", "v");
	// The update both clears the mark and applies its content, which the tag checked below shows.
	apply(*state, tavrixproto::UPDATED, pod);
	// The removal was marked at 10 s and would have expired at 70 s, so at 200 s a mark left
	// behind would erase the pod.
	state->refresh(200 * c_s);
	EXPECT_TRUE(state->store().has(pod.key()));
	EXPECT_EQ("v", stored(*state, pod.key()).tags().at("k"));
}

TEST_F(update_events_test, events_that_do_not_fit_are_logged_and_change_nothing)
{
	auto state = make();
	const group absent("k8s_deployment", "d");
	apply(*state, tavrixproto::REMOVED, absent);
	EXPECT_TRUE(m_log.contains(
	    "Ignoring request to delete non-existent container group <k8s_deployment,d>"));
	// The refused removal must not leave an empty entry behind for the key it looked up.
	EXPECT_EQ(0u, state->store().size());

	apply(*state, tavrixproto::UPDATED, absent);
	EXPECT_EQ(
	    int(Poco::Message::PRIO_WARNING),
	    m_log.priority_of("Got request to update container_group <k8s_deployment,d> which "
	                      "does not exist. Handle as a ADD event"));
	EXPECT_TRUE(state->store().has(absent.key()));

	struct case_t
	{
		group g;
		std::string line;
		Poco::Message::Priority priority;
	};
	// A repeated host is logged at debug level, a repeated deployment as a warning. The host is
	// new, so its first ADDED event stores it; the deployment is present from the update above, so
	// both of its events are refused.
	const std::vector<case_t> cases = {
	    {group("host", "h"),
	     "infra_state: Not adding container_group <host,h> because it's already present.",
	     Poco::Message::PRIO_DEBUG},
	    {group("k8s_deployment", "d"),
	     "infra_state: Cannot add container_group <k8s_deployment,d> because it's already "
	     "present.",
	     Poco::Message::PRIO_WARNING},
	};
	for(const auto &c : cases)
	{
		apply(*state, tavrixproto::ADDED, c.g);
		group again = c.g;
		again.tag("changed", "yes");
		apply(*state, tavrixproto::ADDED, again);
		EXPECT_EQ(int(c.priority), m_log.priority_of(c.line)) << c.line;
		// The refused event carried the tag, so its absence shows that the stored content was kept
		// whole.
		EXPECT_EQ(0u, stored(*state, c.g.key()).tags().count("changed")) << c.line;
	}
}

TEST_F(update_events_test, an_overwrite_replaces_the_content_without_relinking)
{
	auto state = make();
	apply(*state, tavrixproto::ADDED, group("k8s_replicaset", "rs"));
	apply(*state, tavrixproto::ADDED,
	      group("container", "c").parent("k8s_replicaset", "rs").tag("a", "1"));
	// The last argument allows the overwrite. The event names no parent, yet the replica set must
	// keep the container as its child, exactly once: neither unlinked nor appended a second time.
	apply(*state, tavrixproto::ADDED, group("container", "c").tag("a", "2"), true);
	EXPECT_TRUE(m_log.contains("infra_state: Overwrite container group <container,c>"));
	EXPECT_EQ("2", stored(*state, {"container", "c"}).tags().at("a"));
	EXPECT_EQ(std::vector<congroup_key>{congroup_key("container", "c")},
	          links(stored(*state, {"k8s_replicaset", "rs"}).children()));
}

TEST_F(update_events_test, an_update_without_links_keeps_links_and_ports_and_replaces_tags)
{
	auto state = make();
	apply(*state, tavrixproto::ADDED, group("k8s_replicaset", "rs"));
	group pod("k8s_pod", "p");
	pod.parent("k8s_replicaset", "rs").tag("old", "1").ip("10.0.0.1");
	pod.cg.add_ports()->set_port(80);
	apply(*state, tavrixproto::ADDED, pod);

	// A new group rather than a changed pod: it has no parents and no ports, so whatever remains
	// of them afterwards was kept from the stored group.
	group update("k8s_pod", "p");
	update.tag("new", "2").ip("10.0.0.2");
	(*update.cg.mutable_internal_tags())["i"] = "x";
	apply(*state, tavrixproto::UPDATED, update);

	EXPECT_TRUE(m_log.contains("UPDATED event will not change relationships"));
	const auto now = stored(*state, pod.key());
	EXPECT_EQ(std::vector<congroup_key>{congroup_key("k8s_replicaset", "rs")},
	          links(now.parents()));
	ASSERT_EQ(1, now.ports_size());
	// Tags are replaced as a whole, not merged: a tag the update does not name is gone.
	EXPECT_EQ(0u, now.tags().count("old"));
	EXPECT_EQ("2", now.tags().at("new"));
	EXPECT_EQ("x", now.internal_tags().at("i"));
	EXPECT_TRUE(now.has_k8s_object());

	bool found = false;
	state->match_from_addr("10.0.0.1", &found);
	EXPECT_FALSE(found) << "the old address left the index";
	// Collecting the ids shows that the new address leads to the pod, and that the pod is reported
	// once.
	std::vector<std::string> seen;
	state->find_clbk_cgs_by_ip(
	    "10.0.0.2", [&seen](const tavrixproto::container_group &cg, const std::string &,
	                        infrastructure_state::infra_clock::time_point)
	    { seen.push_back(cg.uid().id()); });
	EXPECT_EQ(std::vector<std::string>{"p"}, seen);
}

TEST_F(update_events_test, an_update_with_links_relinks_the_group)
{
	auto state = make();
	apply(*state, tavrixproto::ADDED, group("k8s_replicaset", "a"));
	apply(*state, tavrixproto::ADDED, group("k8s_replicaset", "b"));
	apply(*state, tavrixproto::ADDED, group("k8s_pod", "p").parent("k8s_replicaset", "a"));
	// Naming another parent takes the pod out of the children of a and puts it into those of b.
	// Both ends have to change, or a would keep a link to a pod that no longer names it.
	apply(*state, tavrixproto::UPDATED, group("k8s_pod", "p").parent("k8s_replicaset", "b"));
	EXPECT_TRUE(m_log.contains("UPDATED event will change relationships"));
	EXPECT_TRUE(stored(*state, {"k8s_replicaset", "a"}).children().empty());
	EXPECT_EQ(std::vector<congroup_key>{congroup_key("k8s_pod", "p")},
	          links(stored(*state, {"k8s_replicaset", "b"}).children()));
}

TEST_F(update_events_test, the_cluster_ranges_are_learned_and_never_stored)
{
	auto state = make();
	group cidr("k8s_cluster_cidr", "x");
	(*cidr.cg.mutable_internal_tags())["kubernetes.cluster_cidr"] = "10.0.0.0/16";
	// This event brings the cluster range alone. The service range stays unknown, so later events
	// are still read.
	apply(*state, tavrixproto::ADDED, cidr);
	EXPECT_EQ("10.0.0.0/16", state->get_cluster_cidr());
	EXPECT_EQ("", state->get_service_cidr());
	EXPECT_EQ(0u, state->store().size());

	group both("k8s_cluster_cidr", "y");
	(*both.cg.mutable_internal_tags())["kubernetes.cluster_cidr"] = "10.1.0.0/16";
	(*both.cg.mutable_internal_tags())["kubernetes.service_cidr"] = "10.96.0.0/12";
	// With one range still unknown, the event sets both, and the cluster range learned before is
	// replaced too. From here on both are known, and the event for z is ignored.
	apply(*state, tavrixproto::UPDATED, both);
	EXPECT_EQ("10.1.0.0/16", state->get_cluster_cidr());
	EXPECT_EQ("10.96.0.0/12", state->get_service_cidr());

	group later("k8s_cluster_cidr", "z");
	(*later.cg.mutable_internal_tags())["kubernetes.cluster_cidr"] = "1.0.0.0/8";
	apply(*state, tavrixproto::ADDED, later);
	EXPECT_EQ("10.1.0.0/16", state->get_cluster_cidr()) << "both known: nothing changes";
	EXPECT_EQ(0u, state->store().size());
	EXPECT_FALSE(m_log.contains("event with uid <k8s_cluster_cidr,x> handled"));
}
