#include "filter/trovi_filter_check_mesos.h"

#include "containers/trovi_container_info.h"
#include "event/trovi_evt.h"
#include "filter/trovi_label_field_name.h"
#include "inspector/trovi.h"
#include "mesos/marathon_component.h"
#include "mesos/mesos.h"
#include "mesos/mesos_component.h"
#include "mesos/mesos_state.h"
#include "threads/trovi_threadinfo.h"
#include "trovi_exception.h"

namespace
{
#define ROW(flags, name, display, desc)                                                            \
	{                                                                                          \
		ZEK_PT_CHARBUF, flags, ZEK_PF_NA, name, display, desc                              \
	}

const filtercheck_field_info s_mesos_fields[] = {
    ROW(EPF_NONE, "mesos.task.name", "Task Name", "Mesos task name."),
    ROW(EPF_NONE, "mesos.task.id", "Task ID", "Mesos task id."),
    ROW(EPF_ARG_REQUIRED, "mesos.task.label", "Task Label",
        "Mesos task label. E.g. 'mesos.task.label.foo'."),
    ROW(EPF_NONE, "mesos.task.labels", "Task Labels",
        "Mesos task comma-separated key/value labels. E.g. 'foo1:bar1,foo2:bar2'."),
    ROW(EPF_NONE, "mesos.framework.name", "Framework Name", "Mesos framework name."),
    ROW(EPF_NONE, "mesos.framework.id", "Framework ID", "Mesos framework id."),
    ROW(EPF_NONE, "marathon.app.name", "App Name", "Marathon app name."),
    ROW(EPF_NONE, "marathon.app.id", "App ID", "Marathon app id."),
    ROW(EPF_ARG_REQUIRED, "marathon.app.label", "App Label",
        "Marathon app label. E.g. 'marathon.app.label.foo'."),
    ROW(EPF_NONE, "marathon.app.labels", "App Labels",
        "Marathon app comma-separated key/value labels. E.g. 'foo1:bar1,foo2:bar2'."),
    ROW(EPF_NONE, "marathon.group.name", "Group Name", "Marathon group name."),
    ROW(EPF_NONE, "marathon.group.id", "Group ID", "Marathon group id."),
};
#undef ROW

static_assert(sizeof(s_mesos_fields) / sizeof(s_mesos_fields[0]) == 12,
              "the mesos family has 12 fields");

const trovi_label_field s_label_fields[] = {
    {"mesos.task.label", trovi_filter_check_mesos::TYPE_MESOS_TASK_LABEL},
    {"marathon.app.label", trovi_filter_check_mesos::TYPE_MARATHON_APP_LABEL},
};
} // namespace

trovi_filter_check_mesos::trovi_filter_check_mesos()
{
	m_info.m_name = "mesos";
	m_info.m_desc = "Mesos related context.";
	m_info.m_fields = s_mesos_fields;
	m_info.m_nfields = sizeof(s_mesos_fields) / sizeof(s_mesos_fields[0]);
	m_info.m_flags = filter_check_info::FL_WORKS_ON_THREAD_TABLE;
}

trovi_filter_check_mesos::~trovi_filter_check_mesos() = default;

trovi_filter_check *trovi_filter_check_mesos::allocate_new()
{
	return new trovi_filter_check_mesos();
}

int32_t trovi_filter_check_mesos::extract_arg(const std::string &field_name,
                                              const std::string &name)
{
	return read_label_key(field_name, name, &m_argname);
}

int32_t trovi_filter_check_mesos::parse_field_name(const char *str, bool alloc_state,
                                                   bool needed_for_filtering)
{
	const std::string name(str);
	const trovi_label_field *label = find_label_field(
	    name, s_label_fields, sizeof(s_label_fields) / sizeof(s_label_fields[0]));
	if(label != nullptr)
	{
		m_field_id = label->id;
		m_field = &m_info.m_fields[m_field_id];
		return extract_arg(label->name, name);
	}
	return trovi_filter_check::parse_field_name(str, alloc_state, needed_for_filtering);
}

std::shared_ptr<mesos_task>
trovi_filter_check_mesos::find_task_for_thread(const trovi_threadinfo *tinfo)
{
	if(m_inspector == nullptr || m_inspector->m_mesos_client == nullptr ||
	   tinfo->m_container_id.empty())
	{
		return nullptr;
	}
	const std::shared_ptr<const trovi_container_info> container =
	    m_inspector->m_container_manager.get_container(tinfo->m_container_id);
	if(container == nullptr || container->m_mesos_task_id.empty())
	{
		return nullptr;
	}
	return m_inspector->m_mesos_client->get_state().get_task(container->m_mesos_task_id);
}

const mesos_framework *
trovi_filter_check_mesos::find_framework_by_task(const std::shared_ptr<mesos_task> &task)
{
	return m_inspector->m_mesos_client->get_state().get_task_framework(task->get_uid());
}

std::shared_ptr<marathon_app>
trovi_filter_check_mesos::find_app_by_task(const std::shared_ptr<mesos_task> &task)
{
	return m_inspector->m_mesos_client->get_state().get_app(task);
}

std::shared_ptr<marathon_group>
trovi_filter_check_mesos::find_group_by_task(const std::shared_ptr<mesos_task> &task)
{
	return m_inspector->m_mesos_client->get_state().get_group(task);
}

bool trovi_filter_check_mesos::find_label(const label_list &labels, const std::string &key,
                                          std::string *value)
{
	for(const auto &label : labels)
	{
		if(label.first == key)
		{
			*value = label.second;
			return true;
		}
	}
	return false;
}

void trovi_filter_check_mesos::concatenate_labels(const label_list &labels, std::string *out)
{
	for(const auto &label : labels)
	{
		if(!out->empty())
		{
			out->append(", ");
		}
		out->append(label.first);
		if(!label.second.empty())
		{
			out->append(":");
			out->append(label.second);
		}
	}
}

uint8_t *trovi_filter_check_mesos::text_result(uint32_t *len)
{
	*len = static_cast<uint32_t>(m_tstr.size());
	return reinterpret_cast<uint8_t *>(&m_tstr[0]);
}

uint8_t *trovi_filter_check_mesos::extract(trovi_evt *evt, uint32_t *len, bool)
{
	*len = 0;
	if(evt == nullptr || m_inspector == nullptr || m_inspector->m_mesos_client == nullptr)
	{
		return nullptr;
	}
	trovi_threadinfo *tinfo = evt->get_thread_info();
	if(tinfo == nullptr)
	{
		return nullptr;
	}
	const std::shared_ptr<mesos_task> task = find_task_for_thread(tinfo);
	if(task == nullptr)
	{
		return nullptr;
	}
	m_tstr.clear();
	switch(m_field_id)
	{
	case TYPE_MESOS_TASK_NAME:
		m_tstr = task->get_name();
		return text_result(len);
	case TYPE_MESOS_TASK_ID:
		m_tstr = task->get_uid();
		return text_result(len);
	case TYPE_MESOS_TASK_LABEL:
		return find_label(task->get_labels(), m_argname, &m_tstr) ? text_result(len)
		                                                          : nullptr;
	case TYPE_MESOS_TASK_LABELS:
		concatenate_labels(task->get_labels(), &m_tstr);
		return text_result(len);
	case TYPE_MESOS_FRAMEWORK_NAME:
	case TYPE_MESOS_FRAMEWORK_ID:
	{
		const mesos_framework *framework = find_framework_by_task(task);
		if(framework == nullptr)
		{
			return nullptr;
		}
		m_tstr = m_field_id == TYPE_MESOS_FRAMEWORK_NAME ? framework->get_name()
		                                                 : framework->get_uid();
		return text_result(len);
	}
	default:
		break;
	}
	const std::shared_ptr<marathon_app> app = find_app_by_task(task);
	if(app == nullptr)
	{
		return nullptr;
	}
	switch(m_field_id)
	{
	case TYPE_MARATHON_APP_NAME:
	case TYPE_MARATHON_APP_ID:
		m_tstr = app->get_id();
		return text_result(len);
	case TYPE_MARATHON_APP_LABEL:
		return find_label(app->get_labels(), m_argname, &m_tstr) ? text_result(len)
		                                                         : nullptr;
	case TYPE_MARATHON_APP_LABELS:
		concatenate_labels(app->get_labels(), &m_tstr);
		return text_result(len);
	case TYPE_MARATHON_GROUP_NAME:
	case TYPE_MARATHON_GROUP_ID:
		m_tstr = app->get_group_id();
		return text_result(len);
	default:
		return nullptr;
	}
}
