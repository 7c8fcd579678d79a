// The Kubernetes client against a real API server: listing and watching by
// token and by client certificate, the server restarting under a client that
// is kept, watches the server ends, refusals that are lifted again, and nodes
// that report no address.
#include "real_kube_fixture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tvx_test::kube
{
namespace
{
// Adds nothing to the fixture; it gives these tests a suite name of their own.
class real_kube_client_test : public real_kube_test
{
};

TEST_F(real_kube_client_test, lists_and_watches_by_token_and_by_certificate)
{
	make_namespace("watched");
	make_pod("watched", "first");
	// Both rounds share one namespace. Each adds a pod under its own name and removes it again, so
	// the second round also starts with "first" alone.
	for(const bool by_token : {true, false})
	{
		SCOPED_TRACE(by_token ? "token" : "certificate");
		const std::string later = by_token ? "second" : "third";
		std::unique_ptr<k8s> client = make_client(c_core_kinds, by_token);
		k8s_state_t &state = client->get_state();
		// This pod existed before the client, so it has to come from listing. The next one is made
		// only after this wait and so has to arrive by the watch.
		ASSERT_TRUE(
		    pump(*client, [&] { return names_in(state.m_pods, "watched").count("first"); }))
		    << m_log.count("K8s");
		make_pod("watched", later);
		ASSERT_TRUE(
		    pump(*client, [&] { return names_in(state.m_pods, "watched").count(later); }));
		remove("/api/v1/namespaces/watched/pods/" + later);
		ASSERT_TRUE(pump(*client,
		                 [&] {
			                 return names_in(state.m_pods, "watched") ==
			                        std::set<std::string>{"first"};
		                 }));
		EXPECT_EQ(0u, m_thrown) << m_last_thrown;
	}
}

TEST_F(real_kube_client_test, a_kept_client_agrees_with_a_restarted_server)
{
	// Polled while the server is away, the client's connections fail; left
	// alone, it finds the server back and its watch's version gone.
	for(const bool polled_while_away : {true, false})
	{
		SCOPED_TRACE(polled_while_away ? "polled while away" : "left alone while away");
		// Each round has its own namespace, so nothing left from the first can satisfy or spoil
		// the second.
		const std::string ns = polled_while_away ? "restart-polled" : "restart-alone";
		make_namespace(ns);
		make_pod(ns, "stays");
		make_pod(ns, "goes");
		make_service(ns, "web");
		std::unique_ptr<k8s> client = make_client(c_core_kinds);
		k8s_state_t &state = client->get_state();
		ASSERT_TRUE(pump(*client,
		                 [&] {
			                 return names_in(state.m_pods, ns).size() == 2 &&
			                        names_in(state.m_services, ns).size() == 1;
		                 }));

		cluster().stop_apiserver();
		if(polled_while_away)
		{
			// The condition is never met, so the client is simply driven for the whole three
			// seconds and the result does not matter.
			pump(
			    *client, [] { return false; }, std::chrono::seconds(3));
		}
		cluster().start_apiserver();
		// Changed while the client was away: it learns of them only by asking again.
		remove("/api/v1/namespaces/" + ns + "/pods/goes");
		remove("/api/v1/namespaces/" + ns + "/services/web");
		make_pod(ns, "new");
		// Forgets what was thrown and logged while the server was away, so the check at the end of
		// the round covers only the time after the restart.
		m_thrown = 0;
		m_log.clear();
		// Whole sets are compared: it is not enough that "new" appears, "goes" and the service
		// must vanish as well, although they were deleted while the client was not watching.
		EXPECT_TRUE(pump(*client,
		                 [&]
		                 {
			                 return names_in(state.m_pods, ns) ==
			                            std::set<std::string>{"stays", "new"} &&
			                        names_in(state.m_services, ns).empty();
		                 }))
		    << "pods: " << names_in(state.m_pods, ns).size()
		    << ", services: " << names_in(state.m_services, ns).size();
		EXPECT_EQ(0u, m_thrown) << m_last_thrown;
	}
}

TEST_F(real_kube_client_test, watches_resume_from_the_version_reached)
{
	make_namespace("resume");
	for(const char *name : {"a", "b", "c"})
	{
		make_pod("resume", name);
	}
	std::unique_ptr<k8s> client = make_client(c_core_kinds);
	k8s_state_t &state = client->get_state();
	// All three pods must be held before the idle time starts, so that their log lines come from
	// the first listing.
	ASSERT_TRUE(pump(*client, [&] { return names_in(state.m_pods, "resume").size() == 3; }));
	// The server ends every watch after 5 to 10 s (the cluster's
	// --min-request-timeout): the client watches again at least twice.
	pump(
	    *client, [] { return false; }, std::chrono::seconds(21));
	// Made after the watches have been renewed, to show that the current one still delivers
	// changes.
	make_pod("resume", "d");
	ASSERT_TRUE(pump(*client, [&] { return names_in(state.m_pods, "resume").count("d"); }));
	for(const char *name : {"a", "b", "c", "d"})
	{
		// Exactly one line for each pod: a client that started over after a watch ended would
		// report a, b and c as added again. The comma after the name keeps it from matching a
		// longer name.
		EXPECT_EQ(1u, m_log.count(std::string("K8s [ADDED, Pod, ") + name + ", "))
		    << name << lines_about("listing again", "connection error");
	}
	EXPECT_EQ(0u, m_thrown) << m_last_thrown;
}

TEST_F(real_kube_client_test, a_refusal_is_asked_again_until_it_is_lifted)
{
	make_namespace("gap");
	make_pod("gap", "p");
	cluster().must("POST", "/apis/apps/v1/namespaces/gap/deployments",
	               R"({"apiVersion":"apps/v1","kind":"Deployment","metadata":{"name":"web"},
	"spec":{"replicas":2,"selector":{"matchLabels":{"app":"web"}},
	"template":{"metadata":{"labels":{"app":"web"}},
	"spec":{"containers":[{"name":"c","image":"busybox"}]}}}})");
	// Done before the client exists, so its very first requests are refused.
	cluster().revoke_reader();
	// A copy, so adding deployments does not change the kinds that the other tests use.
	k8s_component::type_map kinds = c_core_kinds;
	kinds.emplace(k8s_component::K8S_DEPLOYMENT, "deployments");
	std::unique_ptr<k8s> client = make_client(kinds);
	k8s_state_t &state = client->get_state();
	// Refused for five seconds: every kind asked again, each after a longer pause.
	pump(
	    *client, [] { return false; }, std::chrono::seconds(5));
	EXPECT_TRUE(names_in(state.m_pods, "gap").empty());
	// The two bounds belong together: at least two handlers show that the client asks again, at
	// most six in five seconds show that it pauses between attempts.
	EXPECT_LE(m_log.count("K8s: created deployments handler."), 6u);
	EXPECT_GE(m_log.count("K8s: created deployments handler."), 2u);
	cluster().grant_reader();
	EXPECT_TRUE(pump(*client,
	                 [&]
	                 {
		                 // The deployment asks for two replicas, yet one pod is expected, so the
		                 // test relies on nothing in the cluster creating pods for a deployment.
		                 return names_in(state.m_pods, "gap").size() == 1 &&
		                        names_in(state.m_deployments, "gap").size() == 1;
	                 }))
	    << "pods: " << names_in(state.m_pods, "gap").size()
	    << ", deployments: " << names_in(state.m_deployments, "gap").size();
	// Each kind contributes one, so a sum of 2 means that the refusals removed neither from the
	// shared collection.
	EXPECT_EQ(2u, k8s::m_components.count(k8s_component::K8S_DEPLOYMENT) +
	                  k8s::m_components.count(k8s_component::K8S_POD));
	EXPECT_EQ(0u, m_thrown) << m_last_thrown;
}

TEST_F(real_kube_client_test, a_node_without_addresses_is_held)
{
	// As a node registers itself, before it reports any address.
	const auto make_node = [](const std::string &name, const std::string &address)
	{
		cluster().must("POST", "/api/v1/nodes",
		               R"({"apiVersion":"v1","kind":"Node","metadata":{"name":")" + name +
		                   R"("}})");
		if(!address.empty())
		{
			// Addresses belong to a node's status, which the API server changes through its own
			// subresource, so a second request is needed.
			cluster().must(
			    "PATCH", "/api/v1/nodes/" + name + "/status",
			    R"({"status":{"addresses":[{"type":"InternalIP","address":")" +
			        address + R"("}]}})");
		}
	};
	make_node("listed-bare", "");
	make_node("listed-addressed", "10.0.0.5");
	std::unique_ptr<k8s> client = make_client(c_core_kinds);
	k8s_state_t &state = client->get_state();
	// Returns a pointer into the client's state, which may change whenever the client is pumped.
	// The checks therefore look the node up afresh each time.
	const auto node = [&](const std::string &name) -> const k8s_node_t *
	{
		for(const k8s_node_t &n : state.m_nodes)
		{
			if(n.m_name == name)
			{
				return &n;
			}
		}
		return nullptr;
	};
	ASSERT_TRUE(pump(*client, [&] { return node("listed-bare") && node("listed-addressed"); }))
	    << state.m_nodes.size() << " nodes";
	// Being held is not enough: the bare node must have an empty address set, without taking over
	// anything from the node listed beside it.
	EXPECT_TRUE(node("listed-bare")->m_host_ips.empty());
	EXPECT_EQ(k8s_node_t::host_ip_set{"10.0.0.5"}, node("listed-addressed")->m_host_ips);
	// Created after the listing, so this node arrives without an address by the watch.
	make_node("watched-bare", "");
	EXPECT_TRUE(pump(*client, [&] { return node("watched-bare") != nullptr; }));
	// Nodes belong to no namespace, so without this they would show up in the state of clients in
	// later tests.
	for(const char *name : {"listed-bare", "listed-addressed", "watched-bare"})
	{
		remove(std::string("/api/v1/nodes/") + name);
	}
	EXPECT_EQ(0u, m_thrown) << m_last_thrown;
}

TEST_F(real_kube_client_test, a_named_target_port_comes_from_the_pods_that_declare_it)
{
	make_namespace("named");
	// Listed in name order: the pod that lacks the name comes last.
	make_pod("named", "a-declares", R"(,"ports":[{"name":"api","containerPort":9000}])", "web");
	make_pod("named", "b-lacks", "", "web");
	// The inner quotes are part of the argument: the target port is sent as the JSON string "api",
	// not as a number.
	make_service("named", "web", R"("api")");
	std::unique_ptr<k8s> client = make_client(c_core_kinds);
	k8s_state_t &state = client->get_state();
	// Gives 0 when the service is not held, when it does not have exactly one port, or when the
	// port itself is still 0. The tests therefore wait for the service before they read its port.
	const auto target = [&](const std::string &ns) -> uint32_t
	{
		for(const k8s_service_t &service : state.m_services)
		{
			if(service.m_namespace == ns && service.m_ports.size() == 1)
			{
				return service.m_ports[0].m_target_port;
			}
		}
		return 0;
	};
	ASSERT_TRUE(pump(*client, [&] { return names_in(state.m_services, "named").size() == 1; }));
	// The value comes from a-declares and must survive b-lacks, which is listed later and has no
	// port of that name.
	EXPECT_EQ(9000u, target("named"));
	EXPECT_EQ(0u, m_log.count("no ports found for container"));

	// Made before any pod declares the name: the port comes with the pod that does.
	make_namespace("named-later");
	make_pod("named-later", "lacks", "", "web");
	make_service("named-later", "web", R"("api")");
	ASSERT_TRUE(
	    pump(*client, [&] { return names_in(state.m_services, "named-later").size() == 1; }));
	// The service is already held at this point, so 0 means that the named port has not been
	// resolved yet.
	EXPECT_EQ(0u, target("named-later"));
	make_pod("named-later", "declares", R"(,"ports":[{"name":"api","containerPort":9100}])",
	         "web");
	// The service itself is not changed in between, so the arrival of the pod alone has to update
	// the port from 0 to 9100.
	EXPECT_TRUE(pump(*client, [&] { return target("named-later") == 9100u; }));
}

} // namespace
} // namespace tvx_test::kube
