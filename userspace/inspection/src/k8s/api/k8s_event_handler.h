// Turns Kubernetes Events into user events: each fresh Event (at most 9
// seconds old) that the user-event filter allows becomes an Event record of
// the state, which converts it. Between two emissions of user events at
// most 100 records are kept; the first Event over that bound emits one
// overflow user event instead.
#pragma once

#include "k8s/api/k8s_handler.h"

#include <memory>
#include <string>

class user_event_filter_t;

class k8s_event_handler : public k8s_handler
{
public:
	static const std::string STATE_FILTER;
	static const std::string EVENT_FILTER;

	k8s_event_handler(k8s_state_t &state, ptr_t dependency_handler, collector_ptr_t collector,
	                  std::string url, const std::string &http_version,
	                  std::shared_ptr<trovi_ssl> ssl, std::shared_ptr<trovi_bearer_token> bt,
	                  bool connect, bool blocking_socket,
	                  std::shared_ptr<user_event_filter_t> event_filter);
	~k8s_event_handler() override;

	void handle_json(Json::Value &&root) override;
	bool handle_component(const Json::Value &item,
	                      const k8s_component::msg_data *data) override;

private:
	bool cuts_lists() const override { return false; }
	bool allowed(const std::string &kind, const std::string &reason) const;

	std::shared_ptr<user_event_filter_t> m_user_event_filter;
	bool m_event_ignored = false;
	bool m_event_limit_exceeded = false;
};
