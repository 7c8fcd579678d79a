// Fills a Mesos state from a master state document the way the Mesos client
// does: the active frameworks with their running tasks (each filed in the
// task index), then the slaves. Tests write the documents with the master's
// members: frameworks[].{id,name,active,tasks[].{id,name,state,slave_id,labels}}
// and slaves[].{id,hostname}.
#pragma once

#include "json_text.h"
#include "mesos/mesos_state.h"

#include <json/value.h>

#include <string>

inline void fill_mesos_state(mesos_state_t &state, const std::string &master_json)
{
	const Json::Value master = parse_json(master_json);
	state.clear_mesos();
	for(const Json::Value &framework : master["frameworks"])
	{
		if(!mesos_framework::is_framework_active(framework))
		{
			continue;
		}
		mesos_framework record(framework["name"].asString(), framework["id"].asString());
		for(const Json::Value &task : framework["tasks"])
		{
			if(mesos_task::is_task_running(task))
			{
				mesos_task::ptr_t made = mesos_task::make_task(task);
				state.get_task_frameworks()[made->get_uid()] = record.get_uid();
				record.add_or_replace_task(made);
			}
		}
		state.get_frameworks().push_back(std::move(record));
	}
	for(const Json::Value &slave : master["slaves"])
	{
		state.get_slaves().emplace_back(slave["hostname"].asString(),
		                                slave["id"].asString());
	}
}
