// The handler base without a connection: the queue, the dependency gate,
// the message limit, item classification and the errors the server reports.
#include "json_text.h"
#include "k8s/api/k8s_dummy_handler.h"
#include "k8s/api/k8s_handler.h"
#include "k8s/k8s_state.h"
#include "trovi_log_lines.h"
#include "trovi_thrown.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
// Records what reaches handle_component; items whose name is "bad" throw,
// items named "refuse" are refused.
class probe_handler : public k8s_handler
{
public:
	probe_handler(k8s_state_t *state, ptr_t dependency, unsigned limit,
	              const std::string &path = "/api/v1/nodes", bool capture = false)
	    : k8s_handler("k8s_probe_handler", capture, "http://u:pw@127.0.0.1:1", path, "", "", "",
	                  nullptr, "1.1", 1000, nullptr, nullptr, true, false,
	                  std::move(dependency), false, limit, state)
	{
	}

	bool handle_component(const Json::Value &item, const k8s_component::msg_data *data) override
	{
		if(data->m_name == "bad")
		{
			throw trovi_exception("malformed " + data->m_uid);
		}
		seen.push_back(reason_text(data->m_reason) + " " + data->m_uid);
		if(data->m_name != "refuse" && data->m_reason != k8s_component::REASON_DELETED &&
		   m_state->find_component(m_state->m_nodes, data->m_uid) == nullptr)
		{
			m_state->add_component(m_state->m_nodes, data->m_name, data->m_uid, "");
		}
		return data->m_name != "refuse";
	}

	void queue(const std::string &text)
	{
		set_event_json(std::make_shared<Json::Value>(parse_json(text)), "");
	}

	using k8s_handler::get_msg_data;
	std::vector<std::string> seen;
};

std::string doc(const std::string &type, const std::string &name, const std::string &uid)
{
	return R"({"type":")" + type + R"(","kind":"Node","items":[{"name":")" + name +
	       R"(","uid":")" + uid + R"("}]})";
}

class k8s_handler_test : public ::testing::Test
{
protected:
	k8s_handler_test() : m_state(true, 2) {}

	trovi_log_lines m_log;
	k8s_state_t m_state;
	std::shared_ptr<k8s_dummy_handler> m_ready = std::make_shared<k8s_dummy_handler>();
};

TEST_F(k8s_handler_test, message_limit_bounds_one_pass)
{
	struct row
	{
		unsigned limit;
		std::vector<size_t> seen_after_pass;
	};
	for(const row &r : std::vector<row>{{3, {2, 3}}, {2, {1, 2, 3}}, {4294967295u, {3, 3}}})
	{
		probe_handler handler(&m_state, m_ready, r.limit);
		for(const char *uid : {"u1", "u2", "u3"})
		{
			handler.queue(doc("ADDED", "n", uid));
		}
		for(size_t pass = 0; pass < r.seen_after_pass.size(); pass++)
		{
			handler.process_events();
			EXPECT_EQ(r.seen_after_pass[pass], handler.seen.size())
			    << "limit " << r.limit << " pass " << pass;
		}
		EXPECT_TRUE(handler.ready());
		EXPECT_EQ((std::vector<std::string>{"ADDED u1", "ADDED u2", "ADDED u3"}),
		          handler.seen);
	}
}

TEST_F(k8s_handler_test, documents_wait_for_the_dependency_in_arrival_order)
{
	auto first = std::make_shared<probe_handler>(&m_state, m_ready, 4294967295u);
	probe_handler second(&m_state, first, 4294967295u);
	second.queue(doc("ADDED", "n", "a"));
	second.queue(doc("ADDED", "n", "b"));
	second.process_events();
	EXPECT_TRUE(second.seen.empty());
	EXPECT_FALSE(second.ready());
	EXPECT_EQ(2u, second.queued());

	first->queue(doc("ADDED", "n", "x"));
	first->process_events();
	ASSERT_TRUE(first->ready());
	second.process_events();
	EXPECT_EQ((std::vector<std::string>{"ADDED a", "ADDED b"}), second.seen);
	EXPECT_TRUE(second.ready());
}

TEST_F(k8s_handler_test, a_handler_without_dependency_waits_for_nothing)
{
	probe_handler handler(&m_state, nullptr, 4294967295u);
	handler.queue(doc("ADDED", "n", "a"));
	handler.process_events();
	EXPECT_EQ(1u, handler.seen.size());
}

TEST_F(k8s_handler_test, added_known_and_modified_unknown)
{
	m_state.add_component(m_state.m_nodes, "n", "known", "");
	probe_handler handler(&m_state, m_ready, 4294967295u);
	handler.queue(doc("ADDED", "n", "known"));
	handler.queue(doc("MODIFIED", "n", "unknown"));
	handler.queue(doc("DELETED", "n", "unknown2"));
	handler.process_events();
	EXPECT_EQ((std::vector<std::string>{"ADDED known"}), handler.seen);
	EXPECT_EQ(1u, m_log.count("]for existing Node [known], updating only."));
	EXPECT_EQ(trovi_logger::SEV_DEBUG, m_log.severity_of("]for existing "));
	EXPECT_EQ(1u, m_log.count("] for non-existing Node [unknown], giving up."));
	EXPECT_EQ(1u, m_log.count("] for non-existing Node [unknown2], giving up."));
	EXPECT_EQ(trovi_logger::SEV_WARNING, m_log.severity_of("giving up."));
	EXPECT_EQ(1u, m_log.count("K8s [ADDED, Node, n, known]"));
	// The URL of every line hides its credentials.
	EXPECT_EQ(0u, m_log.count("pw@"));
	EXPECT_NE(0u, m_log.count("***:***@127.0.0.1:1"));
}

TEST_F(k8s_handler_test, reasons_by_first_letter)
{
	probe_handler handler(&m_state, m_ready, 4294967295u);
	struct row
	{
		std::string type;
		k8s_component::msg_reason reason;
	};
	for(const row &r : std::vector<row>{{"ADDED", k8s_component::REASON_ADDED},
	                                    {"Added", k8s_component::REASON_ADDED},
	                                    {"MODIFIED", k8s_component::REASON_MODIFIED},
	                                    {"DELETED", k8s_component::REASON_DELETED},
	                                    {"ERROR", k8s_component::REASON_ERROR},
	                                    {"NONEXISTENT", k8s_component::REASON_NONEXISTENT},
	                                    {"BOOKMARK", k8s_component::REASON_UNKNOWN},
	                                    {"1", k8s_component::REASON_UNKNOWN},
	                                    {"", k8s_component::REASON_UNKNOWN}})
	{
		const Json::Value item =
		    parse_json(R"({"name":"a","uid":"u","namespace":{"x":1}})");
		const k8s_component::msg_data data = handler.get_msg_data(r.type, "Pod", item);
		EXPECT_EQ(r.reason, data.m_reason) << r.type;
		EXPECT_EQ(r.type.empty() ? "" : "Pod", data.m_kind) << r.type;
		EXPECT_EQ(r.type.empty() ? "" : "u", data.m_uid) << r.type;
		// A mistyped member reads as missing.
		EXPECT_EQ("", data.m_namespace) << r.type;
	}
}

TEST_F(k8s_handler_test, envelope_errors)
{
	probe_handler handler(&m_state, m_ready, 4294967295u);
	struct row
	{
		std::string document;
		std::string line;
	};
	for(const row &r : std::vector<row>{
	        {R"({"kind":"Node","items":[{"uid":"a"}]})", "K8S event type is null."},
	        {R"({"type":{"a":1},"kind":"Node","items":[{"uid":"a"}]})",
	         "K8S event type is not string."},
	        {R"({"type":"","kind":"Node","items":[{"uid":"a"}]})",
	         "Unsupported K8S nodes event reason: 5"},
	        {R"({"type":1,"kind":"Node","items":[{"uid":"a"}]})",
	         "Unsupported K8S nodes event reason: 5"},
	        {R"({"type":"NONEXISTENT","kind":"Node","items":[null]})",
	         "Non-existent K8S component (nodes), reason: 4"},
	        {"null", ") JSON is null."},
	    })
	{
		m_log.clear();
		handler.queue(r.document);
		handler.process_events();
		EXPECT_EQ(1u, m_log.count(r.line)) << r.document;
	}
	m_log.clear();
	handler.queue(R"({"type":"ADDED","kind":null,"items":[{"uid":"a"}]})");
	handler.queue(R"({"type":"ADDED","kind":"Node","items":{"uid":"a"}})");
	handler.process_events();
	EXPECT_TRUE(handler.seen.empty());
	EXPECT_EQ(0u, m_log.count("error"));
}

TEST_F(k8s_handler_test, a_failing_item_is_dropped_and_the_rest_applied)
{
	probe_handler handler(&m_state, m_ready, 4294967295u);
	handler.queue(R"({"type":"ADDED","kind":"Node","items":[{"name":"bad","uid":"b1"},
		{"name":"ok","uid":"o1"}]})");
	handler.queue(doc("ADDED", "ok", "o2"));
	handler.process_events();
	EXPECT_EQ((std::vector<std::string>{"ADDED o1", "ADDED o2"}), handler.seen);
	EXPECT_EQ(1u,
	          m_log.count("K8s: dropping Node [b1] of k8s_probe_handler_state: malformed b1"));
	EXPECT_EQ(0u, handler.queued());
	EXPECT_TRUE(handler.ready());
}

TEST_F(k8s_handler_test, refused_item_is_reported)
{
	probe_handler handler(&m_state, m_ready, 4294967295u);
	handler.queue(doc("ADDED", "refuse", "r1"));
	handler.process_events();
	EXPECT_EQ(
	    1u, m_log.count("K8s: error occurred while handling ADDED event for Node refuse [r1]"));
}

TEST_F(k8s_handler_test, without_state_the_document_stays_queued)
{
	probe_handler handler(nullptr, m_ready, 4294967295u);
	handler.queue(doc("ADDED", "n", "a"));
	for(int pass = 0; pass < 2; pass++)
	{
		EXPECT_EQ("k8s_handler (k8s_probe_handler_state), state is null for "
		          "http://***:***@127.0.0.1:1).",
		          trovi_thrown_by([&] { handler.process_events(); }));
		EXPECT_EQ(1u, handler.queued());
	}
	EXPECT_FALSE(handler.ready());
}

TEST_F(k8s_handler_test, processed_documents_become_capture_texts)
{
	probe_handler handler(&m_state, m_ready, 4294967295u, "/api/v1/nodes", true);
	handler.queue(doc("ADDED", "n", "a"));
	handler.process_events();
	ASSERT_EQ(1u, m_state.get_capture_events_count());
	EXPECT_EQ(parse_json(doc("ADDED", "n", "a")), parse_json(m_state.dequeue_capture_event()));
}

TEST_F(k8s_handler_test, error_items_record_the_api_error)
{
	probe_handler handler(&m_state, m_ready, 4294967295u);
	handler.queue(R"({"type":"ERROR","kind":"Status","items":[{"status":"Failure",
		"message":"nodes is forbidden","reason":"NotFound","details":{"kind":"nodes"},
		"code":404}]})");
	handler.process_events();
	ASSERT_TRUE(handler.api_error());
	EXPECT_EQ(404, handler.api_error()->code());
	EXPECT_EQ("", handler.api_error()->details());
	EXPECT_EQ("K8s API error; Status: Failure, Message: nodes is forbidden, Reason: NotFound, "
	          "Details: , Code: 404",
	          handler.api_error()->to_string());
	EXPECT_EQ(1u, m_log.count("K8S server reported nodes error for [http://***:***@127.0.0.1:1"
	                          "/api/v1/nodes?pretty=false]: \n{"));

	// A null item keeps the earlier error.
	handler.queue(R"({"type":"ERROR","kind":"Status","items":[null]})");
	handler.process_events();
	EXPECT_EQ(1u, m_log.count("]: Unknown."));
	EXPECT_EQ(404, handler.api_error()->code());
}

TEST_F(k8s_handler_test, api_error_readers)
{
	const Json::Value item =
	    parse_json(R"({"a":"text","b":7,"c":true,"d":{"x":1},"e":null,"f":"404","g":2.5e10})");
	struct row
	{
		std::string member;
		std::string text;
		int number;
	};
	for(const row &r : std::vector<row>{{"a", "text", 0},
	                                    {"b", "7", 7},
	                                    {"c", "true", 0},
	                                    {"d", "", 0},
	                                    {"e", "", 0},
	                                    {"f", "404", 0},
	                                    {"g", "25000000000.0", 0},
	                                    {"missing", "", 0}})
	{
		EXPECT_EQ(r.text, k8s_api_error::get_string(item, r.member)) << r.member;
		EXPECT_EQ(r.number, k8s_api_error::get_int(item, r.member)) << r.member;
	}
}

TEST_F(k8s_handler_test, extract_object_takes_string_members_in_name_order)
{
	EXPECT_EQ((k8s_pair_list{{"a", "1"}, {"b", "2"}}),
	          k8s_handler::extract_object(parse_json(R"({"b":"2","a":"1","c":3,"d":null})")));
	EXPECT_TRUE(k8s_handler::extract_object(parse_json(R"(["a"])")).empty());
	EXPECT_TRUE(k8s_handler::extract_object(Json::Value()).empty());
}

TEST_F(k8s_handler_test, paths_and_names)
{
	struct row
	{
		std::string api_path;
		std::string path;
		std::string name;
	};
	for(const row &r : std::vector<row>{
	        {"/api/v1/nodes", "/api/v1/nodes?pretty=false", "nodes"},
	        {"/api/v1/pods?fieldSelector=x", "/api/v1/pods?fieldSelector=x&pretty=false",
	         "pods"},
	        {"/api/v1/pods?fieldSelector=a/b", "/api/v1/pods?fieldSelector=a/b&pretty=false",
	         "pods"},
	        {"/api/v1/", "/api/v1/?pretty=false", ""},
	    })
	{
		probe_handler handler(&m_state, m_ready, 1, r.api_path);
		EXPECT_EQ(r.path, handler.get_path());
		EXPECT_EQ(r.name, handler.name()) << r.api_path;
		EXPECT_EQ("k8s_probe_handler_state", handler.get_id());
	}
}

TEST_F(k8s_handler_test, passive_handler_never_connects)
{
	probe_handler handler(&m_state, m_ready, 1);
	handler.collect_data();
	EXPECT_FALSE(handler.connect());
	handler.make_http();
	EXPECT_FALSE(handler.get_http());
	EXPECT_FALSE(handler.connection_error());
	EXPECT_TRUE(handler.is_alive());
	EXPECT_EQ(1u, m_log.count("http interface not (yet?) created for http://***:***@"));
}

TEST_F(k8s_handler_test, host_names_and_addresses)
{
	EXPECT_EQ((std::unordered_set<std::string>{"127.0.0.1"}),
	          k8s_handler::hostname_to_ip("127.0.0.1"));
	EXPECT_EQ((std::unordered_set<std::string>{"127.0.0.1"}),
	          k8s_handler::hostname_to_ip("localhost"));
	EXPECT_TRUE(k8s_handler::hostname_to_ip("").empty());
	EXPECT_EQ(1u, m_log.count("Can't determine IP address for hostname: "));
	for(const char *text : {"127.0.0.1", "10.1", "0x7f000001"})
	{
		EXPECT_TRUE(k8s_handler::is_ip_address(text)) << text;
	}
	for(const char *text : {"", "host", "1.2.3.4.5"})
	{
		EXPECT_FALSE(k8s_handler::is_ip_address(text)) << text;
	}
}
} // namespace
