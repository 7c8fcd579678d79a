// Reading Marathon's groups and apps documents into the Mesos state, and
// their reduced copies for capture files.
#include "k8s/k8s_json.h"
#include "mesos/marathon_apply.h"
#include "mesos/marathon_capture.h"
#include "mesos/mesos_state.h"
#include "trovi_exception.h"

#include <json/value.h>

#include <cstring>
#include <initializer_list>

namespace
{
// The member called name, or null; a missing member is not added.
const Json::Value *find_member(const Json::Value &element, const char *name)
{
	// JsonCpp's find refuses a value that is neither object nor null, so the callers come here
	// only after is_read_into has accepted the element as an object. The pointer leads into
	// element and lasts no longer than it does.
	return element.find(name, name + strlen(name));
}

// The named members element has, copied. Names are literals: the kept members
// point at them rather than each holding a copy of its name, which for a small
// app would be a good part of what is kept of it.
Json::Value copy_named(const Json::Value &element, std::initializer_list<const char *> names)
{
	Json::Value kept(Json::objectValue);
	for(const char *name : names)
	{
		if(const Json::Value *found = find_member(element, name))
		{
			kept[Json::StaticString(name)] = *found;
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
			// Member names come from the document here, so unlike the literals in copy_named they
			// are copied with the entry.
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
	// A null id passes just as a missing one does: {"id": null} is looked into, {"id": 7} is not.
	return id.isNull() || k8s_json::is_text(id);
}

bool mesos_state_t::holds_elements(const Json::Value &value)
{
	return value.isArray() || value.isObject();
}

Json::Value mesos_state_t::app_read_fields(const Json::Value &app)
{
	if(!is_read_into(app))
	{
		return app;
	}
	Json::Value kept = copy_named(app, {"id", "instances", "labels"});
	// Tasks are reduced one by one instead of being copied with the plain members:
	// {"id":"/web","cpus":1,"tasks":[{"id":"t1","ports":[80]}]} becomes
	// {"id":"/web","tasks":[{"id":"t1"}]}.
	if(const Json::Value *tasks = find_member(app, "tasks"))
	{
		kept[Json::StaticString("tasks")] = reduce_elements(*tasks, task_read_fields);
	}
	return kept;
}

Json::Value mesos_state_t::read_fields(const Json::Value &document)
{
	// A missing id is accepted, so a document that holds only "apps" is reduced by the same
	// function as a group.
	if(!is_read_into(document))
	{
		return document;
	}
	Json::Value kept = copy_named(document, {"id"});
	if(const Json::Value *apps = find_member(document, "apps"))
	{
		kept[Json::StaticString("apps")] = reduce_elements(*apps, app_read_fields);
	}
	if(const Json::Value *groups = find_member(document, "groups"))
	{
		// Recurses once per nesting level, so a subgroup is reduced by the same rules as the root.
		kept[Json::StaticString("groups")] = reduce_elements(*groups, read_fields);
	}
	return kept;
}

void mesos_state_t::parse_groups(const json_ptr_t &groups, const std::string &framework_id)
{
	// The pointer is tested first because the later tests dereference it.
	if(!groups || groups->isNull() || k8s_json::member(*groups, "id").isNull())
	{
		throw trovi_exception("Marathon groups parsing failed (Invalid JSON).");
	}
	marathon_apply apply(*this);
	apply.add_groups(groups, framework_id);
	// The apply object stages what add_groups reads; an exception before this call means finish is
	// not reached.
	apply.finish();
}

bool mesos_state_t::parse_groups(Json::Value &&groups, const std::string &framework_id)
{
	marathon_apply apply(*this);
	// The document is moved into a shared value so that both forms feed add_groups the same way;
	// the caller's value is given up.
	apply.add_groups(std::make_shared<Json::Value>(std::move(groups)), framework_id);
	apply.finish();
	return true;
}

void mesos_state_t::parse_apps(const json_ptr_t &apps, const std::string &framework_id)
{
	if(!apps || apps->isNull())
	{
		throw trovi_exception("Invalid JSON (Marathon apps parsing failed).");
	}
	marathon_apply apply(*this);
	apply.add_apps(apps, framework_id);
	apply.finish();
}

void mesos_state_t::parse_apps(Json::Value &&apps, const std::string &framework_id)
{
	marathon_apply apply(*this);
	apply.add_apps(std::make_shared<Json::Value>(std::move(apps)), framework_id);
	apply.finish();
}

marathon_app::ptr_t mesos_state_t::add_or_replace_app(const std::string &app_id,
                                                      const std::string &group_id,
                                                      const std::string &task_id)
{
	marathon_apply apply(*this);
	// The pointer is taken from the staging step and handed out only after commit has run.
	marathon_app::ptr_t app = apply.add_or_replace_app(app_id, group_id, task_id);
	apply.commit();
	return app;
}

marathon_group::ptr_t mesos_state_t::add_or_replace_group(const marathon_group::ptr_t &group,
                                                          const marathon_group::ptr_t &parent)
{
	marathon_apply apply(*this);
	// The caller gets back the pointer it passed in; the result of this call is not looked at.
	apply.add_or_replace_group(group, parent);
	apply.commit();
	return group;
}

void mesos_state_t::add_task_to_app(const marathon_app::ptr_t &app, const std::string &task_id)
{
	marathon_apply apply(*this);
	apply.add_task_to_app(app, task_id);
	apply.commit();
}

void mesos_state_t::capture_groups(const Json::Value &group, const std::string &framework_id,
                                   Json::Value &captured, bool top_level)
{
	if(!m_is_captured)
	{
		return;
	}
	// Written in every group's copy, so a group without an id is captured with a null one.
	captured["id"] = k8s_json::member(group, "id");
	const Json::Value &apps = k8s_json::member(group, "apps");
	if(!apps.isNull())
	{
		if(top_level)
		{
			// Only the outermost group names the framework, and only when it has an "apps" member;
			// the recursive calls pass false.
			captured["frameworkId"] = framework_id;
		}
		// Created before the elements are checked, so an "apps" value that holds none still gives
		// an empty array. An object of apps becomes an array too, its member names dropped.
		Json::Value &apps_copy = captured["apps"] = Json::Value(Json::arrayValue);
		if(holds_elements(apps))
		{
			for(const Json::Value &app : apps)
			{
				if(app.isObject())
				{
					apps_copy.append(marathon_capture::app_entry(app, false));
				}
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
				if(child.isObject())
				{
					// append returns a reference to the new empty object, which the recursion
					// fills before the next append can move the array's elements.
					capture_groups(
					    child, framework_id,
					    groups_copy.append(Json::Value(Json::objectValue)),
					    false);
				}
			}
		}
	}
}

void mesos_state_t::capture_apps(const Json::Value &apps, const std::string &framework_id)
{
	if(m_is_captured)
	{
		// Unlike capture_groups, which only fills the caller's value, this queues its result,
		// behind the entries already waiting.
		m_capture.push_back(marathon_capture::apps_capture(apps, framework_id));
	}
}
