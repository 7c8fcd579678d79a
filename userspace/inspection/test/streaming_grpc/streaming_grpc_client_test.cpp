/*
 * Runs the streaming gRPC client against a fake containerd event service inside the test process,
 * joined by a unix socket. A fixture test starts a call with do_rpc, feeds the fake, and then
 * polls next(), during which the callbacks for arriving messages run. The recorder appends those
 * callbacks to one list, so the tests compare call number, status and topic by position. A running
 * call that is replaced or destroyed reports its end without a further poll. Two tests outside the
 * fixture pin the protobuf wire form and names, and the result of connecting where nobody listens.
 */
#include "containerd_task_events.pb.h"
#include "fake_containerd_events.h"
#include "grpc/grpc_connect.h"
#include "grpc/streaming_grpc_client.h"
#include "proto_wire_hex.h"
#include "trovi_log_recorder.h"
#include "unix_grpc_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace ev = containerd::services::events::v1;

namespace
{
using events_client = streaming_grpc_client_<ev::SubscribeRequest, ev::Envelope, ev::Events::Stub,
                                             &ev::Events::Stub::AsyncSubscribe>;

struct delivery
{
	// The number the test gave to its do_rpc call. It tells a callback of a cancelled call from
	// one of the call that replaced it.
	int call;
	streaming_grpc::Status status;
	std::string topic;
};

// A fake event service, a client on it and every callback in arrival order.
class streaming_client : public ::testing::Test
{
protected:
	void SetUp() override
	{
		m_stub =
		    libtrovi::grpc_connect<ev::Events::Stub>("unix://" + m_server.path(), 5000);
		// A fatal failure in SetUp keeps gtest from running the test body, so no test goes on with
		// m_client unset.
		ASSERT_NE(nullptr, m_stub);
		m_client = std::make_unique<events_client>(m_stub);
	}
	events_client::callback_t recorder(int call)
	{
		// The topic is copied because the envelope is only lent by reference for the time of the
		// callback. The lambda also holds this, so it must not outlive the fixture.
		return [this, call](streaming_grpc::Status s, ev::Envelope &e) {
			m_deliveries.push_back({call, s, e.topic()});
		};
	}
	// Polls until n callbacks have arrived in all or the client is idle and
	// nothing more can come; bounded so a fault fails instead of hanging.
	void poll_until(size_t n)
	{
		// The loop ends at n deliveries or at the deadline and does not report which, so callers
		// assert the size afterwards. n counts from the last clear of the list, not from this
		// call.
		auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while(m_deliveries.size() < n && std::chrono::steady_clock::now() < give_up)
		{
			if(!m_client->next())
			{
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
			}
		}
	}
	// Waits on the server's side and leaves next() alone, so a message can be written while the
	// client has not yet handled it.
	void wait_written(size_t n)
	{
		auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while(m_fake.written() < n && std::chrono::steady_clock::now() < give_up)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}
	// Waits for the fake to record n subscriptions, since the return of do_rpc does not show that
	// the server has seen the call.
	void wait_subscriptions(size_t n)
	{
		auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while(m_fake.subscriptions().size() < n &&
		      std::chrono::steady_clock::now() < give_up)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}
	static ev::Envelope envelope(const std::string &topic)
	{
		ev::Envelope e;
		e.set_topic(topic);
		return e;
	}
	static ev::SubscribeRequest request(const std::string &filter)
	{
		ev::SubscribeRequest r;
		r.add_filters(filter);
		return r;
	}

	// Members are destroyed in reverse order: the client, its stub, the list the callbacks write
	// to, the server, and last the service the server was given a pointer to.
	fake_containerd_events m_fake;
	unix_grpc_server m_server{{&m_fake}, "ev.sock"};
	// Before the client: its destruction may still call back.
	std::vector<delivery> m_deliveries;
	std::shared_ptr<ev::Events::Stub> m_stub;
	std::unique_ptr<events_client> m_client;
};
} // namespace

TEST(containerd_wire, names_and_field_numbers_match_the_event_service)
{
	containerd::events::TaskExit exit;
	exit.set_container_id("c");
	exit.set_id("c");
	exit.set_exit_status(137);
	// 0A and 12 open fields 1 and 2 as strings of length 1. 20 opens field 4 as a varint (4 * 8 +
	// 0 = 32), and 137 takes two bytes: its low seven bits, 9, with the continuation bit give 89,
	// and the remaining 128 gives 01.
	EXPECT_EQ("0A 01 63 12 01 63 20 89 01", tvx_test::hex_of(exit));
	EXPECT_EQ("containerd.events.TaskExit", exit.GetDescriptor()->full_name());
	const google::protobuf::MethodDescriptor *subscribe = ev::SubscribeRequest::descriptor()
	                                                          ->file()
	                                                          ->FindServiceByName("Events")
	                                                          ->FindMethodByName("Subscribe");
	ASSERT_NE(nullptr, subscribe);
	// gRPC servers select a method by this path, so a changed package, service or method name
	// would break calls even if the messages still matched.
	EXPECT_EQ("/containerd.services.events.v1.Events/Subscribe",
	          "/" + std::string(ev::Events::service_full_name()) + "/" + subscribe->name());
	EXPECT_TRUE(subscribe->server_streaming());
}

TEST_F(streaming_client, next_before_any_call_does_nothing)
{
	EXPECT_FALSE(m_client->next());
	EXPECT_EQ(events_client::IDLE, m_client->get_state());
}

TEST_F(streaming_client, messages_reach_the_callback_in_order_then_the_end)
{
	m_client->do_rpc(request("topic==\"/tasks/exit\""), recorder(1));
	for(const char *topic : {"/tasks/exit", "/tasks/oom", "/containers/create"})
	{
		m_fake.push(envelope(topic));
	}
	poll_until(3);
	ASSERT_EQ(3u, m_deliveries.size());
	EXPECT_EQ("/tasks/exit", m_deliveries[0].topic);
	EXPECT_EQ("/tasks/oom", m_deliveries[1].topic);
	EXPECT_EQ("/containers/create", m_deliveries[2].topic);
	for(const delivery &d : m_deliveries)
	{
		EXPECT_EQ(streaming_grpc::OK, d.status);
	}
	EXPECT_EQ(events_client::STREAMING, m_client->get_state());
	EXPECT_EQ((std::vector<std::vector<std::string>>{{"topic==\"/tasks/exit\""}}),
	          m_fake.subscriptions());

	m_fake.end_streams();
	poll_until(4);
	ASSERT_EQ(4u, m_deliveries.size());
	// A stream that ends after messages have come is a SHUTDOWN, unlike the ERROR of the next
	// test, where it ends before the first one.
	EXPECT_EQ(streaming_grpc::SHUTDOWN, m_deliveries[3].status);
	EXPECT_EQ(events_client::IDLE, m_client->get_state());
}

TEST_F(streaming_client, failure_before_the_first_message_is_an_error)
{
	const struct
	{
		// True has the server refuse the call with a status; false has it accept the call and
		// close the stream empty. Both must look the same to the callback.
		bool refuse;
	} cases[] = {{true}, {false}};
	for(const auto &c : cases)
	{
		m_deliveries.clear();
		trovi_log_recorder log;
		m_fake.refuse(c.refuse ? grpc::StatusCode::PERMISSION_DENIED
		                       : grpc::StatusCode::OK);
		m_fake.close_new_streams(!c.refuse);
		m_client->do_rpc(request("x"), recorder(1));
		poll_until(1);
		// Nothing more arrives once idle.
		for(int i = 0; i < 20; ++i)
		{
			m_client->next();
		}
		ASSERT_EQ(1u, m_deliveries.size()) << c.refuse;
		EXPECT_EQ(streaming_grpc::ERROR, m_deliveries[0].status) << c.refuse;
		EXPECT_EQ(events_client::IDLE, m_client->get_state());
		EXPECT_EQ(1u, log.count("corvell streaming RPC returned error"));
	}
}

TEST_F(streaming_client, new_call_cancels_the_running_one_first)
{
	m_client->do_rpc(request("first"), recorder(1));
	m_fake.push(envelope("/tasks/exit"));
	poll_until(1);
	ASSERT_EQ(1u, m_deliveries.size());

	// A message already on its way when the new call begins is not delivered.
	m_fake.push(envelope("/tasks/oom"));
	// Polling here instead would deliver the message and leave nothing in flight for the new call
	// to discard.
	wait_written(2);
	m_client->do_rpc(request("second"), recorder(2));
	// No poll stands between do_rpc and this check: the old call's SHUTDOWN has to arrive inside
	// do_rpc itself.
	ASSERT_EQ(2u, m_deliveries.size());
	EXPECT_EQ(1, m_deliveries[1].call);
	EXPECT_EQ(streaming_grpc::SHUTDOWN, m_deliveries[1].status);

	wait_subscriptions(2);
	m_fake.push(envelope("/images/create"));
	poll_until(3);
	ASSERT_EQ(3u, m_deliveries.size());
	EXPECT_EQ(2, m_deliveries[2].call);
	EXPECT_EQ(streaming_grpc::OK, m_deliveries[2].status);
	EXPECT_EQ("/images/create", m_deliveries[2].topic);
	ASSERT_EQ(2u, m_fake.subscriptions().size());
	EXPECT_EQ("second", m_fake.subscriptions()[1][0]);
}

TEST_F(streaming_client, destruction_cancels_a_running_call)
{
	m_client->do_rpc(request("x"), recorder(1));
	m_fake.push(envelope("/tasks/exit"));
	poll_until(1);
	// The recorder runs during this destructor, and the entry it adds is checked right after.
	m_client.reset();
	ASSERT_EQ(2u, m_deliveries.size());
	EXPECT_EQ(streaming_grpc::SHUTDOWN, m_deliveries[1].status);
}

TEST(grpc_connect, socket_nobody_serves_gives_no_stub)
{
	trovi_log_recorder log;
	tvx_test::temp_dir dir("gcn");
	// The directory exists but no socket is made in it, so the connection cannot succeed.
	const std::string target = "unix://" + dir.path() + "/none.sock";
	EXPECT_EQ(nullptr, libtrovi::grpc_connect<ev::Events::Stub>(target, 100));
	EXPECT_EQ(1u, log.count("Failed to connect to " + target));
	EXPECT_EQ(1u, log.count("CONNECTING TO SOCKET " + target));
}
