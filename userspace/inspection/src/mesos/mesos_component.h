// The records of what the Mesos master reports: frameworks with their tasks,
// and slaves. Plain values owned by the Mesos state; a framework shares its
// task records with whoever holds a pointer to them. Built from master JSON,
// they throw trovi_exception on a missing name or uid.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Json
{
class Value;
}

using mesos_pair_t = std::pair<std::string, std::string>;
using mesos_pair_list = std::vector<mesos_pair_t>;

class mesos_component
{
public:
	enum type : int32_t
	{
		MESOS_FRAMEWORK,
		MESOS_TASK,
		MESOS_SLAVE
	};

	using component_map = std::map<type, std::string>;

	/** Every kind and its name. */
	static const component_map list;

	/** Throws on a kind outside list, then on an empty name, then on an empty uid. */
	mesos_component(type kind, const std::string &name, const std::string &uid);

	/** Throw trovi_exception on a kind, respectively a name, outside list. */
	static const std::string &get_name(type kind);
	static type get_type(const std::string &name);

	type get_type() const { return m_type; }
	const std::string &get_name() const { return m_name; }
	const std::string &get_uid() const { return m_uid; }
	const mesos_pair_list &get_labels() const { return m_labels; }

	/** The label equal in key and value, or null. */
	const mesos_pair_t *get_label(const mesos_pair_t &label) const;
	/** Appends each pair not yet held, so a pair repeated in labels goes in once. */
	void add_labels(mesos_pair_list labels);

protected:
	/** Appends without a duplicate check (labels as the task JSON lists them). */
	void append_label(mesos_pair_t label) { m_labels.push_back(std::move(label)); }

private:
	type m_type;
	std::string m_name;
	std::string m_uid;
	mesos_pair_list m_labels;
};

class mesos_task;

class mesos_framework : public mesos_component
{
public:
	using task_ptr_t = std::shared_ptr<mesos_task>;
	using task_map = std::unordered_map<std::string, task_ptr_t>;

	/** The name under which Marathon registers with the master. */
	static const std::string MARATHON_ROOT_NAME;

	mesos_framework(const std::string &name, const std::string &uid);

	/** Only a JSON boolean "active" that is true counts. */
	static bool is_framework_active(const Json::Value &framework);

	/** Files the task under its uid; a uid already filed keeps its first record. */
	void add_or_replace_task(task_ptr_t task);
	/** Erases the task; a uid not held only logs a warning. */
	void remove_task(const std::string &uid);
	const task_map &get_tasks() const { return m_tasks; }
	/** The map for change: counts as a change of it. */
	task_map &get_tasks()
	{
		note_task_change();
		return m_tasks;
	}
	/**
	 * Grows with every change that may have touched the task map of any
	 * framework of the process: an index built over the maps is current while
	 * this count has not moved.
	 */
	static uint64_t task_changes();

private:
	static void note_task_change();

	task_map m_tasks;
};

class mesos_task : public mesos_component
{
public:
	using ptr_t = std::shared_ptr<mesos_task>;

	mesos_task(const std::string &name, const std::string &uid);

	/** Only a JSON string "state" equal to "TASK_RUNNING" counts. */
	static bool is_task_running(const Json::Value &task);
	/**
	 * A task from a task object of the master's state: uid from "id" (else
	 * "taskId"), name from "name" (else the uid before its last "."), slave
	 * from "slave_id" (else "slaveId"), then the labels. Throws the
	 * constructor's trovi_exception on an empty name or uid.
	 */
	static ptr_t make_task(const Json::Value &task);
	using mesos_component::add_labels;
	/** Appends the "labels" elements of task_json as listed; a null task is reported. */
	static void add_labels(const ptr_t &task, const Json::Value &task_json);

	const std::string &get_marathon_app_id() const { return m_marathon_app_id; }
	void set_marathon_app_id(const std::string &app_id) { m_marathon_app_id = app_id; }
	const std::string &get_slave_id() const { return m_slave_id; }
	void set_slave_id(const std::string &slave_id) { m_slave_id = slave_id; }

private:
	std::string m_marathon_app_id;
	std::string m_slave_id;
};

class mesos_slave : public mesos_component
{
public:
	mesos_slave(const std::string &name, const std::string &uid);
};
