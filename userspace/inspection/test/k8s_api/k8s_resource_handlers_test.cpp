// The resource handlers fed real API documents through their own jq
// filters, as the socket handler would shape them.
#include "http/json_query.h"
#include "json_text.h"
#include "k8s/api/k8s_daemonset_handler.h"
#include "k8s/api/k8s_deployment_handler.h"
#include "k8s/api/k8s_dummy_handler.h"
#include "k8s/api/k8s_namespace_handler.h"
#include "k8s/api/k8s_node_handler.h"
#include "k8s/api/k8s_replicaset_handler.h"
#include "k8s/api/k8s_replicationcontroller_handler.h"
#include "k8s/k8s_pod_handler.h"
#include "k8s/k8s_service_handler.h"
#include "k8s/k8s_state.h"
#include "trovi_log_lines.h"
#include "trovi_thrown.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Handlers built by make() write straight into the fixture's state, with no collector or
// connection behind them. A test wraps an object with list() or watch(), passes it to feed() with
// the matching state or event filter, and reads the tables of m_state. Handlers made in one test
// share that state and the log, so a record left by one feed is what the next one updates.
class k8s_resource_handlers_test : public ::testing::Test
{
protected:
	k8s_resource_handlers_test() : m_state(false, 2) {}

public:
	// Public because the controller cases call it through a pointer to this base class, which
	// protected access would refuse even from a derived fixture. The extra arguments go last, as
	// the pod handler's node selector does.
	template <typename H, typename... A> std::shared_ptr<H> make(A... extra)
	{
		return std::make_shared<H>(m_state, m_ready, nullptr, "", "1.1", nullptr, nullptr,
		                           false, false, extra...);
	}

	// Shapes document with filter and hands the result to the handler.
	void feed(k8s_handler &handler, const std::string &filter, const std::string &document)
	{
		json_query jq;
		ASSERT_TRUE(jq.process(document, filter)) << jq.get_error() << "\n" << filter;
		// The shaped result goes through text and is parsed again, so the handler gets a value
		// built from the filter's output alone.
		handler.handle_json(parse_json(jq.result()));
	}

	static std::string list(const std::string &items)
	{
		return R"({"kind":"List","apiVersion":"v1","items":[)" + items + "]}";
	}
	// Mimics one line of a watch stream: the type says what happened, and the object is a single
	// resource that must name its own kind, unlike the items of a list.
	static std::string watch(const std::string &type, const std::string &object)
	{
		return R"({"type":")" + type + R"(","object":)" + object + "}";
	}

	// Built before the state and destroyed after it, so the log is there for as long as the state
	// is.
	trovi_log_lines m_log;
	k8s_state_t m_state;
	// One dummy handler is shared by all handlers that make() builds.
	std::shared_ptr<k8s_dummy_handler> m_ready = std::make_shared<k8s_dummy_handler>();
};

// One address is given twice and one label has a number as its value, to show what the filter and
// the handler make of them.
const char *const s_node = R"({"kind":"Node","apiVersion":"v1",
	"metadata":{"name":"n1","uid":"node-1","labels":{"zone":"a","n":7}},
	"status":{"addresses":[{"address":"10.0.0.2"},{"address":"10.0.0.1"},{"address":"10.0.0.2"}]}})";

TEST_F(k8s_resource_handlers_test, nodes_with_addresses_and_labels)
{
	auto nodes = make<k8s_node_handler>();
	feed(*nodes, k8s_node_handler::STATE_FILTER, list(s_node));
	ASSERT_EQ(1u, m_state.m_nodes.size());
	const k8s_node_t &node = m_state.m_nodes[0];
	EXPECT_EQ("n1", node.m_name);
	// Three addresses give two: the repeated one falls together in the set.
	EXPECT_EQ((k8s_node_t::host_ip_set{"10.0.0.1", "10.0.0.2"}), node.m_host_ips);
	// The label with the number 7 is left out; only labels with string values reach the record.
	EXPECT_EQ((k8s_pair_list{{"zone", "a"}}), node.m_labels);

	// No addresses: logged, the old ones and the labels rule still apply.
	feed(*nodes, k8s_node_handler::EVENT_FILTER,
	     watch("MODIFIED", R"({"kind":"Node","metadata":{"name":"n1","uid":"node-1",
		"labels":{"zone":"b"}},"status":{"addresses":[]}})"));
	// The event finds the record by its uid and changes it in place. The checks index the table
	// again instead of using the reference taken before the event.
	EXPECT_EQ(1u, m_state.m_nodes.size());
	EXPECT_EQ(2u, m_state.m_nodes[0].m_host_ips.size());
	EXPECT_EQ((k8s_pair_list{{"zone", "b"}}), m_state.m_nodes[0].m_labels);
	EXPECT_EQ(
	    1u, m_log.count("K8s Node handler: Can not obtain IP address(es) for noden1[node-1]"));

	// A delete event needs no addresses. Both the record and the entry in the uid index have to
	// go, or a later lookup would find a uid without a node.
	feed(*nodes, k8s_node_handler::EVENT_FILTER,
	     watch("DELETED", R"({"kind":"Node","metadata":{"name":"n1","uid":"node-1"},
		"status":{"addresses":[]}})"));
	EXPECT_TRUE(m_state.m_nodes.empty());
	EXPECT_EQ(0u, m_state.m_uid_types.count("node-1"));
}

TEST_F(k8s_resource_handlers_test, common_pattern_edges)
{
	auto nodes = make<k8s_node_handler>();
	// Without message data there is no reason or uid to act on, so the handler throws, and the
	// text names its own kind.
	EXPECT_EQ("K8s node handler: data is null.",
	          trovi_thrown_by([&] { nodes->handle_component(Json::Value(), nullptr); }));
	auto namespaces = make<k8s_namespace_handler>();
	EXPECT_EQ("K8s namespace handler: data is null.",
	          trovi_thrown_by([&] { namespaces->handle_component(Json::Value(), nullptr); }));

	struct row
	{
		k8s_component::msg_reason reason;
		bool result;
		std::string line;
	};
	// An error reason is reported as handled, while the others return false with a line in the
	// log. The numbers 4 and 5 in the lines are the reasons' enum values. The delete row gives a
	// uid that is not in the table, so it reports the name and uid and removes nothing.
	for(const row &r : std::vector<row>{
	        {k8s_component::REASON_ERROR, true, ""},
	        {k8s_component::REASON_NONEXISTENT, false, "Unsupported K8S nodes event reason: 4"},
	        {k8s_component::REASON_UNKNOWN, false, "Unsupported K8S nodes event reason: 5"},
	        {k8s_component::REASON_DELETED, false, "K8s nodes not found [gone]: old"},
	    })
	{
		m_log.clear();
		k8s_component::msg_data data;
		data.m_reason = r.reason;
		data.m_uid = "gone";
		data.m_name = "old";
		EXPECT_EQ(r.result, nodes->handle_component(Json::Value(), &data)) << r.reason;
		if(!r.line.empty())
		{
			EXPECT_EQ(1u, m_log.count(r.line));
		}
		// None of the reasons may create a node as a side effect.
		EXPECT_TRUE(m_state.m_nodes.empty());
	}

	// A second add of a uid updates in place; a namespace never has a namespace.
	feed(*namespaces, k8s_namespace_handler::STATE_FILTER,
	     list(R"({"metadata":{"name":"ns1","uid":"ns-1","namespace":"x","labels":{"a":"1"}}},
		{"metadata":{"name":"renamed","uid":"ns-1","labels":{}}})"));
	ASSERT_EQ(1u, m_state.m_namespaces.size());
	EXPECT_EQ("ns1", m_state.m_namespaces[0].m_name);
	EXPECT_EQ("", m_state.m_namespaces[0].m_namespace);
	EXPECT_EQ((k8s_pair_list{{"a", "1"}}), m_state.m_namespaces[0].m_labels);
}

// One controller kind: its handler, filters and the record fields to check.
struct controller_case
{
	std::string name;
	// Takes the fixture as an argument, so the handler is bound to the state of the test that is
	// running.
	std::function<std::shared_ptr<k8s_handler>(k8s_resource_handlers_test *)> make;
	std::string state_filter;
	std::string event_filter;
	// Used on a reply that the state filter cannot shape, such as a Status document.
	std::string null_filter;
	std::string object; // with selector {app: web} and counts 3 and 2
	// Has no usable selector; for daemonsets the current count is missing too.
	std::string without_selector;
	std::string null_selector_line;
	// Gives a null pointer when the kind's table is empty, which is how the test sees that a
	// delete worked. The pointer leads into the table, so it is fetched again after an event.
	std::function<const k8s_component *(k8s_state_t &)> record;
	// The wanted count comes first and the observed one second. The record arrives as its base
	// type and is cast to the kind's own, so this must be paired with the record function of the
	// same case.
	std::function<std::pair<int32_t, int32_t>(const k8s_component *)> counts;
};
} // namespace

// Runs one scenario over a table of four controller kinds, which differ in handler, filters,
// record type and where the counts are found.
class k8s_controller_test : public k8s_resource_handlers_test
{
protected:
	std::vector<controller_case> cases()
	{
		const auto replicas = [](const k8s_component *c)
		{
			const auto *rc = static_cast<const k8s_rc_t *>(c);
			return std::make_pair(rc->m_replicas.m_spec_replicas,
			                      rc->m_replicas.m_stat_replicas);
		};
		const std::string meta =
		    R"("metadata":{"name":"c1","uid":"c-1","namespace":"default","labels":{"tier":"f"}})";
		// The %s is a plain marker that apps() replaces once by text search, not a printf format.
		const std::string counts = R"("spec":{"replicas":3,%s},"status":{"replicas":2})";
		// Puts the selector beside the replica count. For a Deployment with matchLabels the spec
		// becomes replicas 3 plus that selector, and the status keeps replicas 2. Replication
		// controllers take a flat map instead, with a numeric entry that must not reach the
		// record.
		const auto apps = [&](const std::string &kind, const std::string &selector)
		{
			std::string spec = counts;
			spec.replace(spec.find("%s"), 2, selector);
			return "{\"kind\":\"" + kind + "\"," + meta + "," + spec + "}";
		};
		return {
		    {"replicationcontrollers",
		     [](k8s_resource_handlers_test *t)
		     { return t->make<k8s_replicationcontroller_handler>(); },
		     k8s_replicationcontroller_handler::STATE_FILTER,
		     k8s_replicationcontroller_handler::EVENT_FILTER,
		     k8s_replicationcontroller_handler::NULL_FILTER,
		     apps("ReplicationController", R"("selector":{"app":"web","n":1})"),
		     apps("ReplicationController", R"("x":1)"),
		     "K8s Replication Controller: Null selector object.",
		     [](k8s_state_t &s) -> const k8s_component * {
			     return s.m_replication_controllers.empty()
			                ? nullptr
			                : &s.m_replication_controllers[0];
		     },
		     replicas},
		    {"replicasets",
		     [](k8s_resource_handlers_test *t)
		     { return t->make<k8s_replicaset_handler>(); },
		     k8s_replicaset_handler::STATE_FILTER, k8s_replicaset_handler::EVENT_FILTER,
		     k8s_replicaset_handler::NULL_FILTER,
		     apps("ReplicaSet", R"("selector":{"matchLabels":{"app":"web"}})"),
		     apps("ReplicaSet", R"("selector":{"matchExpressions":[]})"),
		     "K8s Replica Set: Null selector object.",
		     [](k8s_state_t &s) -> const k8s_component *
		     { return s.m_replica_sets.empty() ? nullptr : &s.m_replica_sets[0]; },
		     replicas},
		    {"deployments",
		     [](k8s_resource_handlers_test *t)
		     { return t->make<k8s_deployment_handler>(); },
		     k8s_deployment_handler::STATE_FILTER, k8s_deployment_handler::EVENT_FILTER,
		     k8s_deployment_handler::NULL_FILTER,
		     apps("Deployment", R"("selector":{"matchLabels":{"app":"web"}})"),
		     apps("Deployment", R"("selector":{"matchExpressions":[]})"),
		     "K8s Deployment: Null selector object.",
		     [](k8s_state_t &s) -> const k8s_component *
		     { return s.m_deployments.empty() ? nullptr : &s.m_deployments[0]; },
		     [](const k8s_component *c)
		     {
			     const auto *d = static_cast<const k8s_deployment_t *>(c);
			     return std::make_pair(d->m_replicas.m_spec_replicas,
			                           d->m_replicas.m_stat_replicas);
		     }},
		    {"daemonsets",
		     [](k8s_resource_handlers_test *t) { return t->make<k8s_daemonset_handler>(); },
		     k8s_daemonset_handler::STATE_FILTER, k8s_daemonset_handler::EVENT_FILTER,
		     k8s_daemonset_handler::NULL_FILTER,
		     R"({"kind":"DaemonSet",)" + meta +
		         R"(,"spec":{"replicas":9,"selector":{"matchLabels":{"app":"web"}}},
			"status":{"replicas":8,"desiredNumberScheduled":3,"currentNumberScheduled":2}})",
		     R"({"kind":"DaemonSet",)" + meta +
		         R"(,"spec":{"selector":{}},"status":{"desiredNumberScheduled":3}})",
		     "K8s Daemon Set: Null selector object.",
		     [](k8s_state_t &s) -> const k8s_component *
		     { return s.m_daemon_sets.empty() ? nullptr : &s.m_daemon_sets[0]; },
		     [](const k8s_component *c)
		     {
			     // The document also has replicas 9 and 8 as decoys. A daemonset must take its
			     // counts from the desired and current scheduled numbers, 3 and 2, so reading the
			     // wrong fields would show up as 9 and 8.
			     const auto *d = static_cast<const k8s_daemonset_t *>(c);
			     return std::make_pair(d->m_desired_scheduled, d->m_current_scheduled);
		     }},
		};
	}
};

TEST_F(k8s_controller_test, list_then_events)
{
	for(const controller_case &c : cases())
	{
		m_log.clear();
		// Each kind starts with empty tables. The state is replaced by assignment, so m_state
		// stays the same object, and the handler is made only afterwards.
		k8s_state_t fresh(false, 2);
		m_state = std::move(fresh);
		auto handler = c.make(this);
		EXPECT_EQ(c.name, handler->name());
		feed(*handler, c.state_filter, list(c.object));
		// A pointer into the table, good only until the next event; it is looked up again after
		// the MODIFIED one.
		const k8s_component *record = c.record(m_state);
		ASSERT_NE(nullptr, record) << c.name;
		EXPECT_EQ("default", record->m_namespace) << c.name;
		EXPECT_EQ((k8s_pair_list{{"app", "web"}}), record->m_selectors) << c.name;
		EXPECT_EQ((k8s_pair_list{{"tier", "f"}}), record->m_labels) << c.name;
		EXPECT_EQ(std::make_pair(3, 2), c.counts(record)) << c.name;

		// Without usable selector or second count: the selectors and both counts stay.
		feed(*handler, c.event_filter, watch("MODIFIED", c.without_selector));
		// The replica kinds get the same 3 and 2 again. The daemonset gets a desired count without
		// a current one, and the pair must stay whole instead of being half updated.
		record = c.record(m_state);
		EXPECT_EQ(std::make_pair(3, 2), c.counts(record)) << c.name;
		EXPECT_EQ(1u, m_log.count(c.null_selector_line)) << c.name;
		EXPECT_EQ((k8s_pair_list{{"app", "web"}}), record->m_selectors) << c.name;

		// A kind the server does not serve: the null-result filter's message changes
		// nothing.
		json_query jq;
		const std::string status = R"({"kind":"Status","code":404})";
		// The state filter has to fail on a Status document; that failure is what calls for the
		// null filter.
		EXPECT_FALSE(jq.process(status, c.state_filter)) << c.name;
		feed(*handler, c.null_filter, status);
		// Reason 4 is the value for a nonexistent component, so the null filter must name the kind
		// and this reason itself, as the Status document holds neither.
		EXPECT_EQ(1u,
		          m_log.count("Non-existent K8S component (" + c.name + "), reason: 4"));

		// Deletes with the full object, so the uid in its metadata leads to the record and leaves
		// the table empty.
		feed(*handler, c.event_filter, watch("DELETED", c.object));
		EXPECT_EQ(nullptr, c.record(m_state)) << c.name;
	}
}

TEST_F(k8s_resource_handlers_test, counts_are_taken_only_whole)
{
	auto rc = make<k8s_replicationcontroller_handler>();
	struct row
	{
		std::string spec;
		std::string stat;
		std::pair<int32_t, int32_t> counts;
	};
	// The rows share the uid r-1 and build on each other, so their order matters: the first sets 3
	// and 2, and the next three must leave that alone. A null, a number in quotes and 4294967296,
	// which is 2^32 and would be 0 if cut to 32 bits, each spoil the pair. The last row shows that
	// zero is a real count and not a missing one.
	for(const row &r : std::vector<row>{{"3", "2", {3, 2}},
	                                    {"5", "null", {3, 2}},
	                                    {"\"4\"", "1", {3, 2}},
	                                    {"4294967296", "1", {3, 2}},
	                                    {"0", "0", {0, 0}}})
	{
		feed(*rc, k8s_replicationcontroller_handler::EVENT_FILTER,
		     watch("ADDED",
		           R"({"kind":"ReplicationController","metadata":{"name":"r","uid":"r-1"},
			"spec":{"replicas":)" +
		               r.spec + R"(,"selector":{}},"status":{"replicas":)" + r.stat +
		               "}}"));
		// Every row is an ADDED event, yet there is one record, because a known uid is updated and
		// not added again.
		ASSERT_EQ(1u, m_state.m_replication_controllers.size());
		const k8s_replicas_t &replicas = m_state.m_replication_controllers[0].m_replicas;
		EXPECT_EQ(r.counts,
		          std::make_pair(replicas.m_spec_replicas, replicas.m_stat_replicas))
		    << r.spec << " " << r.stat;
	}
}

TEST_F(k8s_resource_handlers_test, pod_path_and_fields)
{
	const std::string base = "/api/v1/pods?fieldSelector=status.phase!=Failed,"
	                         "status.phase!=Unknown,status.phase!=Succeeded";
	struct row
	{
		std::string selector;
		std::string suffix;
	};
	// An empty selector adds no node clause. Otherwise the name is percent-encoded, since a bare &
	// or = would split the query: a space becomes %20 and a slash %2F, while dash, dot, underscore
	// and tilde stay as they are.
	for(const row &r : std::vector<row>{
	        {"", "&pretty=false"},
	        {"n1", ",spec.nodeName=n1&pretty=false"},
	        {"a b&c=d/e?f", ",spec.nodeName=a%20b%26c%3Dd%2Fe%3Ff&pretty=false"},
	        {"node-1.example_x~", ",spec.nodeName=node-1.example_x~&pretty=false"}})
	{
		auto pods = make<k8s_pod_handler>(r.selector);
		EXPECT_EQ(base + r.suffix, pods->get_path()) << r.selector;
		EXPECT_EQ("pods", pods->name()) << r.selector;
	}

	// Spelled as a std::string because make() deduces the argument types from what it is given.
	auto pods = make<k8s_pod_handler>(std::string());
	feed(*pods, k8s_pod_handler::STATE_FILTER, list(R"({"metadata":{"name":"web-1","uid":"p-1",
		"namespace":"default","labels":{"app":"web"}},
		"spec":{"nodeName":"n1","containers":[{"name":"c","ports":[{"name":"http",
		"containerPort":8080,"protocol":"TCP"}]}]},
		"status":{"phase":"Running","hostIP":"10.0.0.1","podIP":"10.1.0.5",
		"containerStatuses":[{"containerID":"docker://abc","restartCount":3}]}})"));
	ASSERT_EQ(1u, m_state.m_pods.size());
	const k8s_pod_t &pod = m_state.m_pods[0];
	EXPECT_EQ("n1", pod.m_node_name);
	EXPECT_EQ("10.0.0.1", pod.m_host_ip);
	EXPECT_EQ("10.1.0.5", pod.m_pod_ip);
	EXPECT_EQ((k8s_pod_t::container_id_list{"docker://abc"}), pod.m_container_ids);
	ASSERT_EQ(1u, pod.m_containers.size());
	EXPECT_EQ(3, pod.m_restart_count);
	EXPECT_EQ((k8s_pair_list{{"app", "web"}}), pod.m_labels);

	// An update with an empty host IP keeps the old one; the restart difference grows.
	feed(*pods, k8s_pod_handler::EVENT_FILTER,
	     watch("MODIFIED", R"({"kind":"Pod","metadata":{"name":"web-1","uid":"p-1"},
		"status":{"hostIP":"","containerStatuses":[{"containerID":"docker://abc",
		"restartCount":5}]}})"));
	EXPECT_EQ("10.0.0.1", m_state.m_pods[0].m_host_ip);
	// The difference is the new restart count less the old one: 5 - 3 = 2.
	EXPECT_EQ(2, m_state.m_pods[0].m_restart_count_diff);
	// The event has no container specs, and unlike the empty host IP that does clear the list held
	// before.
	EXPECT_TRUE(m_state.m_pods[0].m_containers.empty());
}

TEST_F(k8s_resource_handlers_test, service_ports_and_selector)
{
	auto services = make<k8s_service_handler>();
	// The first port is complete. The second has no targetPort, so it is dropped and only one port
	// is recorded.
	feed(*services, k8s_service_handler::STATE_FILTER, list(R"({"metadata":{"name":"s",
		"uid":"s-1","namespace":"default","labels":{"l":"1"}},
		"spec":{"clusterIP":"10.96.0.10","selector":{"app":"web"},"ports":[
		{"name":"a","protocol":"TCP","port":80,"targetPort":8080,"nodePort":30080},
		{"name":"b","protocol":"TCP","port":81}]}})"));
	ASSERT_EQ(1u, m_state.m_services.size());
	const k8s_service_t &service = m_state.m_services[0];
	EXPECT_EQ("10.96.0.10", service.m_cluster_ip);
	ASSERT_EQ(1u, service.m_ports.size());
	EXPECT_EQ(80u, service.m_ports[0].m_port);
	EXPECT_EQ(8080u, service.m_ports[0].m_target_port);
	EXPECT_EQ(30080u, service.m_ports[0].m_node_port);
	EXPECT_EQ((k8s_pair_list{{"app", "web"}}), service.m_selectors);

	// No selector and only dropped ports: both stay.
	feed(*services, k8s_service_handler::EVENT_FILTER,
	     watch("MODIFIED", R"({"kind":"Service","metadata":{"name":"s","uid":"s-1"},
		"spec":{"clusterIP":"10.96.0.11","ports":[{"port":82,"targetPort":true}]}})"));
	// Fields are taken one by one: the new cluster IP is applied although the ports and the
	// selector of the same event are not.
	EXPECT_EQ("10.96.0.11", m_state.m_services[0].m_cluster_ip);
	EXPECT_EQ(1u, m_state.m_services[0].m_ports.size());
	EXPECT_EQ((k8s_pair_list{{"app", "web"}}), m_state.m_services[0].m_selectors);
	// The log is not cleared between the two feeds, so the absent targetPort and the boolean one
	// give a single such line between them.
	EXPECT_EQ(1u, m_log.count("Port of unknown or unsupported type."));
}
