// The Kubernetes client against the stand-in API server on loopback: which
// handlers it makes and in what order, the requests they send, the watch
// streams, the server's refusals and failed connections, TLS, credentials
// in logs, and the replay of what a live client captured.
#include "fake_k8s_api.h"
#include "http/socket_collector.h"
#include "http/socket_data_handler.h"
#include "http/trovi_bearer_token.h"
#include "http/trovi_ssl.h"
#include "k8s/api/k8s.h"
#include "k8s/api/k8s_api_handler.h"
#include "k8s/api/k8s_net.h"
#include "k8s/api/k8s_node_handler.h"
#include "logger/trovi_logger.h"
#include "test_files.h"
#include "test_peers.h"
#include "trovi_log_lines.h"
#include "trovi_thrown.h"
#include "user_event/user_event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using tvx_test::fake_k8s_api;
using tvx_test::http_sized_response;

namespace
{
const std::string s_nodes = "/api/v1/nodes";
const std::string s_namespaces = "/api/v1/namespaces";
const std::string s_pods = "/api/v1/pods";
const std::string s_daemonsets = "/apis/apps/v1/daemonsets";

using tvx_test::k8s_node_document;
std::string list_of(const std::string &items)
{
	// The server ends every document with a newline.
	return R"({"kind":"List","apiVersion":"v1","items":[)" + items + "]}\n";
}
std::string watch_line(const std::string &type, const std::string &object)
{
	return R"({"type":")" + type + R"(","object":)" + object + "}\n";
}

class k8s_client_test : public ::testing::Test
{
protected:
	k8s_client_test()
	{
		// Every client of the process shares the list of watched kinds: start afresh.
		k8s::m_components.clear();
	}
	~k8s_client_test() override { k8s::m_components.clear(); }

	// Lists of every core kind (one node, namespace and pod), empty otherwise.
	void serve_lists(fake_k8s_api &api)
	{
		api.answer(s_nodes,
		           {http_sized_response(list_of(k8s_node_document("n1", "node-1")))});
		api.answer(s_namespaces, {tvx_test::http_chunked_response(list_of(
		                             R"({"metadata":{"name":"default","uid":"ns-1"}})"))});
		api.answer(s_pods,
		           {http_sized_response(list_of(
		               R"({"metadata":{"name":"web","uid":"pod-1","namespace":"default"},
			"spec":{"nodeName":"n1"},"status":{"podIP":"10.1.0.2"}})"))});
		for(const char *path : {"/api/v1/replicationcontrollers", "/api/v1/services",
		                        "/api/v1/events", "/apis/apps/v1/replicasets",
		                        "/apis/apps/v1/daemonsets", "/apis/apps/v1/deployments"})
		{
			api.answer(path, {http_sized_response(list_of(""))});
		}
	}

	// Nodes, namespaces and pods watched; pods refused as often as given, then listed.
	static void refuse_pods_then_list(fake_k8s_api &api, size_t refusals)
	{
		std::vector<std::string> answers(
		    refusals,
		    tvx_test::k8s_status_response(401, "Unauthorized", "Unauthorized", "no way"));
		answers.push_back(http_sized_response(
		    list_of(R"({"metadata":{"name":"web","uid":"pod-1","namespace":"default"}})")));
		api.answer(s_pods, answers);
		k8s::m_components = {{k8s_component::K8S_NODE, "nodes"},
		                     {k8s_component::K8S_NAMESPACE, "namespaces"},
		                     {k8s_component::K8S_POD, "pods"}};
	}

	// Polls until done holds; bounded, so a fault fails instead of hanging.
	static bool pump(k8s &client, const std::function<bool()> &done, int steps = 800)
	{
		for(int i = 0; i < steps; i++)
		{
			client.watch();
			if(done())
			{
				return true;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
		return false;
	}

	std::vector<std::string> created() const
	{
		std::vector<std::string> names;
		for(const auto &line : m_log.all())
		{
			const std::string &text = line.first;
			if(text.rfind("K8s: created ", 0) == 0)
			{
				names.push_back(text.substr(13, text.size() - 13 - 9));
			}
		}
		return names;
	}

	trovi_log_lines m_log;
};

TEST_F(k8s_client_test, start_up_order_and_dependencies)
{
	fake_k8s_api api;
	serve_lists(api);
	api.hold(s_nodes);
	auto filter = std::make_shared<user_event_filter_t>();
	filter->add(user_event_meta_t("all", {"all"}));
	auto extensions = std::make_shared<k8s::ext_list_t>(
	    k8s::ext_list_t{"daemonsets", "deployments", "replicasets", "foo"});
	k8s client(api.url(), false, nullptr, nullptr, false, filter, extensions);

	// Namespaces arrive first but wait for the nodes; pods wait for the namespaces.
	ASSERT_TRUE(pump(client,
	                 [&]
	                 {
		                 return api.count(s_namespaces + "?pretty=false&limit=500") == 1 &&
		                        api.count(s_pods + "?fieldSelector=status.phase!="
		                                           "Failed,status.phase!=Unknown,"
		                                           "status.phase!=Succeeded&pretty="
		                                           "false&limit=500") == 1;
	                 }));
	for(int i = 0; i < 20; i++)
	{
		client.watch();
	}
	EXPECT_EQ(0u, client.count(k8s_component::K8S_NAMESPACE));
	EXPECT_EQ(0u, client.count(k8s_component::K8S_POD));
	api.release(s_nodes);
	ASSERT_TRUE(pump(client, [&] { return client.count(k8s_component::K8S_POD) == 1; }));
	EXPECT_EQ(1u, client.count(k8s_component::K8S_NODE));
	EXPECT_EQ(1u, client.count(k8s_component::K8S_NAMESPACE));
	EXPECT_EQ((std::vector<std::string>{"nodes", "namespaces", "pods", "replicationcontrollers",
	                                    "services", "events", "replicasets", "daemonsets",
	                                    "deployments"}),
	          created());
	EXPECT_EQ(1u, m_log.count("K8s machine ID (MAC) is empty - scope may not be available for "
	                          "events"));
	EXPECT_EQ(9u, client.get_net()->handlers().size());
}

TEST_F(k8s_client_test, components_without_filter_or_extensions)
{
	fake_k8s_api api;
	k8s client(api.url());
	EXPECT_EQ((k8s_component::type_map{
	              {k8s_component::K8S_NODE, "nodes"},
	              {k8s_component::K8S_NAMESPACE, "namespaces"},
	              {k8s_component::K8S_POD, "pods"},
	              {k8s_component::K8S_REPLICATIONCONTROLLER, "replicationcontrollers"},
	              {k8s_component::K8S_SERVICE, "services"}}),
	          k8s::m_components);
	// A second client keeps the first one's list.
	k8s second(api.url(), false, nullptr, nullptr, false, nullptr, nullptr, true);
	EXPECT_EQ(5u, k8s::m_components.size());

	k8s::m_components.clear();
	k8s events_only(api.url(), false, nullptr, nullptr, false, nullptr, nullptr, true);
	EXPECT_EQ((k8s_component::type_map{{k8s_component::K8S_EVENT, "events"}}),
	          k8s::m_components);
	// No filter: the events kind is listed but never watched.
	events_only.watch();
	EXPECT_TRUE(events_only.get_net()->handlers().empty());
}

TEST_F(k8s_client_test, list_then_watch_on_the_same_stream)
{
	fake_k8s_api api;
	serve_lists(api);
	k8s::m_components = {{k8s_component::K8S_NODE, "nodes"}};
	k8s client(api.url());
	ASSERT_TRUE(pump(client, [&] { return api.watchers("/api/v1/watch/nodes") == 1; }));
	EXPECT_EQ(1u, client.count(k8s_component::K8S_NODE));
	std::vector<std::string> targets;
	for(const auto &r : api.requests())
	{
		targets.push_back(r.target);
	}
	// A page of the default size, then a watch the server is asked to end
	// after 5 to 10 minutes.
	ASSERT_EQ(2u, targets.size());
	EXPECT_EQ("/api/v1/nodes?pretty=false&limit=500", targets[0]);
	const std::string watch = "/api/v1/watch/nodes?pretty=false&timeoutSeconds=";
	ASSERT_EQ(watch, targets[1].substr(0, watch.size()));
	const int timeout = std::stoi(targets[1].substr(watch.size()));
	EXPECT_GE(timeout, 300);
	EXPECT_LE(timeout, 600);
	const auto &handler = client.get_net()->handlers().at(k8s_component::K8S_NODE);
	EXPECT_EQ("k8s_node_handler_event", handler->get_id());

	// One watch line cut in three chunks.
	const std::string line = watch_line("ADDED", k8s_node_document("n2", "node-2"));
	api.push("/api/v1/watch/nodes", line.substr(0, 7));
	api.push("/api/v1/watch/nodes", line.substr(7, 30));
	api.push("/api/v1/watch/nodes", line.substr(37));
	ASSERT_TRUE(pump(client, [&] { return client.count(k8s_component::K8S_NODE) == 2; }));

	// The server ends the watch: the same watch again, no new list.
	api.end_watch("/api/v1/watch/nodes");
	ASSERT_TRUE(pump(client, [&] { return api.count_path("/api/v1/watch/nodes") == 2; }));
	EXPECT_EQ(1u, api.count_path(s_nodes));
	api.push("/api/v1/watch/nodes", watch_line("DELETED", k8s_node_document("n1", "node-1")));
	ASSERT_TRUE(pump(client, [&] { return client.count(k8s_component::K8S_NODE) == 1; }));
	EXPECT_EQ("node-2", client.get_state().m_nodes[0].m_uid);
}

TEST_F(k8s_client_test, pod_path_with_node_selector)
{
	fake_k8s_api api;
	serve_lists(api);
	k8s::m_components = {{k8s_component::K8S_POD, "pods"}};
	k8s client(api.url(), false, nullptr, nullptr, false, nullptr, nullptr, false, "n1");
	ASSERT_TRUE(pump(client, [&] { return !api.requests().empty(); }));
	const std::string target = api.requests()[0].target;
	const std::string tail = ",spec.nodeName=n1&pretty=false&limit=500";
	ASSERT_GT(target.size(), tail.size());
	EXPECT_EQ(tail, target.substr(target.size() - tail.size()));
}

TEST_F(k8s_client_test, a_list_connection_the_collector_dropped_is_rebuilt)
{
	fake_k8s_api api;
	// The first list request is dropped unanswered.
	api.answer(s_nodes, {"", http_sized_response(list_of(k8s_node_document("n1", "node-1")))});
	k8s::m_components = {{k8s_component::K8S_NODE, "nodes"}};
	k8s client(api.url());
	ASSERT_TRUE(pump(client, [&] { return api.count_path(s_nodes) == 2; }));
	EXPECT_NE(0u, m_log.count("K8s (k8s_node_handler_state) creating handler for "));
	// Asked again, the list is still a list: its node is applied, then watched.
	ASSERT_TRUE(pump(client,
	                 [&]
	                 {
		                 return client.count(k8s_component::K8S_NODE) == 1 &&
		                        api.watchers("/api/v1/watch/nodes") == 1;
	                 }));
	const auto &handler = client.get_net()->handlers().at(k8s_component::K8S_NODE);
	EXPECT_EQ("k8s_node_handler_event", handler->get_id());
	// The kind's filter carries each event's version; bookmarks, the
	// stream's errors and a refusal's Status are shaped before it.
	EXPECT_EQ(
	    std::vector<std::string>({k8s_handler::BOOKMARK_FILTER, k8s_handler::WATCH_ERROR_FILTER,
	                              k8s_handler::STATUS_FILTER,
	                              "(" + k8s_node_handler::EVENT_FILTER +
	                                  ") + {resourceVersion: .object.metadata.resourceVersion}",
	                              k8s_handler::ERROR_FILTER}),
	    handler->get_http()->get_json_filters());
}

TEST_F(k8s_client_test, blocking_list_is_read_in_the_step_that_sends_it)
{
	fake_k8s_api api;
	serve_lists(api);
	k8s::m_components = {{k8s_component::K8S_NODE, "nodes"}};
	k8s client(api.url(), false, nullptr, nullptr, true);
	bool read = false;
	for(int i = 0; i < 400 && !read; i++)
	{
		const size_t requests = api.requests().size();
		client.watch();
		const auto &handler = client.get_net()->handlers().at(k8s_component::K8S_NODE);
		read = handler->data_received();
		if(read)
		{
			// Sent, read and applied in this very step.
			EXPECT_EQ(0u, requests);
			EXPECT_EQ(1u, client.count(k8s_component::K8S_NODE));
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	EXPECT_TRUE(read);
}

TEST_F(k8s_client_test, refused_critical_kind_is_asked_again_without_throwing)
{
	fake_k8s_api api;
	serve_lists(api);
	refuse_pods_then_list(api, 2);
	k8s client(api.url());
	size_t thrown = 0;
	for(int i = 0; i < 1000 && client.count(k8s_component::K8S_POD) == 0; i++)
	{
		thrown += trovi_thrown_by([&] { client.watch(); }) == "nothing thrown" ? 0 : 1;
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	EXPECT_EQ(1u, client.count(k8s_component::K8S_POD));
	EXPECT_EQ(0u, thrown);
	EXPECT_EQ(3u, k8s::m_components.size());
	// One error line for the series of refusals, one line when the kind is back.
	EXPECT_EQ(1u, m_log.count("K8s: pods connection error, removing component. HTTP error "
	                          "401, reason: Unauthorized, message: no way. Asking again in "
	                          "500 ms."));
	EXPECT_EQ(trovi_logger::SEV_ERROR, m_log.severity_of("K8s: pods connection error"));
	EXPECT_EQ(1u, m_log.count("K8s: pods is watched again after 2 failed connections."));
}

// A refusal the server ends its connection after waits, unread, for the kind
// the refused one needs: the connection is not made again to ask once more.
TEST_F(k8s_client_test, a_refusal_waiting_for_its_dependency_is_not_asked_again)
{
	fake_k8s_api api;
	serve_lists(api);
	api.hold(s_namespaces);
	refuse_pods_then_list(api, 1);
	k8s client(api.url());
	ASSERT_TRUE(pump(client, [&] { return api.count_path(s_pods) > 0; }));
	// Less than the pause after a refusal: nothing may ask for pods meanwhile.
	pump(
	    client, [] { return false; }, 40);
	EXPECT_EQ(1u, api.count_path(s_pods));
	api.release(s_namespaces);
	ASSERT_TRUE(pump(client, [&] { return client.count(k8s_component::K8S_POD) == 1; }));
	EXPECT_EQ(2u, api.count_path(s_pods));
	EXPECT_EQ(1u, m_log.count("K8s: pods is watched again after 1 failed connections."));
}

TEST_F(k8s_client_test, refused_optional_kind_is_asked_again_and_unserved_one_dropped)
{
	struct refusal
	{
		int code;
		const char *reason;
		bool dropped;
	};
	for(const refusal &r : {refusal{403, "Forbidden", false}, refusal{404, "NotFound", true}})
	{
		SCOPED_TRACE(r.code);
		m_log.clear();
		fake_k8s_api api;
		serve_lists(api);
		api.answer(s_daemonsets,
		           {tvx_test::k8s_status_response(r.code, r.reason, r.reason, "not now")});
		k8s::m_components = {{k8s_component::K8S_NODE, "nodes"},
		                     {k8s_component::K8S_NAMESPACE, "namespaces"},
		                     {k8s_component::K8S_POD, "pods"},
		                     {k8s_component::K8S_DAEMONSET, "daemonsets"}};
		k8s client(api.url());
		ASSERT_TRUE(pump(client, [&] { return api.count_path(s_daemonsets) >= 1; }));
		// Two seconds: asked again after 0.5 s and 1 s, not at every step.
		for(int i = 0; i < 200; i++)
		{
			client.watch();
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		const size_t asked = api.count_path(s_daemonsets);
		if(r.dropped)
		{
			EXPECT_EQ(1u, asked);
			EXPECT_EQ(1u, m_log.count(
			                  "K8s: removing daemonsets due to HTTP error 404, reason: "
			                  "NotFound, message: not now"));
			EXPECT_EQ(0u, k8s::m_components.count(k8s_component::K8S_DAEMONSET));
			continue;
		}
		EXPECT_GE(asked, 2u);
		EXPECT_LE(asked, 4u);
		EXPECT_EQ(1u, k8s::m_components.count(k8s_component::K8S_DAEMONSET));
		EXPECT_EQ(0u, m_log.count("K8s: removing daemonsets"));
	}
}

TEST_F(k8s_client_test, a_refused_watch_is_asked_again_from_its_version_after_pauses)
{
	fake_k8s_api api;
	api.answer(s_nodes,
	           {http_sized_response(R"({"kind":"NodeList","apiVersion":"v1","metadata":)"
	                                R"({"resourceVersion":"41"},"items":[)" +
	                                k8s_node_document("n1", "node-1") + "]}\n")});
	const std::string watch = "/api/v1/watch/nodes";
	// A role not bound yet: the Status body is the refusal, not an event.
	api.answer(watch,
	           {tvx_test::k8s_status_response(403, "Forbidden", "Forbidden", "no watching")});
	k8s_handler::limits limits;
	limits.backoff_min_ms = 100;
	limits.backoff_max_ms = 200;
	const k8s_handler::limits saved = k8s_handler::get_limits();
	k8s_handler::set_limits(limits);
	k8s::m_components = {{k8s_component::K8S_NODE, "nodes"}};
	k8s client(api.url());
	ASSERT_TRUE(pump(client, [&] { return api.count_path(watch) == 1; }));
	// A second of refusals: asked again after 100 ms, then every 200 ms.
	pump(
	    client, [] { return false; }, 200);
	const size_t asked = api.count_path(watch);
	EXPECT_GE(asked, 3u);
	EXPECT_LE(asked, 12u);
	for(const auto &request : api.requests())
	{
		if(request.target.rfind(watch, 0) == 0)
		{
			EXPECT_NE(
			    std::string::npos,
			    request.target.find("&resourceVersion=41&allowWatchBookmarks=true"))
			    << request.target;
		}
	}
	const auto lines_at_warning = [&](const std::string &text)
	{
		size_t n = 0;
		for(const auto &line : m_log.all())
		{
			n += line.second <= trovi_logger::SEV_WARNING &&
			             line.first.find(text) != std::string::npos
			         ? 1
			         : 0;
		}
		return n;
	};
	EXPECT_EQ(1u, lines_at_warning("K8s nodes: watch from "));
	// Lifted: the watch goes on from the version, and says so once.
	api.answer(watch, {});
	ASSERT_TRUE(pump(client, [&] { return api.watchers(watch) == 1; }));
	api.push(watch, watch_line("ADDED", k8s_node_document("n2", "node-2")));
	ASSERT_TRUE(pump(client, [&] { return client.count(k8s_component::K8S_NODE) == 2; }));
	EXPECT_EQ(1u, m_log.count("K8s nodes: watched again after "));
	EXPECT_EQ(1u, api.count_path(s_nodes));
	EXPECT_EQ(0u, lines_at_warning("K8S server reported"));
	EXPECT_EQ(0u, m_log.count("connection error"));
	EXPECT_EQ(1u, k8s::m_components.size());
	k8s_handler::set_limits(saved);
}

TEST_F(k8s_client_test, a_watch_answered_gone_lists_again_without_an_error)
{
	// With the server's Status, and with a body that says nothing: the
	// HTTP status alone tells.
	for(const std::string &gone :
	    {tvx_test::k8s_status_response(410, "Gone", "Expired", "too old"),
	     http_sized_response("gone\n", 410, "Gone")})
	{
		SCOPED_TRACE(gone.substr(0, 60));
		m_log.clear();
		fake_k8s_api api;
		serve_lists(api);
		// The watch's version is gone; the next watch stays open.
		api.answer("/api/v1/watch/nodes", {gone, tvx_test::http_chunked_head()});
		k8s::m_components = {{k8s_component::K8S_NODE, "nodes"}};
		k8s client(api.url());
		ASSERT_TRUE(pump(client, [&] { return api.count_path(s_nodes) == 2; }));
		EXPECT_EQ(1u, m_log.count("K8s nodes: version "));
		EXPECT_EQ(0u, m_log.count("connection error"));
		EXPECT_EQ(0u, m_log.count("K8S server reported"));
		EXPECT_EQ(1u, client.count(k8s_component::K8S_NODE));
	}
}

TEST_F(k8s_client_test, a_kind_made_again_releases_the_kinds_that_wait_for_it)
{
	fake_k8s_api api;
	serve_lists(api);
	api.answer("/api/v1/services",
	           {http_sized_response(list_of(
	               R"({"metadata":{"name":"web","uid":"svc-1","namespace":"default"}})"))});
	k8s_handler::limits limits;
	limits.list_deadline_ms = 200;
	limits.backoff_min_ms = 20;
	const k8s_handler::limits saved = k8s_handler::get_limits();
	k8s_handler::set_limits(limits);
	// The first pods handler never lists: the services handler made beside it
	// waits for it until it is made again.
	api.hold(s_pods);
	k8s::m_components = {{k8s_component::K8S_NODE, "nodes"},
	                     {k8s_component::K8S_NAMESPACE, "namespaces"},
	                     {k8s_component::K8S_POD, "pods"},
	                     {k8s_component::K8S_SERVICE, "services"}};
	k8s client(api.url());
	const auto pods_made = [&]
	{
		size_t n = 0;
		for(const std::string &name : created())
		{
			n += name == "pods" ? 1 : 0;
		}
		return n;
	};
	EXPECT_TRUE(pump(client, [&] { return pods_made() == 2; }));
	EXPECT_EQ(1u, m_log.count("K8s: created services handler."));
	api.release(s_pods);
	EXPECT_TRUE(pump(client, [&] { return client.count(k8s_component::K8S_SERVICE) == 1; }));
	EXPECT_EQ(1u, client.count(k8s_component::K8S_POD));
	k8s_handler::set_limits(saved);
}

TEST_F(k8s_client_test, optional_kind_on_a_closed_port_is_made_again)
{
	k8s::m_components = {{k8s_component::K8S_DAEMONSET, "daemonsets"}};
	k8s client("http://127.0.0.1:" + std::to_string(tvx_test::free_port()));
	ASSERT_TRUE(pump(client,
	                 [&]
	                 {
		                 return m_log.count("K8s: daemonsets removed from watched "
		                                    "endpoints.") >= 2;
	                 }));
	EXPECT_NE(0u, m_log.count("K8s: daemonsets connection error, removing component."));
	EXPECT_GE(created().size(), 2u);
}

TEST_F(k8s_client_test, tls_with_and_without_the_right_ca)
{
	tvx_test::temp_dir dir("k8s_tls");
	tvx_test::test_certs certs(dir.path());
	for(const bool right : {true, false})
	{
		m_log.clear();
		k8s::m_components = {{k8s_component::K8S_NODE, "nodes"}};
		fake_k8s_api api(right ? certs.leaf_cert : certs.self_cert,
		                 right ? certs.leaf_key : certs.self_key);
		serve_lists(api);
		auto ssl = std::make_shared<trovi_ssl>("", "", "", certs.ca_cert, true, "PEM");
		k8s client(api.url(), false, ssl);
		if(right)
		{
			EXPECT_TRUE(pump(client, [&]
			                 { return client.count(k8s_component::K8S_NODE) == 1; }));
			continue;
		}
		size_t thrown = 0;
		for(int i = 0; i < 800 && !m_log.contains("K8s: nodes connection error"); i++)
		{
			thrown +=
			    trovi_thrown_by([&] { client.watch(); }) == "nothing thrown" ? 0 : 1;
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
		EXPECT_EQ(0u, thrown);
		EXPECT_EQ(1u, m_log.count("K8s: nodes connection error, removing component. Socket "
		                          "handler ("));
		EXPECT_EQ(trovi_logger::SEV_ERROR,
		          m_log.severity_of("K8s: nodes connection error"));
		EXPECT_EQ(0u, client.count(k8s_component::K8S_NODE));
	}
}

TEST_F(k8s_client_test, credentials_never_reach_the_log)
{
	tvx_test::temp_dir dir("k8s_token");
	const std::string token_file = dir.path() + "/token";
	tvx_test::write_file(token_file, "t0ken-value\n");
	fake_k8s_api api;
	serve_lists(api);
	api.set_token("t0ken-value");
	k8s::m_components = {{k8s_component::K8S_NODE, "nodes"}};
	auto bt = std::make_shared<trovi_bearer_token>(token_file);
	{
		k8s client(api.url("u:secret@"), false, nullptr, bt);
		ASSERT_TRUE(pump(client, [&] { return api.watchers("/api/v1/watch/nodes") == 1; }));
		EXPECT_EQ(1u, client.count(k8s_component::K8S_NODE));
	}
	EXPECT_NE(std::string::npos,
	          api.requests()[0].head.find("\r\nAuthorization: Bearer t0ken-value\r\n"));
	EXPECT_NE(0u, m_log.count("***:***@127.0.0.1"));
	// The password, in the clear or in its Basic form, and the token.
	for(const char *secret : {"secret", "dTpzZWNyZXQ=", "t0ken-value"})
	{
		EXPECT_EQ(0u, m_log.count(secret)) << secret;
		for(auto &l : m_log.all())
			if(l.first.find(secret) != std::string::npos)
				fprintf(stderr, "DBG %s\n", l.first.c_str());
	}
}

TEST_F(k8s_client_test, discovery_handler_against_the_server)
{
	fake_k8s_api api;
	api.answer("/api", {http_sized_response(R"({"kind":"APIVersions","versions":["v1"]})"
	                                        "\n")});
	auto collector = std::make_shared<k8s_handler::collector_t>();
	k8s_api_handler handler(collector, api.url(), "/api", ".versions", "1.1", nullptr, nullptr,
	                        false, 104857600, 1000);
	for(int i = 0; i < 800 && !handler.data_received() && !handler.m_error; i++)
	{
		handler.collect_data();
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	EXPECT_TRUE(handler.has("v1"));
	EXPECT_FALSE(handler.m_error);
	EXPECT_EQ(1u, api.count("/api?pretty=false"));
}

TEST_F(k8s_client_test, replay_of_a_live_clients_capture)
{
	fake_k8s_api api;
	serve_lists(api);
	k8s::m_components = {{k8s_component::K8S_NODE, "nodes"},
	                     {k8s_component::K8S_NAMESPACE, "namespaces"},
	                     {k8s_component::K8S_POD, "pods"}};
	k8s live(api.url(), true);
	ASSERT_TRUE(pump(live,
	                 [&] {
		                 return live.count(k8s_component::K8S_POD) == 1 &&
		                        api.watchers("/api/v1/watch/nodes") == 1;
	                 }));
	api.push("/api/v1/watch/nodes", watch_line("ADDED", k8s_node_document("n2", "node-2")));
	ASSERT_TRUE(pump(live, [&] { return live.count(k8s_component::K8S_NODE) == 2; }));

	k8s replay;
	EXPECT_EQ(1u, m_log.count("Creating K8s object for [capture replay]"));
	k8s_state_t &state = live.get_state();
	while(state.get_capture_events_count() != 0)
	{
		replay.simulate_watch_event(state.dequeue_capture_event(), 2);
	}
	for(int kind = 0; kind < k8s_component::K8S_TYPE_COUNT; kind++)
	{
		const auto type = static_cast<k8s_component::type>(kind);
		EXPECT_EQ(live.count(type), replay.count(type)) << kind;
	}
	EXPECT_EQ(live.get_state().m_pods[0].m_pod_ip, replay.get_state().m_pods[0].m_pod_ip);
	EXPECT_EQ(live.get_state().m_uid_types.size(), replay.get_state().m_uid_types.size());
}

TEST_F(k8s_client_test, replay_edges)
{
	k8s replay;
	struct row
	{
		std::string text;
		int version;
		std::string thrown;
		std::string line;
	};
	for(const row &r : std::vector<row>{
	        {"{", 2, "nothing thrown", "Error parsing JSON"},
	        {R"({"kind":1})", 2, "nothing thrown", "Component type not found in JSON"},
	        {R"([1,2])", 2, "nothing thrown", "Component type not found in JSON"},
	        {R"("Node")", 2, "nothing thrown", "Component type not found in JSON"},
	        {R"({"kind":"Event"})", 2, "nothing thrown", "Unrecognized component type: Event"},
	        {R"({"kind":"Node"})", 3, "K8s capture: invalid capture version (3)", ""},
	        {R"({"kind":"Node"})", 0, "K8s capture: invalid capture version (0)", ""},
	    })
	{
		m_log.clear();
		EXPECT_EQ(r.thrown,
		          trovi_thrown_by([&] { replay.simulate_watch_event(r.text, r.version); }))
		    << r.text;
		if(!r.line.empty())
		{
			EXPECT_EQ(1u, m_log.count(r.line)) << r.text;
		}
	}
	EXPECT_EQ("Unknown component 9",
	          trovi_thrown_by([&] { replay.count(k8s_component::K8S_TYPE_COUNT); }));
	EXPECT_EQ("K8s net object is null.", trovi_thrown_by([&] { replay.check_components(); }));
	replay.watch();
}

TEST_F(k8s_client_test, network_layer_edges)
{
	fake_k8s_api api;
	k8s client(api.url());
	k8s_net &net = *client.get_net();
	k8s_net::handler_map_t none;
	EXPECT_EQ("Invalid K8s component type:9",
	          trovi_thrown_by(
	              [&]
	              { k8s_net::get_dependency_handler(none, k8s_component::K8S_TYPE_COUNT); }));
	EXPECT_TRUE(k8s_net::get_dependency_handler(none, k8s_component::K8S_NODE)->ready());
	EXPECT_TRUE(k8s_net::get_dependency_handler(none, k8s_component::K8S_EVENT)->ready());
	EXPECT_FALSE(k8s_net::get_dependency_handler(none, k8s_component::K8S_POD));
	EXPECT_FALSE(k8s_net::make_handler(client.get_state(), k8s_component::K8S_TYPE_COUNT, false,
	                                   nullptr, nullptr, "", nullptr, nullptr, false, nullptr,
	                                   ""));
	net.add_handler({k8s_component::K8S_NODE, "nodes"});
	net.add_handler({k8s_component::K8S_NODE, "nodes"});
	EXPECT_EQ(1u, m_log.count("K8s: component nodes already exists."));
	EXPECT_EQ(1u, m_log.count("K8s: created nodes handler."));
	EXPECT_FALSE(net.has_dependency({k8s_component::K8S_POD, "pods"}));
	EXPECT_TRUE(net.is_stopped());
	net.watch();
	EXPECT_FALSE(net.is_stopped());
	net.stop_watching();
	EXPECT_TRUE(net.is_stopped());
	EXPECT_TRUE(net.collector()->get_sockets().empty());
	net.set_machine_id("aa:bb");
	client.cleanup();
	EXPECT_EQ(nullptr, client.get_net());
	client.watch();
}
} // namespace
