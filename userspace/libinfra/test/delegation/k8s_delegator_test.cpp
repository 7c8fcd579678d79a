// The node-list delegator: the node ordering, the delegation decision over
// this host's interface list, malformed node documents, and the list and
// watch from a stand-in API server.
#include "delegation/k8s_delegator.h"

#include "captured_log.h"
#include "fake_k8s_api.h"
#include "http/trovi_bearer_token.h"
#include "http/trovi_ssl.h"
#include "inspector/trovi.h"
#include "json_text.h"
#include "net/trovi_network_interfaces.h"
#include "test_files.h"
#include "test_peers.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/value.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
struct node_spec
{
	std::string name;
	std::string timestamp;
	std::vector<std::string> taints;
	std::vector<std::string> addresses;
};

Json::Value node_json(const node_spec &n)
{
	Json::Value node(Json::objectValue);
	node["name"] = n.name;
	node["timestamp"] = n.timestamp;
	node["taints"] = Json::Value(Json::arrayValue);
	for(const std::string &t : n.taints)
	{
		node["taints"].append(t);
	}
	node["addresses"] = Json::Value(Json::arrayValue);
	for(const std::string &a : n.addresses)
	{
		node["addresses"].append(a);
	}
	return node;
}

Json::Value document(const std::string &type, const std::vector<node_spec> &nodes)
{
	Json::Value doc(Json::objectValue);
	doc["type"] = type;
	doc["nodes"] = Json::Value(Json::arrayValue);
	for(const node_spec &n : nodes)
	{
		doc["nodes"].append(node_json(n));
	}
	return doc;
}

const node_spec c_a{"a", "2020-01-02T03:04:05Z", {}, {"10.0.0.1", "node-a"}};
const node_spec c_b{"b", "2019-01-02T03:04:05Z", {}, {"10.0.0.2"}};
const node_spec c_c{"c", "2018-01-02T03:04:05Z", {"NoSchedule"}, {"10.0.0.3"}};

class k8s_delegator_test : public ::testing::Test
{
protected:
	k8s_delegator make(int delegated_nodes, const std::string &url = "http://127.0.0.1:1")
	{
		return k8s_delegator(&m_inspector, url, delegated_nodes, "1.1", nullptr, nullptr);
	}

	void host_address(const char *dotted)
	{
		m_inspector.import_ipv4_interface(
		    trovi_ipv4_ifinfo(inet_addr(dotted), inet_addr("255.255.255.0"), 0, "eth0"));
	}

	static std::vector<std::string> order(const k8s_delegator &delegator)
	{
		std::vector<std::string> out;
		for(const auto &entry : delegator.nodes())
		{
			out.push_back(*entry.second.begin());
		}
		return out;
	}

	captured_log m_log;
	trovi m_inspector;
};
} // namespace

TEST_F(k8s_delegator_test, least_tainted_then_oldest_first_decides)
{
	struct row
	{
		const char *host;
		bool delegated;
	};
	for(const row &r : {row{"10.0.0.1", true}, row{"10.0.0.3", false}, row{"10.0.0.2", true}})
	{
		trovi inspector;
		inspector.import_ipv4_interface(
		    trovi_ipv4_ifinfo(inet_addr(r.host), inet_addr("255.255.255.0"), 0, "eth0"));
		k8s_delegator delegator(&inspector, "http://127.0.0.1:1", 2, "1.1", nullptr,
		                        nullptr);
		EXPECT_TRUE(
		    delegator.handle_component(document("ADDED", {c_a, c_b, c_c}), nullptr));
		EXPECT_EQ((std::vector<std::string>{"10.0.0.2", "10.0.0.1", "10.0.0.3"}),
		          order(delegator));
		EXPECT_EQ(r.delegated, delegator.is_delegated(false, false)) << r.host;
		EXPECT_TRUE(m_log.contains(std::string("This node is ") +
		                           (r.delegated ? "delegated" : "NOT delegated")));
		// A host name is not an address of the node.
		EXPECT_TRUE(
		    m_log.contains("K8s delegator: node address [node-a] is not an IP address"));
		m_log.clear();
	}
}

TEST_F(k8s_delegator_test, strongest_taint_ranks)
{
	struct row
	{
		std::vector<std::string> taints;
		int rank;
	};
	for(const row &r : {row{{"PreferNoSchedule", "NoExecute"}, 3}, row{{"PreferNoSchedule"}, 1},
	                    row{{"NoSchedule", "other"}, 2}, row{{"other"}, 0}, row{{}, 0}})
	{
		k8s_delegator delegator = make(1);
		ASSERT_TRUE(delegator.handle_component(
		    document("ADDED", {{"n", "2020-01-02T03:04:05Z", r.taints, {"10.0.0.9"}}}),
		    nullptr));
		EXPECT_EQ(r.rank, delegator.nodes().begin()->first.max_taint);
	}
}

TEST_F(k8s_delegator_test, node_without_usable_address_is_not_added)
{
	host_address("127.0.0.1");
	k8s_delegator delegator = make(3);
	EXPECT_FALSE(delegator.handle_component(
	    document("ADDED", {{"local", "2020-01-02T03:04:05Z", {}, {"node-1", "127.0.0.1"}}}),
	    nullptr));
	EXPECT_TRUE(delegator.nodes().empty());
	EXPECT_TRUE(m_log.contains("K8s delegator: no valid node IP addresses found"));
	EXPECT_TRUE(m_log.contains("K8s delegator: ignored local node address [127.0.0.1] "));
	EXPECT_TRUE(m_log.contains("K8s delegator: Node not added to list: local"));
	EXPECT_FALSE(delegator.is_delegated(false, false));
}

TEST_F(k8s_delegator_test, deleted_with_changed_addresses_keeps_the_entry)
{
	k8s_delegator delegator = make(2);
	delegator.handle_component(document("ADDED", {c_b}), nullptr);
	node_spec moved = c_b;
	moved.addresses = {"10.0.0.20"};
	EXPECT_FALSE(delegator.handle_component(document("DELETED", {moved}), nullptr));
	EXPECT_TRUE(m_log.contains("K8s delegator: Removed node event for non-existent node: b"));
	EXPECT_EQ(std::vector<std::string>{"10.0.0.2"}, order(delegator));

	EXPECT_TRUE(delegator.handle_component(document("DELETED", {c_b}), nullptr));
	EXPECT_TRUE(delegator.nodes().empty());
}

TEST_F(k8s_delegator_test, empty_node_list_changes_nothing)
{
	k8s_delegator delegator = make(2);
	EXPECT_TRUE(delegator.handle_component(document("ADDED", {}), nullptr));
	EXPECT_FALSE(m_log.contains("This node is"));

	Json::Value no_array(Json::objectValue);
	no_array["type"] = "ADDED";
	no_array["nodes"] = "x";
	EXPECT_FALSE(delegator.handle_component(no_array, nullptr));
	EXPECT_FALSE(delegator.handle_component(Json::Value("not a document"), nullptr));
	EXPECT_EQ(2u, m_log.count("K8s delegator: nodes are empty or not an array."));
}

TEST_F(k8s_delegator_test, node_without_creation_time_is_skipped_and_the_rest_kept)
{
	k8s_delegator delegator = make(2);
	node_spec undated = c_c;
	undated.timestamp = "";
	Json::Value doc = document("ADDED", {c_a, undated, c_b});
	Json::Value null_time = node_json({"d", "", {}, {"10.0.0.4"}});
	null_time["timestamp"] = Json::Value();
	doc["nodes"].append(null_time);
	bool result = true;
	EXPECT_NO_THROW(result = delegator.handle_component(doc, nullptr));
	EXPECT_FALSE(result);
	EXPECT_EQ(2u, m_log.count("K8s delegator: timestamp is null or not string."));
	EXPECT_EQ((std::vector<std::string>{"10.0.0.2", "10.0.0.1"}), order(delegator));
	// The relisted nodes are taken again.
	EXPECT_NO_THROW(delegator.handle_component(doc, nullptr));
	EXPECT_EQ(2u, delegator.nodes().size());
}

TEST_F(k8s_delegator_test, modified_taint_moves_the_node_and_an_unchanged_one_does_not)
{
	host_address("10.0.0.3");
	k8s_delegator delegator = make(1);
	delegator.handle_component(document("ADDED", {c_a, c_c}), nullptr);
	m_log.clear();

	EXPECT_TRUE(delegator.handle_component(document("MODIFIED", {c_c}), nullptr));
	EXPECT_FALSE(m_log.contains("This node is"));
	EXPECT_EQ((std::vector<std::string>{"10.0.0.1", "10.0.0.3"}), order(delegator));

	node_spec untainted = c_c;
	untainted.taints = {};
	delegator.handle_component(document("MODIFIED", {untainted}), nullptr);
	EXPECT_TRUE(m_log.contains("K8s delegator: Modified taint value for node: c"));
	EXPECT_TRUE(m_log.contains("This node is delegated"));
	EXPECT_EQ((std::vector<std::string>{"10.0.0.3", "10.0.0.1"}), order(delegator));

	// Changed addresses: no entry matches, nothing changes.
	node_spec moved = c_a;
	moved.addresses = {"10.0.0.11"};
	moved.taints = {"NoExecute"};
	delegator.handle_component(document("MODIFIED", {moved}), nullptr);
	EXPECT_EQ((std::vector<std::string>{"10.0.0.3", "10.0.0.1"}), order(delegator));
}

TEST_F(k8s_delegator_test, recreated_node_replaces_its_entry)
{
	k8s_delegator delegator = make(2);
	delegator.handle_component(document("ADDED", {c_b, c_a}), nullptr);
	// The same again changes nothing.
	EXPECT_FALSE(delegator.handle_component(document("ADDED", {c_a}), nullptr));
	// The last entry, re-created with a new time.
	node_spec recreated = c_a;
	recreated.timestamp = "2018-06-01T00:00:00Z";
	EXPECT_TRUE(delegator.handle_component(document("ADDED", {recreated}), nullptr));
	EXPECT_EQ((std::vector<std::string>{"10.0.0.1", "10.0.0.2"}), order(delegator));
	EXPECT_EQ(2u, delegator.nodes().size());
}

namespace
{
std::string api_node(const std::string &name, const std::string &created, const std::string &taint,
                     const std::string &address)
{
	const std::string taints =
	    taint.empty() ? "" : R"(,"spec":{"taints":[{"key":"k","effect":")" + taint + R"("}]})";
	return R"({"kind":"Node","apiVersion":"v1","metadata":{"name":")" + name + R"(","uid":")" +
	       name + R"(-uid","creationTimestamp":")" + created + R"("})" + taints +
	       R"(,"status":{"addresses":[{"type":"InternalIP","address":")" + address +
	       R"("},{"type":"Hostname","address":")" + name + R"("}]}})";
}

bool pump(k8s_delegator &delegator, const std::function<bool()> &done)
{
	for(int i = 0; i < 800; i++)
	{
		delegator.collect_data();
		if(done())
		{
			return true;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	return false;
}
} // namespace

TEST_F(k8s_delegator_test, list_then_watch_from_the_api_server)
{
	tvx_test::fake_k8s_api api;
	api.answer("/api/v1/nodes",
	           {tvx_test::http_sized_response(
	               R"({"kind":"NodeList","apiVersion":"v1","items":[)" +
	               api_node("a", "2020-01-02T03:04:05Z", "", "10.0.0.1") + "," +
	               api_node("b", "2019-01-02T03:04:05Z", "NoSchedule", "10.0.0.2") + "]}\n")});
	host_address("10.0.0.2");
	k8s_delegator delegator = make(1, api.url());
	ASSERT_TRUE(pump(delegator, [&] { return delegator.nodes().size() == 2; }));
	EXPECT_EQ((std::vector<std::string>{"10.0.0.1", "10.0.0.2"}), order(delegator));
	EXPECT_FALSE(delegator.is_delegated(false, false));

	ASSERT_TRUE(pump(delegator, [&] { return api.watchers("/api/v1/watch/nodes") == 1; }));
	api.push("/api/v1/watch/nodes",
	         R"({"type":"MODIFIED","object":)" +
	             api_node("a", "2020-01-02T03:04:05Z", "NoExecute", "10.0.0.1") + "}\n");
	ASSERT_TRUE(pump(delegator, [&] { return order(delegator).front() == "10.0.0.2"; }));
	EXPECT_TRUE(delegator.is_delegated(false, false));
	EXPECT_EQ(3, delegator.nodes().rbegin()->first.max_taint);
}

TEST_F(k8s_delegator_test, tls_and_bearer_token_reach_the_api_server)
{
	tvx_test::temp_dir dir("k8s_delegator_tls");
	tvx_test::test_certs certs(dir.path());
	const std::string token_file = dir.path() + "/token";
	tvx_test::write_file(token_file, "t0ken-value\n");
	tvx_test::fake_k8s_api api(certs.leaf_cert, certs.leaf_key);
	api.set_token("t0ken-value");
	api.answer("/api/v1/nodes",
	           {tvx_test::http_sized_response(
	               R"({"kind":"NodeList","apiVersion":"v1","items":[)" +
	               api_node("a", "2020-01-02T03:04:05Z", "", "10.0.0.1") + "]}\n")});
	host_address("10.0.0.1");
	k8s_delegator delegator(&m_inspector, api.url(), 1, "1.1",
	                        std::make_shared<trovi_ssl>("", "", "", certs.ca_cert, true, "PEM"),
	                        std::make_shared<trovi_bearer_token>(token_file));
	ASSERT_TRUE(pump(delegator, [&] { return delegator.nodes().size() == 1; }));
	EXPECT_TRUE(delegator.is_delegated(false, false));
	ASSERT_FALSE(api.requests().empty());
	EXPECT_NE(std::string::npos,
	          api.requests()[0].head.find("Authorization: Bearer t0ken-value"));
}
