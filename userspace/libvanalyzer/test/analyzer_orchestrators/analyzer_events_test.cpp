#include "captured_log.h"
#include "container_events/containerd.h"
#include "containerd_task_events.pb.h"
#include "containers/cri_settings.h"
#include "containers/trovi_container_manager.h"
#include "fake_containerd_events.h"
#include "k8s_user_events/user_event_queue.h"
#include "trovi_analyzer_test_access.h"
#include "unix_grpc_server.h"
#include "vxc_internal.pb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace
{
class analyzer_events_test : public testing::Test
{
protected:
	analyzer_events_test() : m_analyzer(&m_inspector), m_access(m_analyzer) {}

	trovi m_inspector;
	trovi_analyzer m_analyzer;
	trovi_analyzer_test_access m_access;
};

trovi_user_event event(uint64_t seconds, std::string name, std::string scope,
                       std::unordered_map<std::string, std::string> tags = {})
{
	return trovi_user_event(seconds, std::move(name), "about " + name, std::move(scope),
	                        std::move(tags), 4);
}

TEST_F(analyzer_events_test, queued_events_become_agent_events_in_queue_order)
{
	auto queue = std::make_shared<user_event_queue>();
	m_access.user_events().set_user_event_queue(queue);
	queue->push(event(10, "first", "host.mac='m'", {{"source", "docker"}}));
	queue->push(event(11, "second", ""));
	queue->push(event(12, "third", "container.id='c'"));

	m_access.user_events().emit_user_events();
	const tavrixproto::metrics &sample = m_access.metrics();
	ASSERT_EQ(3, sample.events_size());
	EXPECT_EQ("first", sample.events(0).title());
	EXPECT_EQ(10u, sample.events(0).timestamp_sec());
	EXPECT_EQ(4u, sample.events(0).severity());
	EXPECT_EQ("about first", sample.events(0).description());
	ASSERT_EQ(1, sample.events(0).tags_size());
	EXPECT_EQ("source", sample.events(0).tags(0).key());
	EXPECT_EQ("docker", sample.events(0).tags(0).value());
	EXPECT_EQ("second", sample.events(1).title());
	EXPECT_FALSE(sample.events(1).has_scope());
	EXPECT_EQ("container.id='c'", sample.events(2).scope());
	EXPECT_EQ(0u, queue->size());
}

TEST_F(analyzer_events_test, no_queue_or_an_empty_one_adds_nothing)
{
	m_access.user_events().emit_user_events();
	m_access.user_events().set_user_event_queue(std::make_shared<user_event_queue>());
	m_access.user_events().emit_user_events();
	EXPECT_EQ(0, m_access.metrics().events_size());
}

TEST_F(analyzer_events_test, only_a_containerd_runtime_gets_a_listener)
{
	const std::string saved_path = libtrovi::cri::s_cri_unix_socket_path;
	const trovi_container_type saved_type = libtrovi::cri::s_cri_runtime_type;
	libtrovi::cri::s_cri_unix_socket_path = "";
	libtrovi::cri::s_cri_runtime_type = CT_CONTAINERD;
	m_access.user_events().emit_containerd_events();
	EXPECT_EQ(nullptr, m_access.containerd());
	libtrovi::cri::s_cri_unix_socket_path = "/run/crio/crio.sock";
	libtrovi::cri::s_cri_runtime_type = CT_CRIO;
	m_access.user_events().emit_containerd_events();
	EXPECT_EQ(nullptr, m_access.containerd());
	libtrovi::cri::s_cri_unix_socket_path = saved_path;
	libtrovi::cri::s_cri_runtime_type = saved_type;
}

// No containerd filter is configured: the listener runs for the container
// table alone, asking containerd for the deletes of the CRI namespace only.
TEST_F(analyzer_events_test, without_a_filter_the_containerd_listener_serves_the_table)
{
	fake_containerd_events fake;
	unix_grpc_server server({&fake}, "containerd.sock");
	const std::string saved_path = libtrovi::cri::s_cri_unix_socket_path;
	const trovi_container_type saved_type = libtrovi::cri::s_cri_runtime_type;
	libtrovi::cri::s_cri_unix_socket_path = server.path();
	libtrovi::cri::s_cri_runtime_type = CT_CONTAINERD;
	auto record = std::make_shared<trovi_container_info>();
	record->m_id = "abcdef012345";
	record->m_lookup_state = trovi_container_info::lookup_state::SUCCESSFUL;
	trovi_container_manager &table = m_inspector.m_container_manager;
	table.add_container(record);

	m_access.user_events().emit_containerd_events();
	ASSERT_NE(nullptr, m_access.containerd());
	EXPECT_EQ(std::vector<std::string>{"topic==\"/containers/delete\",namespace==\"k8s.io\""},
	          m_access.containerd()->topic_filters());
	EXPECT_TRUE(m_access.containerd()->subscribed());
	containerd::events::ContainerDelete deleted;
	deleted.set_id("abcdef0123456789");
	containerd::services::events::v1::Envelope envelope;
	envelope.set_topic("/containers/delete");
	envelope.set_namespace_("k8s.io");
	envelope.mutable_event()->set_type_url(deleted.GetDescriptor()->full_name());
	envelope.mutable_event()->set_value(deleted.SerializeAsString());
	fake.push(envelope);
	const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while(table.get_container("abcdef012345") != nullptr &&
	      std::chrono::steady_clock::now() < give_up)
	{
		m_access.user_events().emit_containerd_events();
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	EXPECT_EQ(nullptr, table.get_container("abcdef012345"));
	m_access.containerd().reset();
	libtrovi::cri::s_cri_unix_socket_path = saved_path;
	libtrovi::cri::s_cri_runtime_type = saved_type;
}

TEST_F(analyzer_events_test, swarm_polls_slow_down_after_a_failure_and_recover)
{
	captured_log log;
	m_access.make_swarm_state();
	m_access.metrics().mutable_swarm()->add_nodes();
	m_access.swarm().on_swarm_state(false, nullptr);
	EXPECT_TRUE(m_access.metrics().has_swarm());
	EXPECT_EQ(0, m_access.metrics().swarm().nodes_size());
	EXPECT_EQ(300000000000u, m_access.swarm_interval());
	EXPECT_TRUE(log.contains("Swarm state poll failed, setting interval to 300s"));

	vxc_internal::swarm_state_result reply;
	reply.set_successful(true);
	reply.mutable_state()->add_nodes();
	m_access.swarm().on_swarm_state(true, &reply);
	EXPECT_EQ(10000000000u, m_access.swarm_interval());
	EXPECT_EQ(1, m_access.swarm_state().nodes_size());
	EXPECT_TRUE(log.contains("Swarm state poll recovered, changing interval back to 10s"));

	log.clear();
	m_access.swarm().on_swarm_state(true, &reply);
	EXPECT_FALSE(log.contains("recovered"));
	EXPECT_TRUE(log.contains("Received Swarm State: size="));

	vxc_internal::swarm_state_result failed;
	failed.set_successful(false);
	failed.set_errstr("no swarm");
	m_access.swarm().on_swarm_state(true, &failed);
	EXPECT_EQ(300000000000u, m_access.swarm_interval());
	EXPECT_EQ(0, m_access.swarm_state().nodes_size());
	EXPECT_TRUE(
	    log.contains("Swarm state poll returned error: no swarm, changing interval to 300s"));
}
} // namespace
