/*
 * Checks the kind table of k8s_component and the helpers of its record types by calling them
 * directly on hand-built records and small JSON documents, with no state or handler involved. Most
 * tests run a table of inputs with expected results. Two conventions recur: a count of -1 means
 * the number is not known, and a JSON member of the wrong type is treated like a missing one.
 * Unknown kinds, in contrast, throw.
 */
#include "json_text.h"
#include "k8s/k8s_records.h"
#include "trovi_exception.h"
#include "trovi_log_lines.h"
#include "trovi_thrown.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <functional>
#include <set>

namespace
{
// Expected properties of one kind. A kind with extension set has an API path only when the list of
// extensions is not empty; critical is checked through the kind, the name and the pair overloads.
struct kind_case
{
	k8s_component::type kind;
	const char *name;
	const char *name_u;
	bool critical;
	bool extension;
	const char *selector;
};

// Has a row for each of the nine kinds counted in kind_table, so a new kind needs a row here and a
// new count there. The pod selector is already URL-escaped: %3D stands for "=".
const kind_case s_kinds[] = {
    {k8s_component::K8S_NODE, "nodes", "NODE", true, false, ""},
    {k8s_component::K8S_NAMESPACE, "namespaces", "NAMESPACE", true, false, ""},
    {k8s_component::K8S_POD, "pods", "POD", true, false, "?fieldSelector=status.phase%3DRunning"},
    {k8s_component::K8S_REPLICATIONCONTROLLER, "replicationcontrollers", "REPLICATIONCONTROLLER",
     true, false, ""},
    {k8s_component::K8S_SERVICE, "services", "SERVICE", true, false, ""},
    {k8s_component::K8S_EVENT, "events", "EVENT", false, false, ""},
    {k8s_component::K8S_REPLICASET, "replicasets", "REPLICASET", false, true, ""},
    {k8s_component::K8S_DAEMONSET, "daemonsets", "DAEMONSET", false, true, ""},
    {k8s_component::K8S_DEPLOYMENT, "deployments", "DEPLOYMENT", false, true, ""},
};

TEST(k8s_component, kind_table)
{
	auto none = k8s_component::ext_list_ptr();
	auto empty = std::make_shared<std::set<std::string>>();
	// "x" is not the name of a kind, so what counts for get_api is that the list has an entry, not
	// which one.
	auto found = std::make_shared<std::set<std::string>>(std::set<std::string>{"x"});
	ASSERT_EQ(9u, k8s_component::list.size());
	for(const kind_case &c : s_kinds)
	{
		SCOPED_TRACE(c.name);
		EXPECT_EQ(c.name, k8s_component::list.at(c.kind));
		EXPECT_EQ(c.name, k8s_component::get_name(c.kind));
		EXPECT_EQ(c.name_u, k8s_component::get_name_u(c.kind));
		EXPECT_EQ(c.kind, k8s_component::get_type(c.name));
		EXPECT_EQ(c.critical, k8s_component::is_critical(c.kind));
		EXPECT_EQ(c.critical, k8s_component::is_critical(c.name));
		EXPECT_EQ(c.critical,
		          k8s_component::is_critical(std::make_pair(c.kind, std::string())));
		const std::string api = c.extension ? "/apis/apps/v1/" : "/api/v1/";
		// For "replicasets" a null or an empty list gives "" and a filled one "/apis/apps/v1/".
		// For "pods" the path is "/api/v1/" with any of the three.
		EXPECT_EQ(c.extension ? "" : api, k8s_component::get_api(c.kind, none));
		EXPECT_EQ(c.extension ? "" : api, k8s_component::get_api(c.name, empty));
		EXPECT_EQ(api, k8s_component::get_api(c.kind, found));
		EXPECT_EQ(c.selector, k8s_component::get_selector(c.kind));
		EXPECT_EQ(c.selector, k8s_component::get_selector(c.name));
	}
}

TEST(k8s_component, unknown_kinds_throw)
{
	// One past the last kind, which is why the messages below end in 9.
	auto nine = k8s_component::K8S_TYPE_COUNT;
	// Names must match exactly: "Pods" fails on its capital and "pod" on the missing "s". The
	// expected texts differ in their prefix, as get_name and get_name_u leave out the "K8s: " that
	// get_api writes.
	struct
	{
		std::function<void()> call;
		const char *message;
	} cases[] = {
	    {[] { k8s_component::get_type("Pods"); }, "K8s: Unknown component name Pods"},
	    {[] { k8s_component::is_critical("pod"); }, "K8s: Unknown component name pod"},
	    {[] { k8s_component::get_selector(""); }, "K8s: Unknown component name "},
	    {[=] { k8s_component::get_name(nine); }, "Unknown component type 9"},
	    {[=] { k8s_component::get_name_u(nine); }, "Unknown component type 9"},
	    {[=] { k8s_component::get_api(nine, nullptr); }, "K8s: Unknown component type 9"},
	    {[] { k8s_component::get_name(static_cast<k8s_component::type>(-1)); },
	     "Unknown component type -1"},
	};
	for(const auto &c : cases)
	{
		EXPECT_EQ(c.message, trovi_thrown_by(c.call));
	}
}

TEST(k8s_component, add_labels_and_selectors_keep_distinct_pairs)
{
	k8s_ns_t ns("n", "u");
	// Starts with a=1, so the call below meets a duplicate of a stored pair as well as one within
	// its own input. Uniqueness is by pair and not by key: a=2 is kept beside a=1.
	ns.m_labels = {{"a", "1"}};
	ns.add_labels({{"a", "1"}, {"a", "1"}, {"a", "2"}});
	EXPECT_EQ((k8s_pair_list{{"a", "1"}, {"a", "2"}}), ns.m_labels);
	ns.add_selectors({{"s", "1"}, {"s", "1"}, {"t", "1"}});
	EXPECT_EQ((k8s_pair_list{{"s", "1"}, {"t", "1"}}), ns.m_selectors);
	ASSERT_NE(nullptr, ns.get_label(k8s_pair_t{"a", "2"}));
	// The result points into m_labels itself, so it must not be kept across a change to that list.
	EXPECT_EQ(&ns.m_labels[1], ns.get_label(k8s_pair_t{"a", "2"}));
	EXPECT_EQ(nullptr, ns.get_label(k8s_pair_t{"a", "3"}));
	EXPECT_EQ(nullptr, ns.get_selector(k8s_pair_t{"a", "1"}));
}

TEST(k8s_component, extract_object_takes_string_members_in_name_order)
{
	// Of the five members only "a" and "b" are strings; the number, the null and the object are
	// skipped. The order is that of the names, not of the text.
	const Json::Value doc = parse_json(R"({"labels":{"b":"2","a":"1","n":5,"z":null,"o":{}}})");
	EXPECT_EQ((k8s_pair_list{{"a", "1"}, {"b", "2"}}),
	          k8s_component::extract_object(doc, "labels"));
	EXPECT_TRUE(k8s_component::extract_object(doc, "other").empty());
	EXPECT_TRUE(k8s_component::extract_object(Json::Value(), "labels").empty());
	EXPECT_TRUE(
	    k8s_component::extract_object(parse_json(R"({"labels":"x"})"), "labels").empty());
	// JsonCpp does not allow looking up a member by name in an array, so the type has to be
	// checked before the lookup.
	EXPECT_TRUE(k8s_component::extract_object(parse_json("[1]"), "labels").empty());
}

TEST(k8s_component, selected_pods_share_the_namespace_and_every_selector)
{
	// The selections hold pointers to these pods, so every pod is added before the first selection
	// is made.
	k8s_pods pods;
	pods.emplace_back("other", "p1", "elsewhere");
	pods.emplace_back("mine", "p2", "shop");
	pods.emplace_back("bare", "p3", "shop");
	pods.emplace_back("partial", "p4", "shop");
	// Both pods carry the same labels and differ only in namespace, which is what keeps pods[0]
	// out of the shop service's selection.
	pods[0].m_labels = pods[1].m_labels = {{"app", "web"}, {"tier", "x"}};
	pods[3].m_labels = {{"tier", "x"}};

	k8s_service_t service("s", "s1", "shop");
	EXPECT_TRUE(service.get_selected_pods(pods).empty()) << "no selectors select nothing";
	service.m_selectors = {{"app", "web"}};
	EXPECT_EQ(k8s_pod_refs{&pods[1]}, service.get_selected_pods(pods));
	// The pods have tier=x, so this second selector fails although app=web still holds: one match
	// is not enough.
	service.m_selectors.push_back({"tier", "y"});
	EXPECT_TRUE(service.get_selected_pods(pods).empty());

	k8s_rs_t rs("r", "r1", "shop");
	rs.m_selectors = {{"tier", "x"}};
	EXPECT_EQ((k8s_pod_refs{&pods[1], &pods[3]}), rs.get_selected_pods(pods));
	k8s_deployment_t deployment("d", "d1", "elsewhere");
	deployment.m_selectors = {{"tier", "x"}};
	EXPECT_EQ(k8s_pod_refs{&pods[0]}, deployment.get_selected_pods(pods));
	EXPECT_FALSE(deployment.selectors_in_labels({}));
}

TEST(k8s_component, records_have_their_kinds_and_node_names)
{
	k8s_pod_t pod("p", "u", "ns");
	pod.m_node_name = "node-a";
	// A pod answers with the node it runs on, a node with its own name, and a namespace with an
	// empty string.
	EXPECT_EQ("node-a", pod.get_node_name());
	EXPECT_EQ("n1", k8s_node_t("n1", "u").get_node_name());
	EXPECT_EQ("", k8s_ns_t("ns", "u").get_node_name());
	EXPECT_EQ(k8s_component::K8S_REPLICASET, k8s_rs_t("r", "u").m_type);
	EXPECT_EQ(k8s_component::K8S_REPLICATIONCONTROLLER, k8s_rc_t("r", "u").m_type);
	EXPECT_EQ(k8s_component::K8S_DAEMONSET, k8s_daemonset_t("d", "u").m_type);
	EXPECT_EQ(-1, pod.m_restart_count);
	EXPECT_EQ(-1, k8s_rs_t("r", "u").m_replicas.m_spec_replicas);
}

TEST(k8s_replicas, set_replicas_cases)
{
	// A given status.replicas is used as it is, even 0. Otherwise the count is spec minus
	// unavailable, but only when that is positive: 3 - 1 gives 2, while 3 - 3 and 3 - 4 keep the
	// earlier 5. Without a spec there is nothing to subtract from. Strings, booleans and
	// 4294967296, which does not fit 32 bits, read as missing.
	struct
	{
		const char *object;
		int32_t before_stat;
		int32_t spec;
		int32_t stat;
	} cases[] = {
	    {R"({"spec":{"replicas":3},"status":{"unavailableReplicas":1}})", -1, 3, 2},
	    {R"({"spec":{"replicas":3},"status":{}})", -1, 3, -1},
	    {R"({"spec":{"replicas":3},"status":{}})", 7, 3, 7},
	    {R"({"spec":{"replicas":3},"status":{"replicas":0}})", -1, 3, 0},
	    {R"({"spec":{"replicas":3},"status":{"unavailableReplicas":3}})", 5, 3, 5},
	    {R"({"spec":{"replicas":3},"status":{"unavailableReplicas":4}})", 5, 3, 5},
	    {R"({"status":{"unavailableReplicas":1}})", 5, -1, 5},
	    {R"({"spec":{"replicas":"3"},"status":{"replicas":true}})", -1, -1, -1},
	    {R"({"spec":{"replicas":4294967296}})", -1, -1, -1},
	    {R"({"spec":"text","status":[1]})", -1, -1, -1},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.object);
		k8s_replicas_t replicas(-1, c.before_stat);
		k8s_replicas_t::set_replicas(replicas, parse_json(c.object));
		EXPECT_EQ(c.spec, replicas.m_spec_replicas);
		EXPECT_EQ(c.stat, replicas.m_stat_replicas);
	}
}

TEST(k8s_replicas, missing_count_logs_the_object_and_template_name)
{
	trovi_log_lines log;
	// With both labels present the name comes from "name"; the second object below has only "app",
	// and its value is used instead.
	const Json::Value object =
	    parse_json(R"({"template":{"metadata":{"labels":{"app":"a","name":"web"}}}})");
	EXPECT_EQ(-1, k8s_replicas_t::get_count(object, "replicas"));
	EXPECT_TRUE(log.contains("K8s: Can not find replicas in \n{\"template\""));
	EXPECT_TRUE(log.contains("K8s: Can not determine number of replicas for web"));
	EXPECT_EQ(trovi_logger::SEV_DEBUG, log.severity_of("Can not determine"));
	log.clear();
	EXPECT_EQ(
	    -1, k8s_replicas_t::get_count(
	            parse_json(R"({"template":{"metadata":{"labels":{"app":"a"}}}})"), "replicas"));
	EXPECT_TRUE(log.contains("number of replicas for a"));
	log.clear();
	// Both lines are at debug level, so at this severity nothing may be logged, not even for a
	// null object.
	g_logger.set_severity(trovi_logger::SEV_INFO);
	EXPECT_EQ(-1, k8s_replicas_t::get_count(Json::Value(), "replicas"));
	EXPECT_TRUE(log.all().empty());
}

TEST(k8s_daemonset, scheduled_counts_from_status)
{
	k8s_daemonset_t ds("d", "u");
	ds.set_scheduled(
	    parse_json(R"({"status":{"desiredNumberScheduled":4,"currentNumberScheduled":3}})"));
	EXPECT_EQ(4, ds.m_desired_scheduled);
	EXPECT_EQ(3, ds.m_current_scheduled);
	// The missing current count goes back to -1 instead of keeping the earlier 3. That differs
	// from set_replicas, which keeps the old value.
	ds.set_scheduled(parse_json(R"({"status":{"desiredNumberScheduled":2}})"));
	EXPECT_EQ(2, ds.m_desired_scheduled);
	EXPECT_EQ(-1, ds.m_current_scheduled);
}

TEST(k8s_node, extract_addresses)
{
	const Json::Value status = parse_json(
	    R"({"addresses":[{"address":"10.0.0.1"},{"type":"InternalIP","address":"10.0.0.1"},"10.9.9.9",{"address":null},{"address":{}},{"address":"10.0.0.2"}]})");
	EXPECT_EQ((k8s_node_t::host_ip_set{"10.0.0.1", "10.0.0.2"}),
	          k8s_node_t::extract_addresses(status));
	EXPECT_TRUE(k8s_node_t::extract_addresses(parse_json(R"({"addresses":{}})")).empty());
	EXPECT_TRUE(k8s_node_t::extract_addresses(Json::Value()).empty());
}

TEST(k8s_container, port_lookup_by_exact_name)
{
	// Two ports share the name "http", and the lookup returns the first, 80. Names are compared
	// with case.
	k8s_container container("c",
	                        {{"http", 80, "TCP"}, {"http", 81, "TCP"}, {"dns", 53, "UDP"}});
	ASSERT_NE(nullptr, container.get_port("http"));
	EXPECT_EQ(80u, container.get_port("http")->m_port);
	EXPECT_TRUE(container.has_port("dns"));
	EXPECT_FALSE(container.has_port("HTTP"));
	EXPECT_EQ(nullptr, container.get_port("none"));
}
} // namespace
