// A watch's resource version against a real API server: bookmarks move it on
// where the kind's watch sees no change, it is kept across the watches the
// server ends, and a version the server no longer has gives a new list.
#include "k8s/api/k8s_net.h"
#include "real_kube_fixture.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <cstdint>
#include <string>
#include <thread>

namespace tvx_test::kube
{
namespace
{
class real_kube_watch_test : public real_kube_test
{
protected:
	// The version the client's handler of a kind has reached; 0 while it has none.
	static uint64_t reached(k8s &client, k8s_component::type kind)
	{
		const auto &handlers = client.get_net()->handlers();
		const auto it = handlers.find(kind);
		if(it == handlers.end() || !it->second || it->second->resource_version().empty())
		{
			return 0;
		}
		return std::stoull(it->second->resource_version());
	}

	static uint64_t version_of(const std::string &object)
	{
		Json::Value root;
		Json::Reader().parse(object, root);
		return std::stoull(root["metadata"]["resourceVersion"].asString());
	}
};

TEST_F(real_kube_watch_test, bookmarks_move_the_version_where_the_watch_sees_nothing)
{
	make_namespace("marks");
	make_pod("marks", "seen");
	std::unique_ptr<k8s> client = make_client(c_core_kinds);
	k8s_state_t &state = client->get_state();
	ASSERT_TRUE(pump(*client, [&] { return names_in(state.m_pods, "marks").count("seen"); }));
	// The client takes no step for longer than a watch lasts: the server
	// ends the pods' watch, its bookmark sent before anything below changed.
	std::this_thread::sleep_for(
	    std::chrono::seconds(2 * k8s_handler::get_limits().watch_timeout_s + 1));
	// A finished pod is outside the pods' watch: its changes reach the client
	// only as the version of a bookmark.
	make_pod("marks", "done");
	cluster().must("PATCH", "/api/v1/namespaces/marks/pods/done/status",
	               R"({"status":{"phase":"Succeeded"}})");
	const uint64_t unseen =
	    version_of(cluster().must("PATCH", "/api/v1/namespaces/marks/pods/done",
	                              R"({"metadata":{"labels":{"unseen":"0"}}})"));
	// The server sends a bookmark in a watch's last seconds, with the kind's
	// last version, but only where that is past the version the watch started
	// from; and a watch resumed from before a change starts past it, even
	// where its selector hides the change. A change made while no watch was
	// open is reported with the next one made while one is: the pod changes
	// every 2 s, each change as unseen as the first, so that one comes before
	// some watch's bookmark (watches last 5 s or more).
	const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
	const auto far_enough = [&] { return reached(*client, k8s_component::K8S_POD) >= unseen; };
	for(int change = 1; !pump(*client, far_enough, std::chrono::seconds(2)) &&
	                    std::chrono::steady_clock::now() < end;
	    change++)
	{
		cluster().must("PATCH", "/api/v1/namespaces/marks/pods/done",
		               R"({"metadata":{"labels":{"unseen":")" + std::to_string(change) +
		                   R"("}}})");
	}
	EXPECT_TRUE(far_enough()) << reached(*client, k8s_component::K8S_POD) << " < " << unseen;
	EXPECT_EQ(0u, names_in(state.m_pods, "marks").count("done"));
	EXPECT_EQ(0u, m_thrown) << m_last_thrown;
}

TEST_F(real_kube_watch_test, the_version_reached_is_kept_across_watches)
{
	make_namespace("kept");
	make_pod("kept", "listed");
	std::unique_ptr<k8s> client = make_client(c_core_kinds);
	k8s_state_t &state = client->get_state();
	ASSERT_TRUE(pump(*client, [&] { return names_in(state.m_pods, "kept").count("listed"); }));
	make_pod("kept", "watched");
	ASSERT_TRUE(pump(*client, [&] { return names_in(state.m_pods, "kept").count("watched"); }));
	// Past two ends of the watch: a watch resumed from an older version would
	// be told of the watched pod again.
	pump(
	    *client, [] { return false; }, std::chrono::seconds(21));
	make_pod("kept", "last");
	ASSERT_TRUE(pump(*client, [&] { return names_in(state.m_pods, "kept").count("last"); }));
	for(const char *name : {"listed", "watched", "last"})
	{
		EXPECT_EQ(1u, m_log.count(std::string("K8s [ADDED, Pod, ") + name + ", "))
		    << name << lines_about("listing again", "connection error");
	}
	EXPECT_EQ(0u, m_thrown) << m_last_thrown;
}

TEST_F(real_kube_watch_test, a_version_gone_with_a_restart_gives_a_quiet_new_list)
{
	make_namespace("gone");
	make_pod("gone", "before");
	std::unique_ptr<k8s> client = make_client(c_core_kinds);
	k8s_state_t &state = client->get_state();
	ASSERT_TRUE(pump(*client, [&] { return names_in(state.m_pods, "gone").count("before"); }));
	// A change the client does not watch: the restarted server's caches start
	// past every version the client holds.
	cluster().must("POST", "/api/v1/namespaces/gone/configmaps",
	               R"({"apiVersion":"v1","kind":"ConfigMap","metadata":{"name":"c"}})");
	cluster().stop_apiserver();
	cluster().start_apiserver();
	make_pod("gone", "after");
	m_log.clear();
	ASSERT_TRUE(pump(*client, [&] { return names_in(state.m_pods, "gone").count("after"); }));
	EXPECT_NE(0u, m_log.count("K8s pods: version ")) << lines_about("gone", "error");
	EXPECT_NE(0u, m_log.count("K8s: created pods handler."));
	EXPECT_EQ(0u, m_log.count("connection error")) << lines_about("gone", "error");
	EXPECT_EQ(0u, m_log.count("K8S server reported")) << lines_about("gone", "error");
	EXPECT_EQ(0u, m_thrown) << m_last_thrown;
}

TEST_F(real_kube_watch_test, a_watch_broken_by_a_restart_goes_on_from_its_version)
{
	make_namespace("broken");
	make_pod("broken", "before");
	std::unique_ptr<k8s> client = make_client(c_core_kinds);
	k8s_state_t &state = client->get_state();
	ASSERT_TRUE(
	    pump(*client, [&] { return names_in(state.m_pods, "broken").count("before"); }));
	m_log.clear();
	// Nothing changes while the server is away: it still has every version.
	cluster().stop_apiserver();
	pump(
	    *client, [] { return false; }, std::chrono::seconds(3));
	cluster().start_apiserver();
	make_pod("broken", "after");
	ASSERT_TRUE(pump(*client, [&] { return names_in(state.m_pods, "broken").count("after"); }));
	EXPECT_EQ(0u, m_log.count("K8s: created ")) << lines_about("failed", "error");
	EXPECT_EQ(0u, m_log.count("listing again")) << lines_about("failed", "error");
	EXPECT_EQ(0u, m_log.count("connection error")) << lines_about("failed", "error");
	EXPECT_EQ(1u, m_log.count("K8s [ADDED, Pod, after, "));
	EXPECT_EQ(0u, m_thrown) << m_last_thrown;
}

TEST_F(real_kube_watch_test, a_refused_watch_waits_and_goes_on_once_allowed)
{
	make_namespace("allowed");
	make_pod("allowed", "before");
	std::unique_ptr<k8s> client = make_client(c_core_kinds);
	k8s_state_t &state = client->get_state();
	ASSERT_TRUE(
	    pump(*client, [&] { return names_in(state.m_pods, "allowed").count("before"); }));
	m_log.clear();
	// The server ends each watch within 10 s; the next ones are refused.
	cluster().revoke_reader();
	pump(
	    *client, [] { return false; }, std::chrono::seconds(15));
	const auto lines_at = [&](const std::string &text, trovi_logger::severity worst)
	{
		size_t n = 0;
		for(const auto &line : m_log.all())
		{
			n += line.second <= worst && line.first.find(text) != std::string::npos ? 1
			                                                                        : 0;
		}
		return n;
	};
	for(const char *kind : {"nodes", "namespaces", "pods", "services"})
	{
		// One line for the series of refusals, however many there were.
		EXPECT_EQ(1u, lines_at(std::string("K8s ") + kind + ": watch from ",
		                       trovi_logger::SEV_WARNING))
		    << kind << lines_about("watch from", "error");
	}
	// Asked again after pauses, not at every step.
	EXPECT_LE(lines_at("K8s pods: watch from ", trovi_logger::SEV_DEBUG), 6u);
	cluster().grant_reader();
	make_pod("allowed", "after");
	ASSERT_TRUE(
	    pump(*client, [&] { return names_in(state.m_pods, "allowed").count("after"); }));
	EXPECT_EQ(1u, m_log.count("K8s pods: watched again after "));
	EXPECT_EQ(0u, m_log.count("K8s: created ")) << lines_about("failed", "error");
	EXPECT_EQ(0u, m_log.count("connection error")) << lines_about("failed", "error");
	EXPECT_EQ(0u, m_thrown) << m_last_thrown;
}

} // namespace
} // namespace tvx_test::kube
