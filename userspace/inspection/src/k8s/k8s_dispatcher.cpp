#include "k8s/k8s_dispatcher.h"

#include "k8s/k8s_json.h"
#include "k8s/k8s_state.h"
#include "logger/trovi_logger.h"
#include "trovi_exception.h"
#include "user_event/user_event.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <array>

using k8s_json::member;

namespace
{
const std::array<const char *, k8s_dispatcher::MSG_UNKNOWN + 1> s_reason_texts = {
    "ADDED", "MODIFIED", "DELETED", "ERROR", "UNKNOWN"};

// Summary-line labels, indexed by kind.
const std::array<const char *, k8s_component::K8S_TYPE_COUNT> s_kind_labels = {
    "NODE,",        "NAMESPACE,",  "POD,",       "REPLICATION_CONTROLLER,", "SERVICE,", "EVENT,",
    "REPLICA_SET,", "DAEMON_SET,", "DEPLOYMENT,"};

bool is_complete(const std::string &msg)
{
	return !msg.empty() && msg.find('\n') == msg.size() - 1;
}

// The uid of a line, for the error report of a line that could not be applied.
std::string uid_of(const std::string &json)
{
	Json::Value root;
	if(!Json::Reader().parse(json, root, false))
	{
		return std::string();
	}
	return k8s_json::as_text(member(member(member(root, "object"), "metadata"), "uid"));
}

std::string kind_text(k8s_component::type kind)
{
	return kind >= 0 && kind < k8s_component::K8S_TYPE_COUNT ? k8s_component::get_name_u(kind)
	                                                         : std::to_string(kind);
}
} // namespace

k8s_dispatcher::k8s_dispatcher(k8s_component::type kind, k8s_state_t &state,
                               std::shared_ptr<user_event_filter_t> event_filter)
    : m_component_type(kind), m_state(state), m_event_filter(std::move(event_filter))
{
}

void k8s_dispatcher::enqueue(k8s_event_data &&data)
{
	std::string text = std::move(data.m_text);
	if(m_pending_messages.empty() || is_complete(m_pending_messages.back()))
	{
		m_pending_messages.emplace_back();
	}
	size_t start = 0;
	size_t newline;
	while((newline = text.find('\n', start)) != std::string::npos)
	{
		m_pending_messages.back().append(text, start, newline - start + 1);
		start = newline + 1;
		if(start < text.size())
		{
			m_pending_messages.emplace_back();
		}
	}
	if(start < text.size())
	{
		m_pending_messages.back().append(text, start, std::string::npos);
	}
	dispatch();
}

void k8s_dispatcher::dispatch()
{
	std::deque<std::string> waiting;
	while(!m_pending_messages.empty())
	{
		std::string msg = std::move(m_pending_messages.front());
		m_pending_messages.pop_front();
		if(!is_ready(msg))
		{
			// A complete line this short (a keep-alive) carries nothing: drop it.
			if(!is_complete(msg))
			{
				waiting.push_back(std::move(msg));
			}
			continue;
		}
		try
		{
			extract_data(msg, true);
		}
		catch(const std::exception &e)
		{
			g_logger.log("K8s: " + kind_text(m_component_type) + " message [" +
			                 uid_of(msg) + "] dropped: " + e.what(),
			             trovi_logger::SEV_ERROR);
		}
	}
	m_pending_messages = std::move(waiting);
}

bool k8s_dispatcher::is_valid(const std::string &msg)
{
	if(msg.empty())
	{
		return true;
	}
	const size_t first = msg.find('\n');
	return msg != "\n" &&
	       (first == std::string::npos || msg.find('\n', first + 1) == std::string::npos);
}

bool k8s_dispatcher::is_ready(const std::string &msg)
{
	return msg.size() >= 3 && msg.back() == '\n';
}

void k8s_dispatcher::extract_data(const std::string &json, bool enqueue_capture)
{
	Json::Value root;
	if(Json::Reader().parse(json, root, false))
	{
		extract_data(root, enqueue_capture);
	}
	else
	{
		g_logger.log("Bad JSON message received :[" + json + "]", trovi_logger::SEV_ERROR);
	}
}

k8s_dispatcher::msg_data k8s_dispatcher::get_msg_data(Json::Value &root)
{
	msg_data data;
	const Json::Value &type = member(root, "type");
	if(type.isString())
	{
		const std::string text = type.asString();
		if(text.empty())
		{
			return data;
		}
		switch(text[0])
		{
		case 'A':
			data.m_reason = MSG_ADDED;
			break;
		case 'M':
			data.m_reason = MSG_MODIFIED;
			break;
		case 'D':
			data.m_reason = MSG_DELETED;
			break;
		case 'E':
			data.m_reason = MSG_ERROR;
			break;
		default:
			break;
		}
	}
	const Json::Value &object = member(root, "object");
	if(root.isObject())
	{
		for(const char *name : {"kind", "apiVersion"})
		{
			const Json::Value &from_object = member(object, name);
			if(from_object.isString() && member(root, name).isNull())
			{
				root[name] = from_object;
			}
		}
	}
	const Json::Value &metadata = member(object, "metadata");
	data.m_name = k8s_json::as_text(member(metadata, "name"));
	data.m_uid = k8s_json::as_text(member(metadata, "uid"));
	data.m_namespace = k8s_json::as_text(member(metadata, "namespace"));
	return data;
}

void k8s_dispatcher::extract_data(Json::Value &root, bool enqueue_capture)
{
	const msg_data data = get_msg_data(root);
	if(data.m_reason == MSG_UNKNOWN)
	{
		return;
	}
	std::string summary = std::string("[") + s_reason_texts[data.m_reason] + ",";
	if(m_component_type < 0 || m_component_type >= k8s_component::K8S_TYPE_COUNT)
	{
		throw trovi_exception("Unknown component: " +
		                      std::to_string(static_cast<int>(m_component_type)));
	}
	summary += s_kind_labels[m_component_type];
	switch(m_component_type)
	{
	case k8s_component::K8S_NODE:
		handle_node(root, data);
		break;
	case k8s_component::K8S_NAMESPACE:
		handle_namespace(root, data);
		break;
	case k8s_component::K8S_POD:
		if(!handle_pod(root, data))
		{
			return;
		}
		break;
	case k8s_component::K8S_REPLICATIONCONTROLLER:
		handle_rc(root, data, m_state.m_replication_controllers, "replication controller");
		break;
	case k8s_component::K8S_SERVICE:
		handle_service(root, data);
		break;
	case k8s_component::K8S_EVENT:
		if(m_event_filter)
		{
			handle_event(root, data);
		}
		break;
	case k8s_component::K8S_REPLICASET:
		handle_rc(root, data, m_state.m_replica_sets, "replica set");
		break;
	case k8s_component::K8S_DAEMONSET:
		handle_daemonset(root, data);
		break;
	case k8s_component::K8S_DEPLOYMENT:
		handle_deployment(root, data);
		break;
	default:
		break;
	}
	summary += data.m_name + "," + data.m_uid + "," + data.m_namespace + "]";
	g_logger.log(summary, trovi_logger::SEV_INFO);
	m_state.update_cache(m_component_type);
	if(enqueue_capture)
	{
		m_state.enqueue_capture_event(root);
	}
}

k8s_dispatcher::msg_reason k8s_dispatcher::to_reason(const std::string &desc)
{
	for(size_t i = 0; i < s_reason_texts.size(); ++i)
	{
		if(desc == s_reason_texts[i])
		{
			return static_cast<msg_reason>(i);
		}
	}
	throw trovi_exception(desc);
}

std::string k8s_dispatcher::to_reason_desc(msg_reason reason)
{
	if(reason < MSG_ADDED || reason > MSG_UNKNOWN)
	{
		return std::string();
	}
	return s_reason_texts[reason];
}

void k8s_dispatcher::log_error(const Json::Value &root, const std::string &comp)
{
	const Json::Value &object = member(root, "object");
	g_logger.log(
	    "K8S server reported " + comp + " error: " +
	        (object.isNull() ? std::string("Unknown.") : Json::StyledWriter().write(object)),
	    trovi_logger::SEV_ERROR);
}
