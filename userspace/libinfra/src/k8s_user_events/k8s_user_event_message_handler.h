#pragma once

#include "infrastructure_store/interval_timer.h"
#include "k8s_user_events/user_event_queue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

template <typename T> class type_config;
class cvclient;
class infrastructure_state;
class user_event_filter_t;
namespace google
{
namespace protobuf
{
class Message;
}
} // namespace google
namespace vxc_internal
{
class k8s_user_event;
}

/**
 * Receives the cluster's Kubernetes events from the companion's events
 * stream, filters them by the user's event filter, names and scopes them from
 * the infrastructure state and hands them to the user-event sink. Also tells
 * the companion to start or stop producing events. Runs on one thread: the
 * stream's callbacks run inside refresh.
 */
class k8s_user_event_message_handler
{
public:
	static type_config<uint32_t> c_event_queue_len;
	static type_config<bool> c_collect_debug_events;

	/** delegation_check may be empty; state may be null. */
	k8s_user_event_message_handler(uint64_t poll_interval_ns, std::string root_dir,
	                               std::function<bool()> delegation_check,
	                               infrastructure_state *state);
	~k8s_user_event_message_handler();
	k8s_user_event_message_handler(const k8s_user_event_message_handler &) = delete;
	k8s_user_event_message_handler &operator=(const k8s_user_event_message_handler &) = delete;

	/** Keeps the filter and opens the stream at once. */
	void subscribe(uint64_t reconnect_interval_s, std::shared_ptr<user_event_filter_t> filter);
	/** Every flush: polls an open stream, or reopens a subscribed one when due. */
	void refresh(uint64_t ts);
	void connect(uint64_t ts);
	void reset_connection();

	void start_event_stream();
	void stop_event_stream();
	void send_k8s_option(const std::string &key, const std::string &value);

	/** The readable name of a reason; an unknown reason is its own name. */
	std::string translate_name(const std::string &reason) const;
	void handle_event(vxc_internal::k8s_user_event *event, infrastructure_state *state);

	// Set by the owner right after construction.
	std::string m_machine_id;
	bool m_event_queue_set = false;
	std::shared_ptr<user_event_queue> m_event_queue;

private:
	void on_stream(bool ok, google::protobuf::Message *message);

	// First, so that it is released last; it holds its own copies of the callbacks.
	std::unique_ptr<cvclient> m_cvclient;
	std::unordered_map<std::string, std::string> m_name_translation;
	std::shared_ptr<user_event_filter_t> m_filter;
	std::function<bool()> m_delegation_check;
	// The client's response callback: success flag and the response.
	std::function<void(bool, google::protobuf::Message *)> m_event_callback;
	bool m_subscribed = false;
	bool m_stream_active = false;
	bool m_overflow_reported = false;
	interval_timer m_poll_timer;
	interval_timer m_connect_timer;
	infrastructure_state *m_infra_state;
};
