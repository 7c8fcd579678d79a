#include "captured_log.h"
#include "config/configuration_manager.h"
#include "config/type_config.h"
#include "fake_corvell.h"
#include "fake_k8s_api.h"
#include "feature_switch.h"
#include "infrastructure_state/infrastructure_state.h"
#include "k8s/api/k8s.h"
#include "k8s/api/k8s_api_handler.h"
#include "k8s_user_events/user_event_queue.h"
#include "test_files.h"
#include "test_peers.h"
#include "timing/analyzer_clock.h"
#include "trovi_analyzer_test_access.h"
#include "unix_grpc_server.h"
#include "user_event/user_event.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

using tvx_test::fake_k8s_api;
using tvx_test::http_sized_response;

namespace
{
// The companion-fed state with the cluster identity a test chooses.
class test_infrastructure_state : public infrastructure_state
{
public:
	test_infrastructure_state(trovi *inspector, const std::string &root)
	    : infrastructure_state(make_params(root), inspector, nullptr, nullptr, true)
	{
	}
	std::string get_k8s_cluster_id() const override { return m_cluster_id; }
	std::string get_k8s_cluster_name() override { return m_cluster_name; }

	std::string m_cluster_id = "cluster-1";
	std::string m_cluster_name = "c1";

private:
	static parameters make_params(const std::string &root)
	{
		parameters p;
		p.root_dir = root;
		p.companion_delegation = true;
		return p;
	}
};

class analyzer_k8s_test : public testing::Test
{
protected:
	analyzer_k8s_test() : m_root("analyzer_k8s"), m_analyzer(&m_inspector), m_access(m_analyzer)
	{
		orchestrator_log_times::reset();
	}
	~analyzer_k8s_test() override
	{
		m_analyzer.set_infra_state(nullptr);
		infrastructure_state::c_k8s_url.set("");
	}

	/** An infrastructure state with the API server URL, delegated to this node. */
	void make_state(const std::string &url)
	{
		infrastructure_state::c_k8s_url.set(url);
		m_state.reset(new test_infrastructure_state(&m_inspector, m_root.path()));
		m_state->set_delegation(true, {}, false);
		m_analyzer.set_infra_state(m_state.get());
	}

	/** Flushes until done() holds, at most a few seconds of polling. */
	template <typename fn_t> bool emit_until(fn_t done)
	{
		for(int i = 0; i < 300 && !done(); i++)
		{
			m_access.legacy_k8s().emit_k8s();
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return done();
	}

	captured_log m_log;
	tvx_test::temp_dir m_root;
	trovi m_inspector;
	trovi_analyzer m_analyzer;
	trovi_analyzer_test_access m_access;
	std::unique_ptr<test_infrastructure_state> m_state;
};

TEST_F(analyzer_k8s_test, an_empty_url_makes_nothing_and_logs_nothing)
{
	make_state("");
	m_log.clear();
	m_access.legacy_k8s().emit_k8s();
	m_access.legacy_k8s().emit_k8s();
	EXPECT_EQ(nullptr, m_access.api_handler());
	EXPECT_EQ(nullptr, m_access.k8s_client());
	EXPECT_FALSE(m_log.contains("K8s"));
}

TEST_F(analyzer_k8s_test, with_configured_extensions_the_client_comes_in_the_flush_that_sees_v1)
{
	fake_k8s_api api;
	api.answer("/api", {http_sized_response(R"({"kind":"APIVersions","versions":["v1"]})"
	                                        "\n")});
	make_state(api.url());
	m_access.config().set_k8s_extensions({"deployments"});
	m_access.legacy_k8s().emit_k8s();
	ASSERT_NE(nullptr, m_access.api_handler());
	EXPECT_FALSE(m_access.api_detected());
	ASSERT_TRUE(emit_until([&] { return m_access.api_detected(); }));
	EXPECT_NE(nullptr, m_access.k8s_client());
	EXPECT_EQ(nullptr, m_access.api_handler());
	EXPECT_EQ(0u, api.count("/apis/apps/v1"));
	EXPECT_TRUE(m_log.contains("Connecting to K8S API server at: ["));
}

TEST_F(analyzer_k8s_test, an_api_without_v1_starts_discovery_over)
{
	fake_k8s_api api;
	api.answer("/api", {http_sized_response(R"({"kind":"APIVersions","versions":["v2"]})"
	                                        "\n")});
	make_state(api.url());
	// Every flush after an answer without "v1" asks again with a new handler.
	ASSERT_TRUE(emit_until([&] { return api.count("/api?pretty=false") >= 2; }));
	EXPECT_TRUE(m_log.contains("K8s API handler data received."));
	EXPECT_FALSE(m_access.api_detected());
	EXPECT_EQ(nullptr, m_access.k8s_client());
}

TEST_F(analyzer_k8s_test, a_refused_connection_resets_and_logs_the_emission_error)
{
	const uint16_t port = tvx_test::free_port();
	make_state("http://127.0.0.1:" + std::to_string(port));
	ASSERT_TRUE(emit_until([&] { return m_log.contains("Error emitting K8s data:"); }));
	EXPECT_EQ(nullptr, m_access.api_handler());
	EXPECT_FALSE(m_access.api_detected());
}

TEST_F(analyzer_k8s_test, states_are_exported_every_frequency_calls)
{
	make_state("");
	m_access.k8s_export().set_use_new_k8s(true);
	m_access.local_frequency() = 3;
	m_access.global_frequency() = 3;
	std::vector<int> local_calls;
	std::vector<int> global_calls;
	for(int call = 1; call <= 6; call++)
	{
		m_access.new_sample();
		// A flush without emission neither exports nor counts.
		m_access.k8s_export().gather_k8s_infrastructure_state(
		    analyzer_emitter::FLUSH_FORCED_NO_EMIT, {});
		m_access.k8s_export().gather_k8s_infrastructure_state(
		    analyzer_emitter::FLUSH_NORMAL, {});
		if(m_access.metrics().has_orchestrator_state())
		{
			local_calls.push_back(call);
			EXPECT_EQ("cluster-1",
			          m_access.metrics().orchestrator_state().cluster_id());
			EXPECT_EQ("c1", m_access.metrics().orchestrator_state().cluster_name());
		}
		if(m_access.metrics().has_global_orchestrator_state())
		{
			global_calls.push_back(call);
		}
	}
	EXPECT_EQ((std::vector<int>{3, 6}), local_calls);
	EXPECT_EQ((std::vector<int>{3, 6}), global_calls);
}

TEST_F(analyzer_k8s_test, an_empty_cluster_id_exports_nothing_and_counts_nothing)
{
	make_state("");
	m_access.k8s_export().set_use_new_k8s(true);
	m_access.local_frequency() = 2;
	m_state->m_cluster_id = "";
	m_access.k8s_export().gather_k8s_infrastructure_state(analyzer_emitter::FLUSH_NORMAL, {});
	m_state->m_cluster_id = "cluster-1";
	m_access.k8s_export().gather_k8s_infrastructure_state(analyzer_emitter::FLUSH_NORMAL, {});
	EXPECT_FALSE(m_access.metrics().has_orchestrator_state());
	m_access.k8s_export().gather_k8s_infrastructure_state(analyzer_emitter::FLUSH_NORMAL, {});
	EXPECT_TRUE(m_access.metrics().has_orchestrator_state());
}

TEST_F(analyzer_k8s_test, host_tags_get_the_cluster_name)
{
	make_state("");
	m_access.k8s_export().set_use_new_k8s(true);
	type_config<std::string> *tags =
	    configuration_manager::instance()->get_mutable_config<std::string>("tags");
	ASSERT_NE(nullptr, tags);
	const struct
	{
		const char *tags;
		const char *expected;
	} cases[] = {
	    {"a:b", "a:b,cluster:c1"}, {"", "cluster:c1"}, {"cluster:x,a:b", "cluster:x,a:b"}};
	for(const auto &c : cases)
	{
		tags->set(c.tags);
		EXPECT_EQ(c.expected, m_access.k8s_export().get_host_tags_with_cluster()) << c.tags;
	}
	tags->set("");
}

std::vector<std::string> files_in(const std::string &dir)
{
	std::vector<std::string> names;
	DIR *d = opendir(dir.c_str());
	while(dirent *e = d != nullptr ? readdir(d) : nullptr)
	{
		if(e->d_name[0] != '.')
		{
			names.push_back(e->d_name);
		}
	}
	if(d != nullptr)
	{
		closedir(d);
	}
	return names;
}

TEST_F(analyzer_k8s_test, a_requested_dump_writes_one_json_file_per_request)
{
	m_access.config().set_log_dir(m_root.path());
	tavrixproto::k8s_state state;
	state.set_cluster_id("cluster-1");
	bool flag = false;
	m_access.dump(state, "local", flag);
	EXPECT_TRUE(files_in(m_root.path()).empty());

	flag = true;
	m_access.dump(state, "local", flag);
	EXPECT_FALSE(flag);
	const std::vector<std::string> names = files_in(m_root.path());
	ASSERT_EQ(1u, names.size());
	const std::string suffix = "_local_orchestrator_state_t.json";
	ASSERT_GT(names[0].size(), suffix.size());
	EXPECT_EQ(suffix, names[0].substr(names[0].size() - suffix.size()));
	std::ifstream in(m_root.path() + "/" + names[0]);
	std::stringstream text;
	text << in.rdbuf();
	EXPECT_EQ(R"({"clusterId":"cluster-1"})", text.str());
	EXPECT_TRUE(m_log.contains("Dumping local infrastructure state... COMPLETE"));
}

TEST_F(analyzer_k8s_test, a_dump_that_cannot_be_written_reports_an_error_and_no_success)
{
	m_access.config().set_log_dir(m_root.path() + "/missing");
	tavrixproto::orchestrator_state_t state;
	bool flag = true;
	m_access.dump(state, "global", flag);
	EXPECT_FALSE(flag);
	EXPECT_TRUE(m_log.contains("Dumping global infrastructure state... STARTED"));
	EXPECT_EQ(Poco::Message::PRIO_ERROR,
	          m_log.priority_of("Dumping global infrastructure state failed"));
	EXPECT_FALSE(m_log.contains("Dumping global infrastructure state... COMPLETE"));
}
// The companion's Kubernetes events: a fake companion under the analyzer's
// root directory, the handler's own client talking to it.
class k8s_user_events_test : public analyzer_k8s_test
{
protected:
	k8s_user_events_test() : m_server({&m_companion}, "run/corvell.sock")
	{
		fake_corvell::stream_script open;
		open.end = false;
		m_companion.script_stream(open);
		vxc_internal::k8s_option_result accepted;
		accepted.set_successful(true);
		m_companion.reply(accepted);
		m_access.root_dir() = m_server.root();
		m_access.config().set_go_k8s_user_events(true);
		m_access.config().set_k8s_event_filter(std::make_shared<user_event_filter_t>());
		m_access.user_events().set_user_event_queue(std::make_shared<user_event_queue>());
	}
	~k8s_user_events_test() override { m_server.stop(); }

	/** The event-stream options the companion received, in order. */
	std::vector<std::string> options()
	{
		std::vector<std::string> out;
		for(const fake_corvell::request &r : m_companion.requests())
		{
			if(r.method == "PerformSetK8sOption")
			{
				out.push_back(r.text);
			}
		}
		return out;
	}

	/** Flushes at ts until done() holds; the handler's client is polled meanwhile. */
	template <typename fn_t> bool emit_at_until(uint64_t ts, fn_t done)
	{
		for(int i = 0; i < 2000 && !done(); i++)
		{
			m_access.user_events().emit_k8s_user_events(ts);
			std::this_thread::sleep_for(std::chrono::milliseconds(3));
		}
		return done();
	}

	static constexpr uint64_t s = 1000000000ULL;
	static constexpr uint64_t t0 = 1700000000ULL * s;
	fake_corvell m_companion;
	unix_grpc_server m_server;
};

const std::string c_start = R"(key: "events" value: "start")";
const std::string c_stop = R"(key: "events" value: "stop")";

TEST_F(k8s_user_events_test, nothing_is_made_without_the_setting_or_an_api_url)
{
	make_state("");
	m_access.user_events().emit_k8s_user_events(t0);
	EXPECT_EQ(nullptr, m_access.user_event_handler());

	make_state("http://127.0.0.1:1");
	m_access.config().set_go_k8s_user_events(false);
	m_access.user_events().emit_k8s_user_events(t0);
	EXPECT_EQ(nullptr, m_access.user_event_handler());
	EXPECT_EQ(0u, m_companion.requests().size());
}

TEST_F(k8s_user_events_test, made_once_and_its_stream_follows_delegation_every_20_s)
{
	make_state("http://127.0.0.1:1");
	m_access.user_events().emit_k8s_user_events(t0);
	k8s_user_event_message_handler *handler = m_access.user_event_handler();
	ASSERT_NE(nullptr, handler);
	EXPECT_TRUE(
	    m_log.contains("k8s event message handler is now subscribed to the k8s APi server"));
	EXPECT_TRUE(m_log.contains("k8s_user_event: tell corvell to start sending events"));
	ASSERT_TRUE(emit_at_until(t0, [&] { return options().size() == 1; }));
	EXPECT_EQ(c_start, options()[0]);

	// Delegation lost: the stream is stopped, but not before 20 s of event time.
	m_state->set_delegation(false, {}, false);
	for(int i = 0; i < 10; i++)
	{
		m_access.user_events().emit_k8s_user_events(t0 + 19 * s);
		std::this_thread::sleep_for(std::chrono::milliseconds(3));
	}
	EXPECT_EQ(1u, options().size());
	ASSERT_TRUE(emit_at_until(t0 + 21 * s, [&] { return options().size() == 2; }));
	EXPECT_EQ(c_stop, options()[1]);
	EXPECT_TRUE(m_log.contains("k8s_user_event: tell corvell to stop sending events"));

	m_state->set_delegation(true, {}, false);
	ASSERT_TRUE(emit_at_until(t0 + 42 * s, [&] { return options().size() == 3; }));
	EXPECT_EQ(c_start, options()[2]);

	EXPECT_EQ(handler, m_access.user_event_handler());
	EXPECT_EQ(1u, m_log.count("k8s event message handler is now subscribed"));
	ASSERT_TRUE(emit_at_until(t0 + 42 * s,
	                          [&] { return m_companion.count("PerformK8sEventsStream") > 0; }));
	EXPECT_EQ(1u, m_companion.count("PerformK8sEventsStream"));
}

TEST_F(k8s_user_events_test, a_handler_made_at_capture_start_is_not_made_again)
{
	tvx_test::feature_switch corvell(CORVELL, true);
	make_state("http://127.0.0.1:1");
	m_access.start_infrastructure_state();
	k8s_user_event_message_handler *handler = m_access.user_event_handler();
	ASSERT_NE(nullptr, handler);
	m_access.user_events().emit_k8s_user_events(t0);
	ASSERT_TRUE(
	    emit_at_until(t0, [&] { return m_companion.count("PerformK8sEventsStream") > 0; }));
	EXPECT_EQ(handler, m_access.user_event_handler());
	EXPECT_EQ(1u, m_log.count("k8s event message handler is now subscribed"));
	EXPECT_EQ(1u, m_companion.count("PerformK8sEventsStream"));
}
} // namespace
