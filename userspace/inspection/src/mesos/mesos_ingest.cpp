// The Mesos client's ingestion of master state documents and the replay of
// captured documents.
#include "json_error_log/json_error_log.h"
#include "logger/trovi_logger.h"
#include "mesos/marathon_http.h"
#include "mesos/mesos.h"
#include "platform/trovi_platform.h"
#include "trovi_exception.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <iostream>
#include <memory>
#include <unordered_set>

namespace
{
std::string compact(const Json::Value &value)
{
	Json::StreamWriterBuilder builder;
	builder["indentation"] = "";
	return Json::writeString(builder, value);
}

std::string text_of(const Json::Value &value)
{
	return value.isNull() ? std::string() : value.asString();
}
} // namespace

void mesos::parse_state(Json::Value &&root)
{
	m_state.clear_mesos();
	handle_frameworks(root);
	handle_slaves(root);
	prune_task_index();
	if(m_state.is_captured())
	{
		Json::Value capture(Json::objectValue);
		capture_frameworks(root, capture);
		capture_slaves(root, capture);
		m_state.get_capture().push_back(
		    {mesos_state_t::capture::MESOS_STATE, compact(capture)});
	}
	if(m_verbose)
	{
		std::cout << compact(root) << std::endl;
	}
	m_first_state_parsed = true;
}

void mesos::handle_frameworks(const Json::Value &root)
{
	const Json::Value &frameworks = root["frameworks"];
	if(frameworks.isNull())
	{
		throw trovi_exception("No Mesos frameworks entry found in state.");
	}
	if(!frameworks.isArray())
	{
		throw trovi_exception("Mesos frameworks entry found but not a JSON array.");
	}
	if(frameworks.empty())
	{
		throw trovi_exception(
		    "No Mesos frameworks found (possibly Mesos master HA migration, will retry).");
	}
	for(const Json::Value &framework : frameworks)
	{
		const Json::Value &id_value = framework["id"];
		if(!id_value.isString())
		{
			continue;
		}
		const std::string id = id_value.asString();
		const std::string name =
		    framework["name"].isString() ? framework["name"].asString() : "";
		if(mesos_framework::is_framework_active(framework))
		{
			add_framework(framework);
			const bool was_inactive = m_inactive_framework_ids.erase(id) != 0;
			if(!was_inactive && m_active_framework_ids.count(id) != 0)
			{
				continue;
			}
			g_logger.log("New or activated Mesos framework detected: " + name + " [" +
			                 id + "]",
			             trovi_logger::SEV_INFO);
			m_active_framework_ids.insert(id);
			if(name == mesos_framework::MARATHON_ROOT_NAME)
			{
				bool served = false;
				for(const auto &entry : m_marathon_groups_http)
				{
					served = served || (entry.second &&
					                    entry.second->get_framework_id() == id);
				}
				if(!served)
				{
					init_marathon();
				}
			}
		}
		else if(m_inactive_framework_ids.count(id) == 0)
		{
			m_inactive_framework_ids.insert(id);
			m_active_framework_ids.erase(id);
			g_logger.log("Mesos framework deactivated: " + name + "[" + id + "]",
			             trovi_logger::SEV_INFO);
			m_state.remove_framework(framework);
			remove_framework_http(m_marathon_groups_http, id);
			remove_framework_http(m_marathon_apps_http, id);
		}
	}
}

void mesos::add_framework(const Json::Value &framework)
{
	const std::string name = text_of(framework["name"]);
	const std::string uid = text_of(framework["id"]);
	if(!m_first_state_parsed)
	{
		g_logger.log("Adding Mesos framework: [" + name + "," + uid + "]",
		             trovi_logger::SEV_DEBUG);
	}
	mesos_framework record(name, uid);
	auto &frameworks = m_state.get_frameworks();
	for(auto it = frameworks.begin(); it != frameworks.end();)
	{
		it = it->get_uid() == uid ? frameworks.erase(it) : it + 1;
	}
	frameworks.push_back(std::move(record));
	add_tasks_impl(frameworks.back(), framework["tasks"]);
}

void mesos::add_tasks_impl(mesos_framework &framework, const Json::Value &tasks)
{
	if(tasks.isNull())
	{
		g_logger.log("Tasks is null", trovi_logger::SEV_ERROR);
		g_json_error_log.log(framework.get_name(), "Tasks is null",
		                     libtrovi::get_platform()->realtime_ns(),
		                     "add_tasks_impl for framework");
		return;
	}
	for(const Json::Value &task : tasks)
	{
		if(!mesos_task::is_task_running(task))
		{
			continue;
		}
		mesos_task::ptr_t made = mesos_task::make_task(task);
		g_logger.log("Adding Mesos task: [" + framework.get_name() + ":" +
		                 made->get_name() + "," + made->get_uid() + "]",
		             trovi_logger::SEV_DEBUG);
		const std::string uid = made->get_uid();
		framework.add_or_replace_task(made);
		m_state.get_task_frameworks()[uid] = framework.get_uid();
	}
}

void mesos::prune_task_index()
{
	std::unordered_set<std::string> held;
	for(const mesos_framework &framework : m_state.get_frameworks())
	{
		for(const auto &task : framework.get_tasks())
		{
			held.insert(task.first);
		}
	}
	auto &index = m_state.get_task_frameworks();
	for(auto it = index.begin(); it != index.end();)
	{
		it = held.count(it->first) == 0 ? index.erase(it) : std::next(it);
	}
}

void mesos::handle_slaves(const Json::Value &root)
{
	const Json::Value &slaves = root["slaves"];
	if(slaves.isNull())
	{
		g_logger.log("No Mesos slaves entry found in state.", trovi_logger::SEV_WARNING);
		return;
	}
	for(const Json::Value &slave : slaves)
	{
		add_slave(slave);
	}
}

void mesos::add_slave(const Json::Value &slave)
{
	const std::string name = text_of(slave["hostname"]);
	const std::string uid = text_of(slave["id"]);
	if(!m_first_state_parsed)
	{
		g_logger.log("Adding Mesos slave: [" + name + "," + uid + "]",
		             trovi_logger::SEV_DEBUG);
	}
	mesos_slave record(name, uid);
	auto &slaves = m_state.get_slaves();
	for(auto it = slaves.begin(); it != slaves.end();)
	{
		it = it->get_uid() == uid ? slaves.erase(it) : it + 1;
	}
	slaves.push_back(std::move(record));
}

void mesos::remove_framework_http(marathon_http_map &map, const std::string &framework_id)
{
	for(auto it = map.begin(); it != map.end(); ++it)
	{
		if(it->second && it->second->get_framework_id() == framework_id)
		{
			map.erase(it);
			g_logger.log("Removed http for deactivated Marathon framework [" +
			                 framework_id + "]",
			             trovi_logger::SEV_DEBUG);
			return;
		}
	}
}

void mesos::capture_frameworks(const Json::Value &root, Json::Value &capture) const
{
	const Json::Value &frameworks = root["frameworks"];
	if(!frameworks.isArray() || frameworks.empty())
	{
		return;
	}
	Json::Value &out = capture["frameworks"];
	out = Json::Value(Json::arrayValue);
	for(const Json::Value &framework : frameworks)
	{
		Json::Value f(Json::objectValue);
		for(const char *member : {"active", "id", "name", "hostname", "webui_url"})
		{
			f[member] = framework[member];
		}
		Json::Value &tasks = f["tasks"];
		tasks = Json::Value(Json::arrayValue);
		for(const Json::Value &task : framework["tasks"])
		{
			Json::Value t(Json::objectValue);
			for(const char *member : {"id", "name", "framework_id", "executor_id",
			                          "slave_id", "state", "labels"})
			{
				t[member] = task[member];
			}
			tasks.append(t);
		}
		out.append(f);
	}
}

void mesos::capture_slaves(const Json::Value &root, Json::Value &capture) const
{
	const Json::Value &slaves = root["slaves"];
	if(!root.isMember("slaves"))
	{
		return;
	}
	Json::Value &out = capture["slaves"];
	out = Json::Value(Json::arrayValue);
	for(const Json::Value &slave : slaves)
	{
		Json::Value s(Json::objectValue);
		s["hostname"] = slave["hostname"];
		s["id"] = slave["id"];
		out.append(s);
	}
}

void mesos::simulate_event(const std::string &json)
{
	Json::Value root;
	std::string errors;
	if(!mesos_http::parse_json(json, root, errors, false))
	{
		const std::string message = "Could not parse json (" + errors + ")";
		g_logger.log(message, trovi_logger::SEV_ERROR);
		g_json_error_log.log(json, message, libtrovi::get_platform()->realtime_ns(),
		                     "parse-mesos-evt");
		return;
	}
	if(!root.isObject())
	{
		return;
	}
	// Members in name order: apps, groups, then the state.
	for(const std::string &name : root.getMemberNames())
	{
		Json::Value &member = root[name];
		if(name == "mesos_state")
		{
			m_discover_marathon_uris = false;
			parse_state(std::move(member));
		}
		else if(name == "marathon_groups" || name == "marathon_apps")
		{
			const Json::Value &id = member["frameworkId"];
			if(!id.isString())
			{
				throw trovi_exception(
				    name == "marathon_groups"
				        ? "Framework ID for Marathon groups not found during "
				          "event simulation."
				        : "Framework ID for Marathon apps not found during "
				          "event simulation.");
			}
			const std::string framework_id = id.asString();
			if(name == "marathon_groups")
			{
				m_state.parse_groups(std::move(member), framework_id);
			}
			else
			{
				m_state.parse_apps(std::move(member), framework_id);
			}
		}
	}
}
