// Discovery against real API servers: the extension kinds are found where a
// 1.20 server serves them, also with the old extensions group switched off,
// and the client then watches all three.
#include "http/socket_collector.h"
#include "http/socket_data_handler.h"
#include "k8s/api/k8s_api_handler.h"
#include "k8s/k8s_component.h"
#include "real_kube_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace tvx_test::kube
{
namespace
{
// Reads the resource names an API server lists, passes them to a k8s client as its extension list
// and polls until that client holds the workloads just posted to a fresh namespace. One case uses
// the suite's shared cluster and the other starts a second server, so both helpers take the server
// as a parameter. Objects are posted through that parameter because the base fixture's
// make_namespace and similar helpers write to the shared cluster.
class real_kube_discovery_test : public real_kube_test
{
protected:
	// The names discovery reads at the extensions' API group, as the
	// inspector and the analyzer ask for them.
	std::set<std::string> discovered(const kube_cluster &server)
	{
		auto collector = std::make_shared<k8s_handler::collector_t>();
		auto ssl = std::make_shared<trovi_ssl>("", "", "", server.ca_cert(), true, "PEM");
		auto token = std::make_shared<trovi_bearer_token>(server.reader_token_file());
		k8s_api_handler handler(collector, server.url(), k8s_component::c_extensions_api,
		                        "[.resources[].name]", "1.1", ssl, token, true, 1048576,
		                        1000);
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
		while(!handler.answered() && std::chrono::steady_clock::now() < end)
		{
			handler.collect_data();
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		// EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
		// returns a value.
		EXPECT_FALSE(handler.answer_failed());
		return {handler.m_extensions.begin(), handler.m_extensions.end()};
	}

	// Whether a client given the discovered kinds holds each of them.
	void watches_every_extension_kind(const kube_cluster &server)
	{
		const std::string ns = "discovery" + std::to_string(++m_rounds);
		server.must("POST", "/api/v1/namespaces",
		            R"({"apiVersion":"v1","kind":"Namespace","metadata":{"name":")" + ns +
		                R"("}})");
		// The last brace closes the object that each POST below opens. The selector repeats the
		// template's label because apps/v1 rejects a workload whose selector does not match its
		// own template.
		const std::string spec =
		    R"("spec":{"selector":{"matchLabels":{"app":"web"}},"template":{"metadata":)"
		    R"({"labels":{"app":"web"}},"spec":{"containers":[{"name":"c","image":"busybox"}]}}}})";
		for(const auto &[resource, kind] :
		    {std::pair<const char *, const char *>{"deployments", "Deployment"},
		     {"daemonsets", "DaemonSet"},
		     {"replicasets", "ReplicaSet"}})
		{
			server.must("POST", "/apis/apps/v1/namespaces/" + ns + "/" + resource,
			            std::string(R"({"apiVersion":"apps/v1","kind":")") + kind +
			                R"(","metadata":{"name":"web"},)" + spec);
		}
		const std::set<std::string> names = discovered(server);
		auto extensions = std::make_shared<k8s::ext_list_t>(names.begin(), names.end());
		// This list is process-wide, so it is emptied before the client is built, or kinds set for
		// an earlier client would carry over.
		k8s::m_components.clear();
		auto ssl = std::make_shared<trovi_ssl>("", "", "", server.ca_cert(), true, "PEM");
		auto token = std::make_shared<trovi_bearer_token>(server.reader_token_file());
		k8s client(server.url(), false, ssl, token, false, nullptr, extensions);
		k8s_state_t &state = client.get_state();
		// A failure prints the three counts run together: "101" means the daemon set is missing.
		EXPECT_TRUE(pump(client,
		                 [&]
		                 {
			                 return names_in(state.m_deployments, ns).size() == 1 &&
			                        names_in(state.m_daemon_sets, ns).size() == 1 &&
			                        names_in(state.m_replica_sets, ns).size() == 1;
		                 }))
		    << names_in(state.m_deployments, ns).size()
		    << names_in(state.m_daemon_sets, ns).size()
		    << names_in(state.m_replica_sets, ns).size();
		// pump() catches what watch() throws and polls on, so an exception on the way shows only
		// in this count.
		EXPECT_EQ(0u, m_thrown) << m_last_thrown;
	}

	// Starts at 0 for each case, as gtest builds a new fixture object per test; it keeps
	// namespaces distinct only within one case.
	int m_rounds = 0;
};

TEST_F(real_kube_discovery_test, extension_kinds_are_found_where_they_are_served)
{
	const std::set<std::string> names = discovered(cluster());
	for(const char *kind : {"daemonsets", "deployments", "replicasets"})
	{
		EXPECT_EQ(1u, names.count(kind)) << kind;
	}
	watches_every_extension_kind(cluster());
}

TEST_F(real_kube_discovery_test, also_without_the_old_extensions_group)
{
	kube_cluster without({"--runtime-config=extensions/v1beta1=false"});
	// Proves the flag took effect; otherwise the case could pass with the old group still served.
	EXPECT_EQ(404, without.request("GET", "/apis/extensions/v1beta1").status);
	watches_every_extension_kind(without);
}

} // namespace
} // namespace tvx_test::kube
