// The Kubernetes client against hostile API servers: list requests that
// never complete or complete with nothing usable, broken watch streams, and
// the request's credentials. The bounds are injected small; each case also
// has a generous limit on the steps it may take.
#include "fake_k8s_api.h"
#include "hostile_peer.h"
#include "http/socket_data_handler.h"
#include "http/trovi_bearer_token.h"
#include "k8s/api/k8s.h"
#include "k8s/api/k8s_net.h"
#include "test_files.h"
#include "trovi_log_lines.h"
#include "trovi_platform_scope.h"
#include "trovi_thrown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using tvx_test::fake_k8s_api;
using tvx_test::hostile_peer;
namespace hostile_http = tvx_test::hostile_http;

namespace
{
const std::string s_watch_nodes = "/api/v1/watch/nodes";

using tvx_test::k8s_node_document;

class k8s_hostile_test : public ::testing::Test
{
protected:
	k8s_hostile_test() : m_saved(k8s_handler::get_limits()) { k8s::m_components.clear(); }
	~k8s_hostile_test() override
	{
		k8s::m_components.clear();
		k8s_handler::set_limits(m_saved);
	}

	// Polls until done holds or steps run out; false then.
	static bool pump(k8s &client, const std::function<bool()> &done, int steps = 2000)
	{
		for(int i = 0; i < steps; i++)
		{
			trovi_thrown_by([&] { client.watch(); });
			if(done())
			{
				return true;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
		return false;
	}

	const k8s_handler::limits m_saved;
	trovi_log_lines m_log;
};

// A monotonic clock that only the test moves.
std::atomic<uint64_t> s_now_ns{1000000000000ull};
uint64_t fake_monotonic()
{
	return s_now_ns.load();
}
} // namespace

TEST_F(k8s_hostile_test, list_requests_end_and_are_retried)
{
	struct row
	{
		const char *name;
		hostile_peer::behaviour how;
		std::string answer;
		k8s_component::component_pair kind;
		bool blocking;
		std::string error; // logged, or thrown by the step
		// On a clock that stands, with the default deadline: what fails must
		// fail without waiting for it.
		bool clock_stands = false;
	};
	const std::string trickled = hostile_http::response(std::string(100000, ' '));
	const std::string deep = hostile_http::response(hostile_http::deep_json(100000) + "\n");
	const std::vector<row> rows = {
	    {"silent, optional kind",
	     hostile_peer::behaviour::silent,
	     "",
	     {k8s_component::K8S_DAEMONSET, "daemonsets"},
	     false,
	     "not complete after 200 ms"},
	    {"deep document, optional kind",
	     hostile_peer::behaviour::respond,
	     deep,
	     {k8s_component::K8S_DAEMONSET, "daemonsets"},
	     false,
	     "gave no usable document"},
	    {"deep document, clock standing",
	     hostile_peer::behaviour::respond,
	     deep,
	     {k8s_component::K8S_DAEMONSET, "daemonsets"},
	     false,
	     "gave no usable document",
	     true},
	    {"trickle, blocking",
	     hostile_peer::behaviour::trickle,
	     trickled,
	     {k8s_component::K8S_DAEMONSET, "daemonsets"},
	     true,
	     "not complete after 200 ms"},
	    {"silent, critical kind",
	     hostile_peer::behaviour::silent,
	     "",
	     {k8s_component::K8S_NODE, "nodes"},
	     false,
	     "K8s: nodes connection error, removing component."},
	};
	k8s_handler::limits limits;
	limits.list_deadline_ms = 200;
	for(const row &r : rows)
	{
		SCOPED_TRACE(r.name);
		m_log.clear();
		trovi_platform_scope platform;
		if(r.clock_stands)
		{
			platform.change([](libtrovi::trovi_platform &table)
			                { table.monotonic_ns = fake_monotonic; });
		}
		k8s_handler::set_limits(r.clock_stands ? k8s_handler::limits() : limits);
		hostile_peer peer(r.how, r.answer, std::chrono::milliseconds(20));
		k8s::m_components = {r.kind};
		k8s client("http://127.0.0.1:" + std::to_string(peer.port()), false, nullptr,
		           nullptr, r.blocking);
		std::string thrown;
		const bool ended = pump(client,
		                        [&]
		                        {
			                        thrown = trovi_thrown_by([&] { client.watch(); });
			                        return m_log.count(r.error) != 0 ||
			                               thrown.find(r.error) != std::string::npos;
		                        });
		EXPECT_TRUE(ended);
		if(!k8s_component::is_critical(r.kind))
		{
			// Dropped as a failed connection is, on the step after the one that
			// found the failure, and made again once its pause has passed, which
			// a standing clock never lets it.
			const std::string dropped =
			    "K8s: daemonsets connection error, removing component.";
			EXPECT_TRUE(pump(client, [&] { return m_log.count(dropped) != 0; }));
			if(!r.clock_stands)
			{
				EXPECT_TRUE(pump(client, [&] { return peer.connections() >= 2; }));
			}
		}
	}
}

TEST_F(k8s_hostile_test, broken_watch_streams_back_off_and_keep_their_events)
{
	trovi_platform_scope platform;
	platform.change([](libtrovi::trovi_platform &table)
	                { table.monotonic_ns = fake_monotonic; });
	k8s_handler::limits limits;
	limits.backoff_min_ms = 1000;
	limits.backoff_max_ms = 2000;
	k8s_handler::set_limits(limits);
	const auto advance_ms = [](uint64_t ms) { s_now_ns += ms * 1000000; };

	fake_k8s_api api;
	api.answer("/api/v1/nodes",
	           {tvx_test::http_sized_response(R"({"kind":"List","apiVersion":"v1","items":[)" +
	                                          k8s_node_document("n1", "node-1") + "]}\n")});
	k8s::m_components = {{k8s_component::K8S_NODE, "nodes"}};
	k8s client(api.url());
	const auto watches = [&] { return api.count_path(s_watch_nodes); };
	const auto handler = [&]
	{ return client.get_net()->handlers().at(k8s_component::K8S_NODE); };
	const auto streaming = [&](size_t n)
	{ return [&, n] { return watches() == n && api.watchers(s_watch_nodes) == 1; }; };
	const auto waiting = [&] { return !handler()->get_http(); };
	// Steps with the clock standing still make no new request.
	const auto idle_steps = [&]
	{
		const size_t before = watches();
		for(int i = 0; i < 50; i++)
		{
			client.watch();
		}
		return watches() - before;
	};

	ASSERT_TRUE(pump(client, streaming(1)));
	// The first break is mended at once.
	api.drop_watch(s_watch_nodes);
	ASSERT_TRUE(pump(client, streaming(2)));

	// A second break without a document between: a pause of the minimum.
	api.drop_watch(s_watch_nodes);
	ASSERT_TRUE(pump(client, waiting));
	EXPECT_EQ(idle_steps(), 0u);
	advance_ms(1000);
	ASSERT_TRUE(pump(client, streaming(3)));

	// Then twice as long, up to the cap.
	for(const size_t n : {4u, 5u})
	{
		api.drop_watch(s_watch_nodes);
		ASSERT_TRUE(pump(client, waiting));
		advance_ms(1000);
		EXPECT_EQ(idle_steps(), 0u);
		advance_ms(1000);
		ASSERT_TRUE(pump(client, streaming(n))) << n;
	}
	EXPECT_NE(m_log.count("next attempt in 2000 ms"), 0u);
	EXPECT_EQ(m_log.count("next attempt in 4000 ms"), 0u);

	// A stream made again hands on its events; one that delivers is sound again.
	api.push(s_watch_nodes,
	         R"({"type":"ADDED","object":)" + k8s_node_document("n2", "node-2") + "}\n");
	ASSERT_TRUE(pump(client, [&] { return client.count(k8s_component::K8S_NODE) == 2; }));
	api.drop_watch(s_watch_nodes);
	ASSERT_TRUE(pump(client, streaming(6)));
	api.push(s_watch_nodes,
	         R"({"type":"ADDED","object":)" + k8s_node_document("n3", "node-3") + "}\n");
	ASSERT_TRUE(pump(client, [&] { return client.count(k8s_component::K8S_NODE) == 3; }));
}

TEST_F(k8s_hostile_test, one_authorization_field_per_request)
{
	tvx_test::temp_dir dir("k8s_hostile_token");
	const std::string token_file = dir.path() + "/token";
	tvx_test::write_file(token_file, "t0ken-value\n");
	fake_k8s_api api;
	api.set_token("t0ken-value");
	api.answer("/api/v1/nodes",
	           {tvx_test::http_sized_response(R"({"kind":"List","apiVersion":"v1","items":[]})"
	                                          "\n")});
	k8s::m_components = {{k8s_component::K8S_NODE, "nodes"}};
	k8s client(api.url("u:secret@"), false, nullptr,
	           std::make_shared<trovi_bearer_token>(token_file));
	ASSERT_TRUE(pump(client, [&] { return api.watchers(s_watch_nodes) == 1; }));
	for(const auto &request : api.requests())
	{
		size_t fields = 0;
		for(size_t at = request.head.find("\r\nAuthorization:"); at != std::string::npos;
		    at = request.head.find("\r\nAuthorization:", at + 1))
		{
			fields++;
		}
		EXPECT_EQ(fields, 1u) << request.head;
		EXPECT_NE(request.head.find("\r\nAuthorization: Bearer t0ken-value\r\n"),
		          std::string::npos);
	}
}

namespace
{
// Lines at the severity or worse that hold the text.
size_t lines_at(const trovi_log_lines &log, const std::string &text, trovi_logger::severity worst)
{
	size_t n = 0;
	for(const auto &line : log.all())
	{
		n += line.second <= worst && line.first.find(text) != std::string::npos ? 1 : 0;
	}
	return n;
}

std::string node_list(const std::string &version, const std::string &items)
{
	return tvx_test::http_sized_response(R"({"kind":"NodeList","apiVersion":"v1","metadata":)"
	                                     R"({"resourceVersion":")" +
	                                     version + R"("},"items":[)" + items + "]}\n");
}
} // namespace

TEST_F(k8s_hostile_test, a_silent_watch_is_ended_and_asked_again)
{
	k8s_handler::limits limits;
	limits.watch_timeout_s = 1;
	limits.watch_grace_ms = 100;
	k8s_handler::set_limits(limits);
	fake_k8s_api api;
	api.answer("/api/v1/nodes", {node_list("5", k8s_node_document("n1", "node-1"))});
	k8s::m_components = {{k8s_component::K8S_NODE, "nodes"}};
	k8s client(api.url());
	// The stream is open and says nothing, and never ends.
	ASSERT_TRUE(pump(client, [&] { return api.count_path(s_watch_nodes) >= 3; }));
	for(const auto &request : api.requests())
	{
		if(request.target.rfind(s_watch_nodes, 0) != 0)
		{
			continue;
		}
		const std::string asked = "&timeoutSeconds=";
		const size_t at = request.target.find(asked);
		ASSERT_NE(std::string::npos, at) << request.target;
		const int timeout = std::stoi(request.target.substr(at + asked.size()));
		EXPECT_GE(timeout, 1);
		EXPECT_LE(timeout, 2);
		EXPECT_NE(std::string::npos, request.target.find("&resourceVersion=5&"))
		    << request.target;
	}
	EXPECT_EQ(1u, api.count_path("/api/v1/nodes"));
	EXPECT_EQ(1u, lines_at(m_log, "K8s nodes: watch from ", trovi_logger::SEV_WARNING));
	EXPECT_EQ(1u, client.count(k8s_component::K8S_NODE));
}

TEST_F(k8s_hostile_test, a_bookmark_among_a_watchs_last_bytes_is_where_the_next_one_starts)
{
	// The server's bookmark comes shortly before the watch's end: in the
	// same read as the response's end, or as the connection goes.
	const std::string mark =
	    tvx_test::http_chunk(R"({"type":"BOOKMARK","object":{"kind":"Node","apiVersion":"v1",)"
	                         R"("metadata":{"resourceVersion":"9"}}})"
	                         "\n");
	struct row
	{
		const char *name;
		std::string last_bytes;
		bool closed;
	};
	const std::vector<row> rows = {
	    {"with the response's end", mark + "0\r\n\r\n", false},
	    {"before the connection closes", mark, true},
	    {"with the end, then the close", mark + "0\r\n\r\n", true},
	};
	for(const row &r : rows)
	{
		SCOPED_TRACE(r.name);
		fake_k8s_api api;
		api.answer("/api/v1/nodes", {node_list("5", k8s_node_document("n1", "node-1"))});
		k8s::m_components = {{k8s_component::K8S_NODE, "nodes"}};
		k8s client(api.url());
		ASSERT_TRUE(pump(client, [&] { return api.watchers(s_watch_nodes) == 1; }));
		api.push_raw(s_watch_nodes, r.last_bytes);
		if(r.closed)
		{
			api.drop_watch(s_watch_nodes);
		}
		ASSERT_TRUE(pump(client,
		                 [&] {
			                 return api.count_path(s_watch_nodes) == 2 &&
			                        api.watchers(s_watch_nodes) == 1;
		                 }));
		EXPECT_EQ(
		    "9",
		    client.get_net()->handlers().at(k8s_component::K8S_NODE)->resource_version());
		const std::string next = api.requests().back().target;
		EXPECT_NE(std::string::npos, next.find("&resourceVersion=9&")) << next;
	}
}

TEST_F(k8s_hostile_test, a_server_that_answers_every_watch_gone_is_listed_after_pauses)
{
	k8s_handler::limits limits;
	limits.backoff_min_ms = 100;
	limits.backoff_max_ms = 200;
	k8s_handler::set_limits(limits);
	fake_k8s_api api;
	api.answer("/api/v1/nodes", {node_list("5", k8s_node_document("n1", "node-1"))});
	api.answer(s_watch_nodes, {tvx_test::k8s_status_response(410, "Gone", "Expired",
	                                                         "too old resource version")});
	k8s::m_components = {{k8s_component::K8S_NODE, "nodes"}};
	k8s client(api.url());
	ASSERT_TRUE(pump(client, [&] { return api.count_path(s_watch_nodes) == 1; }));
	// A second of it: listed again at once, then after 100 ms and every 200 ms.
	for(int i = 0; i < 200; i++)
	{
		trovi_thrown_by([&] { client.watch(); });
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	const size_t lists = api.count_path("/api/v1/nodes");
	EXPECT_GE(lists, 3u);
	EXPECT_LE(lists, 12u);
	// One line for the series.
	EXPECT_EQ(1u, lines_at(m_log, "listing again", trovi_logger::SEV_INFO));
	EXPECT_EQ(0u, lines_at(m_log, "connection error", trovi_logger::SEV_DEBUG));
	EXPECT_EQ(1u, client.count(k8s_component::K8S_NODE));
}

TEST_F(k8s_hostile_test, the_servers_texts_are_escaped_before_they_are_logged)
{
	// A carriage return and line feed (a forged line) and a terminal escape.
	const std::string forged = R"(8\r\nX-Injected: yes\r\n\u001b[31mred)";
	const std::string status =
	    R"({"kind":"Status","apiVersion":"v1","status":"Failure","message":")" + forged +
	    R"(","reason":")" + forged + R"(","code":)";
	struct row
	{
		const char *name;
		std::string list;
		std::vector<std::string> watch_lines;
		std::string logged; // a line that must be there, escaped
	};
	const std::vector<row> rows = {
	    {"a bookmark's version, then gone",
	     node_list("7", k8s_node_document("n1", "node-1")),
	     {R"({"type":"BOOKMARK","object":{"kind":"Node","metadata":{"resourceVersion":")" +
	          forged + R"("}}})",
	      R"({"type":"ERROR","object":)" + status + "410}}"},
	     "listing again"},
	    {"a watch's error event",
	     node_list("7", k8s_node_document("n1", "node-1")),
	     {R"({"type":"ERROR","object":)" + status + "500}}"},
	     "K8s nodes: watch from "},
	    {"a listed item's name and uid",
	     node_list("7", k8s_node_document(forged, forged)),
	     {},
	     "K8s [ADDED, Node, 8"},
	    {"a refused list",
	     tvx_test::http_sized_response(status + "403}\n", 403, "Forbidden"),
	     {},
	     "K8s: nodes connection error"},
	};
	for(const row &r : rows)
	{
		SCOPED_TRACE(r.name);
		m_log.clear();
		fake_k8s_api api;
		api.answer("/api/v1/nodes", {r.list});
		k8s::m_components = {{k8s_component::K8S_NODE, "nodes"}};
		k8s client(api.url());
		if(!r.watch_lines.empty())
		{
			ASSERT_TRUE(pump(client, [&] { return api.watchers(s_watch_nodes) == 1; }));
			for(const std::string &line : r.watch_lines)
			{
				api.push(s_watch_nodes, line + "\n");
			}
		}
		ASSERT_TRUE(pump(client, [&] { return m_log.count(r.logged) != 0; }));
		EXPECT_NE(0u, m_log.count("X-Injected: yes"));
		for(const auto &line : m_log.all())
		{
			EXPECT_EQ(std::string::npos, line.first.find("\r\nX-Injected"))
			    << line.first;
			EXPECT_EQ(std::string::npos, line.first.find("\x1b[31m")) << line.first;
		}
	}
}

TEST_F(k8s_hostile_test, blocking_lists_that_trickle_share_the_steps_deadline)
{
	k8s_handler::limits limits;
	limits.list_deadline_ms = 1000;
	k8s_handler::set_limits(limits);
	// One connection at a time, each answered a byte every 20 ms.
	hostile_peer peer(hostile_peer::behaviour::trickle,
	                  hostile_http::response(std::string(100000, ' ')),
	                  std::chrono::milliseconds(20));
	k8s::m_components = {{k8s_component::K8S_DAEMONSET, "daemonsets"},
	                     {k8s_component::K8S_DEPLOYMENT, "deployments"}};
	k8s client("http://127.0.0.1:" + std::to_string(peer.port()), false, nullptr, nullptr,
	           true);
	std::chrono::steady_clock::duration longest{};
	for(int i = 0; i < 4; i++)
	{
		const auto start = std::chrono::steady_clock::now();
		trovi_thrown_by([&] { client.watch(); });
		longest = std::max(longest, std::chrono::steady_clock::now() - start);
	}
	// Both kinds were asked, neither past the one deadline of its step.
	EXPECT_GE(peer.connections(), 2u);
	EXPECT_LT(longest, std::chrono::milliseconds(1800));
	EXPECT_NE(0u, m_log.count("not complete after"));
}
