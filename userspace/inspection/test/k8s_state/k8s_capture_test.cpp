/*
 * Checks what k8s_state_t queues while capture is on: version 1 reduces a watch message to a fixed
 * subset of its fields, version 2 keeps the whole document. Events go in as parsed JSON through
 * enqueue_capture_event and come back as text, in order of arrival, from dequeue_capture_event.
 * For version 1, input and expected output share the message() wrapper, so a case differs just in
 * its metadata, spec and status. Refusals are checked by their exception text and by a queue that
 * stays empty.
 */
#include "json_text.h"
#include "k8s/k8s_state.h"
#include "trovi_exception.h"
#include "trovi_log_lines.h"
#include "trovi_thrown.h"

#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

namespace
{
// Parsing and rewriting brings the expected text into the writer's own form: sorted keys, no
// spaces, a newline at the end. The tables may therefore list members in another order than the
// queue produces.
std::string compact(const std::string &json)
{
	return Json::FastWriter().write(parse_json(json));
}

// A watch message of that kind with object members added to metadata, spec and status.
std::string message(const std::string &kind, const std::string &object_members)
{
	// The braces of "object" and of the whole message are closed here, so object_members has to be
	// a bare member list without braces of its own.
	return R"({"kind":")" + kind + R"(","apiVersion":"v1","type":"ADDED","object":{)" +
	       object_members + "}}";
}

TEST(k8s_capture, version_one_documents)
{
	const std::string meta =
	    R"("metadata":{"name":"n","uid":"u","namespace":"ns","labels":{"a":"1"},"x":1})";
	// Expected texts show how gaps are filled. A Service without clusterIP or ports gets "" and
	// null, a Pod without uid gets "", and a Pod spec or status with none of the kept fields
	// becomes null. A Node loses its spec, a Deployment its status, and containerStatuses that is
	// not an array is dropped.
	struct
	{
		const char *name;
		std::string input;
		std::string expected;
	} cases[] = {
	    {"service with selector",
	     message(
	         "Service",
	         meta +
	             R"(,"spec":{"selector":{"app":"w"},"clusterIP":"10.0.0.1","ports":[{"port":80}],"type":"ClusterIP"},"status":{})"),
	     message(
	         "Service",
	         R"("metadata":{"name":"n","uid":"u","namespace":"ns","labels":{"a":"1"}},"spec":{"selector":{"app":"w"},"clusterIP":"10.0.0.1","ports":[{"port":80}]})")},
	    {"service without selector",
	     message("Service", R"("metadata":{"name":"n","uid":"u"},"spec":{},"status":{})"),
	     message("Service",
	             R"("metadata":{"name":"n","uid":"u"},"spec":{"clusterIP":"","ports":null})")},
	    {"pod without node name, statuses not an array",
	     message(
	         "Pod",
	         R"("metadata":{"name":"n"},"spec":{"selector":{"a":"b"}},"status":{"podIP":"1.2.3.4","containerStatuses":{}})"),
	     message(
	         "Pod",
	         R"("metadata":{"name":"n","uid":""},"spec":null,"status":{"podIP":"1.2.3.4"})")},
	    {"pod",
	     message(
	         "Pod",
	         R"("metadata":{"name":"n","uid":"u"},"spec":{"nodeName":"a","containers":[]},"status":{"hostIP":"h","phase":"Running","containerStatuses":[{"containerID":"docker://c","restartCount":2,"image":"i"},{"name":"x"}]})"),
	     message(
	         "Pod",
	         R"("metadata":{"name":"n","uid":"u"},"spec":{"nodeName":"a"},"status":{"hostIP":"h","containerStatuses":[{"containerID":"docker://c","restartCount":2},{"containerID":null,"restartCount":null}]})")},
	    {"pod with an empty status",
	     message("Pod",
	             R"("metadata":{"name":"n","uid":"u"},"spec":{},"status":{"phase":"x"})"),
	     message("Pod", R"("metadata":{"name":"n","uid":"u"},"spec":null,"status":null)")},
	    {"node without addresses",
	     message(
	         "Node",
	         R"("metadata":{"name":"n","uid":"u"},"spec":{"x":1},"status":{"capacity":{}})"),
	     message("Node", R"("metadata":{"name":"n","uid":"u"},"status":{"addresses":null})")},
	    {"deployment",
	     message(
	         "Deployment",
	         R"("metadata":{"name":"n","uid":"u"},"spec":{"selector":{"matchLabels":{"a":"b"}},"replicas":2},"status":{"replicas":2})"),
	     message(
	         "Deployment",
	         R"("metadata":{"name":"n","uid":"u"},"spec":{"selector":{"matchLabels":{"a":"b"}}})")},
	};
	trovi_log_lines log;
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		k8s_state_t state(true, 1);
		state.enqueue_capture_event(parse_json(c.input));
		// Stops here on a miscount, because dequeuing from an empty queue throws.
		ASSERT_EQ(1u, state.get_capture_events_count());
		EXPECT_EQ(compact(c.expected), state.dequeue_capture_event());
	}
	// The bracket holds event type, kind, name, uid and namespace; the last slot stays empty for
	// the deployment, whose metadata has no namespace.
	EXPECT_TRUE(log.contains("Capture: [ADDED,Deployment,n,u,]"));
	EXPECT_TRUE(log.contains("Capture: [ADDED,Service,n,u,ns]"));
}

TEST(k8s_capture, version_one_refusals)
{
	// Some rows lack several members, so the messages also fix the order of the checks: the Event
	// has neither spec nor status, and spec is reported. A "type" that is a number counts as not
	// provided.
	struct
	{
		std::string input;
		const char *message;
	} cases[] = {
	    {R"({"apiVersion":"v1","type":"ADDED"})", "Component kind not found in JSON."},
	    {R"({"kind":"Pod","type":"ADDED"})", "K8S capture: API version not provided."},
	    {R"({"kind":"Pod","apiVersion":"v1","type":1})",
	     "K8S capture: event type not provided."},
	    {R"({"kind":"Pod","apiVersion":"v1","type":"ADDED"})",
	     "K8S capture: object not found."},
	    {message("Pod", R"("spec":{},"status":{})"), "K8S capture: object metadata not found."},
	    {message("Event", R"("metadata":{},"involvedObject":{})"),
	     "K8S capture: object spec not found."},
	    {message("Pod", R"("metadata":{},"spec":{})"), "K8S capture: object status not found."},
	};
	for(const auto &c : cases)
	{
		k8s_state_t state(true, 1);
		EXPECT_EQ(c.message, trovi_thrown_by(
		                         [&] { state.enqueue_capture_event(parse_json(c.input)); }))
		    << c.input;
		EXPECT_EQ(0u, state.get_capture_events_count());
	}
}

TEST(k8s_capture, version_two_whole_and_fifo)
{
	// Version 2 does not ask for kind, type or object, so documents that version 1 refuses are
	// queued here.
	k8s_state_t state(true, 2);
	state.enqueue_capture_event(parse_json(R"({"b":1,"a":{"z":null,"c":[1,2]}})"));
	state.enqueue_capture_event(parse_json(R"({"kind":"Pod"})"));
	ASSERT_EQ(2u, state.get_capture_events_count());
	EXPECT_EQ("{\"a\":{\"c\":[1,2],\"z\":null},\"b\":1}\n", state.dequeue_capture_event());
	EXPECT_EQ("{\"kind\":\"Pod\"}\n", state.dequeue_capture_event());
	// Both events are gone by now; a third request throws instead of returning an empty text.
	EXPECT_EQ("Invalid event dequeue request.",
	          trovi_thrown_by([&] { state.dequeue_capture_event(); }));
}

TEST(k8s_capture, off_or_bad_version)
{
	// With capture off the call returns early: neither version 7 nor the odd document raises an
	// error.
	k8s_state_t off(false, 7);
	off.enqueue_capture_event(parse_json(R"({"not":"a message"})"));
	EXPECT_EQ(0u, off.get_capture_events_count());
	// The constructor accepts version 3; it is refused at the first enqueue.
	k8s_state_t bad(true, 3);
	EXPECT_EQ("K8s : invalid capture version (3)",
	          trovi_thrown_by([&] { bad.enqueue_capture_event(parse_json("{}")); }));
	EXPECT_EQ(0u, bad.get_capture_events_count());
}
} // namespace
