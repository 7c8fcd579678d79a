// Handlers of the events that do not come from a system call of the
// observed program: container descriptions, users and groups added or
// removed in containers, and the driver's CPU-hotplug notice.
#include "containers/trovi_container_info.h"
#include "containers/trovi_container_payload.h"
#include "inspector/trovi.h"
#include "logger/trovi_logger.h"
#include "parser/trovi_parser.h"
#include "parser/trovi_parser_params.h"
#include "threads/trovi_threadinfo.h"
#include "trovi_exception.h"
#include "users/trovi_usergroup_manager.h"

#include <json/json.h>

#include <cinttypes>
#include <memory>

using namespace trovi_parser_params;

namespace
{
// How a payload is named in messages: by container id when known, and by
// size, never by its text (it holds labels and environment entries).
std::string payload_ref(const std::string &id, uint32_t len)
{
	std::string ref = id.empty() ? std::string() : "container " + id + ", ";
	return ref + std::to_string(len) + " bytes";
}
} // namespace

void trovi_parser::parse_container_json_evt(trovi_evt *evt)
{
	std::string known_id;
	if(evt->m_tinfo_ref != nullptr)
	{
		known_id = evt->m_tinfo_ref->m_container_id;
		std::shared_ptr<const trovi_container_info> existing =
		    m_inspector->m_container_manager.get_container(known_id);
		if(existing != nullptr &&
		   existing->m_lookup_state == trovi_container_info::lookup_state::SUCCESSFUL)
		{
			g_logger.format(
			    trovi_logger::SEV_DEBUG,
			    "Ignoring container event for already successful lookup of %s",
			    known_id.c_str());
			evt->m_filtered_out = true;
			return;
		}
	}

	uint32_t len = 0;
	const char *json = text(evt, 0, &len);
	g_logger.format(trovi_logger::SEV_DEBUG, "Parsing Container JSON=(%s)",
	                payload_ref(known_id, len).c_str());
	Json::Value root;
	std::string errors;
	std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
	if(!reader->parse(json, json + len, &root, &errors))
	{
		throw trovi_exception("Invalid JSON encountered while parsing container info: " +
		                      payload_ref(known_id, len) + " error=" + errors);
	}
	const Json::Value &container =
	    root.isObject() ? root["container"] : Json::Value::nullSingleton();
	auto info = std::make_shared<trovi_container_info>();
	const bool ip_valid =
	    !container.isObject() || read_container_payload(container, info.get());

	if(info->m_lookup_state == trovi_container_info::lookup_state::STARTED &&
	   evt->m_tinfo_ref == nullptr)
	{
		// A capture file holds no lookup that could still finish.
		g_logger.format(trovi_logger::SEV_DEBUG,
		                "Rewriting lookup_state = STARTED from morv file to FAILED for "
		                "container %s",
		                info->m_id.c_str());
		info->m_lookup_state = trovi_container_info::lookup_state::FAILED;
	}
	if(!ip_valid)
	{
		throw trovi_exception("Invalid 'ip' field while parsing container info: " +
		                      payload_ref(info->m_id, len));
	}
	if(info->m_lookup_state != trovi_container_info::lookup_state::SUCCESSFUL)
	{
		g_logger.format(trovi_logger::SEV_DEBUG,
		                "Filtering container event for failed lookup of %s (but calling "
		                "callbacks anyway)",
		                info->m_id.c_str());
		evt->m_filtered_out = true;
	}
	evt->m_tinfo_ref = info->get_tinfo(m_inspector);
	evt->m_tinfo = evt->m_tinfo_ref.get();
	m_inspector->m_container_manager.add_container(info);
}

void trovi_parser::parse_container_evt(trovi_evt *evt)
{
	auto info = std::make_shared<trovi_container_info>();
	info->m_id = text(evt, 0);
	info->m_type = static_cast<trovi_container_type>(value<uint32_t>(evt, 1));
	info->m_name = text(evt, 2);
	info->m_image = text(evt, 3);
	m_inspector->m_container_manager.add_container(info);
}

void trovi_parser::parse_user_evt(trovi_evt *evt)
{
	const uint32_t uid = value<uint32_t>(evt, 0);
	const std::string container_id = text(evt, 5);
	if(evt->get_type() == USER_ADDED)
	{
		m_inspector->m_usergroup_manager->add_user(
		    container_id, uid, value<uint32_t>(evt, 1), text(evt, 2).c_str(),
		    text(evt, 3).c_str(), text(evt, 4).c_str(), false);
	}
	else
	{
		m_inspector->m_usergroup_manager->rm_user(container_id, uid, false);
	}
}

void trovi_parser::parse_group_evt(trovi_evt *evt)
{
	const uint32_t gid = value<uint32_t>(evt, 0);
	const std::string container_id = text(evt, 2);
	if(evt->get_type() == GROUP_ADDED)
	{
		m_inspector->m_usergroup_manager->add_group(container_id, gid, text(evt, 1).c_str(),
		                                            false);
	}
	else
	{
		m_inspector->m_usergroup_manager->rm_group(container_id, gid, false);
	}
}

void trovi_parser::parse_cpu_hotplug_enter(trovi_evt *evt)
{
	if(m_inspector->is_live())
	{
		throw trovi_exception("CPU " + std::to_string(value<uint32_t>(evt, 0)) +
		                      " configuration change detected. Aborting.");
	}
}
