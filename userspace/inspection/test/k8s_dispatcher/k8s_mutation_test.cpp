// Documents from a server or a capture file may carry any JSON where a
// member is expected: every member of a set of valid watch events, in turn
// and at random, is replaced by a value of another type. Applying them must
// never raise JsonCpp's own errors; recording them may refuse with ours.
#include "json_text.h"
#include "k8s/k8s_dispatcher.h"
#include "k8s/k8s_state.h"
#include "trovi_clock_scope.h"
#include "trovi_exception.h"
#include "trovi_log_lines.h"
#include "user_event/user_event.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <random>
#include <string>
#include <vector>

namespace
{
// One valid watch document and the kind of dispatcher it belongs to. There is no trailing newline,
// as these go straight to extract_data and not through the line queue.
struct seed
{
	k8s_component::type kind;
	const char *document;
};

// One document for each component kind, with distinct uids. They refer to each other: the service
// selects the pod by app=w and names its port http, and the event involves the pod's uid u2. The
// pod comes before both, so those lookups have something to find while the state is filled.
const seed s_seeds[] = {
    {k8s_component::K8S_NODE,
     R"({"type":"ADDED","object":{"kind":"Node","apiVersion":"v1","metadata":{"name":"n","uid":"u0","labels":{"a":"1"}},"spec":{},"status":{"addresses":[{"type":"InternalIP","address":"10.0.0.1"}]}}})"},
    {k8s_component::K8S_NAMESPACE,
     R"({"type":"MODIFIED","object":{"kind":"Namespace","apiVersion":"v1","metadata":{"name":"n","uid":"u1","labels":{"a":"1"}},"spec":{},"status":{}}})"},
    {k8s_component::K8S_POD,
     R"({"type":"ADDED","object":{"kind":"Pod","apiVersion":"v1","metadata":{"name":"p","uid":"u2","namespace":"ns","labels":{"app":"w"}},"spec":{"nodeName":"n","containers":[{"name":"c","ports":[{"name":"http","containerPort":80,"protocol":"TCP"}]}]},"status":{"hostIP":"h","podIP":"p","containerStatuses":[{"containerID":"docker://x","restartCount":1}],"initContainerStatuses":[{"containerID":"docker://y"}]}}})"},
    {k8s_component::K8S_REPLICATIONCONTROLLER,
     R"({"type":"ADDED","object":{"kind":"ReplicationController","apiVersion":"v1","metadata":{"name":"r","uid":"u3","namespace":"ns"},"spec":{"replicas":2,"selector":{"app":"w"},"template":{"metadata":{"labels":{"name":"w"}}}},"status":{"replicas":1}}})"},
    {k8s_component::K8S_SERVICE,
     R"({"type":"ADDED","object":{"kind":"Service","apiVersion":"v1","metadata":{"name":"s","uid":"u4","namespace":"ns"},"spec":{"clusterIP":"10.0.0.2","selector":{"app":"w"},"ports":[{"port":80,"protocol":"TCP","targetPort":"http","nodePort":30000},{"port":81,"targetPort":8081}]},"status":{}}})"},
    {k8s_component::K8S_EVENT,
     R"({"type":"ADDED","object":{"kind":"Event","apiVersion":"v1","metadata":{"name":"e","uid":"u5","namespace":"ns"},"type":"Warning","reason":"BackOff","message":"m","lastTimestamp":"2023-11-14T22:13:20Z","involvedObject":{"kind":"Pod","name":"p","namespace":"ns","uid":"u2"},"spec":{},"status":{}}})"},
    {k8s_component::K8S_REPLICASET,
     R"({"type":"ADDED","object":{"kind":"ReplicaSet","apiVersion":"v1","metadata":{"name":"r","uid":"u6","namespace":"ns"},"spec":{"replicas":2,"selector":{"matchLabels":{"app":"w"}}},"status":{"unavailableReplicas":1}}})"},
    {k8s_component::K8S_DAEMONSET,
     R"({"type":"ADDED","object":{"kind":"DaemonSet","apiVersion":"v1","metadata":{"name":"d","uid":"u7","namespace":"ns"},"spec":{"selector":{"matchLabels":{"app":"w"}}},"status":{"desiredNumberScheduled":2,"currentNumberScheduled":1}}})"},
    {k8s_component::K8S_DEPLOYMENT, R"({"type":"ADDED","object":{"kind":"Deployment","apiVersion":"v1","metadata":{"name":"d","uid":"u8","namespace":"ns"},"spec":{"replicas":2,"selector":{"matchLabels":{"app":"w"}}},"status":{"replicas":2}}})"},
};

// Every value of the tree, the root included, in walk order.
void collect(Json::Value &value, std::vector<Json::Value *> &nodes)
{
	// The parent is stored before its children, so index 0 is the whole document. The pointers
	// refer into the tree, and replacing a value invalidates those to anything below it.
	nodes.push_back(&value);
	if(value.isObject() || value.isArray())
	{
		// Members are visited in key order, so two equal documents give the same value at the same
		// index. The exhaustive test depends on this.
		for(auto it = value.begin(); it != value.end(); ++it)
		{
			collect(*it, nodes);
		}
	}
}

Json::Value replacement(unsigned which)
{
	// The modulo lets callers pass any random number. The 9 has to match the number of cases here
	// and the loop bound in the exhaustive test.
	switch(which % 9)
	{
	case 0:
		return Json::Value();
	case 1:
		return Json::Value("text");
	case 2:
		return Json::Value(-1);
	case 3:
		// One half above 2 to the power of 32: too large for a 32-bit integer and not a whole
		// number either.
		return Json::Value(4294967296.5);
	case 4:
		return Json::Value(true);
	case 5:
		return Json::Value(Json::objectValue);
	case 6:
		return parse_json(R"([1,"a",{}])");
	case 7:
		return Json::Value("");
	default:
		return parse_json(R"({"x":{"y":[null]}})");
	}
}

class k8s_mutation : public ::testing::Test
{
protected:
	// This time equals the lastTimestamp of the event seed, so that event has age 0 and gets past
	// the age check. The filter lets everything through, so mutated events reach the code behind
	// it.
	k8s_mutation() : m_clock(1700000000), m_filter(std::make_shared<user_event_filter_t>())
	{
		m_filter->add(user_event_meta_t("all", {"all"}));
	}

	// Applies doc to a state that already holds records of every seed, then records it.
	void apply(k8s_component::type kind, const Json::Value &doc)
	{
		// A new state for each call, so one mutated document cannot influence the next.
		k8s_state_t state(true, 1);
		for(const seed &s : s_seeds)
		{
			// Parsed again each time because extract_data takes a document it may modify.
			Json::Value valid = parse_json(s.document);
			k8s_dispatcher(s.kind, state, m_filter).extract_data(valid, false);
		}
		k8s_dispatcher dispatcher(kind, state, m_filter);
		// Only the copy is handed to the dispatcher, which leaves doc unchanged for the failure
		// messages.
		Json::Value copy = doc;
		try
		{
			dispatcher.extract_data(copy, false);
		}
		catch(const std::exception &e)
		{
			ADD_FAILURE() << e.what() << " applying " << doc.toStyledString();
			// Any exception while applying is a failure, and recording is then not attempted.
			return;
		}
		try
		{
			// Recording may refuse a document with trovi_exception, which is accepted silently.
			// Any other standard exception means that a wrong type got through to JsonCpp, and it
			// fails the test.
			state.enqueue_capture_event(copy);
		}
		catch(const trovi_exception &)
		{
		}
		catch(const std::exception &e)
		{
			ADD_FAILURE() << e.what() << " recording " << doc.toStyledString();
		}
	}

	trovi_log_lines m_log;
	trovi_clock_scope m_clock;
	std::shared_ptr<user_event_filter_t> m_filter;
};

TEST_F(k8s_mutation, each_member_replaced_by_each_type)
{
	// Raises the threshold so that the many rejected documents do not flood the log.
	g_logger.set_severity(trovi_logger::SEV_FATAL);
	for(const seed &s : s_seeds)
	{
		const Json::Value original = parse_json(s.document);
		// Serves only to count the values of the document; nothing is written through its
		// pointers.
		Json::Value probe = original;
		std::vector<Json::Value *> nodes;
		collect(probe, nodes);
		for(size_t n = 0; n < nodes.size(); ++n)
		{
			for(unsigned which = 0; which < 9; ++which)
			{
				Json::Value doc = original;
				// Each round changes a fresh copy, so its pointers must be collected anew. The
				// copy has the same shape as probe, so index n means the same member in both.
				std::vector<Json::Value *> targets;
				collect(doc, targets);
				*targets[n] = replacement(which);
				apply(s.kind, doc);
				// Stops at the first failure, whose message already contains the whole document.
				if(HasFailure())
				{
					return;
				}
			}
		}
	}
}

TEST_F(k8s_mutation, random_replacements)
{
	g_logger.set_severity(trovi_logger::SEV_FATAL);
	// A fixed seed makes a failing round repeatable.
	std::mt19937 random(20240611);
	for(int round = 0; round < 400 && !HasFailure(); ++round)
	{
		const seed &s = s_seeds[random() % (sizeof(s_seeds) / sizeof(s_seeds[0]))];
		Json::Value doc = parse_json(s.document);
		// Between one and four changes per document, to reach combinations that single
		// replacements cannot.
		const int changes = 1 + static_cast<int>(random() % 4);
		for(int c = 0; c < changes; ++c)
		{
			// Collected again for every change, because the previous one may have destroyed part
			// of the tree and left old pointers dangling. It also lets a change hit a value inside
			// an earlier replacement.
			std::vector<Json::Value *> nodes;
			collect(doc, nodes);
			*nodes[random() % nodes.size()] = replacement(random());
		}
		apply(s.kind, doc);
	}
}
} // namespace
