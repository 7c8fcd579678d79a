// The cluster id and the node-list delegator against a real API server, by
// token and by client certificate: what they read, and what they give when
// the server refuses, is away or is back after a restart.
#include "agent_platform_scope.h"
#include "cluster_id/cluster_id_getter.h"
#include "delegation/k8s_delegator.h"
#include "http/trovi_bearer_token.h"
#include "http/trovi_ssl.h"
#include "inspector/trovi.h"
#include "kube_cluster.h"
#include "kube_reader_login.h"
#include "net/trovi_network_interfaces.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace tvx_test::kube
{
namespace
{
// Replaces the platform's sleep so that retries follow one another at once.
void no_sleep(uint64_t) {}

// One cluster serves the whole suite, so a test that revokes access, stops the server or adds
// nodes has to undo that before it ends. When a cluster cannot be run, s_refusal holds the reason,
// s_cluster stays null and each test is skipped.
class real_kube_infra_test : public ::testing::Test
{
public:
	static void SetUpTestSuite()
	{
		s_refusal = refusal();
		if(s_refusal.empty())
		{
			s_cluster = std::make_unique<kube_cluster>();
		}
	}
	static void TearDownTestSuite() { s_cluster.reset(); }

protected:
	void SetUp() override
	{
		if(!s_refusal.empty())
		{
			// Skipping here keeps the test body from running, so cluster() is not called on a null
			// pointer.
			GTEST_SKIP() << s_refusal;
		}
		// Small limits let the attempts against a refusing or stopped server end quickly.
		cluster_id_getter::c_max_retry.set(2);
		cluster_id_getter::c_max_delay.set(1);
	}

	static kube_cluster &cluster() { return *s_cluster; }

	// The id as the infrastructure reads it, without its waits between attempts.
	static std::string cluster_id()
	{
		tvagent::agent_platform table{};
		table.sleep_ns = no_sleep;
		// The replaced table has to stay in force for the whole get_cluster_id call, hence a named
		// object and not a temporary.
		agent_platform_scope scope(table);
		return cluster_id_getter(cluster().url(), cluster().reader_token_file(),
		                         cluster().ca_cert())
		    .get_cluster_id();
	}

	// Reads the expected value straight from the API, apart from the getter under test. A reply
	// that does not parse is recorded as a failure.
	static std::string default_namespace_uid()
	{
		Json::Value ns;
		EXPECT_TRUE(
		    Json::Reader().parse(cluster().must("GET", "/api/v1/namespaces/default"), ns));
		return ns["metadata"]["uid"].asString();
	}

	// Runs collect_data on the calling thread, pausing 10 ms between rounds, until done holds;
	// returns false at the limit. done is tested only after a collect, and an exception from the
	// delegator is not caught, so it fails the test.
	static bool pump(k8s_delegator &delegator, const std::function<bool()> &done,
	                 std::chrono::seconds limit = std::chrono::seconds(30))
	{
		const auto end = std::chrono::steady_clock::now() + limit;
		while(std::chrono::steady_clock::now() < end)
		{
			delegator.collect_data();
			if(done())
			{
				return true;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return false;
	}

	// The address goes in by a second request, to the status subresource, so a reader may for a
	// moment see the node without it.
	static void make_node(const std::string &name, const std::string &address)
	{
		cluster().must("POST", "/api/v1/nodes",
		               R"({"apiVersion":"v1","kind":"Node","metadata":{"name":")" + name +
		                   R"("}})");
		cluster().must("PATCH", "/api/v1/nodes/" + name + "/status",
		               R"({"status":{"addresses":[{"type":"InternalIP","address":")" +
		                   address + R"("}]}})");
	}

	static inline std::unique_ptr<kube_cluster> s_cluster;
	static inline std::string s_refusal;
};

TEST_F(real_kube_infra_test, the_cluster_id_is_the_default_namespaces_uid)
{
	const std::string uid = default_namespace_uid();
	// A UUID in text is 32 digits and 4 hyphens. The check also keeps an empty uid from matching
	// an empty answer below.
	ASSERT_EQ(36u, uid.size());
	EXPECT_EQ(uid, cluster_id());

	cluster().revoke_reader();
	// Each call builds a new getter, so the earlier success cannot hide the refusal.
	EXPECT_EQ("", cluster_id());
	cluster().grant_reader();

	cluster().stop_apiserver();
	EXPECT_EQ("", cluster_id());
	cluster().start_apiserver();
	EXPECT_EQ(uid, cluster_id());
}

TEST_F(real_kube_infra_test, the_delegator_follows_the_node_list)
{
	make_node("deleg-old", "10.9.0.1");
	// Creation times count in seconds: the second node is the younger one.
	std::this_thread::sleep_for(std::chrono::milliseconds(1100));
	make_node("deleg-new", "10.9.0.2");
	for(const bool by_token : {true, false})
	{
		SCOPED_TRACE(by_token ? "token" : "certificate");
		trovi inspector;
		// This host gets the address of the younger node, deleg-new, so it is not the first one
		// while deleg-old exists.
		inspector.import_ipv4_interface(trovi_ipv4_ifinfo(
		    inet_addr("10.9.0.2"), inet_addr("255.255.255.0"), 0, "eth0"));
		const reader_login login = login_of_reader(cluster(), by_token);
		k8s_delegator delegator(&inspector, cluster().url(), 1, "1.1", login.ssl,
		                        login.token);
		ASSERT_TRUE(pump(delegator, [&] { return delegator.nodes().size() >= 2; }));
		EXPECT_FALSE(delegator.is_delegated(false, false));
		// Only the second pass deletes the node, since both passes have to start with the two
		// nodes present.
		if(!by_token)
		{
			// The oldest node goes: this host's is the first one now.
			cluster().must("DELETE", "/api/v1/nodes/deleg-old");
			EXPECT_TRUE(
			    pump(delegator, [&] { return delegator.is_delegated(false, false); }));
		}
	}
	cluster().must("DELETE", "/api/v1/nodes/deleg-new");
}

TEST_F(real_kube_infra_test, the_delegator_agrees_again_after_a_restart)
{
	make_node("restart-stays", "10.9.1.1");
	make_node("restart-goes", "10.9.1.2");
	trovi inspector;
	// The login is kept outside the delegator because each rebuilt one uses it again.
	auto ssl = std::make_shared<trovi_ssl>("", "", "", cluster().ca_cert(), true, "PEM");
	auto token = std::make_shared<trovi_bearer_token>(cluster().reader_token_file());
	// As the delegation check keeps it: one that threw is made again at the next check.
	std::unique_ptr<k8s_delegator> delegator;
	const auto check = [&]
	{
		try
		{
			if(!delegator)
			{
				delegator = std::make_unique<k8s_delegator>(
				    &inspector, cluster().url(), 1, "1.1", ssl, token);
			}
			delegator->collect_data();
		}
		catch(const std::exception &)
		{
			// If the constructor threw, the pointer was still null and this changes nothing.
			delegator.reset();
		}
	};
	// Compares all known addresses for exact equality, so a node left over from another test would
	// make this time out.
	const auto agrees = [&](const std::set<std::string> &expected)
	{
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
		while(std::chrono::steady_clock::now() < end)
		{
			check();
			std::set<std::string> all;
			for(const auto &entry :
			    delegator ? delegator->nodes() : k8s_delegator::node_map())
			{
				all.insert(entry.second.begin(), entry.second.end());
			}
			if(all == expected)
			{
				return true;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return false;
	};
	ASSERT_TRUE(agrees({"10.9.1.1", "10.9.1.2"}));
	cluster().stop_apiserver();
	// 300 rounds of 10 ms give at least 3 seconds of checks while the server is away.
	for(int i = 0; i < 300; i++)
	{
		check();
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	cluster().start_apiserver();
	// The expected set loses one address and gains another, so neither a stale list nor one that
	// only grows would pass.
	cluster().must("DELETE", "/api/v1/nodes/restart-goes");
	make_node("restart-new", "10.9.1.3");
	EXPECT_TRUE(agrees({"10.9.1.1", "10.9.1.3"}));
	for(const char *name : {"restart-stays", "restart-new"})
	{
		cluster().must("DELETE", std::string("/api/v1/nodes/") + name);
	}
}

} // namespace
} // namespace tvx_test::kube
