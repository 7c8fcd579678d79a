#include "mesos/mesos_proto.h"

#include "mesos/mesos_state.h"

#include <tavrix.pb.h>

namespace
{
void fill_common(tavrixproto::mesos_common &common, const mesos_component &component)
{
	common.set_uid(component.get_uid());
	common.set_name(component.get_name());
	for(const mesos_pair_t &label : component.get_labels())
	{
		tavrixproto::mesos_pair *pair = common.add_labels();
		pair->set_key(label.first);
		pair->set_value(label.second);
	}
}
} // namespace

mesos_proto::mesos_proto(tavrixproto::metrics &metrics, const mesos_state_t &state,
                         const std::set<std::string> &skip_labels)
    : m_proto(*metrics.mutable_mesos()), m_state(state), m_skip_labels(skip_labels)
{
}

const tavrixproto::mesos_state &mesos_proto::get_proto()
{
	make_protobuf();
	return m_proto;
}

void mesos_proto::make_protobuf()
{
	for(const mesos_framework &framework : m_state.get_frameworks())
	{
		tavrixproto::mesos_framework *message = m_proto.add_frameworks();
		fill_common(*message->mutable_common(), framework);
		for(const auto &entry : framework.get_tasks())
		{
			const mesos_task &task = *entry.second;
			tavrixproto::mesos_task *task_message = message->add_tasks();
			tavrixproto::mesos_common *common = task_message->mutable_common();
			common->set_uid(entry.first);
			common->set_name(task.get_name());
			task_message->set_slave_id(task.get_slave_id());
			for(const mesos_pair_t &label : task.get_labels())
			{
				if(m_skip_labels.count(label.first) != 0)
				{
					continue;
				}
				tavrixproto::mesos_pair *pair = common->add_labels();
				pair->set_key(label.first);
				pair->set_value(label.second);
			}
		}
	}
	for(const mesos_slave &slave : m_state.get_slaves())
	{
		fill_common(*m_proto.add_slaves()->mutable_common(), slave);
	}
	extract_groups(m_state.get_groups(), nullptr);
}

void mesos_proto::extract_groups(const marathon_group::group_map &groups,
                                 tavrixproto::marathon_group *parent)
{
	for(const auto &entry : groups)
	{
		tavrixproto::marathon_group *message =
		    parent != nullptr ? parent->add_groups() : m_proto.add_groups();
		message->set_id(entry.first);
		for(const auto &app : entry.second->get_apps())
		{
			tavrixproto::marathon_app *app_message = message->add_apps();
			app_message->set_id(app.first);
			for(const std::string &task_id : app.second->get_tasks())
			{
				app_message->add_task_ids(task_id);
			}
		}
		if(!entry.second->get_groups().empty())
		{
			extract_groups(entry.second->get_groups(), message);
		}
	}
}
