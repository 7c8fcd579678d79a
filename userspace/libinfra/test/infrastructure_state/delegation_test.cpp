/*
 * Exercises the decision whether this node is a delegated one, along three paths: the node-name
 * evaluation of new_k8s_delegator, the delegator used when a k8s_uri is set, and the result of an
 * election. Settings are loaded before the state is built, and the state then picks the path when
 * check_k8s_delegation() is called. The tests that call new_k8s_delegator directly pass the time
 * themselves, so no waiting is needed. Log lines show which path was taken where the returned
 * value alone would not.
 */
#include "delegation/new_k8s_delegator.h"
#include "state_fixture.h"

#include <thread>

using namespace tvx_test;

namespace
{
class delegation_test : public state_fixture
{
protected:
	// The final constructor argument marks the state as subscribed; the test for the time before
	// the subscription passes false there.
	std::unique_ptr<infrastructure_state> companion_state()
	{
		infrastructure_state::parameters params;
		params.root_dir = m_root.path();
		params.companion_delegation = true;
		return std::make_unique<infrastructure_state>(std::move(params), &m_inspector,
		                                              nullptr, nullptr, true);
	}

	// A node named name (uid "n" + name) running an agent pod of the given phase.
	void add_agent_node(infrastructure_state &state, const std::string &name,
	                    const std::string &phase = "Running")
	{
		// For the name "a" this makes node "na", pod "pa" and container "ca", linked upwards in
		// that order; become() relies on the same prefixes.
		const std::string node = "n" + name;
		const std::string pod = "p" + name;
		apply(state, tavrixproto::ADDED,
		      group("k8s_node", node).tag("kubernetes.node.name", name));
		group p("k8s_pod", pod);
		p.parent("k8s_node", node);
		// An empty phase leaves the tag out altogether, which is a different case from a tag with
		// an unknown value.
		if(!phase.empty())
		{
			p.tag(infrastructure_state::POD_STATUS_PHASE_TAG, phase);
		}
		apply(state, tavrixproto::ADDED, p);
		apply(state, tavrixproto::ADDED,
		      group("container", "c" + name)
		          .tag("container.name", "velmor-agent")
		          .parent("k8s_pod", pod));
	}

	// Makes the state find its node by climbing from its own container id, so add_agent_node() has
	// to run first with the same name. A failed ASSERT leaves just this helper, not the calling
	// test.
	void become(infrastructure_state &state, const std::string &name)
	{
		const std::vector<std::string> ids{"c" + name};
		state.find_our_k8s_node(&ids);
		ASSERT_EQ("n" + name, state.get_k8s_node_uid());
	}
};
} // namespace

TEST_F(delegation_test, a_forced_node_is_delegated_after_two_evaluations_five_seconds_apart)
{
	load_settings("k8s_delegation_election: false\n");
	auto state = companion_state();
	// The delegator remembers earlier evaluations, so all calls go to one object and their order
	// counts.
	new_k8s_delegator delegator;
	// With -1 the delegation is forced, with 0 it is off. The first positive evaluation at 10 s is
	// not enough, 14 s is only 4 s later and is skipped, and 16 s brings the second positive one.
	// A negative evaluation, at 22 s, needs no confirmation.
	EXPECT_FALSE(delegator.is_delegated(state.get(), -1, 10 * c_s)) << "is not yet";
	EXPECT_FALSE(delegator.is_delegated(state.get(), -1, 14 * c_s));
	EXPECT_EQ(1u, m_log.count("k8s_deleg: delegation forced by config override"))
	    << "a check under 5 s later does not evaluate";
	EXPECT_TRUE(delegator.is_delegated(state.get(), -1, 16 * c_s));
	EXPECT_FALSE(delegator.is_delegated(state.get(), 0, 22 * c_s)) << "negative at once";
}

TEST_F(delegation_test, without_network_interfaces_no_node_is_delegated)
{
	auto state = companion_state();
	// Node, pod and agent are all in place, so the missing interface addresses are what decides.
	add_agent_node(*state, "a");
	become(*state, "a");
	new_k8s_delegator delegator;
	EXPECT_FALSE(delegator.is_delegated_now(state.get(), 1));
	EXPECT_TRUE(m_log.contains("k8s_deleg: No IP addresses found"));
	EXPECT_EQ(0, delegator.m_log_count);
}

TEST_F(delegation_test, only_running_pods_or_pods_without_a_phase_are_searched_for_the_agent)
{
	auto state = make();
	struct
	{
		const char *phase;
		bool agent;
	} cases[] = {{"Running", true}, {"Pending", false}, {"", true}};
	for(const auto &c : cases)
	{
		// The cases share one state, so each phase gets its own node, such as "nxRunning" and
		// "nxPending"; otherwise the agent of an earlier case could be found.
		const std::string name = std::string("x") + c.phase;
		add_agent_node(*state, name, c.phase);
		EXPECT_EQ(c.agent, new_k8s_delegator::has_agent(state.get(),
		                                                {"k8s_node", "n" + name}, nullptr))
		    << c.phase;
	}
}

TEST_F(delegation_test, companion_mode_before_the_subscription_creates_no_delegator)
{
	load_settings("k8s_delegation_election: false\n");
	infrastructure_state::parameters params;
	params.root_dir = m_root.path();
	params.companion_delegation = true;
	infrastructure_state state(std::move(params), &m_inspector, nullptr, nullptr, false);
	EXPECT_FALSE(state.check_k8s_delegation());
	EXPECT_FALSE(m_log.contains("Creating new K8s delegator object ..."));
}

TEST_F(delegation_test, url_mode_forced_or_disabled_needs_no_request)
{
	struct
	{
		const char *nodes;
		bool delegated;
		const char *line;
	} cases[] = {{"-1", true, "K8s delegator: delegation forced by config override"},
	             {"0", false, ""}};
	for(const auto &c : cases)
	{
		// The address is a local port where no server is expected, and the missing "Creating" line
		// proves that -1 and 0 are settled before a delegator is made.
		load_settings(
		    std::string("k8s_delegation_election: false\nk8s_uri: http://127.0.0.1:1\n"
		                "k8s_delegated_nodes: ") +
		    c.nodes + "\n");
		auto state = make();
		EXPECT_EQ(c.delegated, state->check_k8s_delegation()) << c.nodes;
		EXPECT_FALSE(m_log.contains("Creating K8s delegator object ...")) << c.nodes;
		if(*c.line != '\0')
		{
			EXPECT_TRUE(m_log.contains(c.line));
		}
	}
}

TEST_F(delegation_test, url_mode_drops_a_delegator_that_cannot_connect_and_tries_again)
{
	// No node count is set, so the decision is neither forced nor off and a connection has to be
	// tried.
	load_settings("k8s_delegation_election: false\nk8s_uri: http://127.0.0.1:1\n");
	auto state = make();
	EXPECT_FALSE(state->check_k8s_delegation());
	EXPECT_FALSE(state->check_k8s_delegation()) << "a new delegator, again unreachable";
}

TEST_F(delegation_test, the_election_decides_until_it_fails)
{
	// Although -1 would force delegation by node name, it has no effect while the election is in
	// charge; hence the false result before the first election result.
	load_settings("k8s_delegated_nodes: -1\n");
	auto state = companion_state();
	google::protobuf::RepeatedPtrField<std::string> nodes;
	*nodes.Add() = "worker-1";
	EXPECT_FALSE(state->check_k8s_delegation()) << "no result yet";
	// The result is delivered from another thread, and the join makes sure it has arrived before
	// the check.
	std::thread([&] { state->set_delegation(true, nodes, false); }).join();
	EXPECT_TRUE(state->check_k8s_delegation());
	EXPECT_TRUE(m_log.contains("k8s_deleg: delegated node worker-1"));

	// The last argument reports a failed election. From here on the node-name path decides, where
	// -1 does count but a first evaluation still answers no.
	state->set_delegation(false, nodes, true);
	EXPECT_TRUE(m_log.contains("k8s_deleg: Delegation election failed. Falling back to "
	                           "node-name based delegation"));
	EXPECT_FALSE(state->check_k8s_delegation()) << "node-name decision: not yet";
	EXPECT_TRUE(m_log.contains("Creating new K8s delegator object ..."));
}

TEST_F(delegation_test, an_election_result_is_ignored_with_the_election_off)
{
	load_settings("k8s_delegation_election: false\n");
	auto state = make();
	state->set_delegation(true, {}, false);
	EXPECT_TRUE(m_log.contains("Trying to set delegation to true, but not allowed"));
	EXPECT_FALSE(state->check_k8s_delegation());
}
