// The table update that the resource handlers share; included by their
// sources only, so the handler base's header stays free of the state. The
// caller has checked the descriptor and the state (throw_if_unusable).
#pragma once

#include "k8s/api/k8s_handler.h"
#include "k8s/k8s_state.h"

template <typename C, typename U>
bool k8s_handler::handle_record(C &table, const Json::Value &item,
                                const k8s_component::msg_data *data, bool namespaced, U update)
{
	switch(data->m_reason)
	{
	case k8s_component::REASON_ADDED:
	case k8s_component::REASON_MODIFIED:
	{
		auto *record = m_state->find_component(table, data->m_uid);
		if(record == nullptr)
		{
			record = &m_state->add_component(table, data->m_name, data->m_uid,
			                                 namespaced ? data->m_namespace : "");
		}
		update(*record);
		return true;
	}
	case k8s_component::REASON_DELETED:
		return m_state->remove_component(table, data->m_uid) || record_not_found(*data);
	case k8s_component::REASON_ERROR:
		return true;
	default:
		return unsupported_reason(*data);
	}
}
