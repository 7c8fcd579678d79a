#include "mesos/mesos_component.h"

#include "json_error_log/json_error_log.h"
#include "k8s/k8s_json.h"
#include "logger/trovi_logger.h"
#include "trovi_exception.h"
#include "utils/trovi_utils.h"

#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <atomic>

namespace
{
// One count for every framework of the process (see task_changes).
std::atomic<uint64_t> s_task_changes{0};

// A member that is present and not null, as the master's documents mean it.
const Json::Value *present(const Json::Value &object, const char *name)
{
	const Json::Value &value = k8s_json::member(object, name);
	return value.isNull() ? nullptr : &value;
}

std::string compact(const Json::Value &value)
{
	Json::FastWriter writer;
	writer.omitEndingLineFeed();
	return writer.write(value);
}

void report_label_error(const std::string &message, const std::string &json)
{
	g_logger.log(message, trovi_logger::SEV_ERROR);
	g_json_error_log.log(json, message, trovi_utils::get_current_time_ns(),
	                     "mesos-task-add-labels");
}
} // namespace

const mesos_component::component_map mesos_component::list = {
    {mesos_component::MESOS_FRAMEWORK, "framework"},
    {mesos_component::MESOS_TASK, "task"},
    {mesos_component::MESOS_SLAVE, "slave"}};

const std::string mesos_framework::MARATHON_ROOT_NAME = "marathon";

mesos_component::mesos_component(type kind, const std::string &name, const std::string &uid)
    : m_type(kind), m_name(name), m_uid(uid)
{
	auto found = list.find(kind);
	if(found == list.end())
	{
		throw trovi_exception("Invalid Mesos component type: " +
		                      std::to_string(static_cast<int>(kind)));
	}
	if(m_name.empty())
	{
		throw trovi_exception("Mesos " + found->second + " name cannot be empty");
	}
	if(m_uid.empty())
	{
		throw trovi_exception("Mesos " + found->second + " uid cannot be empty");
	}
}

const std::string &mesos_component::get_name(type kind)
{
	auto found = list.find(kind);
	if(found == list.end())
	{
		throw trovi_exception("Unknown component type " +
		                      std::to_string(static_cast<int>(kind)));
	}
	return found->second;
}

mesos_component::type mesos_component::get_type(const std::string &name)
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

const mesos_pair_t *mesos_component::get_label(const mesos_pair_t &label) const
{
	auto found = std::find(m_labels.begin(), m_labels.end(), label);
	return found != m_labels.end() ? &*found : nullptr;
}

void mesos_component::add_labels(mesos_pair_list labels)
{
	for(mesos_pair_t &label : labels)
	{
		if(get_label(label) == nullptr)
		{
			m_labels.push_back(std::move(label));
		}
	}
}

mesos_framework::mesos_framework(const std::string &name, const std::string &uid)
    : mesos_component(MESOS_FRAMEWORK, name, uid)
{
}

bool mesos_framework::is_framework_active(const Json::Value &framework)
{
	const Json::Value &active = k8s_json::member(framework, "active");
	return active.isBool() && active.asBool();
}

void mesos_framework::add_or_replace_task(task_ptr_t task)
{
	const std::string uid = task->get_uid();
	if(m_tasks.emplace(uid, std::move(task)).second)
	{
		note_task_change();
	}
}

void mesos_framework::remove_task(const std::string &uid)
{
	if(m_tasks.erase(uid) != 0)
	{
		note_task_change();
	}
	else
	{
		g_logger.log("Removal of non-existing task (possible deployment failure): " + uid,
		             trovi_logger::SEV_WARNING);
	}
}

uint64_t mesos_framework::task_changes()
{
	return s_task_changes.load(std::memory_order_relaxed);
}

void mesos_framework::note_task_change()
{
	s_task_changes.fetch_add(1, std::memory_order_relaxed);
}

mesos_task::mesos_task(const std::string &name, const std::string &uid)
    : mesos_component(MESOS_TASK, name, uid)
{
}

bool mesos_task::is_task_running(const Json::Value &task)
{
	const Json::Value &state = k8s_json::member(task, "state");
	return state.isString() && state.asString() == "TASK_RUNNING";
}

mesos_task::ptr_t mesos_task::make_task(const Json::Value &task)
{
	std::string uid;
	if(const Json::Value *id = present(task, "id"))
	{
		uid = k8s_json::as_text(*id);
	}
	else if(const Json::Value *task_id = present(task, "taskId"))
	{
		uid = k8s_json::as_text(*task_id);
	}
	std::string name;
	if(const Json::Value *given = present(task, "name"))
	{
		name = k8s_json::as_text(*given);
	}
	else
	{
		const std::string::size_type dot = uid.rfind('.');
		if(dot != std::string::npos)
		{
			name = uid.substr(0, dot);
		}
	}
	auto record = std::make_shared<mesos_task>(name, uid);
	std::string slave_id;
	if(const Json::Value *slave = present(task, "slave_id"))
	{
		slave_id = k8s_json::as_text(*slave);
	}
	else if(const Json::Value *slave_camel = present(task, "slaveId"))
	{
		slave_id = k8s_json::as_text(*slave_camel);
	}
	if(!slave_id.empty())
	{
		record->m_slave_id = std::move(slave_id);
	}
	add_labels(record, task);
	return record;
}

void mesos_task::add_labels(const ptr_t &task, const Json::Value &task_json)
{
	if(!task)
	{
		report_label_error("Attempt to add Mesos task labels to null task.", "");
		return;
	}
	const Json::Value &labels = k8s_json::member(task_json, "labels");
	// Only arrays and objects hold elements; any other value holds none.
	if(!labels.isArray() && !labels.isObject())
	{
		return;
	}
	for(const Json::Value &element : labels)
	{
		if(!element.isObject())
		{
			// One bad element must not cost the task its other labels.
			report_label_error("Mesos task label is not an object, skipped: [" +
			                       task->get_uid() + "]",
			                   compact(element));
			continue;
		}
		std::string key = k8s_json::as_text(k8s_json::member(element, "key"));
		std::string value = k8s_json::as_text(k8s_json::member(element, "value"));
		if(g_logger.get_severity() >= trovi_logger::SEV_DEBUG)
		{
			g_logger.log("Adding Mesos task label: [" + key + ":" + value + "]",
			             trovi_logger::SEV_DEBUG);
		}
		task->append_label({std::move(key), std::move(value)});
	}
}

mesos_slave::mesos_slave(const std::string &name, const std::string &uid)
    : mesos_component(MESOS_SLAVE, name, uid)
{
}
