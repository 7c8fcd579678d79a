// Kubernetes Events through the event handler's filters into user events:
// age, the user-event filter and the bound of records between emissions.
#include "http/json_query.h"
#include "json_text.h"
#include "k8s/api/k8s_dummy_handler.h"
#include "k8s/api/k8s_event_handler.h"
#include "k8s/k8s_state.h"
#include "trovi_clock_scope.h"
#include "trovi_log_lines.h"
#include "user_event/user_event.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace
{
// 2023-11-14T22:13:20Z
constexpr int64_t s_now = 1700000000;

// Formats epoch seconds as UTC text, so the result does not depend on the machine's time zone;
// s_now gives 2023-11-14T22:13:20Z. That is 20 characters plus the terminator, which fits the
// 32-byte buffer.
std::string stamp(int64_t seconds)
{
	const time_t t = static_cast<time_t>(seconds);
	tm parts{};
	gmtime_r(&t, &parts);
	char text[32];
	strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &parts);
	return text;
}

// Builds a filter holding a single entry: one kind with one name, which the handler compares with
// the event's reason.
std::shared_ptr<user_event_filter_t> filter_of(const std::string &kind, const std::string &name)
{
	auto filter = std::make_shared<user_event_filter_t>();
	filter->add(user_event_meta_t(kind, {name}));
	return filter;
}

// GoogleTest builds a new fixture for each test, but inside one test the log and the state are
// shared by all handlers made there. Loops over rows therefore have to clear both themselves.
class k8s_event_handler_test : public ::testing::Test
{
protected:
	// The clock is pinned to s_now, so ages such as 9 and 10 seconds are exact and do not drift
	// with the run time of the test.
	k8s_event_handler_test() : m_clock(s_now), m_state(false, 2) {}

	std::unique_ptr<k8s_event_handler> handler(std::shared_ptr<user_event_filter_t> filter)
	{
		return std::make_unique<k8s_event_handler>(m_state, m_ready, nullptr, "", "1.1",
		                                           nullptr, nullptr, false, false,
		                                           std::move(filter));
	}

	// The arguments are spliced in unescaped, so a quote or backslash in one would break the JSON.
	// times lands between two members and must be empty or end with a comma.
	static std::string event(const std::string &uid, const std::string &times,
	                         const std::string &kind = "Pod",
	                         const std::string &reason = "BackOff",
	                         const std::string &message = "m",
	                         const std::string &type = "Normal")
	{
		return R"({"kind":"Event","apiVersion":"v1","metadata":{"name":"e-)" + uid +
		       R"(","uid":")" + uid + R"(","namespace":"default"},"reason":")" + reason +
		       R"(","message":")" + message + R"(","type":")" + type + R"(",)" + times +
		       R"("involvedObject":{"kind":")" + kind + R"(","name":"web-1","uid":"p-1"}})";
	}
	// The trailing comma is needed because event() puts the next member right behind this text.
	static std::string last(int64_t seconds)
	{
		return R"("lastTimestamp":")" + stamp(seconds) + R"(",)";
	}

	// Shapes one watch notification (or, with type empty, a list of objects) and handles it.
	void feed(k8s_event_handler &h, const std::string &type, const std::string &object)
	{
		json_query jq;
		const bool listed = type.empty();
		const std::string document =
		    listed ? R"({"kind":"EventList","apiVersion":"v1","items":[)" + object + "]}"
		           : R"({"type":")" + type + R"(","object":)" + object + "}";
		// The jq filter has to match the document's shape: STATE_FILTER for a list, EVENT_FILTER
		// for a single notification. A failed ASSERT here leaves only feed(), so the calling test
		// goes on with nothing handled.
		ASSERT_TRUE(jq.process(document, listed ? k8s_event_handler::STATE_FILTER
		                                        : k8s_event_handler::EVENT_FILTER))
		    << jq.get_error();
		h.handle_json(parse_json(jq.result()));
	}

	// Declared first, so it exists before m_clock and m_state are built and outlives their
	// destruction.
	trovi_log_lines m_log;
	trovi_clock_scope m_clock;
	k8s_state_t m_state;
	std::shared_ptr<k8s_dummy_handler> m_ready = std::make_shared<k8s_dummy_handler>();
};

TEST_F(k8s_event_handler_test, age_of_an_event)
{
	struct row
	{
		std::string times;
		bool accepted;
	};
	// The age limit is exclusive: 9 seconds passes, 10 does not, and a time in the future passes.
	// eventTime wins over lastTimestamp: 2 seconds against 100 is accepted, 100 against 2 is
	// refused. An event with neither time is still accepted.
	for(const row &r : std::vector<row>{
	        {last(s_now - 9), true},
	        {last(s_now - 10), false},
	        {last(s_now + 60), true},
	        {R"("eventTime":")" + stamp(s_now - 2) + R"(",)" + last(s_now - 100), true},
	        {R"("eventTime":")" + stamp(s_now - 100) + R"(",)" + last(s_now - 2), false},
	        {R"("eventTime":"2023-11-14T22:13:18.123456Z",)", true},
	        {"", true},
	    })
	{
		m_log.clear();
		// An event left from the previous row would keep the size at 1 and make a refused row look
		// accepted.
		m_state.m_events.clear();
		auto h = handler(filter_of("all", "all"));
		feed(*h, "ADDED", event("e1", r.times));
		EXPECT_EQ(r.accepted ? 1u : 0u, m_state.m_events.size()) << r.times;
		EXPECT_EQ(r.accepted ? 0u : 1u, m_log.count("K8s EVENT: old event, ignoring: , "))
		    << r.times;
		// Refusal on age is a normal outcome and must not be reported as a handling error.
		EXPECT_EQ(0u, m_log.count("error occurred")) << r.times;
		if(r.times.empty())
		{
			EXPECT_EQ(1u, m_log.count(
			                  "K8s EVENT: both eventTime and lastTimestamp are null"));
		}
	}
}

TEST_F(k8s_event_handler_test, passed_over_without_error)
{
	auto h = handler(filter_of("all", "all"));
	feed(*h, "", event("e1", last(s_now - 20)) + "," + event("e2", last(s_now - 30)));
	// This event has age 0, so its message is what keeps it out, not its time.
	feed(*h, "ADDED",
	     event("e3", last(s_now), "Pod", "BackOff", "2 events with common reason combined"));
	feed(*h, "DELETED", event("e4", last(s_now)));
	EXPECT_TRUE(m_state.m_events.empty());
	// Four objects went in and three such lines came out, so at least one was dropped without
	// being called old.
	EXPECT_EQ(3u, m_log.count("K8s EVENT: old event"));
	EXPECT_EQ(0u, m_log.count("error occurred"));

	feed(*h, "BOOKMARK", event("e5", last(s_now)));
	EXPECT_EQ(1u, m_log.count("Unsupported K8S events event reason: 5"));
}

TEST_F(k8s_event_handler_test, user_event_filter)
{
	struct row
	{
		std::shared_ptr<user_event_filter_t> filter;
		std::string kind;
		std::string reason;
		bool accepted;
	};
	// "all" matches any kind or reason, and both are compared without regard to case: "pod" lets
	// Pod through and "backoff" lets BackOff through.
	for(const row &r : std::vector<row>{
	        {filter_of("all", "all"), "Node", "x", true},
	        {filter_of("Pod", "all"), "Pod", "x", true},
	        {filter_of("pod", "all"), "Pod", "x", true},
	        {filter_of("Pod", "all"), "Node", "x", false},
	        {filter_of("Pod", "backoff"), "Pod", "BackOff", true},
	        {filter_of("Pod", "BackOff"), "Pod", "Killing", false},
	    })
	{
		m_log.clear();
		m_state.m_events.clear();
		auto h = handler(r.filter);
		feed(*h, "ADDED", event("e1", last(s_now), r.kind, r.reason));
		EXPECT_EQ(r.accepted ? 1u : 0u, m_state.m_events.size())
		    << r.kind << " " << r.reason;
		EXPECT_EQ(0u, m_log.count("error occurred"));
		// The logged text names the event's own kind and reason, not the entry of the filter.
		EXPECT_EQ(r.accepted ? 0u : 1u,
		          m_log.count("K8s EVENT: filter does not allow {\"" + r.kind + "\", \"{" +
		                      r.reason + "\"} }"));
	}
	// Without a filter nothing is converted.
	auto none = handler(nullptr);
	feed(*none, "ADDED", event("e2", last(s_now)));
	// Nothing is cleared after the loop; this holds because the last row is a refused one. A row
	// added at the end that is accepted would need a clear here.
	EXPECT_TRUE(m_state.m_events.empty());
	EXPECT_EQ(1u, m_log.count("K8s EVENT: no filter, K8s events disabled."));
}

TEST_F(k8s_event_handler_test, warning_events_are_errors)
{
	auto h = handler(filter_of("all", "all"));
	feed(*h, "ADDED", event("e1", last(s_now), "Pod", "BackOff", "m", "Warning"));
	feed(*h, "ADDED", event("e2", last(s_now), "Pod", "BackOff", "m", "Normal"));
	// ASSERT rather than EXPECT, since the next lines index both elements.
	ASSERT_EQ(2u, m_log.events().size());
	EXPECT_EQ(user_event_logger::SEV_EVT_ERROR, m_log.events()[0].logged_sev);
	EXPECT_NE(user_event_logger::SEV_EVT_ERROR, m_log.events()[1].logged_sev);
}

// Each round feeds 102 events with distinct uids: 100 are stored and 2 are refused. Both refusals
// log an error, yet only one overflow event is emitted. The second round reuses the same handler
// to show that emptying the table restores the room and also lets the overflow event be sent
// again.
TEST_F(k8s_event_handler_test, bound_between_emissions)
{
	auto h = handler(filter_of("all", "all"));
	// The id set here comes back as the host.mac scope of the overflow event.
	h->set_machine_id("00:11:22:33:44:55");
	for(int round = 0; round < 2; round++)
	{
		m_log.clear();
		for(int i = 0; i < 102; i++)
		{
			feed(*h, "ADDED", event("e" + std::to_string(i), last(s_now)));
		}
		EXPECT_EQ(100u, m_state.m_events.size());
		// The log can also hold user events made from the accepted records, so the overflow ones
		// are picked out by name.
		std::vector<trovi_log_lines::event> overflow;
		for(const auto &e : m_log.events())
		{
			if(e.name == "Kubernetes Event Limit Exceeded")
			{
				overflow.push_back(e);
			}
		}
		ASSERT_EQ(1u, overflow.size()) << round;
		EXPECT_EQ(3u, overflow[0].severity);
		EXPECT_EQ("velmor-agent", overflow[0].tags.at("source"));
		EXPECT_EQ("host.mac='00:11:22:33:44:55'", overflow[0].scope);
		EXPECT_EQ(2u,
		          m_log.count("K8s: error occurred while handling ADDED event for Event"));
		// The analyzer's emission empties the table; the bound opens again.
		m_state.m_events.clear();
	}
}

// Both items carry the current time, so age cannot be the cause of their refusal. The first has no
// involvedObject; the second has one without a kind and also lacks a type.
TEST_F(k8s_event_handler_test, bad_items)
{
	auto h = handler(filter_of("all", "all"));
	feed(*h, "ADDED",
	     R"({"kind":"Event","metadata":{"uid":"x"},"lastTimestamp":")" + stamp(s_now) +
	         R"("})");
	EXPECT_EQ(1u, m_log.count("K8s EVENT: involvedObject not found."));
	feed(*h, "ADDED",
	     R"({"kind":"Event","metadata":{"uid":"y"},"lastTimestamp":")" + stamp(s_now) +
	         R"(","involvedObject":{"name":"a"}})");
	EXPECT_EQ(1u, m_log.count("K8s EVENT: event type or involvedObject kind not found."));
	// The log is not cleared between the two items, so this counts one error for each.
	EXPECT_EQ(2u, m_log.count("K8s: error occurred while handling ADDED event for Event"));
	EXPECT_TRUE(m_state.m_events.empty());
	// Called directly, without feed(), because a null value never comes out of the documents built
	// there; it yields false and a log line instead of an exception.
	EXPECT_FALSE(h->handle_component(Json::Value(), nullptr));
	EXPECT_EQ(1u, m_log.count("K8s EVENT: msg data is null."));
}
} // namespace
