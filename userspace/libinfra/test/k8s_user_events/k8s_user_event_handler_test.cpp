#include "fake_companion.h"
#include "k8s_user_events/k8s_user_event_message_handler.h"
#include "log_capture.h"
#include "test_files.h"
#include "user_event_record.h"
#include "utils/trovi_utils.h"
#include "vxc_internal.pb.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace tvx_test;

namespace
{
const uint64_t c_s = 1000000000ULL;
const uint64_t c_ms = 1000000ULL;

vxc_internal::k8s_user_event make_event(const std::string &kind, const std::string &reason,
                                        int64_t last_timestamp = 100)
{
	vxc_internal::k8s_user_event e;
	if(!kind.empty())
	{
		auto *obj = e.mutable_obj();
		obj->set_kind(kind);
		obj->set_namespace_("prod");
		obj->set_name("web-1");
		obj->set_uid("uid-1");
	}
	e.set_reason(reason);
	e.set_message("something happened");
	e.set_last_timestamp(last_timestamp);
	return e;
}

std::shared_ptr<user_event_filter_t> filter_of(const std::string &kind,
                                               user_event_meta_t::type_set types)
{
	auto filter = std::make_shared<user_event_filter_t>();
	filter->add(user_event_meta_t(kind, types));
	return filter;
}

class k8s_user_event_handler_test : public ::testing::Test
{
protected:
	std::unique_ptr<k8s_user_event_message_handler>
	make(const std::string &root, std::function<bool()> delegated = nullptr)
	{
		auto handler = std::make_unique<k8s_user_event_message_handler>(
		    2 * c_ms, root, std::move(delegated), nullptr);
		handler->m_machine_id = "02:42:ac:11:00:02";
		handler->m_event_queue = m_queue;
		handler->m_event_queue_set = true;
		return handler;
	}

	// A handler whose filter is set without opening a stream.
	std::unique_ptr<k8s_user_event_message_handler>
	filtered(std::shared_ptr<user_event_filter_t> filter)
	{
		auto handler = make(m_root.path());
		// No companion listens below this root: the stream request fails quietly.
		handler->subscribe(3600, std::move(filter));
		return handler;
	}

	void fill_queue(size_t n)
	{
		while(m_queue->size() < n)
		{
			m_queue->push(trovi_user_event());
		}
	}

	log_capture m_log;
	temp_dir m_root{"k8s_user_events"};
	std::shared_ptr<user_event_queue> m_queue = std::make_shared<user_event_queue>();
	user_event_record m_events;
};
} // namespace

TEST_F(k8s_user_event_handler_test, the_filter_decides_by_kind_and_reason)
{
	struct row
	{
		const char *name;
		std::shared_ptr<user_event_filter_t> filter;
		vxc_internal::k8s_user_event event;
		bool passes;
	};
	const row rows[] = {
	    {"all, no object", filter_of("all", {"all"}), make_event("", "Pulled"), true},
	    {"kind in full", filter_of("ReplicaSet", {"all"}), make_event("ReplicaSet", "X"), true},
	    {"listed reason", filter_of("Pod", {"Pulled"}), make_event("Pod", "Pulled"), true},
	    {"unlisted reason", filter_of("Pod", {"Pulled"}), make_event("Pod", "Killing"), false},
	    {"empty reason", filter_of("Pod", {"Pulled"}), make_event("Pod", ""), false},
	    {"other kind, no object", filter_of("Pod", {"all"}), make_event("", "Pulled"), false},
	};
	for(const auto &r : rows)
	{
		SCOPED_TRACE(r.name);
		auto handler = filtered(r.filter);
		const size_t before = m_events.events().size();
		auto event = r.event;
		handler->handle_event(&event, nullptr);
		EXPECT_EQ(r.passes ? before + 1 : before, m_events.events().size());
	}
}

TEST_F(k8s_user_event_handler_test, names_scope_and_severity_of_a_sent_event)
{
	auto handler = filtered(filter_of("all", {"all"}));
	auto pulled = make_event("ReplicaSet", "Pulled");
	pulled.set_type("Warning");
	handler->handle_event(&pulled, nullptr);
	auto evicted = make_event("", "Evicted");
	handler->handle_event(&evicted, nullptr);
	auto late = make_event("Pod", "Pulled", 0);
	handler->handle_event(&late, nullptr);

	const auto events = m_events.events();
	ASSERT_EQ(2u, events.size());
	EXPECT_EQ("Image Pulled", events[0].name);
	EXPECT_EQ("kubernetes.namespace.name='prod' and kubernetes.replicaSet.name='web-1'",
	          events[0].scope);
	EXPECT_EQ(3u, events[0].severity);
	EXPECT_EQ("Evicted", events[1].name) << "a reason outside the table stays";
	EXPECT_EQ("", events[1].scope);
	EXPECT_EQ(5u, events[1].severity);
	EXPECT_TRUE(m_log.contains("k8s_user_event: new event, bad timestamp 0"));
}

TEST_F(k8s_user_event_handler_test, a_full_queue_reports_one_overflow_until_an_event_passes)
{
	auto handler = filtered(filter_of("all", {"all"}));
	fill_queue(100);
	for(int i = 0; i < 3; i++)
	{
		auto event = make_event("Pod", "Pulled");
		handler->handle_event(&event, nullptr);
	}
	auto events = m_events.events();
	ASSERT_EQ(1u, events.size());
	EXPECT_EQ("Kubernetes Event Limit Exceeded", events[0].name);

	trovi_user_event taken;
	ASSERT_TRUE(m_queue->pop(taken));
	auto passing = make_event("Pod", "Pulled");
	handler->handle_event(&passing, nullptr);
	fill_queue(100);
	auto dropped = make_event("Pod", "Pulled");
	handler->handle_event(&dropped, nullptr);
	events = m_events.events();
	ASSERT_EQ(3u, events.size());
	EXPECT_EQ("Image Pulled", events[1].name);
	EXPECT_EQ("Kubernetes Event Limit Exceeded", events[2].name);
}

namespace
{
class k8s_user_event_stream_test : public k8s_user_event_handler_test, protected fake_companion
{
protected:
	size_t streams() { return m_fake.count("PerformK8sEventsStream"); }
};
} // namespace

TEST_F(k8s_user_event_stream_test, a_stream_that_ends_while_not_delegated_is_reopened)
{
	m_fake.script_stream({{}, {make_event("Pod", "Pulled")}, true});
	auto handler = make(m_server.root(), [] { return false; });
	handler->subscribe(1, filter_of("all", {"all"}));
	uint64_t ts = trovi_utils::get_current_time_ns();
	ASSERT_TRUE(pump(*handler, ts,
	                 [this] { return m_log.contains("Error while receiving k8s event"); }));
	EXPECT_TRUE(m_log.contains("k8s_user_event: not delegated, skip event"));
	EXPECT_TRUE(m_events.events().empty());
	EXPECT_EQ(1u, streams());
	// The end was handled: the next due refresh opens a new stream.
	ts += 2 * c_s;
	ASSERT_TRUE(pump(*handler, ts, [this] { return streams() == 2; }));
}

TEST_F(k8s_user_event_stream_test, a_delegated_agent_sends_the_streamed_events)
{
	m_fake.script_stream({{}, {make_event("Pod", "Pulled")}, false});
	auto handler = make(m_server.root(), [] { return true; });
	handler->subscribe(1, filter_of("all", {"all"}));
	uint64_t ts = trovi_utils::get_current_time_ns();
	ASSERT_TRUE(pump(*handler, ts, [this] { return !m_events.events().empty(); }));
	EXPECT_EQ("Image Pulled", m_events.events()[0].name);
	EXPECT_EQ(1u, streams());
	const auto requests = m_fake.requests();
	ASSERT_FALSE(requests.empty());
	EXPECT_NE(std::string::npos, requests[0].text.find("user_event_queue_len: 100"));
	handler.reset();
	m_fake.release();
}
