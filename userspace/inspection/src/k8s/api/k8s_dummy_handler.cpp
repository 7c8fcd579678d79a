/*
 * Passes the base class an empty address, no collector and no dependency, and accepts no component
 * from any document.
 */
#include "k8s/api/k8s_dummy_handler.h"

k8s_dummy_handler::k8s_dummy_handler()
    : k8s_handler("k8s_dummy_handler", false, "", "", "", "", "", nullptr, "", 0, nullptr, nullptr,
                  false, false, nullptr, false, 4294967295u, nullptr, 104857600, 1000)
{
	m_ready = true;
}

bool k8s_dummy_handler::handle_component(const Json::Value &, const k8s_component::msg_data *)
{
	return false;
}
