#include "mesos/mesos_state.h"

#include "k8s/k8s_json.h"
#include "logger/trovi_logger.h"
#include "trovi_exception.h"

#include <json/value.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace
{
// The member naming a kind in the capture file; null for an unknown kind.
const char *member_name(mesos_state_t::capture::kind_t kind)
{
	switch(kind)
	{
	case mesos_state_t::capture::MESOS_STATE:
		return "mesos_state";
	case mesos_state_t::capture::MARATHON_GROUPS:
		return "marathon_groups";
	case mesos_state_t::capture::MARATHON_APPS:
		return "marathon_apps";
	default:
		return nullptr;
	}
}

// What a capture-file text leaves out of the data: it is one line.
constexpr char c_line_ends[] = {'\n', '\r'};

bool line_end(char c)
{
	return std::find(std::begin(c_line_ends), std::end(c_line_ends), c) !=
	       std::end(c_line_ends);
}
} // namespace

std::string mesos_state_t::capture::to_string() const
{
	const char *member = member_name(kind);
	if(member == nullptr)
	{
		return "";
	}
	std::string text = "{\"";
	text += member;
	text += "\":";
	text.reserve(text.size() + data.size() + 1);
	for(char c : data)
	{
		if(!line_end(c))
		{
			text += c;
		}
	}
	text += '}';
	return text;
}

std::size_t mesos_state_t::capture::text_size() const
{
	const char *member = member_name(kind);
	if(member == nullptr)
	{
		return 0;
	}
	// {"<member>":<data>}
	return strlen(member) + 5 + (oversized != 0 ? oversized : text_bytes(data));
}

std::size_t mesos_state_t::capture::text_bytes(std::string_view data)
{
	// Line ends are rare (a compact text has at most its last): each found by memchr.
	std::size_t bytes = data.size();
	for(char end : c_line_ends)
	{
		for(auto at = data.find(end); at != std::string_view::npos;
		    at = data.find(end, at + 1))
		{
			--bytes;
		}
	}
	return bytes;
}

mesos_state_t::mesos_state_t(bool is_captured, bool verbose)
    : m_verbose(verbose), m_is_captured(is_captured)
{
}

const mesos_framework *mesos_state_t::find_framework(const std::string &framework_id) const
{
	const auto &frameworks = current_index().m_frameworks;
	auto found = frameworks.find(framework_id);
	return found != frameworks.end() ? &m_frameworks[found->second] : nullptr;
}

const mesos_framework *mesos_state_t::get_task_framework(const std::string &task_id) const
{
	auto found = m_task_frameworks.find(task_id);
	return found != m_task_frameworks.end() ? find_framework(found->second) : nullptr;
}

const mesos_state_t::index &mesos_state_t::current_index() const
{
	const uint64_t task_changes = mesos_framework::task_changes();
	if(m_indexed_framework_changes == m_framework_changes &&
	   m_indexed_task_changes == task_changes)
	{
		return m_index;
	}
	m_index.m_tasks.clear();
	m_index.m_frameworks.clear();
	for(size_t i = 0; i < m_frameworks.size(); ++i)
	{
		// The framework listed first keeps an id that two of them hold.
		m_index.m_frameworks.emplace(m_frameworks[i].get_uid(), i);
		for(const auto &task : m_frameworks[i].get_tasks())
		{
			m_index.m_tasks.emplace(task.first, task.second);
		}
	}
	m_indexed_framework_changes = m_framework_changes;
	m_indexed_task_changes = task_changes;
	return m_index;
}

mesos_task::ptr_t mesos_state_t::get_task(const std::string &task_id) const
{
	const auto &tasks = current_index().m_tasks;
	auto found = tasks.find(task_id);
	if(found != tasks.end())
	{
		return found->second;
	}
	g_logger.log("Task not found: " + task_id, trovi_logger::SEV_WARNING);
	return nullptr;
}

const mesos_framework::task_map &mesos_state_t::get_tasks(const std::string &framework_id) const
{
	const mesos_framework *framework = find_framework(framework_id);
	if(framework == nullptr)
	{
		throw trovi_exception("Framework not found: " + framework_id);
	}
	return framework->get_tasks();
}

mesos_framework::task_map &mesos_state_t::get_tasks(const std::string &framework_id)
{
	// The record is one of ours, held by value; only the lookup is shared.
	const mesos_framework::task_map &tasks =
	    static_cast<const mesos_state_t *>(this)->get_tasks(framework_id);
	// Handed out for change, the map counts as changed.
	++m_framework_changes;
	return const_cast<mesos_framework::task_map &>(tasks);
}

std::unordered_set<std::string> mesos_state_t::get_all_task_ids() const
{
	std::unordered_set<std::string> ids;
	for(const mesos_framework &framework : m_frameworks)
	{
		for(const auto &task : framework.get_tasks())
		{
			ids.insert(task.first);
		}
	}
	return ids;
}

void mesos_state_t::clear_mesos()
{
	++m_framework_changes;
	m_frameworks.clear();
	m_slaves.clear();
}

void mesos_state_t::remove_framework(const Json::Value &framework)
{
	const Json::Value &id = k8s_json::member(framework, "id");
	if(!id.isString())
	{
		return;
	}
	const std::string uid = id.asString();
	auto found = std::find_if(m_frameworks.begin(), m_frameworks.end(),
	                          [&uid](const mesos_framework &f) { return f.get_uid() == uid; });
	if(found == m_frameworks.end())
	{
		return;
	}
	for(const auto &task : found->get_tasks())
	{
		m_task_frameworks.erase(task.first);
	}
	++m_framework_changes;
	m_frameworks.erase(found);
}

marathon_group::ptr_t mesos_state_t::get_group(const std::string &group_id)
{
	return find_group(m_groups, group_id);
}

marathon_group::ptr_t mesos_state_t::find_group(const marathon_group::group_map &groups,
                                                const std::string &group_id)
{
	auto found = groups.find(group_id);
	if(found != groups.end())
	{
		return found->second;
	}
	for(const auto &top : groups)
	{
		if(marathon_group::ptr_t group = top.second->get_group(group_id))
		{
			return group;
		}
	}
	return nullptr;
}

marathon_group::ptr_t mesos_state_t::get_group(const mesos_task::ptr_t &task) const
{
	for(const auto &top : m_groups)
	{
		if(marathon_group::ptr_t group = top.second->get_group(task))
		{
			return group;
		}
	}
	return nullptr;
}

marathon_group::ptr_t mesos_state_t::find_app_group(const marathon_group::group_map &groups,
                                                    const std::string &app_id)
{
	const std::string group_id = marathon_app::get_group_id(app_id);
	if(group_id.empty())
	{
		return nullptr;
	}
	marathon_group::ptr_t group = find_group(groups, group_id);
	if(group && g_logger.get_severity() >= trovi_logger::SEV_DEBUG)
	{
		g_logger.log("Found group for app [" + app_id + "]: " + group->get_id(),
		             trovi_logger::SEV_DEBUG);
	}
	return group;
}

marathon_app::ptr_t mesos_state_t::get_app(const std::string &app_id)
{
	marathon_group::ptr_t group = find_app_group(m_groups, app_id);
	return group ? group->get_app(app_id) : nullptr;
}

marathon_app::ptr_t mesos_state_t::get_app(const mesos_task::ptr_t &task) const
{
	for(const auto &top : m_groups)
	{
		if(marathon_app::ptr_t app = top.second->get_app(task))
		{
			return app;
		}
	}
	return nullptr;
}

marathon_group::ptr_t mesos_state_t::get_app_group(const std::string &app_id)
{
	const std::string group_id = marathon_app::get_group_id(app_id);
	return group_id.empty() ? nullptr : get_group(group_id);
}

bool mesos_state_t::remove_app(const std::string &app_id)
{
	marathon_group::ptr_t group = get_app_group(app_id);
	return group && group->remove_app(app_id);
}

void mesos_state_t::erase_groups(const std::string &framework_id)
{
	for(auto it = m_groups.begin(); it != m_groups.end();)
	{
		if(it->second->get_framework_id() == framework_id)
		{
			it = m_groups.erase(it);
		}
		else
		{
			++it;
		}
	}
}

void mesos_state_t::print_groups() const
{
	for(const auto &top : m_groups)
	{
		top.second->print(0);
	}
}
