// The Marathon tree: groups holding child groups and apps, apps listing the
// Mesos tasks they run, and one process-wide cache from task uid to the app
// that took the task last. Groups and apps are always owned by shared
// pointers (they hand out pointers to themselves); the cache holds strong
// references, so an app lives while one of its tasks is cached. No locks:
// everything runs on the thread that polls the Mesos client.
#pragma once

#include "mesos/marathon_app_map.h"
#include "mesos/mesos_component.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class marathon_app;

class marathon_component
{
public:
	enum type : int32_t
	{
		MARATHON_GROUP,
		MARATHON_APP
	};

	using component_map = std::map<type, std::string>;
	using app_ptr_t = std::shared_ptr<marathon_app>;
	using task_app_map = std::map<std::string, app_ptr_t>;

	/** Every kind and its name. */
	static const component_map list;
	/** Task uid to the app running it, for the whole process. */
	static task_app_map m_task_app_cache;

	/** Throws on a kind outside list, then on an empty id. */
	marathon_component(type kind, const std::string &id);

	static const std::string &get_type_name(type kind);
	static type get_type(const std::string &name);

	static void cache_task_app(const std::string &task_uid, const app_ptr_t &app);
	static void uncache_task_app(const std::string &task_uid);
	static app_ptr_t get_cached_app(const std::string &task_uid);

	type get_type() const { return m_type; }
	const std::string &get_id() const { return m_id; }
	/** The staging (marathon_apply) that built this and has not put it in place yet, or 0. */
	uint32_t get_staging() const { return m_staging; }
	void set_staging(uint32_t staging) { m_staging = staging; }

private:
	type m_type;
	// Beside m_type, in what would be its padding.
	uint32_t m_staging = 0;
	std::string m_id;
};

class marathon_app : public marathon_component, public std::enable_shared_from_this<marathon_app>
{
public:
	using ptr_t = std::shared_ptr<marathon_app>;
	using task_list = std::vector<std::string>;

	explicit marathon_app(const std::string &id);

	/** Names the task after this app, lists it once and caches it for this app. */
	void add_task(const mesos_task::ptr_t &task);
	/** Lists the task once, and nothing else; true when it was not listed before. */
	bool list_task(const std::string &task_uid);
	/** True when the task was listed; it then leaves the list and the cache. */
	bool remove_task(const std::string &task_uid);
	bool has_task(const std::string &task_uid) const;
	const task_list &get_tasks() const;

	/** The first label of that key, or two empty texts. */
	mesos_pair_t get_label(const std::string &key) const;
	const mesos_pair_list &get_labels() const;
	/** Replaces the labels with the members whose values read as text (null as ""). */
	void set_labels(const Json::Value &labels);
	/** A new app of this id, listing the tasks and labels this one lists; the cache is not
	 * told. */
	ptr_t anew() const;
	/** True when set_labels(labels) would leave the labels as they are. */
	bool has_labels(const Json::Value &labels) const;

	std::string get_group_id() const;
	/** Text before the last "/"; "/" when that is the first character; "" without "/". */
	static std::string get_group_id(const std::string &app_id);

private:
	// An app of a groups answer has neither most of the time, and a large answer
	// has millions of apps: both are held apart, only once there is one.
	struct listed
	{
		task_list m_tasks;
		mesos_pair_list m_labels;
	};
	listed &get_listed();
	static mesos_pair_list read_labels(const Json::Value &labels);

	std::unique_ptr<listed> m_listed;
};

class marathon_group : public marathon_component,
                       public std::enable_shared_from_this<marathon_group>
{
public:
	using ptr_t = std::shared_ptr<marathon_group>;
	using app_map = marathon_app_map;
	using group_map = std::map<std::string, ptr_t>;

	marathon_group(const std::string &id, const std::string &framework_id);

	/** This group's own app of that id, or null. */
	marathon_app::ptr_t get_app(const std::string &app_id);
	/** The cached app of the task, whichever group is asked. */
	marathon_app::ptr_t get_app(const mesos_task::ptr_t &task);
	/** Depth-first in id order: this group, a child, then the children's trees. */
	ptr_t get_group(const std::string &id);
	/** This group or a direct child whose own app lists the task; no deeper. */
	ptr_t get_group(const mesos_task::ptr_t &task);
	/** The group whose child map holds id, within this subtree. */
	ptr_t get_parent(const std::string &id);
	/** Erases id from its parent within this subtree; throws for this group's own id. */
	bool remove(const std::string &id);
	bool remove_group(const std::string &id);
	bool remove_app(const std::string &app_id);
	/** Asks the own apps in turn; stops at the first that listed the task. */
	bool remove_task(const std::string &task_uid);
	/** Writes the ids of this tree to stdout, two blanks deeper per level. */
	void print(int indent) const;

	const app_map &get_apps() const { return m_apps; }
	app_map &get_apps() { return m_apps; }
	const group_map &get_groups() const { return m_groups; }
	group_map &get_groups() { return m_groups; }
	const std::string &get_framework_id() const { return m_framework_id; }

private:
	app_map m_apps;
	group_map m_groups;
	std::string m_framework_id;
};
