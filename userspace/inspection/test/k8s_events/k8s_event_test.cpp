/*
 * Feeds Kubernetes Event objects through k8s_event_t::update and checks the user event that
 * results: its name, time, severity, scope and tags, plus the log lines written on the way. The
 * fixture holds a log capture, a clock scope and a state. Most tests call convert, which adds a
 * record to the state and updates it from JSON, and then read the capture. Tests that loop over a
 * table clear the capture before each row, because a row expects exactly one event.
 */
#include "json_text.h"
#include "k8s/k8s_state.h"
#include "trovi_clock_scope.h"
#include "trovi_log_lines.h"
#include "user_event/user_event.h"

#include <gtest/gtest.h>
#include <json/value.h>

namespace
{
// 2023-11-14T22:13:20Z
constexpr uint64_t s_stamp_seconds = 1700000000;
const char *const s_stamp = "2023-11-14T22:13:20Z";

class k8s_event_test : public ::testing::Test
{
protected:
	// The clock gets 1700000005, not the stamp itself, so an event time of 1700000000 can be told
	// apart from the current time.
	k8s_event_test() : m_clock(static_cast<int64_t>(s_stamp_seconds) + 5), m_state(false, 2) {}

	// Converts one Event object through a new record, as the handlers do.
	bool convert(const std::string &item)
	{
		// The name and uid are the same on each call, so a looping test keeps adding records for
		// one uid.
		k8s_event_t &event = m_state.add_component(m_state.m_events, "ev", "e-uid", "ns");
		return event.update(parse_json(item), m_state);
	}

	const trovi_log_lines::event &only_event()
	{
		// A fatal assertion needs a function returning void, so the count is checked with EXPECT
		// and the call goes on. The static empty event then gives the caller a valid reference
		// when nothing was logged; with several events the first is returned.
		EXPECT_EQ(1u, m_log.events().size());
		static const trovi_log_lines::event none{};
		return m_log.events().empty() ? none : m_log.events()[0];
	}

	// Members are built in this order and destroyed in reverse, so the capture is already there
	// when m_state is built and still there when it is torn down.
	trovi_log_lines m_log;
	trovi_clock_scope m_clock;
	k8s_state_t m_state;
};

TEST_F(k8s_event_test, event_of_a_known_pod)
{
	// The Event names the object "x" and gives no namespace, yet the scope has web-1, A and B. The
	// pod is found by its uid, and its record supplies the names.
	k8s_pod_t &pod = m_state.add_component(m_state.m_pods, "web-1", "pod-uid", "B");
	pod.m_node_name = "A";
	ASSERT_TRUE(convert(std::string(R"({"reason":"BackOff","type":"Warning","message":"M",
		"lastTimestamp":")") +
	                    s_stamp +
	                    R"(","involvedObject":{"kind":"Pod","uid":"pod-uid","name":"x"}})"));
	const trovi_log_lines::event &e = only_event();
	EXPECT_EQ("Back Off Container Start or Image Pull", e.name);
	EXPECT_EQ(s_stamp_seconds, e.time);
	EXPECT_EQ("M", e.description);
	EXPECT_EQ(3u, e.severity);
	EXPECT_EQ(user_event_logger::SEV_EVT_ERROR, e.logged_sev);
	EXPECT_EQ("kubernetes.node.name='A' and kubernetes.namespace.name='B' and "
	          "kubernetes.pod.name='web-1'",
	          e.scope);
	EXPECT_EQ((std::unordered_map<std::string, std::string>{{"source", "kubernetes"}}), e.tags);
}

TEST_F(k8s_event_test, severity_from_the_event_type)
{
	// Only the exact text "Warning" gives 3. "Normal", a missing type and the lower-case "warning"
	// all end at 5.
	struct
	{
		const char *type;
		uint32_t severity;
	} cases[] = {{R"("type":"Warning",)", 3},
	             {R"("type":"Normal",)", 5},
	             {"", 5},
	             {R"("type":"warning",)", 5}};
	for(const auto &c : cases)
	{
		// Without this the second row would find two events and stop the test.
		m_log.clear();
		convert(std::string("{") + c.type +
		        R"("reason":"Pulled","involvedObject":{"kind":"Pod","name":"p"}})");
		ASSERT_EQ(1u, m_log.events().size()) << c.type;
		EXPECT_EQ(c.severity, m_log.events()[0].severity) << c.type;
		EXPECT_EQ(c.severity, static_cast<uint32_t>(m_log.events()[0].logged_sev));
		EXPECT_EQ("Image Pulled", m_log.events()[0].name);
	}
}

TEST_F(k8s_event_test, scope_from_the_involved_object_itself)
{
	// No pod or other object is added to the state here, so the scope comes from the involved
	// object's own members. The kind is matched without regard to case ("pod", "DAEMONSET"), a
	// Node leaves out its namespace, a service has no scope, and a quote in a name gets a
	// backslash.
	struct
	{
		const char *object;
		const char *scope;
	} cases[] = {
	    {R"({"kind":"ReplicaSet","name":"rs","namespace":"n","uid":"not-in-state"})",
	     "kubernetes.namespace.name='n' and kubernetes.replicaSet.name='rs'"},
	    {R"({"kind":"Node","name":"node-1","namespace":"n"})", "kubernetes.node.name='node-1'"},
	    {R"({"kind":"pod","name":"p","namespace":"n"})",
	     "kubernetes.namespace.name='n' and kubernetes.pod.name='p'"},
	    {R"({"kind":"DAEMONSET","name":"d"})", "kubernetes.daemonSet.name='d'"},
	    {R"({"kind":"service","name":"s","namespace":"n"})", ""},
	    {R"({"kind":"Pod","name":"it's","namespace":"n"})",
	     "kubernetes.namespace.name='n' and kubernetes.pod.name='it\\'s'"},
	    // Last: the warning is checked after the loop.
	    {R"({"kind":"Deployment","namespace":"n"})", "kubernetes.namespace.name='n'"},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.object);
		m_log.clear();
		ASSERT_TRUE(
		    convert(std::string(R"({"reason":"X","involvedObject":)") + c.object + "}"));
		EXPECT_EQ(c.scope, only_event().scope);
		// The warning and an empty scope must come together. The service row still produces its
		// event, as only_event checks.
		EXPECT_EQ(std::string(c.scope).empty(),
		          m_log.contains(
		              "Scope is empty--at least one key/value pair should be present"));
	}
	// The capture is cleared at the start of a row, not at its end, so the lines of the last row
	// are still there.
	EXPECT_TRUE(m_log.contains(
	    "K8s Deployment event detected but Deployment name could not be determined."));
}

TEST_F(k8s_event_test, names_from_the_reason_table)
{
	const k8s_event_t record("e", "u", "n");
	// Pins the size of the reason table: adding or removing a translation means changing this
	// number too.
	EXPECT_EQ(48u, record.m_name_translation.size());
	// A reason that is not in the table becomes the name unchanged. The lookup is case-sensitive,
	// so "backoff" stays as it is while "BackOff" is translated.
	struct
	{
		const char *reason;
		const char *name;
	} cases[] = {{"HostPortConflict", "Host/Port Conflict"},
	             {"DeploymentRollback", "Rollback Done"},
	             {"NodeNotReady", "Node not Ready"},
	             {"backoff", "backoff"},
	             {"SomethingNew", "SomethingNew"}};
	for(const auto &c : cases)
	{
		m_log.clear();
		convert(std::string(R"({"reason":")") + c.reason +
		        R"(","involvedObject":{"kind":"Node","name":"n"}})");
		EXPECT_EQ(c.name, only_event().name);
	}
}

TEST_F(k8s_event_test, times)
{
	// The members are spliced in before "reason", so a non-empty one must end with a comma.
	// lastTimestamp wins over eventTime, fractions of a second are dropped, and a missing or empty
	// time gives 0 and an error line.
	struct
	{
		std::string members;
		uint64_t time;
		bool error_line;
	} cases[] = {
	    {std::string(R"("lastTimestamp":")") + s_stamp + "\",", s_stamp_seconds, false},
	    {"", 0, true},
	    {R"("lastTimestamp":"",)", 0, true},
	    {std::string(R"("eventTime":")") + "2023-11-14T22:13:20.123456Z" + "\",",
	     s_stamp_seconds, false},
	    {std::string(R"("lastTimestamp":")") + s_stamp +
	         R"(","eventTime":"2001-01-01T00:00:00Z",)",
	     s_stamp_seconds, false},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.members);
		m_log.clear();
		convert("{" + c.members +
		        R"("reason":"X","involvedObject":{"kind":"Node","name":"n"}})");
		EXPECT_EQ(c.time, only_event().time);
		EXPECT_EQ(
		    c.error_line,
		    m_log.contains("K8s event: cannot convert time (null, empty or not string)"));
	}
}

TEST_F(k8s_event_test, no_involved_object_no_event)
{
	// Calls update directly, since convert does not hand back the record whose m_force_delete is
	// checked.
	k8s_event_t &event = m_state.add_component(m_state.m_events, "ev", "u", "ns");
	EXPECT_FALSE(event.update(parse_json(R"({"reason":"X"})"), m_state));
	EXPECT_TRUE(event.m_force_delete);
	EXPECT_TRUE(m_log.events().empty());
	EXPECT_EQ(trovi_logger::SEV_ERROR,
	          m_log.severity_of("K8s event: cannot get involved object (null)"));
}

TEST_F(k8s_event_test, post_process_drops_what_is_done)
{
	k8s_event_t &event = m_state.add_component(m_state.m_events, "ev", "u", "ns");
	event.m_postponed_events["a"] =
	    parse_json(R"({"reason":"Pulled","involvedObject":{"kind":"Node","name":"n"}})");
	// Has no involved object, so it yields no event, but it must leave the postponed list just
	// like "a".
	event.m_postponed_events["b"] = parse_json(R"({"reason":"Pulled"})");
	event.post_process(m_state);
	EXPECT_TRUE(event.m_postponed_events.empty());
	EXPECT_EQ(1u, m_log.events().size());
	// The count of 2 shows that "b" is still held when "a" is handled.
	EXPECT_TRUE(m_log.contains("K8s event: 2 postponed events. post-processing event [a] ..."));
	EXPECT_TRUE(m_log.contains("K8s event: event [b] post-processed."));
}
} // namespace
