/*
 * Tests the index from IP address to the groups that hold it, along with the lookups, observers
 * and network topology calls fed by the same events. Groups are added, updated and removed through
 * apply, and holders then lists who has an address. A removed group keeps its address while its
 * removal is pending, and several tests turn on what happens when another group arrives with that
 * address. match_from_addr builds on the index, but prefers nodes and climbs from a pod to its
 * owner.
 */
#include "state_fixture.h"

using namespace tvx_test;

namespace
{
class ip_index_test : public state_fixture
{
protected:
	// Returns "kind/id" for each group the state reports, in the order of the calls. An address
	// that nobody holds gives an empty list.
	std::vector<std::string> holders(infrastructure_state &state, const std::string &ip)
	{
		std::vector<std::string> ids;
		state.find_clbk_cgs_by_ip(
		    ip, [&ids](const tavrixproto::container_group &cg, const std::string &,
		               infrastructure_state::infra_clock::time_point)
		    { ids.push_back(cg.uid().kind() + "/" + cg.uid().id()); });
		return ids;
	}
};
} // namespace

TEST_F(ip_index_test, a_new_pod_takes_a_pending_pods_address_at_once)
{
	auto state = make();
	const group old_pod = group("k8s_pod", "old").ip("10.0.0.1");
	apply(*state, tavrixproto::ADDED, old_pod);
	// The old pod is now pending removal and still holds 10.0.0.1. The next line gives that
	// address to another pod, which ends the wait.
	apply(*state, tavrixproto::REMOVED, old_pod);
	apply(*state, tavrixproto::ADDED, group("k8s_pod", "new").ip("10.0.0.1"));
	EXPECT_TRUE(m_log.contains("infra_state: Remove container_group <k8s_pod,old> before TTL "
	                           "expiration since one of its IP addresses (10.0.0.1) have been "
	                           "reassigned"));
	EXPECT_FALSE(state->store().has(old_pod.key()));
	EXPECT_EQ(std::vector<std::string>{"k8s_pod/new"}, holders(*state, "10.0.0.1"));
}

TEST_F(ip_index_test, a_node_never_removes_a_pending_group)
{
	auto state = make();
	const group pod = group("k8s_pod", "p").ip("10.0.0.1");
	apply(*state, tavrixproto::ADDED, pod);
	apply(*state, tavrixproto::REMOVED, pod);
	apply(*state, tavrixproto::ADDED, group("k8s_node", "n").ip("10.0.0.1"));
	EXPECT_TRUE(state->store().has(pod.key()));
	// The pending pod and the node hold the address together, because a node may share it with
	// pods.
	EXPECT_EQ(2u, holders(*state, "10.0.0.1").size());

	bool found = false;
	auto guard = state->match_from_addr("10.0.0.1", &found);
	EXPECT_TRUE(found);
	ASSERT_TRUE(guard);
	EXPECT_EQ("n", guard->uid().id()) << "a node holding the address wins";
}

TEST_F(ip_index_test, a_pending_group_stored_again_keeps_its_own_address)
{
	auto state = make();
	const group pod = group("k8s_pod", "p").ip("10.0.0.1");
	apply(*state, tavrixproto::ADDED, pod);
	apply(*state, tavrixproto::REMOVED, pod);
	// The group now arriving is the one that is pending. The reassignment check must not count it
	// as another holder, or the pod would remove itself.
	apply(*state, tavrixproto::ADDED, pod, true);
	EXPECT_TRUE(state->store().has(pod.key()));
	EXPECT_FALSE(m_log.contains("before TTL expiration"));
	EXPECT_EQ(std::vector<std::string>{"k8s_pod/p"}, holders(*state, "10.0.0.1"));
}

TEST_F(ip_index_test, an_address_held_only_by_a_service_resolves_to_nothing)
{
	auto state = make();
	apply(*state, tavrixproto::ADDED, group("k8s_service", "s").ip("10.96.0.1"));
	EXPECT_EQ(std::vector<std::string>{"k8s_service/s"}, holders(*state, "10.96.0.1"));
	// Starts as true, so that false afterwards proves the call wrote it.
	bool found = true;
	auto guard = state->match_from_addr("10.96.0.1", &found);
	EXPECT_FALSE(guard);
	EXPECT_FALSE(found);

	found = true;
	EXPECT_FALSE(state->match_from_addr("10.9.9.9", &found));
	EXPECT_FALSE(found);
	EXPECT_TRUE(m_log.contains("infra_state: Cannot find IP address 10.9.9.9"));
}

TEST_F(ip_index_test, a_pod_address_resolves_to_the_pods_owner)
{
	auto state = make();
	// Parents are stored first. The lookup goes from p to rs to d and returns the topmost group,
	// not the pod.
	apply(*state, tavrixproto::ADDED, group("k8s_deployment", "d"));
	apply(*state, tavrixproto::ADDED,
	      group("k8s_replicaset", "rs").parent("k8s_deployment", "d"));
	apply(*state, tavrixproto::ADDED,
	      group("k8s_pod", "p").parent("k8s_replicaset", "rs").ip("10.0.0.5"));
	bool found = false;
	auto guard = state->match_from_addr("10.0.0.5", &found);
	EXPECT_TRUE(found);
	ASSERT_TRUE(guard);
	EXPECT_EQ("d", guard->uid().id());
}

TEST_F(ip_index_test, observers_see_every_assignment_and_the_first_time_is_kept)
{
	auto state = make();
	std::vector<std::string> seen;
	state->add_cg_ip_observer(
	    [&seen](const tavrixproto::container_group &cg, const std::string &ip,
	            infrastructure_state::infra_clock::time_point)
	    { seen.push_back(cg.uid().id() + "@" + ip); });
	const group pod = group("k8s_pod", "p").ip("10.0.0.1").ip("10.0.0.2");
	// Two addresses give two calls, in the order of the pod's list. The container's address on the
	// next line gives none.
	apply(*state, tavrixproto::ADDED, pod);
	apply(*state, tavrixproto::ADDED, group("container", "c").ip("10.0.0.3"));
	EXPECT_EQ((std::vector<std::string>{"p@10.0.0.1", "p@10.0.0.2"}), seen);

	infrastructure_state::infra_clock::time_point first{};
	state->find_clbk_cgs_by_ip(
	    "10.0.0.1", [&first](const tavrixproto::container_group &, const std::string &,
	                         infrastructure_state::infra_clock::time_point t) { first = t; });
	// Storing the pod again repeats both calls, two plus two, yet the index keeps the time of the
	// first assignment.
	apply(*state, tavrixproto::ADDED, pod, true);
	EXPECT_EQ(4u, seen.size());
	state->find_clbk_cgs_by_ip(
	    "10.0.0.1",
	    [&first](const tavrixproto::container_group &, const std::string &,
	             infrastructure_state::infra_clock::time_point t) { EXPECT_EQ(first, t); });

	// Removing the pod itself takes its addresses out of the index at once, unlike a REMOVED
	// event, which leaves it pending.
	state->remove(pod.key(), false);
	EXPECT_TRUE(holders(*state, "10.0.0.1").empty());
}

TEST_F(ip_index_test, the_topology_is_told_of_its_kinds_on_every_add_or_update)
{
	// Declared before the state that points to it, so it is destroyed after it.
	netsec_recorder recorder;
	auto state = make(&recorder);
	const std::vector<std::string> kinds = {"k8s_endpoints", "k8s_namespace", "k8s_service",
	                                        "container", "k8s_networkpolicy"};
	for(const auto &kind : kinds)
	{
		apply(*state, tavrixproto::ADDED, group(kind, "x"));
		apply(*state, tavrixproto::UPDATED, group(kind, "x").tag("t", "1"));
	}
	// A pod is not among the kinds reported here, so it must add nothing to the record.
	apply(*state, tavrixproto::ADDED, group("k8s_pod", "p").ip("10.0.0.1"));
	std::vector<std::string> expected;
	for(const auto &kind : kinds)
	{
		expected.push_back(kind + "/x");
		expected.push_back(kind + "/x");
	}
	EXPECT_EQ(expected, recorder.m_told);

	// The topology is optional: with a null pointer a service is still stored.
	auto without = make(nullptr);
	apply(*without, tavrixproto::ADDED, group("k8s_service", "s").ip("10.96.0.1"));
	EXPECT_TRUE(without->store().has({"k8s_service", "s"}));
}
