/*
 * Feeds hand-written Kubernetes watch lines to a dispatcher and checks what ends up in the
 * component state, the log and the captured events. Text goes in as raw chunks, is cut into lines
 * at newlines, and a parsed line then changes the state and may write a summary such as
 * [ADDED,POD,n-p1,p1,ns]. State and log belong to the fixture and survive a change of dispatcher,
 * so loops over cases clear what they count. A dispatcher has to be created before anything is
 * sent. The clock is pinned, which makes the age of an event exact, and a second fixture adds
 * builders for events and their filters.
 */
#include "json_text.h"
#include "k8s/k8s_dispatcher.h"
#include "k8s/k8s_state.h"
#include "trovi_clock_scope.h"
#include "trovi_exception.h"
#include "trovi_log_lines.h"
#include "user_event/user_event.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <ctime>

namespace
{
// The fixture pins the clock to this second, 2023-11-14T22:13:20Z, so timestamps built from it
// have a known age.
constexpr int64_t s_now = 1700000000;

// Formats seconds since the epoch as UTC text, the form lastTimestamp takes in events:
// stamp(s_now) gives 2023-11-14T22:13:20Z. The result has 20 characters, so the 32-byte buffer
// also holds the terminator.
std::string stamp(int64_t seconds)
{
	const time_t t = static_cast<time_t>(seconds);
	struct tm utc;
	gmtime_r(&t, &utc);
	char text[32];
	strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
	return text;
}

// A watch event: type, then the object's metadata and further members.
std::string watch(const std::string &type, const std::string &uid, const std::string &rest = "",
                  const std::string &metadata_extra = "")
{
	// Both extras are pasted in as raw JSON, so a non-empty one must start with a comma.
	// metadata_extra lands inside metadata, rest after it inside object. The final newline is what
	// completes the message for the dispatcher.
	return R"({"type":")" + type +
	       R"(","object":{"kind":"X","apiVersion":"v1","metadata":{"name":"n-)" + uid +
	       R"(","uid":")" + uid + R"(","namespace":"ns")" + metadata_extra + "}" + rest +
	       "}}\n";
}

// Members are destroyed in reverse order, so the dispatcher goes before the state it was built on.
// Keep m_dispatcher declared after m_state.
class k8s_dispatcher_test : public ::testing::Test
{
protected:
	// The 2 is the capture version, one that recording accepts;
	// a_failing_line_does_not_block_the_next uses 3 to make recording fail.
	k8s_dispatcher_test() : m_clock(s_now), m_state(true, 2) {}

	// Replaces the current dispatcher, and with it any partial line still waiting, while m_state
	// keeps its records. References obtained from an earlier call dangle afterwards. Without a
	// filter, events get no further than their summary line.
	k8s_dispatcher &dispatcher(k8s_component::type kind,
	                           std::shared_ptr<user_event_filter_t> filter = nullptr)
	{
		m_dispatcher = std::make_unique<k8s_dispatcher>(kind, m_state, std::move(filter));
		return *m_dispatcher;
	}

	// Passes on one chunk exactly as given: it may hold half a line or several lines. m_dispatcher
	// starts out null, so dispatcher() must have been called first.
	void send(const std::string &text) { m_dispatcher->enqueue(k8s_event_data{text}); }

	trovi_log_lines m_log;
	trovi_clock_scope m_clock;
	k8s_state_t m_state;
	std::unique_ptr<k8s_dispatcher> m_dispatcher;
};

TEST_F(k8s_dispatcher_test, reason_from_the_first_letter_of_type)
{
	struct
	{
		// Only the first letter counts, and only in upper case: ADDITION works as ADDED and
		// EXPIRED as ERROR, while added and BOOKMARK are ignored without a log line.
		const char *type;
		bool applied;
		bool error_item;
	} cases[] = {{"Added", true, false},  {"ADDITION", true, false},  {"EXPIRED", true, true},
	             {"added", false, false}, {"BOOKMARK", false, false}, {"", false, false}};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.type);
		// The state outlives the dispatcher of the previous case. Without this, the namespace left
		// by ADDITION would still be counted when added expects none.
		m_state.m_namespaces.clear();
		m_state.m_capture_events.clear();
		m_log.clear();
		dispatcher(k8s_component::K8S_NAMESPACE);
		send(watch(c.type, "u1"));
		EXPECT_EQ(c.applied && !c.error_item ? 1u : 0u, m_state.m_namespaces.size());
		// An error item is captured and summarised like an applied one, although it creates no
		// namespace.
		EXPECT_EQ(c.applied ? 1u : 0u, m_state.get_capture_events_count());
		EXPECT_EQ(c.applied, m_log.contains("NAMESPACE,n-u1,u1,ns]"));
		EXPECT_EQ(c.error_item, m_log.contains("K8S server reported NAMESPACE error: {"));
	}
	dispatcher(k8s_component::K8S_NAMESPACE);
	m_log.clear();
	// A missing type and a type that is a number are both skipped silently, even though each line
	// is well-formed JSON.
	send("{\"object\":{\"metadata\":{\"uid\":\"x\"}}}\n{\"type\":7}\n");
	EXPECT_TRUE(m_log.all().empty());
}

TEST_F(k8s_dispatcher_test, msg_data_and_top_level_kind)
{
	k8s_dispatcher &d = dispatcher(k8s_component::K8S_POD);
	// get_msg_data also writes to the document it is given: kind and apiVersion are copied from
	// object to the top level, which the checks on doc below rely on. The namespace is an object
	// here to show that a wrong type does not throw.
	Json::Value doc = parse_json(R"({"type":"ADDED","object":{"kind":"Pod","apiVersion":"v1",
		"metadata":{"name":"p","uid":"u","namespace":{"x":1}}}})");
	const k8s_dispatcher::msg_data data = d.get_msg_data(doc);
	EXPECT_EQ(k8s_dispatcher::MSG_ADDED, data.m_reason);
	EXPECT_EQ("p", data.m_name);
	EXPECT_EQ("u", data.m_uid);
	EXPECT_EQ("", data.m_namespace) << "a mistyped member reads as missing";
	EXPECT_EQ("Pod", doc["kind"].asString());
	EXPECT_EQ("v1", doc["apiVersion"].asString());

	// A kind already at the top level wins over the one inside object.
	Json::Value kept = parse_json(R"({"type":"M","kind":"Other","object":{"kind":"Pod"}})");
	EXPECT_EQ(k8s_dispatcher::MSG_MODIFIED, d.get_msg_data(kept).m_reason);
	EXPECT_EQ("Other", kept["kind"].asString());

	// With an unknown reason nothing is copied up, so the document stays without a top-level kind.
	Json::Value empty_type = parse_json(R"({"type":"","object":{"kind":"Pod"}})");
	EXPECT_EQ(k8s_dispatcher::MSG_UNKNOWN, d.get_msg_data(empty_type).m_reason);
	EXPECT_FALSE(empty_type.isMember("kind"));

	// The reason is still read when object is no JSON object; the fields that come from metadata
	// just stay empty.
	Json::Value not_object = parse_json(R"({"type":"DELETED","object":"text"})");
	const k8s_dispatcher::msg_data bare = d.get_msg_data(not_object);
	EXPECT_EQ(k8s_dispatcher::MSG_DELETED, bare.m_reason);
	EXPECT_EQ("", bare.m_uid);
}

TEST_F(k8s_dispatcher_test, line_checks_and_reason_texts)
{
	k8s_dispatcher &d = dispatcher(k8s_component::K8S_NODE);
	struct
	{
		// The two checks are independent. A lone newline and a doubled one at the end are invalid,
		// yet "{}\n\n" is ready. A final newline alone does not make a line ready, as "a\n" shows,
		// and neither does a newline in the middle.
		const char *msg;
		bool valid;
		bool ready;
	} cases[] = {{"", true, false},    {"\n", false, false},    {"{}\n", true, true},
	             {"a\n", true, false}, {"{}\n\n", false, true}, {"{}", true, false},
	             {"a\nb", true, false}};
	for(const auto &c : cases)
	{
		EXPECT_EQ(c.valid, d.is_valid(c.msg)) << c.msg;
		EXPECT_EQ(c.ready, d.is_ready(c.msg)) << c.msg;
	}
	// The texts stand in enum order, because the loop uses the reason's value as index. A reason
	// added before MSG_UNKNOWN needs its text here too, or the loop reads past the end of the
	// array.
	const char *texts[] = {"ADDED", "MODIFIED", "DELETED", "ERROR", "UNKNOWN"};
	for(int r = 0; r <= k8s_dispatcher::MSG_UNKNOWN; ++r)
	{
		EXPECT_EQ(r, k8s_dispatcher::to_reason(texts[r]));
		EXPECT_EQ(texts[r], k8s_dispatcher::to_reason_desc(
		                        static_cast<k8s_dispatcher::msg_reason>(r)));
	}
	// 5 is one past MSG_UNKNOWN; a value outside the enum yields an empty text instead of an
	// exception.
	EXPECT_EQ("", k8s_dispatcher::to_reason_desc(static_cast<k8s_dispatcher::msg_reason>(5)));
	try
	{
		// Unlike the first-letter rule for watch lines, to_reason wants the exact text. The
		// exception carries nothing but the rejected input.
		k8s_dispatcher::to_reason("added");
		ADD_FAILURE() << "no exception";
	}
	catch(const trovi_exception &e)
	{
		EXPECT_STREQ("added", e.what());
	}
}

TEST_F(k8s_dispatcher_test, chunks_assemble_into_lines)
{
	dispatcher(k8s_component::K8S_NAMESPACE);
	// The second chunk both ends the first line and starts the next, so one entry is pending until
	// the third chunk closes it. Both lines read {}, which parses but has no type, hence no log
	// entry and no capture.
	send("{");
	EXPECT_EQ(1u, m_dispatcher->pending_count());
	send("}\n{");
	send("}\n");
	EXPECT_EQ(0u, m_dispatcher->pending_count());
	EXPECT_FALSE(m_log.contains("Bad JSON"));

	const std::string first = watch("ADDED", "a");
	const std::string second = watch("ADDED", "b");
	// The cut after 10 characters leaves {"type":"A waiting, in the middle of a value. The first
	// event is applied at once and does not wait for the second to be complete.
	send(first + second.substr(0, 10));
	ASSERT_EQ(1u, m_state.m_namespaces.size());
	EXPECT_EQ(1u, m_dispatcher->pending_count());
	send(second.substr(10));
	ASSERT_EQ(2u, m_state.m_namespaces.size());
	EXPECT_EQ("b", m_state.m_namespaces[1].m_uid);
	EXPECT_EQ(0u, m_dispatcher->pending_count());
	// Two captures for two events: the {} lines sent earlier added none.
	EXPECT_EQ(2u, m_state.get_capture_events_count());
}

TEST_F(k8s_dispatcher_test, keep_alive_lines_leave_the_queue)
{
	dispatcher(k8s_component::K8S_NAMESPACE);
	// Blank lines are discarded on arrival. If they stayed queued, the count after the partial {}
	// would be more than 1.
	send("\n");
	send("\n\n");
	send("{}");
	EXPECT_EQ(1u, m_dispatcher->pending_count()) << "only the partial line waits";
	// The leading newline completes the waiting {}, and the event behind it is handled in the same
	// call.
	send("\n" + watch("ADDED", "a"));
	EXPECT_EQ(0u, m_dispatcher->pending_count());
	EXPECT_EQ(1u, m_state.m_namespaces.size());
}

TEST_F(k8s_dispatcher_test, bad_json_is_logged_and_dropped)
{
	dispatcher(k8s_component::K8S_NAMESPACE);
	// Both lines come in one chunk, to show that a parse error costs only its own line. The logged
	// text includes the newline of the bad line.
	send("{nope\n" + watch("ADDED", "a"));
	EXPECT_EQ(trovi_logger::SEV_ERROR,
	          m_log.severity_of("Bad JSON message received :[{nope\n]"));
	EXPECT_EQ(1u, m_state.m_namespaces.size());
	EXPECT_EQ(0u, m_dispatcher->pending_count());
}

TEST_F(k8s_dispatcher_test, a_failing_line_does_not_block_the_next)
{
	// Version 3 is refused when an event is recorded, which happens after it has been applied.
	// That is why both namespaces exist although both messages are reported as dropped.
	k8s_state_t bad_capture(true, 3);
	k8s_dispatcher d(k8s_component::K8S_NAMESPACE, bad_capture, nullptr);
	d.enqueue(k8s_event_data{watch("ADDED", "a") + watch("ADDED", "b")});
	EXPECT_EQ(0u, d.pending_count());
	EXPECT_EQ(2u, bad_capture.m_namespaces.size());
	EXPECT_EQ(1u, m_log.count(
	                  "K8s: NAMESPACE message [a] dropped: K8s : invalid capture version (3)"));
	EXPECT_EQ(1u, m_log.count("message [b] dropped"));

	// K8S_TYPE_COUNT is 9, one past the last real kind, and having no name it shows up as the
	// number 9 in the log.
	k8s_dispatcher beyond(k8s_component::K8S_TYPE_COUNT, m_state, nullptr);
	Json::Value doc = parse_json(watch("ADDED", "c"));
	try
	{
		// Called directly, extract_data lets the exception out; through enqueue the same failure
		// is caught, logged with the uid, and the line leaves the queue.
		beyond.extract_data(doc, false);
		ADD_FAILURE() << "no exception";
	}
	catch(const trovi_exception &e)
	{
		EXPECT_STREQ("Unknown component: 9", e.what());
	}
	beyond.enqueue(k8s_event_data{watch("ADDED", "c")});
	EXPECT_EQ(0u, beyond.pending_count());
	EXPECT_TRUE(m_log.contains("K8s: 9 message [c] dropped: Unknown component: 9"));
}

TEST_F(k8s_dispatcher_test, unknown_pod_leaves_no_trace_unknown_service_does)
{
	struct
	{
		k8s_component::type kind;
		const char *type;
		// Tells whether a summary line and a capture are still produced after the lookup failed.
		// Pods get neither, the other kinds tested here get both. A missing pod on DELETED is also
		// the one case logged as a warning.
		bool summary;
		const char *miss;
		trovi_logger::severity sev;
	} cases[] = {
	    {k8s_component::K8S_POD, "DELETED", false, "POD not found: n-u9",
	     trovi_logger::SEV_WARNING},
	    {k8s_component::K8S_POD, "MODIFIED", false,
	     "MODIFIED message received for non-existing pod [u9], giving up.",
	     trovi_logger::SEV_ERROR},
	    {k8s_component::K8S_SERVICE, "DELETED", true, "SERVICE not found: n-u9",
	     trovi_logger::SEV_ERROR},
	    {k8s_component::K8S_SERVICE, "MODIFIED", true,
	     "MODIFIED message received for non-existing service [u9], giving up.",
	     trovi_logger::SEV_ERROR},
	    {k8s_component::K8S_REPLICASET, "DELETED", true, "K8s: replica set not found: n-u9",
	     trovi_logger::SEV_ERROR},
	    {k8s_component::K8S_REPLICATIONCONTROLLER, "MODIFIED", true,
	     "MODIFIED message received for non-existing replication controller[u9], giving up.",
	     trovi_logger::SEV_ERROR},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.miss);
		m_log.clear();
		m_state.m_capture_events.clear();
		dispatcher(c.kind);
		send(watch(c.type, "u9", R"(,"spec":{"selector":{}})"));
		EXPECT_EQ(c.sev, m_log.severity_of(c.miss));
		// This tail of the summary is the same for every case, whatever the reason and kind in
		// front of it. The miss messages do not contain it.
		EXPECT_EQ(c.summary, m_log.contains(",n-u9,u9,ns]"));
		EXPECT_EQ(c.summary ? 1u : 0u, m_state.get_capture_events_count());
	}
}

TEST_F(k8s_dispatcher_test, pods_are_updated_in_place)
{
	dispatcher(k8s_component::K8S_POD);
	// As the API server sends them: node and containers in spec, addresses and statuses in
	// status.
	const std::string first =
	    R"(,"spec":{"nodeName":"node-a","containers":[{"name":"c","ports":[{"containerPort":80,"protocol":"TCP"}]}]},)"
	    R"("status":{"podIP":"10.0.0.5","containerStatuses":[{"containerID":"docker://c1","restartCount":1}]})";
	// Gives the pod a label, a node, a container id and a restart count of 1, so that the next
	// message can show which of these are replaced and which are kept.
	send(watch("ADDED", "p1", first, R"(,"labels":{"app":"web"})"));
	ASSERT_EQ(1u, m_state.m_pods.size());
	EXPECT_EQ(k8s_pod_t::container_id_list{"docker://c1"}, m_state.m_pods[0].m_container_ids);
	ASSERT_EQ(1u, m_state.m_pods[0].m_containers.size());
	EXPECT_EQ("10.0.0.5", m_state.m_pods[0].m_pod_ip);
	// A second ADDED for a known uid acts as an update. Labels and container ids are replaced, so
	// the id disappears because the new status has none, while the node name stays because the
	// message has no spec.
	send(watch("ADDED", "p1", R"(,"status":{"containerStatuses":[{"restartCount":4}]})",
	           R"(,"labels":{"tier":"x"})"));
	ASSERT_EQ(1u, m_state.m_pods.size());
	const k8s_pod_t &pod = m_state.m_pods[0];
	EXPECT_TRUE(m_log.contains("ADDED message received for existing pod [p1], updating only."));
	EXPECT_EQ((k8s_pair_list{{"tier", "x"}}), pod.m_labels);
	EXPECT_EQ("node-a", pod.m_node_name);
	EXPECT_EQ(4, pod.m_restart_count);
	// The difference is taken against the previous count: 4 - 1 = 3.
	EXPECT_EQ(3, pod.m_restart_count_diff);
	EXPECT_TRUE(pod.m_container_ids.empty());
	EXPECT_TRUE(m_log.contains("[ADDED,POD,n-p1,p1,ns]"));

	// A null object creates no pod, in contrast to a replication controller, which is added even
	// then.
	send(R"({"type":"ADDED","object":null})"
	     "\n");
	EXPECT_EQ(1u, m_state.m_pods.size());
	// Deleting also removes the uid from the uid-to-type map, not just the pod record.
	send(watch("DELETED", "p1"));
	EXPECT_TRUE(m_state.m_pods.empty());
	EXPECT_EQ(0u, m_state.m_uid_types.count("p1"));
}

TEST_F(k8s_dispatcher_test, node_and_namespace_labels)
{
	dispatcher(k8s_component::K8S_NODE);
	const std::string addresses = R"(,"status":{"addresses":[{"address":"10.1.0.1"}]})";
	send(watch("ADDED", "n1", addresses, R"(,"labels":{"a":"1"})"));
	// On MODIFIED, node labels are merged with the known ones, and an empty address list does not
	// remove the address already stored.
	send(watch("MODIFIED", "n1", R"(,"status":{"addresses":[]})", R"(,"labels":{"b":"2"})"));
	ASSERT_EQ(1u, m_state.m_nodes.size());
	// This reference is used across the following sends, which works because they update the
	// existing record and add no node.
	k8s_node_t &node = m_state.m_nodes[0];
	EXPECT_EQ((k8s_pair_list{{"a", "1"}, {"b", "2"}}), node.m_labels);
	EXPECT_EQ(k8s_node_t::host_ip_set{"10.1.0.1"}, node.m_host_ips);
	send(watch("MODIFIED", "n1"));
	EXPECT_EQ(2u, node.m_labels.size()) << "no labels keeps them";
	// ADDED for a known node replaces the labels instead of merging them, so label a is gone.
	send(watch("ADDED", "n1", "", R"(,"labels":{"b":"2"})"));
	EXPECT_EQ((k8s_pair_list{{"b", "2"}}), node.m_labels);
	EXPECT_EQ(1u, m_state.m_nodes.size());

	dispatcher(k8s_component::K8S_NAMESPACE);
	// Written out by hand because watch() would set a namespace, and a Namespace object has none
	// of its own; the field stays empty.
	send(R"({"type":"ADDED","object":{"metadata":{"name":"ns1","uid":"s1"}}})"
	     "\n");
	ASSERT_EQ(1u, m_state.m_namespaces.size());
	EXPECT_EQ("", m_state.m_namespaces[0].m_namespace);
	send(watch("MODIFIED", "s1", "", R"(,"labels":{"x":"y"})"));
	EXPECT_EQ((k8s_pair_list{{"x", "y"}}), m_state.m_namespaces[0].m_labels);
}

TEST_F(k8s_dispatcher_test, controllers_labels_selectors_and_counts)
{
	dispatcher(k8s_component::K8S_DEPLOYMENT);
	send(watch(
	    "ADDED", "d1",
	    R"(,"spec":{"replicas":3,"selector":{"matchLabels":{"app":"w"},"tier":"x"}},"status":{"replicas":2})",
	    R"(,"labels":{"l":"1"})"));
	ASSERT_EQ(1u, m_state.m_deployments.size());
	k8s_deployment_t &deployment = m_state.m_deployments[0];
	EXPECT_EQ((k8s_pair_list{{"app", "w"}}), deployment.m_selectors);
	EXPECT_EQ(3, deployment.m_replicas.m_spec_replicas);
	EXPECT_EQ(2, deployment.m_replicas.m_stat_replicas);
	// A deployment loses its labels when MODIFIED brings none, unlike a node. A selector without
	// matchLabels is read as a flat list of pairs and replaces the old one.
	send(watch("MODIFIED", "d1", R"(,"spec":{"selector":{"app":"flat"}})"));
	EXPECT_TRUE(deployment.m_labels.empty());
	EXPECT_EQ((k8s_pair_list{{"app", "flat"}}), deployment.m_selectors);
	// Without a selector the problem is logged and the previous selectors are kept.
	send(watch("MODIFIED", "d1", R"(,"spec":{}})"));
	EXPECT_TRUE(m_log.contains("K8s: Null selector object."));
	EXPECT_EQ(1u, deployment.m_selectors.size());

	dispatcher(k8s_component::K8S_REPLICATIONCONTROLLER);
	// The error is logged, but a record with an empty uid is created all the same. Daemon sets,
	// pods and services add nothing for the same input.
	send(R"({"type":"ADDED","object":null})"
	     "\n");
	EXPECT_EQ(1u, m_state.m_replication_controllers.size()) << "added with a null object";
	EXPECT_EQ(trovi_logger::SEV_ERROR,
	          m_log.severity_of("K8s: object is null for replication controller []"));

	dispatcher(k8s_component::K8S_REPLICASET);
	send(watch(
	    "ADDED", "r1",
	    R"(,"spec":{"replicas":2,"selector":{"matchLabels":{"a":"b"}}},"status":{"unavailableReplicas":1})"));
	ASSERT_EQ(1u, m_state.m_replica_sets.size());
	EXPECT_EQ(1, m_state.m_replica_sets[0].m_replicas.m_stat_replicas);
	EXPECT_EQ(k8s_component::K8S_REPLICASET, m_state.m_uid_types.at("r1"));

	dispatcher(k8s_component::K8S_DAEMONSET);
	send(watch(
	    "ADDED", "ds",
	    R"(,"spec":{"selector":{"matchLabels":{"a":"b"}}},"status":{"desiredNumberScheduled":3,"currentNumberScheduled":1})"));
	ASSERT_EQ(1u, m_state.m_daemon_sets.size());
	EXPECT_EQ(3, m_state.m_daemon_sets[0].m_desired_scheduled);
	EXPECT_EQ(1, m_state.m_daemon_sets[0].m_current_scheduled);
	send(R"({"type":"ADDED","object":null})"
	     "\n");
	EXPECT_EQ(1u, m_state.m_daemon_sets.size());
}

TEST_F(k8s_dispatcher_test, services_resolve_ports_against_state_pods)
{
	// The pod is put into the state directly, because the port name of the service sent later is
	// looked up in the pods known by then.
	k8s_pod_t &pod = m_state.add_component(m_state.m_pods, "p", "p1", "ns");
	pod.m_labels = {{"app", "w"}};
	pod.m_containers = {k8s_container("c", {{"api", 9000, "TCP"}})};
	dispatcher(k8s_component::K8S_SERVICE);
	// MODIFIED for an unknown service writes its summary but creates no record, so the service
	// added next is the only one.
	send(
	    R"({"type":"MODIFIED","object":{"metadata":{"name":"frontend","uid":"u1","namespace":"default"}}})"
	    "\n");
	EXPECT_TRUE(m_log.contains("[MODIFIED,SERVICE,frontend,u1,default]"));
	send(watch(
	    "ADDED", "s1",
	    R"(,"spec":{"clusterIP":"10.0.0.7","selector":{"app":"w"},"ports":[{"port":80,"targetPort":"api"}]})"));
	ASSERT_EQ(1u, m_state.m_services.size());
	const k8s_service_t &service = m_state.m_services[0];
	EXPECT_EQ("10.0.0.7", service.m_cluster_ip);
	ASSERT_EQ(1u, service.m_ports.size());
	// The target port api is a name. The selector app=w finds the pod, whose container port called
	// api has the number 9000.
	EXPECT_EQ(9000u, service.m_ports[0].m_target_port);

	send(R"({"type":"ADDED","object":null,"x":1})"
	     "\n");
	EXPECT_EQ(trovi_logger::SEV_ERROR, m_log.severity_of("K8s: object is null for service []"));
	EXPECT_EQ(1u, m_state.m_services.size());
}

TEST_F(k8s_dispatcher_test, error_items_change_nothing)
{
	struct
	{
		k8s_component::type kind;
		// Without an object the error text is Unknown. Replication controllers are named in
		// lower-case words here, the other two kinds by their upper-case type name.
		const char *line;
	} cases[] = {
	    {k8s_component::K8S_POD, "K8S server reported POD error: Unknown."},
	    {k8s_component::K8S_REPLICATIONCONTROLLER,
	     "K8S server reported replication controller error: Unknown."},
	    {k8s_component::K8S_DEPLOYMENT, "K8S server reported DEPLOYMENT error: Unknown."},
	};
	for(const auto &c : cases)
	{
		m_log.clear();
		dispatcher(c.kind);
		send(R"({"type":"ERROR"})"
		     "\n");
		EXPECT_EQ(trovi_logger::SEV_ERROR, m_log.severity_of(c.line));
		// Name, uid and namespace are all empty, so a summary such as [ERROR,POD,,,] ends in three
		// commas.
		EXPECT_TRUE(m_log.contains(",,,]")) << "the summary line is still written";
	}
	dispatcher(k8s_component::K8S_SERVICE);
	send(R"({"type":"ERROR","object":{"kind":"Status","code":410}})"
	     "\n");
	// JsonCpp keeps object members sorted by key, so code is printed before kind although it came
	// second.
	EXPECT_TRUE(m_log.contains("K8S server reported SERVICE error: {\n   \"code\" : 410"));
	EXPECT_TRUE(m_state.m_services.empty());
}

class k8s_dispatcher_events : public k8s_dispatcher_test
{
protected:
	// Builds a complete event line whose lastTimestamp lies age seconds before the pinned clock; a
	// negative age puts it in the future. The involved object keeps the name web-1, namespace ns
	// and uid pod-uid, and only its kind varies.
	std::string event(int64_t age, const std::string &uid = "e1",
	                  const std::string &kind = "Pod", const std::string &reason = "Killing",
	                  const std::string &message = "m")
	{
		return R"({"type":"ADDED","object":{"metadata":{"name":"ev","uid":")" + uid +
		       R"(","namespace":"ns"},"type":"Warning","reason":")" + reason +
		       R"(","message":")" + message + R"(","lastTimestamp":")" +
		       stamp(s_now - age) + R"(","involvedObject":{"kind":")" + kind +
		       R"(","name":"web-1","namespace":"ns","uid":"pod-uid"}}})"
		       "\n";
	}

	// Makes a filter with a single entry: an object kind and the event reasons allowed for it. The
	// word all matches everything in either place.
	static std::shared_ptr<user_event_filter_t> filter(const std::string &kind,
	                                                   user_event_meta_t::type_set names)
	{
		auto f = std::make_shared<user_event_filter_t>();
		f->add(user_event_meta_t(kind, std::move(names)));
		return f;
	}
};

TEST_F(k8s_dispatcher_events, age_and_combined_events)
{
	struct
	{
		int64_t age;
		const char *message;
		// The limit is 10 seconds: age 9 passes and age 10 is old. A future time passes as well. A
		// message about combined events is rejected even at age 0, with the same log text as an
		// old one.
		bool added;
	} cases[] = {{9, "m", true},
	             {10, "m", false},
	             {-30, "m", true},
	             {0, "2 events with common reason combined", false}};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.age);
		m_state.m_events.clear();
		m_log.clear();
		dispatcher(k8s_component::K8S_EVENT, filter("all", {"all"}));
		send(event(c.age, "e1", "Pod", "Killing", c.message));
		EXPECT_EQ(c.added ? 1u : 0u, m_state.m_events.size());
		EXPECT_EQ(c.added ? 1u : 0u, m_log.events().size());
		EXPECT_EQ(!c.added,
		          m_log.contains("K8s EVENT: old event, ignoring: , lastTimestamp="));
	}
}

TEST_F(k8s_dispatcher_events, an_event_without_time_is_old)
{
	dispatcher(k8s_component::K8S_EVENT, filter("all", {"all"}));
	// A missing lastTimestamp reads as 0, which makes the event as old as the clock itself. It is
	// turned away by the age check and not through an exception, hence no dropped message.
	send(
	    R"({"type":"ADDED","object":{"metadata":{"uid":"e"},"reason":"Killing","involvedObject":{"kind":"Pod"}}})"
	    "\n");
	EXPECT_TRUE(m_state.m_events.empty());
	EXPECT_TRUE(m_log.contains("K8s EVENT: old event, ignoring: , lastTimestamp=0, now_ts=" +
	                           std::to_string(s_now)));
	EXPECT_FALSE(m_log.contains("dropped"));
}

TEST_F(k8s_dispatcher_events, filter_decides)
{
	struct
	{
		// Kind and reason are compared without regard to case, as pod and KILLING show. all as a
		// reason covers every reason, but only for the kind of its own entry.
		std::shared_ptr<user_event_filter_t> filter;
		const char *kind;
		const char *reason;
		bool added;
	} cases[] = {
	    {filter("all", {"all"}), "Node", "Anything", true},
	    {filter("Pod", {"Killing"}), "pod", "KILLING", true},
	    {filter("Pod", {"Killing"}), "Node", "Killing", false},
	    {filter("Pod", {"all"}), "Pod", "Pulled", true},
	    {filter("Pod", {"all"}), "Deployment", "Pulled", false},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(std::string(c.kind) + "/" + c.reason);
		m_state.m_events.clear();
		m_log.clear();
		dispatcher(k8s_component::K8S_EVENT, c.filter);
		send(event(0, "e1", c.kind, c.reason));
		EXPECT_EQ(c.added ? 1u : 0u, m_state.m_events.size());
		EXPECT_EQ(!c.added, m_log.contains("K8s EVENT: filter does not allow {\""));
	}
}

TEST_F(k8s_dispatcher_events, accepted_events_become_user_events)
{
	// Stored under namespace shop while the event says ns. The scope expected below has shop and
	// the node name, so it must come from this record, found by the uid pod-uid.
	k8s_pod_t &pod = m_state.add_component(m_state.m_pods, "web-1", "pod-uid", "shop");
	pod.m_node_name = "node-a";
	dispatcher(k8s_component::K8S_EVENT, filter("all", {"all"}));
	send(event(1, "e1", "Pod", "BackOff"));
	send(event(1, "e1", "Pod", "BackOff"));
	ASSERT_EQ(2u, m_state.m_events.size()) << "one record per Event, even with one uid";
	EXPECT_EQ(k8s_component::K8S_EVENT, m_state.m_uid_types.at("e1"));
	ASSERT_EQ(2u, m_log.events().size());
	const trovi_log_lines::event &e = m_log.events()[0];
	// The reason BackOff is turned into a readable name, and the time is that of the event, one
	// second before the clock, not the time of arrival.
	EXPECT_EQ("Back Off Container Start or Image Pull", e.name);
	EXPECT_EQ(static_cast<uint64_t>(s_now - 1), e.time);
	EXPECT_EQ(3u, e.severity);
	EXPECT_EQ(user_event_logger::SEV_EVT_ERROR, e.logged_sev);
	EXPECT_EQ("kubernetes.node.name='node-a' and kubernetes.namespace.name='shop' and "
	          "kubernetes.pod.name='web-1'",
	          e.scope);
}

TEST_F(k8s_dispatcher_events, without_filter_only_the_summary)
{
	// With no filter set, an event is summarised but neither stored nor passed on as a user event.
	dispatcher(k8s_component::K8S_EVENT);
	send(event(0));
	EXPECT_TRUE(m_log.contains("[ADDED,EVENT,ev,e1,ns]"));
	EXPECT_TRUE(m_state.m_events.empty());
	EXPECT_TRUE(m_log.events().empty());
}

TEST_F(k8s_dispatcher_events, broken_events_are_logged)
{
	struct
	{
		const char *doc;
		const char *line;
	} cases[] = {
	    {R"({"type":"ADDED","object":null,"metadata":{}})", "K8s EVENT: object not found."},
	    {R"({"type":"ADDED","object":{"metadata":{}}})",
	     "K8s EVENT: involvedObject not found."},
	};
	dispatcher(k8s_component::K8S_EVENT, filter("all", {"all"}));
	for(const auto &c : cases)
	{
		m_log.clear();
		send(std::string(c.doc) + "\n");
		EXPECT_EQ(trovi_logger::SEV_ERROR, m_log.severity_of(c.line));
	}
	m_log.clear();
	// The reason x gives a short text to search for; "reason":"x" is 12 characters long, the
	// length replaced. The outcome is a reason that is an object, which is treated as missing.
	std::string bad_reason = event(0, "e1", "Pod", "x");
	bad_reason.replace(bad_reason.find("\"reason\":\"x\""), 12, "\"reason\":{}");
	send(bad_reason);
	EXPECT_TRUE(m_log.contains("K8s EVENT: event type or involvedObject kind not found."));
	EXPECT_TRUE(m_state.m_events.empty());
}
} // namespace
