/*
 * Checks how host events become host groups in the store of an infrastructure_state. A host is
 * queued with queue_host or by init, and stays out of the store until a refresh drains the queue.
 * During that drain the host is linked to a node that shares its address, and the agent's own host
 * to the containers. Tests that expect a link therefore store the nodes or containers before the
 * drain they check. The last test leaves the queue aside and reads the metadata message built from
 * the store.
 */
#include "containers/trovi_container_info.h"
#include "state_fixture.h"

#include <thread>

using namespace tvx_test;

namespace
{
const char *const c_mac = "02:42:ac:11:00:02";
// init(c_mac, "") queues a host whose id is the machine id, so this key finds that host once it
// has been drained.
const congroup_key c_own(std::string("host"), c_mac);

class hosts_test : public state_fixture
{
protected:
	// The cluster name and customer id are fixed here because tests look for them in the own
	// host's tags and in the metadata message. The subscribed flag decides whether hosts get
	// linked to nodes.
	std::unique_ptr<infrastructure_state> make_named(bool subscribed)
	{
		infrastructure_state::parameters params;
		params.root_dir = m_root.path();
		params.k8s_cluster_name = "prod-cluster";
		params.customer_id = "customer-7";
		return std::make_unique<infrastructure_state>(std::move(params), &m_inspector,
		                                              nullptr, nullptr, subscribed);
	}

	// Enters through the same call that delivers host metadata to the state. The store is
	// unchanged until the next refresh.
	static void queue_host(infrastructure_state &state, const group &host)
	{
		tavrixproto::orchestrator_events events;
		*events.add_events() = event(tavrixproto::ADDED, host);
		state.receive_hosts_metadata(events);
	}

	// Carries the two things a host is matched on: the address picks the candidates, the name tag
	// decides between them.
	static group node(const std::string &id, const std::string &name, const std::string &ip)
	{
		return group("k8s_node", id).tag("kubernetes.node.name", name).ip(ip);
	}
};
} // namespace

TEST_F(hosts_test, a_host_gets_the_node_that_shares_its_address)
{
	struct row
	{
		const char *name;
		bool subscribed;
		bool pending_match;
		// Expected links of h1 after the drain; an empty list means that no node was linked.
		std::vector<congroup_key> children;
	};
	const row rows[] = {
	    {"host name breaks the tie, any case", true, false, {{"k8s_node", "n2"}}},
	    {"a node pending removal is no candidate", true, true, {{"k8s_node", "n1"}}},
	    {"not subscribed: no node", false, false, {}},
	};
	for(const auto &r : rows)
	{
		SCOPED_TRACE(r.name);
		auto state = make_named(r.subscribed);
		apply(*state, tavrixproto::ADDED, node("n1", "other", "10.0.0.5"));
		apply(*state, tavrixproto::ADDED, node("n2", "Worker-1", "10.0.0.5"));
		// A removed group stays in the store for a while, so this row shows that the pending mark
		// rules n2 out, not its absence.
		if(r.pending_match)
		{
			apply(*state, tavrixproto::REMOVED, node("n2", "Worker-1", "10.0.0.5"));
		}
		queue_host(*state,
		           group("host", "h1").tag("host.hostName", "worker-1").ip("10.0.0.5"));
		state->refresh_hosts_metadata();
		ASSERT_TRUE(state->store().has({"host", "h1"}));
		EXPECT_EQ(r.children, links(stored(*state, {"host", "h1"}).children()));
		EXPECT_TRUE(state->queued_host_events().empty());
	}
}

TEST_F(hosts_test, without_a_matching_name_the_first_node_met_is_chosen)
{
	auto state = make_named(true);
	apply(*state, tavrixproto::ADDED, node("n1", "a", "10.0.0.5"));
	apply(*state, tavrixproto::ADDED, node("n2", "b", "10.0.0.5"));
	queue_host(*state, group("host", "h1").tag("host.hostName", "c").ip("10.0.0.5"));
	state->refresh_hosts_metadata();
	const auto children = links(stored(*state, {"host", "h1"}).children());
	ASSERT_EQ(1u, children.size());
	// Just the kind is checked, so the test does not depend on which of the two nodes is met
	// first.
	EXPECT_EQ("k8s_node", children[0].first);
	EXPECT_TRUE(m_log.contains("infra_state: Matching host h1 when multiple agents matched "
	                           "based on IP but none matched on hostname"));
}

TEST_F(hosts_test, the_own_host_gets_every_container_and_the_cluster_name)
{
	auto state = make_named(false);
	// Queues the own host, which the next line drains before any container exists.
	state->init(c_mac, "");
	state->refresh_hosts_metadata();
	for(const char *id : {"c1", "sandbox"})
	{
		auto info = std::make_shared<trovi_container_info>();
		info->m_id = id;
		// One of the two is a pod sandbox, to show that sandboxes are linked like other
		// containers.
		info->m_is_pod_sandbox = std::string(id) == "sandbox";
		m_inspector.m_container_manager.add_container(info);
	}
	// A later copy of the own host lacks the cluster name.
	queue_host(*state, group("host", c_mac).tag("host.mac", c_mac));
	// This drain replaces the stored own host with the bare copy, so the cluster name has to be
	// put back and the containers linked again.
	state->refresh_hosts_metadata();
	const auto host = stored(*state, c_own);
	EXPECT_EQ("prod-cluster", host.tags().at("kubernetes.cluster.name"));
	const std::vector<congroup_key> containers = {{"container", "c1"},
	                                              {"container", "sandbox"}};
	EXPECT_EQ(containers, links(host.children()));
	EXPECT_TRUE(m_log.contains("Adding kubernetes.cluster.name=prod-cluster back to own host"));
}

TEST_F(hosts_test, a_drain_drops_the_old_hosts_and_their_links)
{
	auto state = make_named(true);
	apply(*state, tavrixproto::ADDED, node("n1", "a", "10.0.0.5"));
	// Without a host name the shared address is enough, as n1 is the sole candidate.
	queue_host(*state, group("host", "h1").ip("10.0.0.5"));
	state->refresh_hosts_metadata();
	ASSERT_EQ(std::vector<congroup_key>({{"host", "h1"}}),
	          links(stored(*state, {"k8s_node", "n1"}).parents()));

	// h2 has no address and so gets no node. An empty parent list on n1 then proves that the link
	// to h1 was taken away, not replaced.
	queue_host(*state, group("host", "h2"));
	state->refresh_hosts_metadata();
	EXPECT_FALSE(state->store().has({"host", "h1"}));
	EXPECT_TRUE(state->store().has({"host", "h2"}));
	EXPECT_TRUE(stored(*state, {"k8s_node", "n1"}).parents().empty());
}

TEST_F(hosts_test, a_refresh_drains_what_another_thread_queued)
{
	auto state = make_named(false);
	// Joining at once means the event is in the queue before the refresh starts.
	std::thread([&] { queue_host(*state, group("host", "h1")); }).join();
	state->refresh(10 * c_s);
	EXPECT_TRUE(state->store().has({"host", "h1"}));
	EXPECT_TRUE(state->queued_host_events().empty());
}

TEST_F(hosts_test, the_metadata_message_files_annotations_by_kind)
{
	auto state = make_named(false);
	// An empty store still gives a message with time and customer, but the cluster id stays unset.
	const auto empty = state->make_metadata_message(7);
	EXPECT_EQ(7u, empty->timestamp_ns());
	EXPECT_EQ("customer-7", empty->customer_id());
	EXPECT_FALSE(empty->has_cluster_id());
	EXPECT_EQ(0, empty->namespaces_size() + empty->controllers_size());

	apply(*state, tavrixproto::ADDED, group("k8s_replicationcontroller", "rc"));
	apply(*state, tavrixproto::ADDED, group("k8s_deployment", "quiet"));
	apply(*state, tavrixproto::ADDED, group("k8s_pod", "p"));
	for(const char *kind : {"k8s_replicationcontroller", "k8s_deployment", "k8s_pod"})
	{
		const std::string id = std::string(kind) == "k8s_replicationcontroller" ? "rc"
		                       : std::string(kind) == "k8s_deployment"          ? "quiet"
		                                                                        : "p";
		// The guard lives for one pass of the loop, so write access has ended before the message
		// is made.
		auto guard = state->store().get_write({kind, id});
		ASSERT_TRUE(guard);
		(*guard->mutable_internal_tags())[std::string(kind) == "k8s_deployment"
		                                      ? "other.tag"
		                                      : "kubernetes.x.annotation.team"] = "core";
	}
	// For "kubernetes.x.annotation.team" the annotation key is what follows "annotation.", here
	// "team". The deployment has just "other.tag" and gets no entry; the pod does have an
	// annotation, yet no pod entry is made.
	const auto msg = state->make_metadata_message(8);
	EXPECT_EQ(empty->index() + 1, msg->index());
	ASSERT_EQ(1, msg->controllers_size()) << "replication controllers keep their annotations";
	EXPECT_EQ("rc", msg->controllers(0).common().uid());
	ASSERT_EQ(1, msg->controllers(0).annotations_size());
	EXPECT_EQ("team", msg->controllers(0).annotations(0).key());
	EXPECT_EQ(0, msg->deployments_size()) << "no annotation, no entry";
	EXPECT_EQ(0, msg->pods_size());
}
