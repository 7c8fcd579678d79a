#include "docker_events/docker.h"

#include "docker_events/infrastructure_scope_source.h"
#include "docker_events/memdump_logger.h"
#include "logger/trovi_logger.h"
#include "morv_host_root.h"
#include "trovi_exception.h"
#include "utils/escape_control.h"
#include "utils/runtime_document_text.h"
#include "utils/trovi_json.h"

#include <json/json.h>

#include <cctype>
#include <iostream>

const std::string docker::DOCKER_SOCKET_FILE = "/var/run/docker.sock";
int docker::m_connection_id = 0;
bool docker::m_ever_connected = false;

namespace
{
// Severities as the user-event consumer numbers them.
constexpr user_event_logger::severity SEV_INFORMATION = user_event_logger::SEV_EVT_NOTICE;
constexpr user_event_logger::severity SEV_WARNING_EVENT = user_event_logger::SEV_EVT_ERROR;

bool trace_enabled()
{
	return g_logger.get_severity() >= trovi_logger::SEV_TRACE;
}

bool debug_enabled()
{
	return g_logger.get_severity() >= trovi_logger::SEV_DEBUG;
}

std::string compact(const Json::Value &value)
{
	std::string text = Json::FastWriter().write(value);
	if(!text.empty() && text.back() == '\n')
	{
		text.pop_back();
	}
	return text;
}

std::string capitalized(std::string text)
{
	if(!text.empty())
	{
		text[0] = static_cast<char>(toupper(static_cast<unsigned char>(text[0])));
	}
	return text;
}

// "Actor"."Attributes" when both are objects, else null.
const Json::Value *actor_attributes(const Json::Value &event)
{
	if(!event.isObject())
	{
		return nullptr;
	}
	const Json::Value &actor = event["Actor"];
	if(!actor.isObject())
	{
		return nullptr;
	}
	const Json::Value &attributes = actor["Attributes"];
	return attributes.isObject() ? &attributes : nullptr;
}

// An event's text as a log line may show it.
std::string shown(const std::string &text)
{
	constexpr size_t c_shown_bytes = 256;
	return string_utils::escape_control(text, c_shown_bytes);
}

// What identifies an event, for a log line. The attributes carry every label
// of the container, a pod manifest with its secrets among them: they stay out.
std::string event_identity(const Json::Value &event)
{
	Json::Value identity(Json::objectValue);
	for(const char *name : {"Type", "Action", "status", "id"})
	{
		if(event[name].isString())
		{
			identity[name] = event[name];
		}
	}
	const Json::Value *attributes = actor_attributes(event);
	for(const char *name : {"name", "image"})
	{
		if(attributes != nullptr && (*attributes)[name].isString())
		{
			identity[name] = (*attributes)[name];
		}
	}
	return libtrovi::masked_document_text(identity);
}
} // namespace

docker::docker(infrastructure_scope_source *infrastructure_state, const std::string &url,
               const std::string &request, const std::string &http_version, int timeout_ms, bool,
               bool verbose, std::shared_ptr<user_event_filter_t> event_filter)
    : m_verbose(verbose), m_event_filter(std::move(event_filter)),
      m_container_events{"attach", "commit",      "copy",       "create",  "destroy",
                         "die",    "exec_create", "exec_start", "export",  "kill",
                         "oom",    "pause",       "rename",     "resize",  "restart",
                         "start",  "stop",        "top",        "unpause", "update"},
      m_image_events{"delete", "import", "pull", "push", "tag", "untag"},
      m_status_severity{{"attach", SEV_INFORMATION},     {"archive-path", SEV_INFORMATION},
                        {"commit", SEV_INFORMATION},     {"copy", SEV_INFORMATION},
                        {"create", SEV_INFORMATION},     {"destroy", SEV_WARNING_EVENT},
                        {"die", SEV_WARNING_EVENT},      {"exec_create", SEV_INFORMATION},
                        {"exec_start", SEV_INFORMATION}, {"export", SEV_INFORMATION},
                        {"kill", SEV_WARNING_EVENT},     {"oom", SEV_WARNING_EVENT},
                        {"pause", SEV_INFORMATION},      {"rename", SEV_INFORMATION},
                        {"resize", SEV_INFORMATION},     {"restart", SEV_WARNING_EVENT},
                        {"start", SEV_INFORMATION},      {"stop", SEV_INFORMATION},
                        {"top", SEV_INFORMATION},        {"unpause", SEV_INFORMATION},
                        {"update", SEV_INFORMATION},     {"delete", SEV_INFORMATION},
                        {"import", SEV_INFORMATION},     {"pull", SEV_INFORMATION},
                        {"push", SEV_INFORMATION},       {"tag", SEV_INFORMATION},
                        {"untag", SEV_INFORMATION},      {"mount", SEV_INFORMATION},
                        {"unmount", SEV_INFORMATION},    {"connect", SEV_INFORMATION},
                        {"disconnect", SEV_INFORMATION}},
      m_status_title{{"attach", "Attached"},
                     {"commit", "Committed"},
                     {"copy", "Copied"},
                     {"create", "Created"},
                     {"destroy", "Destroyed"},
                     {"die", "Died"},
                     {"exec_create", "Exec Created"},
                     {"exec_start", "Exec Started"},
                     {"export", "Exported"},
                     {"kill", "Killed"},
                     {"oom", "Out of Memory"},
                     {"pause", "Paused"},
                     {"rename", "Renamed"},
                     {"resize", "Resized"},
                     {"restart", "Restarted"},
                     {"start", "Started"},
                     {"stop", "Stopped"},
                     {"top", "Top"},
                     {"unpause", "Unpaused"},
                     {"update", "Updated"},
                     {"delete", "Deleted"},
                     {"import", "Imported"},
                     {"pull", "Pulled"},
                     {"push", "Pushed"},
                     {"tag", "Tagged"},
                     {"untag", "Untagged"},
                     {"mount", "Mounted"},
                     {"unmount", "Unmounted"},
                     {"connect", "Connected"},
                     {"disconnect", "Disconnected"}},
      m_infrastructure_state(infrastructure_state)
{
	m_connection_id++;
	g_logger.log("Creating Docker object for " +
	                 (url.empty() ? std::string("capture replay") : url),
	             trovi_logger::SEV_DEBUG);
	const std::string target =
	    url.empty() ? "file://" + std::string(morv_get_host_root()) + DOCKER_SOCKET_FILE : url;
	m_event_client = std::make_shared<handler_t>(*this, "docker", target, request, http_version,
	                                             timeout_ms, nullptr, nullptr, true, false,
	                                             524288, false, 104857600, 1000);
	m_event_client->set_json_callback(&docker::set_event_json);
	m_event_client->add_json_filter(".");
	m_collector.add(m_event_client);
	m_collector.set_registered();
	send_data_request(true);
}

bool docker::is_registered() const
{
	for(const auto &entry : m_collector.get_sockets())
	{
		if(entry.second == m_event_client)
		{
			return true;
		}
	}
	return false;
}

void docker::send_data_request(bool collect)
{
	if(!m_events.empty())
	{
		return;
	}
	connect();
	if(!m_event_client)
	{
		throw trovi_exception("Docker event HTTP client is null.");
	}
	m_event_client->send_request();
	g_logger.log("Docker event request sent.", trovi_logger::SEV_DEBUG);
	if(collect)
	{
		collect_data();
	}
}

void docker::send_event_data_request()
{
	if(!m_event_client)
	{
		throw trovi_exception("Docker event HTTP client is null.");
	}
	m_event_client->send_request();
}

void docker::connect()
{
	if(!m_event_client)
	{
		throw trovi_exception("Connection to Docker API failed.");
	}
	auto found = m_collector.find(m_event_client);
	if(found != m_collector.get_sockets().end() && !m_event_client->is_connected())
	{
		m_collector.remove(found);
	}
	if(!is_registered())
	{
		m_event_client->set_json_callback(&docker::set_event_json);
		m_collector.add(m_event_client);
	}
	check_collector_status();
	if(!is_registered())
	{
		throw trovi_exception("Connection to Docker API failed.");
	}
	m_ever_connected = true;
}

void docker::check_collector_status()
{
	if(!m_collector.is_registered())
	{
		return;
	}
	for(const auto &entry : m_collector.get_sockets())
	{
		if(entry.first != -1 && entry.second == m_event_client)
		{
			return;
		}
	}
	throw trovi_exception(
	    "Docker collector not healthy, giving up on data collection in this cycle ...");
}

bool docker::is_alive() const
{
	if(m_event_client && !m_event_client->is_connected())
	{
		g_logger.log("Docker state connection loss.", trovi_logger::SEV_WARNING);
		return false;
	}
	return true;
}

std::string docker::get_socket_file()
{
	std::string root = morv_get_host_root();
	if(!root.empty() && root.back() == '/')
	{
		root.pop_back();
	}
	return root + DOCKER_SOCKET_FILE;
}

void docker::collect_data()
{
	if(m_collector.get_sockets().empty())
	{
		// The stream ended or failed: events after an engine restart would be
		// lost on a client that stays idle, so the owner must build a new one.
		throw trovi_exception("Docker event stream closed.");
	}
	m_event_client->enable();
	m_collector.get_data();
	std::vector<std::shared_ptr<Json::Value>> events;
	events.swap(m_events);
	for(auto &event : events)
	{
		if(!event)
		{
			g_logger.log("Docker event error: event is null.", trovi_logger::SEV_ERROR);
			continue;
		}
		if(event->isNull())
		{
			g_logger.log("Docker event error: JSON is null.", trovi_logger::SEV_ERROR);
			continue;
		}
		// One malformed event must not cost the rest of the batch.
		try
		{
			handle_event(std::move(*event));
		}
		catch(const std::exception &e)
		{
			g_logger.log(std::string("Docker event error: ") + e.what(),
			             trovi_logger::SEV_ERROR);
		}
	}
}

void docker::set_event_json(std::shared_ptr<Json::Value> json, const std::string &)
{
	if(m_event_filter)
	{
		m_events.push_back(std::move(json));
	}
}

bool docker::is_allowed(const std::string &type, std::string &status) const
{
	const user_event_filter_t &filter = *m_event_filter;
	if(filter.get(user_event_meta_t::PERMIT_ALL) != filter.end())
	{
		return true;
	}
	if(type.empty())
	{
		// Older engines send no type.
		return filter.has("container", status) ||
		       (!status.empty() &&
		        (filter.has("image", status) || filter.has("volume", status) ||
		         filter.has("network", status)));
	}
	if(filter.allows_all(type) || (!status.empty() && filter.has(type, status)))
	{
		return true;
	}
	for(const char *prefix : {"exec_create", "exec_start"})
	{
		if(status.find(prefix) != std::string::npos)
		{
			g_logger.log(std::string("Docker EVENT: found ") + prefix +
			                 " status=" + shown(status),
			             trovi_logger::SEV_TRACE);
			status = prefix;
			const bool allowed = filter.has(type, status);
			g_logger.log("Docker EVENT: status=" + status +
			                 (allowed ? " is " : " is not ") + "allowed",
			             trovi_logger::SEV_TRACE);
			return allowed;
		}
	}
	return false;
}

void docker::handle_event(Json::Value &&event)
{
	if(!m_event_filter || m_event_count >= EVENT_LIMIT)
	{
		if(!m_event_limit_exceeded)
		{
			trovi_user_event::emit_event_overflow("Docker", m_machine_id,
			                                      "velmor-agent");
			m_event_limit_exceeded = true;
		}
		return;
	}
	if(!event.isObject())
	{
		g_logger.log("Docker event error: not an object: " +
		                 libtrovi::masked_document_text(event),
		             trovi_logger::SEV_ERROR);
		return;
	}
	const std::string type = get_json_string(event, "Type");
	std::string status = get_json_string(event, "Action");
	if(status.empty())
	{
		status = get_json_string(event, "status");
	}
	g_logger.log("Docker EVENT: type=" + shown(type) + ", status=" + shown(status) +
	                 ", queued events count=" + std::to_string(m_event_count),
	             trovi_logger::SEV_DEBUG);
	bool allowed = is_allowed(type, status);
	const Json::Value *attributes = actor_attributes(event);
	if(attributes != nullptr &&
	   get_json_string(*attributes, "io.kubernetes.docker.type") == "podsandbox")
	{
		allowed = false;
		if(trace_enabled())
		{
			g_logger.log("Filtering Docker Event of podsandbox container: " +
			                 event_identity(event),
			             trovi_logger::SEV_TRACE);
		}
	}
	emit_event(event, type, status, allowed);
	if(!allowed && trace_enabled())
	{
		g_logger.log("Docker EVENT: status not permitted by filter: " + shown(type) + ":" +
		                 shown(status),
		             trovi_logger::SEV_TRACE);
		g_logger.log(event_identity(event), trovi_logger::SEV_TRACE);
	}
	m_event_limit_exceeded = false;
}

void docker::emit_event(Json::Value &event, std::string type, std::string status, bool allowed)
{
	if(allowed)
	{
		m_event_count++;
	}
	const size_t colon = status.find(':');
	if(colon != std::string::npos)
	{
		status.erase(colon);
	}
	g_logger.log("Docker EVENT: handling " + shown(status) + " of " + shown(type),
	             trovi_logger::SEV_DEBUG);
	const auto configured = m_status_severity.find(status);
	const bool has_severity = configured != m_status_severity.end();
	const user_event_logger::severity severity =
	    has_severity ? configured->second : SEV_INFORMATION;
	if(!has_severity)
	{
		g_logger.log("No configured severity for docker event \"" + shown(status) +
		                 "\". Assuming SEV_EVT_INFORMATION",
		             trovi_logger::SEV_DEBUG);
	}
	const std::string raw_id = get_json_string(event, "id");
	std::string id = raw_id;
	if(id.size() > 7 && id.compare(0, 7, "sha256:") == 0)
	{
		id.clear();
	}
	g_logger.log("Docker EVENT: severity for " + shown(status) + "=" +
	                 std::to_string(static_cast<int>(severity)),
	             trovi_logger::SEV_DEBUG);
	uint64_t time = UINT64_MAX;
	if(event.isMember("time") && !event["time"].isNull() &&
	   event["time"].isConvertibleTo(Json::uintValue))
	{
		time = event["time"].asUInt64();
	}
	g_logger.log("Docker EVENT: name=" + shown(status) + ", id=" + shown(id) +
	                 ", status=" + shown(status) + ", time=" + std::to_string(time),
	             trovi_logger::SEV_DEBUG);
	if(m_verbose)
	{
		std::cout << compact(event) << std::endl;
	}
	const Json::Value *attributes = actor_attributes(event);
	const std::string image =
	    attributes != nullptr ? get_json_string(*attributes, "image") : "";

	event_scope scope;
	if(!m_machine_id.empty())
	{
		scope.add("host.mac", m_machine_id);
	}
	if(m_image_events.count(status) != 0)
	{
		if(!id.empty())
		{
			scope.add("container.image", id);
		}
		else if(!raw_id.empty())
		{
			scope.add("container.image", raw_id);
		}
		else if(!image.empty())
		{
			scope.add("container.image", image);
		}
		else
		{
			g_logger.log("Cannot determine container image for Docker event.",
			             trovi_logger::SEV_WARNING);
		}
	}
	else if(m_container_events.count(status) != 0 && id.size() >= 12)
	{
		const std::string short_id = id.substr(0, 12);
		scope.add("container.id", short_id);
		if(m_infrastructure_state != nullptr)
		{
			m_infrastructure_state->get_scope_names({"container", short_id}, &scope);
			const std::string cluster = m_infrastructure_state->get_k8s_cluster_name();
			if(!cluster.empty())
			{
				scope.add("kubernetes.cluster.name", cluster);
			}
		}
	}

	std::string description = status.empty() ? "" : "Event: " + status;
	if(attributes != nullptr)
	{
		if(!image.empty())
		{
			description += "; Image: " + image;
		}
		if(!id.empty() && id != image)
		{
			description += "; ID: " + id;
		}
		for(const char *name : {"name", "exitCode", "signal"})
		{
			if(attributes->isMember(name) && !(*attributes)[name].isNull() &&
			   (*attributes)[name].isConvertibleTo(Json::stringValue))
			{
				description += std::string("; ") + name + ": " +
				               (*attributes)[name].asString();
			}
		}
	}

	std::string title;
	if(!status.empty())
	{
		if(!type.empty())
		{
			const auto found = m_status_title.find(status);
			title = capitalized(type) + " " +
			        (found != m_status_title.end() ? found->second : status);
		}
		else
		{
			title = "Docker " + capitalized(status);
		}
	}
	if(scope.get().empty())
	{
		g_logger.log("Scope is empty--at least one key/value pair should be present",
		             trovi_logger::SEV_WARNING);
	}
	std::string description_copy = description;
	trovi_user_event user_event(time, std::move(title), std::move(description),
	                            std::string(scope.get()), {{"source", "docker"}},
	                            static_cast<uint32_t>(severity));
	if(allowed)
	{
		if(has_severity)
		{
			user_event_logger::log(user_event, severity);
			if(trace_enabled())
			{
				g_logger.log("Docker EVENT: scheduled for sending\n" +
				                 user_event.to_string(),
				             trovi_logger::SEV_TRACE);
			}
		}
		else
		{
			g_logger.log("Docker EVENT: status not supported: " +
			                 string_utils::escape_control(
			                     description_copy, libtrovi::c_shown_document_bytes),
			             trovi_logger::SEV_ERROR);
			if(debug_enabled())
			{
				g_logger.log(event_identity(event), trovi_logger::SEV_DEBUG);
			}
		}
	}
	memdump_logger::log("docker", user_event);
}
