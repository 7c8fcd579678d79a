// The state's capture texts: every applied message, whole (version 2) or
// reduced to what a replay needs (version 1), as one compact JSON line.
#include "k8s/k8s_json.h"
#include "k8s/k8s_state.h"
#include "logger/trovi_logger.h"
#include "trovi_exception.h"

#include <json/value.h>
#include <json/writer.h>

using k8s_json::member;

namespace
{
const Json::Value &required(const Json::Value &value, const char *message)
{
	if(value.isNull())
	{
		throw trovi_exception(message);
	}
	return value;
}

const Json::Value &required_text(const Json::Value &value, const char *message)
{
	if(!value.isString())
	{
		throw trovi_exception(message);
	}
	return value;
}

Json::Value pod_status(const Json::Value &status)
{
	Json::Value out;
	for(const char *name : {"hostIP", "podIP"})
	{
		const Json::Value &address = member(status, name);
		if(!address.isNull())
		{
			out[name] = k8s_json::as_text(address);
		}
	}
	const Json::Value &statuses = member(status, "containerStatuses");
	if(statuses.isArray())
	{
		Json::Value reduced(Json::arrayValue);
		for(const Json::Value &entry : statuses)
		{
			Json::Value kept;
			kept["containerID"] = member(entry, "containerID");
			kept["restartCount"] = member(entry, "restartCount");
			reduced.append(std::move(kept));
		}
		out["containerStatuses"] = std::move(reduced);
	}
	return out;
}
} // namespace

void k8s_state_t::enqueue_capture_event(const Json::Value &item)
{
	if(!m_is_captured)
	{
		return;
	}
	std::string text;
	switch(m_capture_version)
	{
	case 1:
		text = Json::FastWriter().write(extract_capture_data(item));
		break;
	case 2:
		text = Json::FastWriter().write(item);
		break;
	default:
		throw trovi_exception("K8s : invalid capture version (" +
		                      std::to_string(m_capture_version) + ")");
	}
	enqueue_capture_text(std::move(text));
}

void k8s_state_t::enqueue_capture_text(std::string &&text)
{
	if(m_is_captured)
	{
		m_capture_events.push_back(std::move(text));
	}
}

Json::Value k8s_state_t::extract_capture_data(const Json::Value &item)
{
	const k8s_component::type kind = component_from_json(item);
	Json::Value out;
	out["apiVersion"] =
	    required_text(member(item, "apiVersion"), "K8S capture: API version not provided.");
	out["type"] = required_text(member(item, "type"), "K8S capture: event type not provided.");
	out["kind"] = item["kind"];

	const Json::Value &object =
	    required(member(item, "object"), "K8S capture: object not found.");
	const Json::Value &metadata =
	    required(member(object, "metadata"), "K8S capture: object metadata not found.");
	Json::Value &out_metadata = out["object"]["metadata"];
	const Json::Value &ns = member(metadata, "namespace");
	if(!ns.isNull())
	{
		out_metadata["namespace"] = k8s_json::as_text(ns);
	}
	out_metadata["name"] = k8s_json::as_text(member(metadata, "name"));
	out_metadata["uid"] = k8s_json::as_text(member(metadata, "uid"));
	const Json::Value &labels = member(metadata, "labels");
	if(!labels.isNull())
	{
		out_metadata["labels"] = labels;
	}

	const Json::Value &spec =
	    required(member(object, "spec"), "K8S capture: object spec not found.");
	const Json::Value &selector = member(spec, "selector");
	if(!selector.isNull() && kind != k8s_component::K8S_POD)
	{
		out["object"]["spec"]["selector"] = selector;
	}
	const Json::Value &status =
	    required(member(object, "status"), "K8S capture: object status not found.");

	switch(kind)
	{
	case k8s_component::K8S_NODE:
		out["object"]["status"]["addresses"] = member(status, "addresses");
		break;
	case k8s_component::K8S_SERVICE:
	{
		Json::Value &out_spec = out["object"]["spec"];
		out_spec["clusterIP"] = k8s_json::as_text(member(spec, "clusterIP"));
		out_spec["ports"] = member(spec, "ports");
		break;
	}
	case k8s_component::K8S_POD:
	{
		const Json::Value &node_name = member(spec, "nodeName");
		Json::Value out_spec;
		if(!node_name.isNull())
		{
			out_spec["nodeName"] = k8s_json::as_text(node_name);
		}
		out["object"]["spec"] = std::move(out_spec);
		out["object"]["status"] = pod_status(status);
		break;
	}
	default:
		break;
	}

	if(g_logger.get_severity() >= trovi_logger::SEV_DEBUG)
	{
		const Json::Value &meta = out["object"]["metadata"];
		g_logger.log("Capture: [" + out["type"].asString() + "," + out["kind"].asString() +
		                 "," + meta["name"].asString() + "," + meta["uid"].asString() +
		                 "," + k8s_json::as_text(meta["namespace"]) + "]",
		             trovi_logger::SEV_DEBUG);
	}
	return out;
}

std::string k8s_state_t::dequeue_capture_event()
{
	if(m_capture_events.empty())
	{
		throw trovi_exception("Invalid event dequeue request.");
	}
	std::string text = std::move(m_capture_events.front());
	m_capture_events.pop_front();
	return text;
}
