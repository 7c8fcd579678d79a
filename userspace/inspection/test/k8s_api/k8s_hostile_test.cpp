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
	const std::string watch_target = s_watch_nodes + "?pretty=false";
	const auto watches = [&] { return api.count(watch_target); };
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
