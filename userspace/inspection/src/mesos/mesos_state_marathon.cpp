// Reading Marathon's groups and apps documents into the Mesos state, and
// their reduced copies for capture files.
#include "json_error_log/json_error_log.h"
#include "k8s/k8s_json.h"
#include "logger/trovi_logger.h"
#include "mesos/mesos_state.h"
#include "trovi_exception.h"
#include "utils/trovi_utils.h"

#include <json/value.h>
#include <json/writer.h>

#include <cstring>
#include <initializer_list>
#include <iostream>

namespace
{
bool debug_on()
{
	return g_logger.get_severity() >= trovi_logger::SEV_DEBUG;
}

void debug(const std::string &text)
{
	g_logger.log(text, trovi_logger::SEV_DEBUG);
}

// Logged at error severity and recorded with the concerned id as JSON text.
void report(const std::string &message, const std::string &id, const char *source)
{
	g_logger.log(message, trovi_logger::SEV_ERROR);
	g_json_error_log.log(id, message, trovi_utils::get_current_time_ns(), source);
}

// An element of a Marathon array the readers can use: an object whose "id",
// when present, is not itself an array or object. Anything else is reported
// and skipped, so one bad element does not cost the rest of the document.
bool usable_element(const Json::Value &element, const char *what, const char *source)
{
	// A null element has no id and is passed over like one without "id".
	if(element.isNull())
	{
		return true;
	}
	if(element.isObject())
	{
		const Json::Value &id = k8s_json::member(element, "id");
		if(id.isNull() || k8s_json::is_text(id))
		{
			return true;
		}
	}
	Json::FastWriter writer;
	writer.omitEndingLineFeed();
	const std::string text = writer.write(element);
	report(std::string("Marathon ") + what + " skipped, not an object with a text id: " + text,
	       text, source);
	return false;
}

// The elements an "apps", "tasks" or "groups" member holds: an array's, or an
// object's member values; any other value holds none.
bool holds_elements(const Json::Value &value)
{
	return value.isArray() || value.isObject();
}

bool has_instances(const Json::Value &app)
{
	const Json::Value &instances = k8s_json::member(app, "instances");
	return instances.isInt64() && instances.asInt64() > 0;
}

void copy_members(const Json::Value &from, Json::Value &to)
{
	to = Json::Value(Json::objectValue);
	if(from.isObject())
	{
		for(const std::string &name : from.getMemberNames())
		{
			to[name] = from[name];
		}
	}
}

// Appends an app's id and labels to the captured list; the new entry.
Json::Value &capture_app(const Json::Value &app, Json::Value &apps_copy)
{
	Json::Value &entry = apps_copy.append(Json::Value(Json::objectValue));
	entry["id"] = k8s_json::member(app, "id");
	const Json::Value &labels = k8s_json::member(app, "labels");
	if(!labels.isNull())
	{
		copy_members(labels, entry["labels"]);
	}
	return entry;
}

// The named members element has, copied.
Json::Value copy_named(const Json::Value &element, std::initializer_list<const char *> names)
{
	Json::Value kept(Json::objectValue);
	for(const char *name : names)
	{
		if(const Json::Value *found = element.find(name, name + strlen(name)))
		{
			kept[name] = *found;
		}
	}
	return kept;
}

// A container of elements (array, or object by member) with each element
// reduced; any other value as it is.
template <typename Reduce> Json::Value reduce_elements(const Json::Value &value, Reduce reduce)
{
	if(value.isArray())
	{
		Json::Value kept(Json::arrayValue);
		for(const Json::Value &element : value)
		{
			kept.append(reduce(element));
		}
		return kept;
	}
	if(value.isObject())
	{
		Json::Value kept(Json::objectValue);
		for(auto at = value.begin(); at != value.end(); ++at)
		{
			kept[at.name()] = reduce(*at);
		}
		return kept;
	}
	return value;
}

Json::Value task_read_fields(const Json::Value &task)
{
	return mesos_state_t::is_read_into(task)
	           ? copy_named(task, {"id", "host", "slaveId", "appId"})
	           : task;
}
} // namespace

bool mesos_state_t::is_read_into(const Json::Value &element)
{
	if(!element.isObject())
	{
		return false;
	}
	const Json::Value &id = k8s_json::member(element, "id");
	return id.isNull() || k8s_json::is_text(id);
}

Json::Value mesos_state_t::app_read_fields(const Json::Value &app)
{
	if(!is_read_into(app))
	{
		return app;
	}
	Json::Value kept = copy_named(app, {"id", "instances", "labels"});
	if(const Json::Value *tasks = app.find("tasks", "tasks" + strlen("tasks")))
	{
		kept["tasks"] = reduce_elements(*tasks, task_read_fields);
	}
	return kept;
}

Json::Value mesos_state_t::read_fields(const Json::Value &document)
{
	if(!is_read_into(document))
	{
		return document;
	}
	Json::Value kept = copy_named(document, {"id"});
	if(const Json::Value *apps = document.find("apps", "apps" + strlen("apps")))
	{
		kept["apps"] = reduce_elements(*apps, app_read_fields);
	}
	if(const Json::Value *groups = document.find("groups", "groups" + strlen("groups")))
	{
		kept["groups"] = reduce_elements(*groups, read_fields);
	}
	return kept;
}

void mesos_state_t::parse_groups(const json_ptr_t &groups, const std::string &framework_id)
{
	if(!groups || groups->isNull() || k8s_json::member(*groups, "id").isNull())
	{
		throw trovi_exception("Marathon groups parsing failed (Invalid JSON).");
	}
	read_groups(*groups, framework_id);
}

bool mesos_state_t::parse_groups(Json::Value &&groups, const std::string &framework_id)
{
	const Json::Value document = std::move(groups);
	read_groups(document, framework_id);
	return true;
}

void mesos_state_t::read_groups(const Json::Value &groups, const std::string &framework_id)
{
	add_group(groups, nullptr, framework_id);
	if(m_is_captured)
	{
		Json::Value captured;
		capture_groups(groups, framework_id, captured, true);
		m_capture.push_back({capture::MARATHON_GROUPS, Json::FastWriter().write(captured)});
	}
	print_document(groups);
}

void mesos_state_t::parse_apps(const json_ptr_t &apps, const std::string &framework_id)
{
	if(!apps || apps->isNull())
	{
		throw trovi_exception("Invalid JSON (Marathon apps parsing failed).");
	}
	read_apps(*apps, framework_id);
}

void mesos_state_t::parse_apps(Json::Value &&apps, const std::string &framework_id)
{
	const Json::Value document = std::move(apps);
	read_apps(document, framework_id);
}

void mesos_state_t::read_apps(const Json::Value &apps, const std::string &framework_id)
{
	const Json::Value &list = k8s_json::member(apps, "apps");
	if(list.isNull())
	{
		g_logger.log("No apps found.", trovi_logger::SEV_WARNING);
		return;
	}
	if(holds_elements(list))
	{
		for(const Json::Value &app : list)
		{
			add_app(app, framework_id);
		}
	}
	capture_apps(apps, framework_id);
	print_document(apps);
}

void mesos_state_t::print_document(const Json::Value &document) const
{
	if(m_verbose)
	{
		std::cout << Json::FastWriter().write(document) << std::endl;
	}
}

marathon_group::ptr_t mesos_state_t::add_group(const Json::Value &group,
                                               const marathon_group::ptr_t &parent,
                                               const std::string &framework_id)
{
	struct outermost_call
	{
		mesos_state_t &state;
		explicit outermost_call(mesos_state_t &s) : state(s) { ++state.m_group_depth; }
		~outermost_call()
		{
			if(--state.m_group_depth == 0)
			{
				state.m_tasks_by_app.clear();
				state.m_tasks_by_app_built = false;
			}
		}
	} depth(*this);
	if(!usable_element(group, "group", "add-group"))
	{
		return nullptr;
	}
	const Json::Value &id_value = k8s_json::member(group, "id");
	if(id_value.isNull())
	{
		return nullptr;
	}
	const std::string id = k8s_json::as_text(id_value);
	if(debug_on())
	{
		debug("Adding Marathon group [" + id + "]" +
		      (parent ? " to group [" + parent->get_id() + "]" : std::string()));
	}
	auto new_group = std::make_shared<marathon_group>(id, framework_id);
	add_or_replace_group(new_group, parent);

	const Json::Value &apps = k8s_json::member(group, "apps");
	if(holds_elements(apps))
	{
		for(const Json::Value &element : apps)
		{
			if(!usable_element(element, "app", "add-group"))
			{
				continue;
			}
			const Json::Value &app_id_value = k8s_json::member(element, "id");
			if(app_id_value.isNull() || !has_instances(element))
			{
				continue;
			}
			const std::string app_id = k8s_json::as_text(app_id_value);
			marathon_app::ptr_t app = get_app(app_id);
			if(!app)
			{
				app = add_app(element, framework_id);
			}
			if(!app)
			{
				report("An error occurred adding app [" + app_id + "] to group [" +
				           id + "]",
				       app_id, "add-group");
				continue;
			}
			new_group->get_apps()[app->get_id()] = app;
			if(!framework_id.empty())
			{
				for(const auto &task : tasks_naming_app(framework_id, app_id))
				{
					if(task.second->get_marathon_app_id() == app_id)
					{
						add_task_to_app(app, task.first);
					}
				}
			}
		}
	}
	if(k8s_json::member(group, "groups").isArray())
	{
		handle_groups(group, new_group, framework_id);
	}
	return new_group;
}

const std::vector<mesos_framework::task_map::value_type> &
mesos_state_t::tasks_naming_app(const std::string &framework_id, const std::string &app_id)
{
	if(!m_tasks_by_app_built)
	{
		// Read only: taking the map for change would cost the task index its rebuild.
		const mesos_state_t &self = *this;
		for(const auto &task : self.get_tasks(framework_id))
		{
			m_tasks_by_app[task.second->get_marathon_app_id()].push_back(task);
		}
		m_tasks_by_app_built = true;
	}
	static const std::vector<mesos_framework::task_map::value_type> s_none;
	auto found = m_tasks_by_app.find(app_id);
	return found != m_tasks_by_app.end() ? found->second : s_none;
}

bool mesos_state_t::handle_groups(const Json::Value &group, const marathon_group::ptr_t &parent,
                                  const std::string &framework_id)
{
	const Json::Value &groups = k8s_json::member(group, "groups");
	if(!groups.isArray())
	{
		g_logger.log("No groups found.", trovi_logger::SEV_WARNING);
		return false;
	}
	for(const Json::Value &child : groups)
	{
		add_group(child, parent, framework_id);
	}
	return true;
}

marathon_app::ptr_t mesos_state_t::add_app(const Json::Value &app, const std::string &framework_id)
{
	if(!usable_element(app, "app", "add-app"))
	{
		return nullptr;
	}
	const Json::Value &id_value = k8s_json::member(app, "id");
	if(id_value.isNull())
	{
		return nullptr;
	}
	const std::string app_id = k8s_json::as_text(id_value);
	if(debug_on())
	{
		debug("Adding Marathon app: " + app_id);
	}
	const std::string group_id = marathon_app::get_group_id(app_id);
	if(group_id.empty())
	{
		report("Could not determine group ID for app: " + app_id, app_id, "add-app");
		return nullptr;
	}
	marathon_app::ptr_t added = add_or_replace_app(app_id, group_id, "");
	const Json::Value &labels = k8s_json::member(app, "labels");
	if(!labels.isNull())
	{
		added->set_labels(labels);
	}
	if(debug_on())
	{
		debug("Added app [" + app_id + "] to Marathon group: [" + group_id + "]");
	}
	const Json::Value &tasks = k8s_json::member(app, "tasks");
	if(holds_elements(tasks) && tasks.size() > 0)
	{
		if(debug_on())
		{
			debug("App [" + app_id + "] has " + std::to_string(tasks.size()) +
			      " tasks.");
		}
		for(const Json::Value &task : tasks)
		{
			if(!usable_element(task, "task", "add-app"))
			{
				continue;
			}
			const Json::Value &task_id_value = k8s_json::member(task, "id");
			if(task_id_value.isNull())
			{
				continue;
			}
			const std::string task_id = k8s_json::as_text(task_id_value);
			if(debug_on())
			{
				debug("Adding Mesos task ID to app [" + app_id + "]: " + task_id);
			}
			if(mesos_task::ptr_t found = get_task(task_id))
			{
				found->set_marathon_app_id(app_id);
				add_task_to_app(added, task_id);
			}
			else
			{
				g_logger.log("Marathon task not found in mesos state: " + task_id,
				             trovi_logger::SEV_WARNING);
				g_json_error_log.log(
				    task_id, "Marathon task not found in mesos state: " + task_id,
				    trovi_utils::get_current_time_ns(), "add-app");
			}
		}
	}
	return added;
}

marathon_app::ptr_t mesos_state_t::add_or_replace_app(const std::string &app_id,
                                                      const std::string &group_id,
                                                      const std::string &task_id)
{
	marathon_app::ptr_t app = get_app(app_id);
	if(app)
	{
		if(debug_on())
		{
			debug("Found app [" + app_id + "]");
		}
	}
	else
	{
		app = std::make_shared<marathon_app>(app_id);
		if(debug_on())
		{
			debug("Created app [" + app_id + "]");
		}
	}
	if(!task_id.empty())
	{
		if(debug_on())
		{
			debug("Adding task [" + task_id + "] to app [" + app_id + "]");
		}
		add_task_to_app(app, task_id);
	}
	if(marathon_group::ptr_t group = get_group(group_id))
	{
		if(debug_on())
		{
			debug("Adding app [" + app_id + "] to group [" + group_id + "]");
		}
		group->get_apps()[app->get_id()] = app;
	}
	return app;
}

marathon_group::ptr_t mesos_state_t::add_or_replace_group(const marathon_group::ptr_t &group,
                                                          const marathon_group::ptr_t &parent)
{
	if(parent)
	{
		parent->get_groups()[group->get_id()] = group;
	}
	else
	{
		m_groups.erase(group->get_id());
		m_groups.emplace(group->get_id(), group);
	}
	return group;
}

void mesos_state_t::add_task_to_app(const marathon_app::ptr_t &app, const std::string &task_id)
{
	if(!app)
	{
		report("Attempt to add task [" + task_id + "] to non-existing (null) app.", task_id,
		       "add-task-to-app");
		return;
	}
	if(mesos_task::ptr_t task = get_task(task_id))
	{
		app->add_task(task);
		return;
	}
	report("Task [" + task_id + "] can not be obtained (null). Task not added to app [" +
	           app->get_id() + "]",
	       task_id, "add-task-to-app");
}

void mesos_state_t::capture_groups(const Json::Value &group, const std::string &framework_id,
                                   Json::Value &captured, bool top_level)
{
	if(!m_is_captured)
	{
		return;
	}
	captured["id"] = k8s_json::member(group, "id");
	const Json::Value &apps = k8s_json::member(group, "apps");
	if(!apps.isNull())
	{
		if(top_level)
		{
			captured["frameworkId"] = framework_id;
		}
		Json::Value &apps_copy = captured["apps"] = Json::Value(Json::arrayValue);
		if(holds_elements(apps))
		{
			for(const Json::Value &app : apps)
			{
				if(!app.isObject())
				{
					continue;
				}
				capture_app(app, apps_copy);
			}
		}
	}
	const Json::Value &groups = k8s_json::member(group, "groups");
	if(!groups.isNull())
	{
		Json::Value &groups_copy = captured["groups"] = Json::Value(Json::arrayValue);
		if(holds_elements(groups))
		{
			for(const Json::Value &child : groups)
			{
				if(!child.isObject())
				{
					continue;
				}
				capture_groups(child, framework_id,
				               groups_copy.append(Json::Value(Json::objectValue)),
				               false);
			}
		}
	}
}

void mesos_state_t::capture_apps(const Json::Value &apps, const std::string &framework_id)
{
	if(!m_is_captured)
	{
		return;
	}
	Json::Value captured;
	const Json::Value &list = k8s_json::member(apps, "apps");
	if(!list.isNull())
	{
		captured["frameworkId"] = framework_id;
		Json::Value &apps_copy = captured["apps"] = Json::Value(Json::arrayValue);
		if(holds_elements(list))
		{
			for(const Json::Value &app : list)
			{
				if(!app.isObject())
				{
					continue;
				}
				Json::Value &entry = capture_app(app, apps_copy);
				const Json::Value &tasks = k8s_json::member(app, "tasks");
				if(tasks.isNull())
				{
					continue;
				}
				Json::Value &tasks_copy = entry["tasks"] =
				    Json::Value(Json::arrayValue);
				if(!holds_elements(tasks))
				{
					continue;
				}
				for(const Json::Value &task : tasks)
				{
					if(!task.isObject())
					{
						continue;
					}
					Json::Value &task_copy =
					    tasks_copy.append(Json::Value(Json::objectValue));
					for(const char *name : {"id", "host", "slaveId", "appId"})
					{
						task_copy[name] = k8s_json::member(task, name);
					}
				}
			}
		}
	}
	m_capture.push_back({capture::MARATHON_APPS, Json::FastWriter().write(captured)});
}
