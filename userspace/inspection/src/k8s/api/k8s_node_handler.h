// Keeps the nodes of the state: their labels and host addresses.
#pragma once

#include "k8s/api/k8s_handler.h"

#include <string>

class k8s_node_handler : public k8s_handler
{
public:
	static const std::string STATE_FILTER;
	static const std::string EVENT_FILTER;

	k8s_node_handler(k8s_state_t &state, ptr_t dependency_handler, collector_ptr_t collector,
	                 std::string url, const std::string &http_version,
	                 std::shared_ptr<trovi_ssl> ssl, std::shared_ptr<trovi_bearer_token> bt,
	                 bool connect, bool blocking_socket);

	bool handle_component(const Json::Value &item,
	                      const k8s_component::msg_data *data) override;
};
