/*
 * Checks what a pushed Kubernetes state does to the store. A push is refused with one warning when
 * the feature is off, the agent is delegated or the election failed. Otherwise its namespaces,
 * deployments and replica sets take the place of the stored ones and get linked, while stored pods
 * and nodes stay and pushed ones are dropped. Small helpers build the push message, and each test
 * then reads the store and the log through the fixture.
 */
#include "feature_switch.h"
#include "state_fixture.h"

#include <google/protobuf/repeated_field.h>

using namespace tvx_test;

namespace
{
// One text covers all three refusals, so finding it in the log does not tell which condition
// stopped the push.
const char *const c_ignored =
    "Ignoring k8s state pushed from backend as feature is not enabled, Agent is delegated, or "
    "Agent failed to acquire delegation lease.";

const congroup_key c_deployment("k8s_deployment", "d-uid");
const congroup_key c_replicaset("k8s_replicaset", "rs-uid");
// The local pod and node use ids that differ from the pushed ones, so a test can tell a group that
// stayed from one the push brought in.
const congroup_key c_local_pod("k8s_pod", "p-uid");
const congroup_key c_node("k8s_node", "n-uid");

// Without ns the namespace field stays unset, as for the namespace object itself and the node.
void fill(tavrixproto::k8s_common *common, const std::string &name, const std::string &uid,
          const std::string &ns = "")
{
	common->set_name(name);
	common->set_uid(uid);
	if(!ns.empty())
	{
		common->set_namespace_(ns);
	}
}

// The parent is named by uid here, whereas fill() names the namespace only by its name.
void add_common_parent(tavrixproto::k8s_common *common, const std::string &kind,
                       const std::string &id)
{
	auto *pair = common->add_parents();
	pair->set_key(kind);
	pair->set_value(id);
}

class local_state_test : public state_fixture
{
protected:
	// One namespace, a deployment and its replica set in it, and a pod and a
	// node that a push carries but must not apply.
	static tavrixproto::k8s_local_state push()
	{
		tavrixproto::k8s_local_state msg;
		msg.set_last_updated_ns(1);
		auto *k8s = msg.mutable_local_kubernetes();
		fill(k8s->add_namespaces()->mutable_common(), "prod", "ns-uid");
		fill(k8s->add_deployments()->mutable_common(), "web", "d-uid", "prod");
		// The pointer refers to an element owned by msg, so the parent added through it ends up in
		// the returned message.
		auto *rs = k8s->add_replica_sets()->mutable_common();
		fill(rs, "web-1", "rs-uid", "prod");
		add_common_parent(rs, "k8s_deployment", "d-uid");
		fill(k8s->add_pods()->mutable_common(), "pushed", "pushed-pod", "prod");
		fill(k8s->add_nodes()->mutable_common(), "pushed", "pushed-node");
		return msg;
	}
};
} // namespace

TEST_F(local_state_test, a_push_that_may_not_apply_only_logs_the_warning)
{
	struct row
	{
		const char *name;
		bool feature;
		bool delegated;
		bool election_failed;
	};
	// The last two rows keep the feature on, so their refusal can come only from delegation or
	// from the failed election.
	const row rows[] = {{"feature off", false, false, false},
	                    {"delegated", true, true, false},
	                    {"election failed", true, false, true}};
	for(const auto &r : rows)
	{
		SCOPED_TRACE(r.name);
		feature_switch push_feature(K8S_STATE_BE_PUSH, r.feature);
		auto state = make();
		apply(*state, tavrixproto::ADDED, group("k8s_deployment", "old"));
		state->set_delegation(r.delegated,
		                      google::protobuf::RepeatedPtrField<std::string>(),
		                      r.election_failed);
		// Cleared after the setup, so a warning found below was logged by the push.
		m_log.clear();
		state->process_k8s_local_state(push());
		EXPECT_TRUE(m_log.contains(c_ignored));
		// The old deployment must survive: a refused push may not empty the store before it gives
		// up.
		EXPECT_TRUE(state->store().has({"k8s_deployment", "old"}));
		EXPECT_FALSE(state->store().has(c_deployment));
		EXPECT_FALSE(state->store().has({"k8s_namespace", "ns-uid"}));
	}
}

TEST_F(local_state_test, pushed_objects_replace_the_stored_ones_and_are_linked_both_ways)
{
	feature_switch push_feature(K8S_STATE_BE_PUSH, true);
	auto state = make();
	// The push does not carry this deployment, so its absence afterwards shows replacement rather
	// than merging.
	apply(*state, tavrixproto::ADDED, group("k8s_deployment", "old"));
	apply(*state, tavrixproto::ADDED, group("k8s_node", "n-uid"));
	apply(*state, tavrixproto::ADDED, group("k8s_pod", "p-uid").parent("k8s_node", "n-uid"));

	state->process_k8s_local_state(push());

	EXPECT_FALSE(m_log.contains(c_ignored));
	EXPECT_FALSE(state->store().has({"k8s_deployment", "old"}));
	const auto rs = stored(*state, c_replicaset);
	// The order counts in this comparison. The replica set named only "prod", and the link holds
	// ns-uid because the same push carries that namespace.
	const std::vector<congroup_key> rs_parents = {{"k8s_namespace", "ns-uid"}, c_deployment};
	EXPECT_EQ(rs_parents, links(rs.parents()));
	EXPECT_EQ("web-1", rs.tags().at("kubernetes.replicaSet.name"));
	const auto deployment = stored(*state, c_deployment);
	EXPECT_EQ(std::vector<congroup_key>{c_replicaset}, links(deployment.children()));
	EXPECT_EQ(std::vector<congroup_key>({{"k8s_namespace", "ns-uid"}}),
	          links(deployment.parents()));
	const auto ns = stored(*state, {"k8s_namespace", "ns-uid"});
	EXPECT_TRUE(ns.parents().empty());
	// The deployment and the replica set. The pushed pod names "prod" too, so applying it would
	// make three.
	EXPECT_EQ(2, ns.children_size());

	// The companion's pods and nodes stay; the pushed ones are not applied.
	EXPECT_TRUE(state->store().has(c_node));
	EXPECT_EQ(std::vector<congroup_key>{c_node}, links(stored(*state, c_local_pod).parents()));
	EXPECT_FALSE(state->store().has({"k8s_pod", "pushed-pod"}));
	EXPECT_FALSE(state->store().has({"k8s_node", "pushed-node"}));
}

TEST_F(local_state_test, a_namespace_outside_the_push_stays_named_and_orphans_wait)
{
	feature_switch push_feature(K8S_STATE_BE_PUSH, true);
	auto state = make();
	tavrixproto::k8s_local_state first;
	auto *rs = first.mutable_local_kubernetes()->add_replica_sets()->mutable_common();
	fill(rs, "web-1", "rs-uid", "dev");
	add_common_parent(rs, "k8s_deployment", "d-uid");
	state->process_k8s_local_state(first);
	// No namespace object came with this push, so the link keeps the name "dev" as its id, while
	// the deployment link keeps the uid it was given.
	const std::vector<congroup_key> by_name = {{"k8s_namespace", "dev"}, c_deployment};
	EXPECT_EQ(by_name, links(stored(*state, c_replicaset).parents()));
	EXPECT_TRUE(m_log.contains(
	    "infra_state: adding orphan for <k8s_replicaset,rs-uid> : <k8s_deployment,d-uid>"));

	// The deployment of a later push picks up the waiting replica set.
	tavrixproto::k8s_local_state second;
	fill(second.mutable_local_kubernetes()->add_deployments()->mutable_common(), "web", "d-uid",
	     "dev");
	state->process_k8s_local_state(second);
	// The child link is there although the replica set has left the store, so a child link does
	// not prove that the child is stored.
	EXPECT_EQ(std::vector<congroup_key>{c_replicaset},
	          links(stored(*state, c_deployment).children()));
	EXPECT_FALSE(state->store().has(c_replicaset)) << "the second push replaced the first";
}
