#include "captured_log.h"
#include "companion_requests.h"
#include "config/configuration_manager.h"
#include "config/type_config.h"
#include "config/yaml_configuration.h"
#include "cvclient/cvclient.h"
#include "fake_corvell.h"
#include "grpc/grpc_channel_registry.h"
#include "trovi_log_recorder.h"
#include "unix_grpc_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace
{
// Where the companion listens, below the agent's install root.
const std::string c_socket = "run/corvell.sock";

struct callback_record
{
	bool successful;
	bool has_message;
	std::string text;
};

// Collects what callbacks receive; the response is only valid during the call.
struct callbacks
{
	std::vector<callback_record> seen;
	cvclient::response_cb_t cb()
	{
		return [this](bool ok, google::protobuf::Message *m)
		{ seen.push_back({ok, m != nullptr, m != nullptr ? m->ShortDebugString() : ""}); };
	}
};

// Polls until done() holds; gives up after a generous bound so a fault fails
// the test instead of hanging it.
bool pump(cvclient &client, const std::function<bool()> &done)
{
	for(int i = 0; i < 20000 && !done(); i++)
	{
		client.process_queue();
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return done();
}

// The poll budget for the life of the object.
class budget_scope
{
public:
	explicit budget_scope(uint32_t budget) : m_saved(c_cvclient_max_loop_evts.get_value())
	{
		c_cvclient_max_loop_evts.set(budget);
	}
	~budget_scope() { c_cvclient_max_loop_evts.set(m_saved); }

private:
	uint32_t m_saved;
};

vxc_internal::array_congroup_update_event batch(int events, int first_id)
{
	vxc_internal::array_congroup_update_event b;
	for(int i = 0; i < events; i++)
	{
		tavrixproto::congroup_update_event *e = b.add_events();
		e->set_type(tavrixproto::ADDED);
		tavrixproto::container_group *g = e->mutable_object();
		g->mutable_uid()->set_kind("k8s_pod");
		g->mutable_uid()->set_id(std::to_string(first_id + i));
	}
	return b;
}

class cvclient_fixture : public ::testing::Test
{
protected:
	cvclient_fixture() : m_server({&m_fake}, c_socket) {}

	captured_log m_log;
	fake_corvell m_fake;
	unix_grpc_server m_server;
	callbacks m_calls;
};
} // namespace

TEST(cvclient_target, root_gives_socket_path_and_target)
{
	struct
	{
		const char *root;
		const char *path;
	} cases[] = {{"/", "/run/corvell.sock"},
	             {"", "/run/corvell.sock"},
	             {"/host", "/host/run/corvell.sock"},
	             {"/host/", "/host//run/corvell.sock"}};
	for(const auto &c : cases)
	{
		cvclient client(c.root);
		EXPECT_EQ(c.path, client.domain_sock()) << c.root;
		EXPECT_FALSE(client.connected());
		client.connect();
		EXPECT_TRUE(client.connected());
		const std::string target = std::string("unix:") + c.path;
		ASSERT_TRUE(libtrovi::grpc_channel_registry::has_entry(target)) << c.root;
		EXPECT_NE(nullptr, libtrovi::grpc_channel_registry::find(target))
		    << "the stub holds the channel of " << target;
	}
}

TEST(cvclient_budget, setting_reads_its_top_level_key)
{
	struct
	{
		const char *yaml;
		uint32_t expected;
	} cases[] = {{"other: 1\n", 100},
	             {"cvclient_max_loop_evts: 7\n", 7},
	             {"cvclient_max_loop_evts: 0\n", 0}};
	configuration_unit *unit =
	    configuration_manager::instance()->get_mutable_configuration_unit(
	        "cvclient_max_loop_evts");
	ASSERT_EQ(&c_cvclient_max_loop_evts, unit);
	for(const auto &c : cases)
	{
		unit->init(yaml_configuration(std::string(c.yaml)));
		EXPECT_EQ(c.expected, c_cvclient_max_loop_evts.get_value()) << c.yaml;
	}
	unit->init(yaml_configuration(std::string("{}")));
}

TEST(cvclient_target, replaced_socket_path_takes_effect_at_the_next_connect)
{
	// A fresh directory keeps the target unused by earlier runs in this process.
	tvx_test::temp_dir dir("cvc");
	const std::string path = dir.path() + "/c.sock";
	cvclient client("/host");
	client.connect();
	client.set_domain_sock(path);
	EXPECT_FALSE(libtrovi::grpc_channel_registry::has_entry("unix:" + path));
	client.connect();
	EXPECT_TRUE(libtrovi::grpc_channel_registry::has_entry("unix:" + path));
}

TEST_F(cvclient_fixture, empty_queue_and_zero_budget)
{
	cvclient client(m_server.root());
	EXPECT_TRUE(client.process_queue());
	EXPECT_TRUE(m_calls.seen.empty());

	vxc_internal::pong pong;
	pong.set_token(7);
	pong.set_pid(1);
	pong.set_memory_used(2);
	m_fake.reply(pong);
	client.ping(7, m_calls.cb());
	{
		budget_scope zero(0);
		for(int i = 0; i < 50; i++)
		{
			EXPECT_FALSE(client.process_queue());
		}
		EXPECT_TRUE(m_calls.seen.empty()) << "a zero budget takes nothing";
	}
	ASSERT_TRUE(pump(client, [&] { return !m_calls.seen.empty(); }));
	ASSERT_EQ(1u, m_calls.seen.size());
	ASSERT_EQ(1u, m_fake.requests().size());
	EXPECT_TRUE(m_calls.seen[0].successful);
	EXPECT_EQ(pong.ShortDebugString(), m_calls.seen[0].text);
	EXPECT_EQ("token: 7", m_fake.requests()[0].text);
	EXPECT_TRUE(m_log.contains("Got response from corvell: token: 7 pid: 1 memory_used: 2"));
}

TEST_F(cvclient_fixture, batches_beyond_the_budget_wait_for_the_next_tick)
{
	fake_corvell::stream_script s;
	for(int b = 0; b < 5; b++)
	{
		s.batches.push_back(batch(60, b * 60));
	}
	s.end = false;
	m_fake.script_stream(s);
	cvclient client(m_server.root());
	client.get_k8s_resources(tvx_test::complete_resources_request(), m_calls.cb());

	std::vector<size_t> per_tick;
	std::vector<bool> results;
	for(int i = 0; i < 20000 && m_calls.seen.size() < 5; i++)
	{
		const size_t before = m_calls.seen.size();
		results.push_back(client.process_queue());
		per_tick.push_back(m_calls.seen.size() - before);
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	ASSERT_EQ(5u, m_calls.seen.size());
	bool stopped_on_budget = false;
	for(size_t i = 0; i < per_tick.size(); i++)
	{
		// 100 events are reached by the second whole batch of 60, never later.
		EXPECT_LE(per_tick[i], 2u) << "tick " << i;
		EXPECT_EQ(per_tick[i] == 2, !results[i]) << "tick " << i;
		stopped_on_budget |= !results[i];
	}
	EXPECT_TRUE(stopped_on_budget) << "no tick found two batches ready";
	for(const callback_record &r : m_calls.seen)
	{
		EXPECT_TRUE(r.successful);
		EXPECT_TRUE(r.has_message);
	}
	EXPECT_NE(std::string::npos, m_calls.seen[4].text.find("id: \"299\""));
	EXPECT_TRUE(m_log.contains("[CvClient] Number of events processed with current tick: 60"));
	m_fake.release();
}

TEST_F(cvclient_fixture, stream_start_end_and_reconnect)
{
	vxc_internal::k8s_user_event e;
	e.mutable_obj()->set_kind("Pod");
	e.mutable_obj()->set_namespace_("ns");
	e.mutable_obj()->set_name("n");
	e.mutable_obj()->set_uid("u");
	e.set_reason("BackOff");
	fake_corvell::stream_script s;
	s.events = {e, e};
	m_fake.script_stream(s);
	cvclient client(m_server.root());
	vxc_internal::k8sEventsStreamRequest request;
	request.set_user_event_queue_len(100);
	client.get_k8s_events(request, m_calls.cb());

	ASSERT_TRUE(pump(client, [&] { return m_log.contains("RPC streaming server connected"); }));
	ASSERT_TRUE(pump(client, [&] { return m_calls.seen.size() == 3; }));
	EXPECT_TRUE(m_calls.seen[0].successful);
	EXPECT_EQ(e.ShortDebugString(), m_calls.seen[0].text);
	EXPECT_TRUE(m_calls.seen[1].successful);
	EXPECT_FALSE(m_calls.seen[2].successful);
	EXPECT_FALSE(m_calls.seen[2].has_message);
	EXPECT_FALSE(client.connected());
	EXPECT_TRUE(
	    m_log.contains("corvell streaming RPC (K8S_EVENTS_STREAM_REQUEST) returned error"));

	client.get_k8s_events(request, m_calls.cb());
	EXPECT_TRUE(client.connected());
	ASSERT_TRUE(pump(client, [&] { return m_calls.seen.size() == 6; }));
	EXPECT_EQ(2u, m_fake.count("PerformK8sEventsStream"));
}

TEST_F(cvclient_fixture, stream_start_alone_runs_no_callback)
{
	fake_corvell::stream_script s;
	s.end = false;
	m_fake.script_stream(s);
	cvclient client(m_server.root());
	client.get_k8s_resources(tvx_test::complete_resources_request(), m_calls.cb());
	ASSERT_TRUE(pump(client, [&] { return m_log.contains("RPC streaming server connected"); }));
	client.process_queue();
	EXPECT_TRUE(m_calls.seen.empty());
	m_fake.release();
	ASSERT_TRUE(pump(client, [&] { return !m_calls.seen.empty(); }));
	EXPECT_FALSE(m_calls.seen[0].successful);
}

TEST_F(cvclient_fixture, batch_missing_a_required_field_fails_the_stream)
{
	vxc_internal::array_congroup_update_event bad;
	bad.add_events()->set_type(tavrixproto::REMOVED); // no container group
	fake_corvell::stream_script s;
	s.batches = {batch(1, 0), bad, batch(1, 1)};
	s.end = false;
	m_fake.script_stream(s);
	cvclient client(m_server.root());
	client.get_k8s_resources(tvx_test::complete_resources_request(), m_calls.cb());
	ASSERT_TRUE(pump(client, [&] { return m_calls.seen.size() == 2; }));
	EXPECT_TRUE(m_calls.seen[0].successful);
	EXPECT_FALSE(m_calls.seen[1].successful);
	EXPECT_FALSE(m_calls.seen[1].has_message);
	EXPECT_FALSE(client.connected());
	EXPECT_TRUE(
	    m_log.contains("corvell streaming RPC (K8S_RESOURCES_STREAM_REQUEST) returned error"));
	for(int i = 0; i < 50; i++)
	{
		client.process_queue();
	}
	EXPECT_EQ(2u, m_calls.seen.size()) << "nothing runs after the final callback";
	m_fake.release();
}

TEST_F(cvclient_fixture, swarm_request_refused_while_pending)
{
	m_fake.script("PerformSwarmState", {grpc::StatusCode::OK, true});
	vxc_internal::swarm_state_result result;
	result.set_successful(true);
	m_fake.reply(result);
	cvclient client(m_server.root());
	callbacks second;
	client.get_swarm_state(m_calls.cb());
	ASSERT_TRUE(pump(client, [&] { return m_fake.count("PerformSwarmState") == 1; }));
	client.get_swarm_state(second.cb());
	EXPECT_EQ(1, m_log.count("Swarm State requested while still pending"));
	EXPECT_EQ(Poco::Message::PRIO_WARNING,
	          m_log.priority_of("Swarm State requested while still pending"));
	m_fake.release();
	ASSERT_TRUE(pump(client, [&] { return m_calls.seen.size() == 1; }));
	EXPECT_TRUE(m_calls.seen[0].successful);
	EXPECT_EQ(1u, m_fake.count("PerformSwarmState"));
	EXPECT_TRUE(second.seen.empty());

	client.get_swarm_state(second.cb());
	ASSERT_TRUE(pump(client, [&] { return second.seen.size() == 1; }));
	EXPECT_EQ(2u, m_fake.count("PerformSwarmState"));
}

TEST_F(cvclient_fixture, unknown_types_start_nothing)
{
	trovi_log_recorder trovi_lines;
	cvclient client(m_server.root());
	const vxc_internal::corvell_message_type types[] = {
	    vxc_internal::PONG, vxc_internal::SWARM_STATE_RESULT, vxc_internal::CRI_COMMAND_RESULT,
	    static_cast<vxc_internal::corvell_message_type>(0),
	    static_cast<vxc_internal::corvell_message_type>(15)};
	for(vxc_internal::corvell_message_type type : types)
	{
		vxc_internal::ping request;
		request.set_token(1);
		client.prepare(&request, type, m_calls.cb());
		EXPECT_EQ(1u,
		          trovi_lines.count("Unknown message type " + std::to_string(type) + "\0"))
		    << type;
	}
	for(int i = 0; i < 50; i++)
	{
		EXPECT_TRUE(client.process_queue());
	}
	EXPECT_TRUE(m_calls.seen.empty());
	EXPECT_TRUE(m_fake.requests().empty());
}

TEST_F(cvclient_fixture, failed_status_keeps_the_stub)
{
	m_fake.script("PerformSetK8sOption", {grpc::StatusCode::NOT_FOUND, false});
	cvclient client(m_server.root());
	client.set_k8s_option("events", "start", m_calls.cb());
	ASSERT_TRUE(pump(client, [&] { return !m_calls.seen.empty(); }));
	EXPECT_FALSE(m_calls.seen[0].successful);
	EXPECT_TRUE(m_calls.seen[0].has_message);
	EXPECT_TRUE(client.connected());
	EXPECT_TRUE(m_log.contains("corvell rpc failed"));
	EXPECT_EQ("key: \"events\" value: \"start\"", m_fake.requests()[0].text);
}

TEST(cvclient_unserved, nobody_listening_fails_the_call_and_keeps_the_stub)
{
	tvx_test::temp_dir root("cvc");
	callbacks calls;
	cvclient client(root.path());
	client.ping(1, calls.cb());
	ASSERT_TRUE(pump(client, [&] { return !calls.seen.empty(); }));
	EXPECT_FALSE(calls.seen[0].successful);
	EXPECT_TRUE(calls.seen[0].has_message);
	EXPECT_TRUE(client.connected());
}

TEST(cvclient_unserved, bare_service_answers_unimplemented)
{
	vxc_internal::Corvell::Service bare;
	unix_grpc_server server({&bare}, c_socket);
	callbacks calls;
	cvclient client(server.root());
	client.perform_docker_cmd(vxc_internal::STOP, "c1", calls.cb());
	client.get_k8s_events(vxc_internal::k8sEventsStreamRequest(), calls.cb());
	ASSERT_TRUE(pump(client, [&] { return calls.seen.size() == 2; }));
	for(const callback_record &r : calls.seen)
	{
		EXPECT_FALSE(r.successful);
	}
}

TEST_F(cvclient_fixture, requests_may_be_destroyed_at_once)
{
	fake_corvell::stream_script s;
	s.batches = {batch(1, 0)};
	s.end = false;
	m_fake.script_stream(s);
	vxc_internal::k8s_option_result result;
	result.set_successful(true);
	m_fake.reply(result);
	cvclient client(m_server.root());
	{
		auto request = std::make_unique<vxc_internal::k8s_option_command>();
		request->set_key("events");
		request->set_value("stop");
		client.prepare(request.get(), vxc_internal::SET_K8S_OPTION_COMMAND, m_calls.cb());
	}
	{
		auto request = std::make_unique<vxc_internal::K8sResourcesStreamRequest>(
		    tvx_test::complete_resources_request());
		request->set_url("https://api.example:6443");
		client.prepare(request.get(), vxc_internal::K8S_RESOURCES_STREAM_REQUEST,
		               m_calls.cb());
	}
	ASSERT_TRUE(pump(client,
	                 [&] {
		                 return m_calls.seen.size() == 2 &&
		                        m_fake.count("PerformK8sResourcesStream") == 1;
	                 }));
	EXPECT_EQ(1u, m_fake.count("PerformSetK8sOption"));
	bool url_seen = false;
	for(const fake_corvell::request &r : m_fake.requests())
	{
		url_seen |= r.text.find("url: \"https://api.example:6443\"") != std::string::npos;
	}
	EXPECT_TRUE(url_seen);
	m_fake.release();
}

TEST_F(cvclient_fixture, reply_missing_a_required_field_fails_the_completion)
{
	vxc_internal::pong pong;
	pong.set_token(1);
	pong.set_pid(1);
	pong.set_memory_used(1);
	m_fake.reply(pong);
	m_fake.reply(vxc_internal::k8s_option_result()); // no successful
	cvclient client(m_server.root());
	callbacks option;
	client.set_k8s_option("events", "stop", option.cb());
	ASSERT_TRUE(pump(client, [&] { return m_fake.count("PerformSetK8sOption") == 1; }));
	client.ping(1, m_calls.cb());
	ASSERT_TRUE(pump(client, [&] { return !m_calls.seen.empty(); }));
	// The reply does not parse: the completion fails, so no callback runs
	// and the stub is dropped.
	EXPECT_TRUE(option.seen.empty());
	EXPECT_TRUE(m_log.contains(
	    "corvell RPC (SET_K8S_OPTION_COMMAND) could not be scheduled successfully"));
}

TEST_F(cvclient_fixture, incomplete_request_fails_at_the_next_poll_instead_of_aborting)
{
	cvclient client(m_server.root());
	vxc_internal::K8sResourcesStreamRequest request = tvx_test::complete_resources_request();
	request.mutable_kubelet()->clear_port();
	client.get_k8s_resources(request, m_calls.cb());
	EXPECT_TRUE(m_calls.seen.empty()) << "never inside the operation that started the call";
	EXPECT_TRUE(m_log.contains("corvell request (K8S_RESOURCES_STREAM_REQUEST) lacks required "
	                           "fields: kubelet.port"));
	callbacks unary;
	vxc_internal::k8s_option_command option;
	option.set_key("events");
	client.prepare(&option, vxc_internal::SET_K8S_OPTION_COMMAND, unary.cb());
	ASSERT_TRUE(pump(client, [&] { return !m_calls.seen.empty(); }));
	for(int i = 0; i < 50; i++)
	{
		client.process_queue();
	}
	ASSERT_EQ(1u, m_calls.seen.size());
	EXPECT_FALSE(m_calls.seen[0].successful);
	EXPECT_FALSE(m_calls.seen[0].has_message);
	EXPECT_TRUE(unary.seen.empty()) << "a failed unary completion runs no callback";
	EXPECT_TRUE(m_log.contains("corvell RPC (SET_K8S_OPTION_COMMAND) could not be scheduled"));
	EXPECT_TRUE(m_fake.requests().empty());

	// The client goes on: the next complete request is sent.
	vxc_internal::k8s_option_result result;
	result.set_successful(true);
	m_fake.reply(result);
	client.set_k8s_option("events", "start", unary.cb());
	ASSERT_TRUE(pump(client, [&] { return !unary.seen.empty(); }));
	EXPECT_EQ(1u, m_fake.count("PerformSetK8sOption"));
}

TEST_F(cvclient_fixture, logged_request_hides_url_credentials)
{
	fake_corvell::stream_script s;
	s.end = false;
	m_fake.script_stream(s);
	cvclient client(m_server.root());
	vxc_internal::K8sResourcesStreamRequest request = tvx_test::complete_resources_request();
	request.set_url("https://admin:s3cr3t@api.example:6443/base");
	client.get_k8s_resources(request, m_calls.cb());
	EXPECT_TRUE(m_log.contains(
	    "Sending message (7) to corvell: url: \"https://***:***@api.example:6443/base\""));
	EXPECT_FALSE(m_log.contains("s3cr3t"));
	ASSERT_TRUE(pump(client, [&] { return m_fake.count("PerformK8sResourcesStream") == 1; }));
	EXPECT_NE(std::string::npos, m_fake.requests()[0].text.find("admin:s3cr3t@"))
	    << "the companion still gets the credentials";
	m_fake.release();
}

TEST_F(cvclient_fixture, commands_carry_their_fields)
{
	vxc_internal::cri_command_result cri;
	cri.set_successful(true);
	m_fake.reply(cri);
	vxc_internal::docker_command_result docker;
	docker.set_successful(false);
	docker.set_errstr("no such container");
	m_fake.reply(docker);
	cvclient client(m_server.root());
	client.perform_docker_cmd(vxc_internal::UNPAUSE, "abc", m_calls.cb());
	client.perform_cri_cmd(vxc_internal::KILL, "def", m_calls.cb());
	ASSERT_TRUE(pump(client, [&] { return m_calls.seen.size() == 2; }));
	std::vector<std::string> texts;
	for(const fake_corvell::request &r : m_fake.requests())
	{
		texts.push_back(r.method + " " + r.text);
	}
	EXPECT_NE(texts.end(),
	          std::find(texts.begin(), texts.end(),
	                    "PerformDockerCommand cmd: UNPAUSE container_id: \"abc\""));
	// The cri settings at their defaults: no socket path, 15 s, 100 ms.
	EXPECT_NE(
	    texts.end(),
	    std::find(texts.begin(), texts.end(),
	              "PerformCriCommand cri_socket_path: \"\" cmd: KILL container_id: \"def\" "
	              "timeout_s: 15 initial_backoff_ms: 100"));
	EXPECT_TRUE(
	    m_log.contains("Performing docker command cmd: UNPAUSE\ncontainer_id: \"abc\""));
	for(const callback_record &r : m_calls.seen)
	{
		EXPECT_TRUE(r.successful); // the call succeeded, whatever the reply says
	}
}

TEST_F(cvclient_fixture, destroyed_client_cancels_and_frees_outstanding_calls)
{
	m_fake.script("PerformPing", {grpc::StatusCode::OK, true});
	fake_corvell::stream_script s;
	s.batches = {batch(3, 0)};
	s.end = false;
	m_fake.script_stream(s);
	{
		cvclient client(m_server.root());
		client.ping(1, m_calls.cb());
		client.get_k8s_resources(tvx_test::complete_resources_request(), m_calls.cb());
		client.get_k8s_events(vxc_internal::k8sEventsStreamRequest(), m_calls.cb());
		client.get_k8s_resources(vxc_internal::K8sResourcesStreamRequest(), m_calls.cb());
		ASSERT_TRUE(pump(client,
		                 [&] {
			                 return m_fake.requests().size() == 3 &&
			                        m_log.contains("RPC streaming server connected");
		                 }));
		m_calls.seen.clear();
		// Destroyed with a held ping, two open streams and perhaps a batch
		// waiting in the queue: the leak checker sees any record left behind.
	}
	EXPECT_TRUE(m_calls.seen.empty());
}

namespace
{
// A pod as the companion sends it for an ordinary workload: its names,
// labels, annotations, address, a port, its status metrics and its links.
tavrixproto::congroup_update_event typical_pod(int i)
{
	tavrixproto::congroup_update_event e;
	e.set_type(tavrixproto::ADDED);
	tavrixproto::container_group *g = e.mutable_object();
	char uid[40];
	snprintf(uid, sizeof(uid), "5f0c1a2b-3c4d-4e5f-8a9b-%012d", i);
	g->mutable_uid()->set_kind("k8s_pod");
	g->mutable_uid()->set_id(uid);
	auto &tags = *g->mutable_tags();
	const std::string name = "checkout-service-7d9f8b6c5d-" + std::to_string(i);
	tags["kubernetes.pod.name"] = name;
	tags["kubernetes.namespace.name"] = "shop-production";
	for(const char *label : {"app", "app.kubernetes.io/name", "app.kubernetes.io/instance",
	                         "app.kubernetes.io/version", "app.kubernetes.io/component",
	                         "app.kubernetes.io/part-of", "app.kubernetes.io/managed-by",
	                         "pod-template-hash", "team", "tier"})
	{
		tags[std::string("kubernetes.pod.label.") + label] = "checkout-service-v2";
	}
	tags["kubernetes.pod.annotation.prometheus.io/scrape"] = "true";
	tags["kubernetes.pod.annotation.prometheus.io/port"] = "9102";
	(*g->mutable_internal_tags())["kubernetes.pod.status.phase"] = "Running";
	g->add_ip_addresses("10.244." + std::to_string(i / 250) + "." + std::to_string(i % 250));
	tavrixproto::congroup_net_port *port = g->add_ports();
	port->set_port(8080);
	port->set_target_port(8080);
	port->set_protocol("TCP");
	for(const char *metric :
	    {"kubernetes.pod.restart.count", "kubernetes.pod.status.ready",
	     "kubernetes.pod.resourceLimits.cpuCores", "kubernetes.pod.resourceLimits.memBytes",
	     "kubernetes.pod.resourceRequests.cpuCores",
	     "kubernetes.pod.resourceRequests.memBytes"})
	{
		tavrixproto::app_metric *m = g->add_metrics();
		m->set_name(metric);
		m->set_value(1);
	}
	g->add_parents()->set_kind("k8s_namespace");
	g->mutable_parents(0)->set_id("0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d");
	g->add_parents()->set_kind("k8s_replicaset");
	g->mutable_parents(1)->set_id("1a2b3c4d-5e6f-7a8b-9c0d-1e2f3a4b5c6d");
	for(int c = 0; c < 2; c++)
	{
		tavrixproto::congroup_uid *child = g->add_children();
		child->set_kind("container");
		child->set_id(std::string(12, static_cast<char>('a' + c)));
	}
	g->set_namespace_("shop-production");
	g->set_node("worker-node-" + std::to_string(i % 500));
	return e;
}

vxc_internal::array_congroup_update_event typical_pods(int count)
{
	vxc_internal::array_congroup_update_event b;
	for(int i = 0; i < count; i++)
	{
		*b.add_events() = typical_pod(i);
	}
	return b;
}

/** The receive limit for the life of the object. */
class receive_limit_scope
{
public:
	explicit receive_limit_scope(uint32_t bytes)
	    : m_saved(c_cvclient_max_receive_bytes.get_value())
	{
		c_cvclient_max_receive_bytes.set(bytes);
	}
	~receive_limit_scope() { c_cvclient_max_receive_bytes.set(m_saved); }

private:
	uint32_t m_saved;
};
} // namespace

TEST(cvclient_receive_limit, the_default_takes_a_40000_pod_clusters_batch)
{
	// Measured on a thousand: the batch grows by the same bytes per pod.
	const size_t size = typical_pods(1000).ByteSizeLong() * 40;
	EXPECT_GT(size, 4u << 20) << "over gRPC's own default";
	EXPECT_LT(size * 2, c_cvclient_max_receive_bytes.get_value())
	    << "the default leaves room for twice the batch of " << size << " bytes";
}

TEST_F(cvclient_fixture, a_batch_over_grpcs_own_default_is_delivered)
{
	fake_corvell::stream_script s;
	s.batches = {typical_pods(5000)};
	ASSERT_GT(s.batches[0].ByteSizeLong(), 4u << 20);
	s.end = false;
	m_fake.script_stream(s);
	cvclient client(m_server.root());
	client.get_k8s_resources(tvx_test::complete_resources_request(), m_calls.cb());
	ASSERT_TRUE(pump(client, [&] { return !m_calls.seen.empty(); }));
	EXPECT_TRUE(m_calls.seen[0].successful);
	EXPECT_TRUE(m_calls.seen[0].has_message);
	EXPECT_EQ(0u, client.oversized_messages());
	m_fake.release();
}

TEST_F(cvclient_fixture, a_batch_over_the_limit_is_counted_and_its_cause_named)
{
	const receive_limit_scope limit(1 << 20);
	fake_corvell::stream_script s;
	s.batches = {typical_pods(10), typical_pods(3000)};
	const size_t size = s.batches[1].ByteSizeLong();
	ASSERT_GT(size, 1u << 20);
	s.end = false;
	m_fake.script_stream(s);
	cvclient client(m_server.root());
	client.get_k8s_resources(tvx_test::complete_resources_request(), m_calls.cb());
	ASSERT_TRUE(pump(client, [&] { return m_calls.seen.size() == 2; }));
	EXPECT_TRUE(m_calls.seen[0].successful);
	EXPECT_FALSE(m_calls.seen[1].successful);
	EXPECT_FALSE(client.connected());
	EXPECT_EQ(1u, client.oversized_messages());
	EXPECT_TRUE(m_log.contains("corvell streaming RPC (K8S_RESOURCES_STREAM_REQUEST) returned "
	                           "error: a message over the receive limit of 1048576 bytes "
	                           "(cvclient_max_receive_bytes)"));
	EXPECT_TRUE(m_log.contains(std::to_string(size))) << "the size the peer sent";
	EXPECT_TRUE(m_log.contains("1 refused so far"));
	m_fake.release();
}
