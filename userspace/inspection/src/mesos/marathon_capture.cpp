#include "mesos/marathon_capture.h"

#include "k8s/k8s_json.h"
#include "mesos/mesos_state.h"

namespace
{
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
} // namespace

Json::Value marathon_capture::app_entry(const Json::Value &app, bool with_tasks)
{
	Json::Value entry(Json::objectValue);
	entry["id"] = k8s_json::member(app, "id");
	const Json::Value &labels = k8s_json::member(app, "labels");
	if(!labels.isNull())
	{
		copy_members(labels, entry["labels"]);
	}
	const Json::Value &tasks = k8s_json::member(app, "tasks");
	if(!with_tasks || tasks.isNull())
	{
		return entry;
	}
	Json::Value &tasks_copy = entry["tasks"] = Json::Value(Json::arrayValue);
	if(mesos_state_t::holds_elements(tasks))
	{
		for(const Json::Value &task : tasks)
		{
			if(!task.isObject())
			{
				continue;
			}
			Json::Value &task_copy = tasks_copy.append(Json::Value(Json::objectValue));
			for(const char *name : {"id", "host", "slaveId", "appId"})
			{
				task_copy[name] = k8s_json::member(task, name);
			}
		}
	}
	return entry;
}

mesos_state_t::capture marathon_capture::apps_capture(const Json::Value &apps,
                                                      const std::string &framework_id)
{
	const Json::Value &list = k8s_json::member(apps, "apps");
	if(list.isNull())
	{
		return {mesos_state_t::capture::MARATHON_APPS,
		        Json::FastWriter().write(Json::Value())};
	}
	marathon_capture capture;
	capture.open_apps();
	if(mesos_state_t::holds_elements(list))
	{
		for(const Json::Value &app : list)
		{
			capture.add_app(app, true);
		}
	}
	capture.close_apps(framework_id);
	return capture.take(mesos_state_t::capture::MARATHON_APPS);
}

void marathon_capture::write(const Json::Value &value)
{
	m_writer.omitEndingLineFeed();
	put(m_writer.write(value));
}

void marathon_capture::put(std::string_view piece)
{
	if(!m_oversized && m_text.size() + piece.size() <= mesos_state_t::capture::c_max_text)
	{
		m_text += piece;
		return;
	}
	if(!m_oversized)
	{
		// No event could carry the text: from here on its bytes are only counted.
		m_oversized = true;
		m_counted = mesos_state_t::capture::text_bytes(m_text);
		std::string().swap(m_text);
	}
	m_counted += mesos_state_t::capture::text_bytes(piece);
}

void marathon_capture::separate()
{
	if(m_first.back() == '0')
	{
		put(",");
	}
	m_first.back() = '0';
}

// The copy's members in the writer's order: "apps", "frameworkId", "groups", "id".
void marathon_capture::open_apps()
{
	put("{\"apps\":[");
	m_first += '1';
}

void marathon_capture::add_app(const Json::Value &app, bool with_tasks)
{
	if(!app.isObject())
	{
		return;
	}
	separate();
	write(app_entry(app, with_tasks));
}

void marathon_capture::close_apps(const std::string &framework_id)
{
	m_first.pop_back();
	put("],\"frameworkId\":");
	write(Json::Value(framework_id));
	put("}");
}

void marathon_capture::open_group(const Json::Value &group)
{
	if(!m_first.empty())
	{
		separate();
	}
	put("{");
	const bool apps = !k8s_json::member(group, "apps").isNull();
	m_members += apps ? '1' : '0';
	if(apps)
	{
		put("\"apps\":[");
		m_first += '1';
	}
}

void marathon_capture::open_child_groups(const Json::Value &group, const std::string &framework_id,
                                         bool top)
{
	if(!k8s_json::member(group, "apps").isNull())
	{
		m_first.pop_back();
		put("]");
		if(top)
		{
			put(",\"frameworkId\":");
			write(Json::Value(framework_id));
		}
	}
	if(k8s_json::member(group, "groups").isNull())
	{
		return;
	}
	if(m_members.back() == '1')
	{
		put(",");
	}
	m_members.back() = '1';
	put("\"groups\":[");
	m_first += '1';
}

void marathon_capture::close_group(const Json::Value &group)
{
	if(!k8s_json::member(group, "groups").isNull())
	{
		m_first.pop_back();
		put("]");
	}
	if(m_members.back() == '1')
	{
		put(",");
	}
	m_members.pop_back();
	put("\"id\":");
	write(k8s_json::member(group, "id"));
	put("}");
}

mesos_state_t::capture marathon_capture::take(mesos_state_t::capture::kind_t kind)
{
	put("\n");
	mesos_state_t::capture taken{kind, std::string(), m_oversized ? m_counted : 0};
	taken.data.swap(m_text);
	m_oversized = false;
	m_counted = 0;
	return taken;
}
