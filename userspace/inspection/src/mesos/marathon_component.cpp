#include "mesos/marathon_component.h"

#include "logger/trovi_logger.h"
#include "trovi_exception.h"

#include <json/value.h>

#include <algorithm>
#include <iostream>

const marathon_component::component_map marathon_component::list = {
    {marathon_component::MARATHON_GROUP, "group"}, {marathon_component::MARATHON_APP, "app"}};

marathon_component::task_app_map marathon_component::m_task_app_cache;

marathon_component::marathon_component(type kind, const std::string &id) : m_type(kind), m_id(id)
{
	auto found = list.find(kind);
	if(found == list.end())
	{
		throw trovi_exception("Invalid Marathon component type: " +
		                      std::to_string(static_cast<int>(kind)));
	}
	if(m_id.empty())
	{
		throw trovi_exception("Marathon " + found->second + " ID cannot be empty");
	}
}

const std::string &marathon_component::get_type_name(type kind)
{
	auto found = list.find(kind);
	if(found == list.end())
	{
		throw trovi_exception("Unknown component type " +
		                      std::to_string(static_cast<int>(kind)));
	}
	return found->second;
}

marathon_component::type marathon_component::get_type(const std::string &name)
{
	for(const auto &entry : list)
	{
		if(entry.second == name)
		{
			return entry.first;
		}
	}
	throw trovi_exception("Unknown component name " + name);
}

void marathon_component::cache_task_app(const std::string &task_uid, const app_ptr_t &app)
{
	m_task_app_cache[task_uid] = app;
}

void marathon_component::uncache_task_app(const std::string &task_uid)
{
	m_task_app_cache.erase(task_uid);
}

marathon_component::app_ptr_t marathon_component::get_cached_app(const std::string &task_uid)
{
	auto found = m_task_app_cache.find(task_uid);
	return found != m_task_app_cache.end() ? found->second : nullptr;
}

namespace
{
const marathon_app::task_list s_no_tasks;
const mesos_pair_list s_no_labels;
} // namespace

marathon_app::marathon_app(const std::string &id) : marathon_component(MARATHON_APP, id) {}

marathon_app::listed &marathon_app::get_listed()
{
	if(!m_listed)
	{
		m_listed.reset(new listed());
	}
	return *m_listed;
}

const marathon_app::task_list &marathon_app::get_tasks() const
{
	return m_listed ? m_listed->m_tasks : s_no_tasks;
}

const mesos_pair_list &marathon_app::get_labels() const
{
	return m_listed ? m_listed->m_labels : s_no_labels;
}

void marathon_app::add_task(const mesos_task::ptr_t &task)
{
	if(!task)
	{
		g_logger.log("Attempt to add null task to app [" + get_id() + "]",
		             trovi_logger::SEV_WARNING);
		return;
	}
	task->set_marathon_app_id(get_id());
	const std::string &uid = task->get_uid();
	if(list_task(uid))
	{
		cache_task_app(uid, shared_from_this());
	}
}

bool marathon_app::list_task(const std::string &task_uid)
{
	if(has_task(task_uid))
	{
		return false;
	}
	get_listed().m_tasks.push_back(task_uid);
	return true;
}

bool marathon_app::remove_task(const std::string &task_uid)
{
	auto found = std::find(get_tasks().begin(), get_tasks().end(), task_uid);
	if(found == get_tasks().end())
	{
		g_logger.log("Task [" + task_uid + "] not found in app [" + get_id() + "]",
		             trovi_logger::SEV_WARNING);
		return false;
	}
	m_listed->m_tasks.erase(found);
	uncache_task_app(task_uid);
	return true;
}

bool marathon_app::has_task(const std::string &task_uid) const
{
	return std::find(get_tasks().begin(), get_tasks().end(), task_uid) != get_tasks().end();
}

mesos_pair_t marathon_app::get_label(const std::string &key) const
{
	for(const mesos_pair_t &label : get_labels())
	{
		if(label.first == key)
		{
			return label;
		}
	}
	return {};
}

void marathon_app::set_labels(const Json::Value &labels)
{
	mesos_pair_list read = read_labels(labels);
	if(!read.empty())
	{
		get_listed().m_labels = std::move(read);
	}
	else if(m_listed)
	{
		m_listed->m_labels.clear();
	}
}

marathon_app::ptr_t marathon_app::anew() const
{
	auto fresh = std::make_shared<marathon_app>(get_id());
	if(m_listed)
	{
		fresh->m_listed.reset(new listed(*m_listed));
	}
	return fresh;
}

bool marathon_app::has_labels(const Json::Value &labels) const
{
	return get_labels() == read_labels(labels);
}

mesos_pair_list marathon_app::read_labels(const Json::Value &labels)
{
	mesos_pair_list read;
	if(!labels.isObject())
	{
		return read;
	}
	for(const std::string &name : labels.getMemberNames())
	{
		const Json::Value &value = labels[name];
		if(value.isConvertibleTo(Json::stringValue))
		{
			read.emplace_back(name, value.isNull() ? std::string() : value.asString());
		}
	}
	return read;
}

std::string marathon_app::get_group_id() const
{
	return get_group_id(get_id());
}

std::string marathon_app::get_group_id(const std::string &app_id)
{
	const std::string::size_type slash = app_id.rfind('/');
	if(slash == std::string::npos)
	{
		return "";
	}
	return slash == 0 ? "/" : app_id.substr(0, slash);
}

marathon_group::marathon_group(const std::string &id, const std::string &framework_id)
    : marathon_component(MARATHON_GROUP, id), m_framework_id(framework_id)
{
}

marathon_app::ptr_t marathon_group::get_app(const std::string &app_id)
{
	auto found = m_apps.find(app_id);
	return found != m_apps.end() ? found->second : nullptr;
}

marathon_app::ptr_t marathon_group::get_app(const mesos_task::ptr_t &task)
{
	return task ? get_cached_app(task->get_uid()) : nullptr;
}

marathon_group::ptr_t marathon_group::get_group(const std::string &id)
{
	if(id == get_id())
	{
		return shared_from_this();
	}
	auto found = m_groups.find(id);
	if(found != m_groups.end())
	{
		return found->second;
	}
	for(const auto &child : m_groups)
	{
		if(ptr_t group = child.second->get_group(id))
		{
			return group;
		}
	}
	return nullptr;
}

marathon_group::ptr_t marathon_group::get_group(const mesos_task::ptr_t &task)
{
	if(!task)
	{
		return nullptr;
	}
	const std::string &uid = task->get_uid();
	auto holds = [&uid](const marathon_group &group)
	{
		for(const auto &app : group.m_apps)
		{
			if(app.second->has_task(uid))
			{
				return true;
			}
		}
		return false;
	};
	if(holds(*this))
	{
		return shared_from_this();
	}
	for(const auto &child : m_groups)
	{
		if(holds(*child.second))
		{
			return child.second;
		}
	}
	return nullptr;
}

marathon_group::ptr_t marathon_group::get_parent(const std::string &id)
{
	if(m_groups.find(id) != m_groups.end())
	{
		return shared_from_this();
	}
	for(const auto &child : m_groups)
	{
		if(ptr_t parent = child.second->get_parent(id))
		{
			return parent;
		}
	}
	return nullptr;
}

bool marathon_group::remove(const std::string &id)
{
	if(id == get_id())
	{
		throw trovi_exception("Invalid access - group can not remove itself.");
	}
	ptr_t parent = get_parent(id);
	if(!parent)
	{
		return false;
	}
	parent->m_groups.erase(id);
	return true;
}

bool marathon_group::remove_group(const std::string &id)
{
	return m_groups.erase(id) != 0;
}

bool marathon_group::remove_app(const std::string &app_id)
{
	return m_apps.erase(app_id) != 0;
}

bool marathon_group::remove_task(const std::string &task_uid)
{
	for(const auto &app : m_apps)
	{
		if(app.second->remove_task(task_uid))
		{
			return true;
		}
	}
	return false;
}

void marathon_group::print(int indent) const
{
	std::cout << std::string(static_cast<size_t>(std::max(indent, 0)), ' ') << get_id()
	          << std::endl;
	for(const auto &child : m_groups)
	{
		child.second->print(indent + 2);
	}
}
