// The placeholder dependency: never connects and is ready from the start,
// so a handler that must wait for nothing can depend on it.
#pragma once

#include "k8s/api/k8s_handler.h"

class k8s_dummy_handler : public k8s_handler
{
public:
	k8s_dummy_handler();

	bool handle_component(const Json::Value &item,
	                      const k8s_component::msg_data *data) override;
};
