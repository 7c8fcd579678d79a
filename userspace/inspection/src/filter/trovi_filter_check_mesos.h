// The Mesos fields of an event's thread: the task that runs its container,
// the task's framework, and the Marathon application and group owning the
// task, read from the inspector's Mesos state. Without a Mesos client every
// field has no value.
#pragma once

#include "filter/trovi_filter_check.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class marathon_app;
class marathon_group;
class mesos_framework;
class mesos_task;
class trovi_threadinfo;

class trovi_filter_check_mesos : public trovi_filter_check
{
public:
	enum field_id
	{
		TYPE_MESOS_TASK_NAME = 0,
		TYPE_MESOS_TASK_ID = 1,
		TYPE_MESOS_TASK_LABEL = 2,
		TYPE_MESOS_TASK_LABELS = 3,
		TYPE_MESOS_FRAMEWORK_NAME = 4,
		TYPE_MESOS_FRAMEWORK_ID = 5,
		TYPE_MARATHON_APP_NAME = 6,
		TYPE_MARATHON_APP_ID = 7,
		TYPE_MARATHON_APP_LABEL = 8,
		TYPE_MARATHON_APP_LABELS = 9,
		TYPE_MARATHON_GROUP_NAME = 10,
		TYPE_MARATHON_GROUP_ID = 11,
	};
	using label_list = std::vector<std::pair<std::string, std::string>>;

	trovi_filter_check_mesos();
	~trovi_filter_check_mesos() override;

	int32_t parse_field_name(const char *str, bool alloc_state,
	                         bool needed_for_filtering) override;
	trovi_filter_check *allocate_new() override;
	using trovi_filter_check::extract;
	uint8_t *extract(trovi_evt *evt, uint32_t *len, bool sanitize_strings = true) override;

	int32_t extract_arg(const std::string &field_name, const std::string &name);
	const std::string &get_argstr() const { return m_argname; }

	std::shared_ptr<mesos_task> find_task_for_thread(const trovi_threadinfo *tinfo);
	const mesos_framework *find_framework_by_task(const std::shared_ptr<mesos_task> &task);
	std::shared_ptr<marathon_app> find_app_by_task(const std::shared_ptr<mesos_task> &task);
	std::shared_ptr<marathon_group> find_group_by_task(const std::shared_ptr<mesos_task> &task);
	static bool find_label(const label_list &labels, const std::string &key,
	                       std::string *value);
	static void concatenate_labels(const label_list &labels, std::string *out);

private:
	uint8_t *text_result(uint32_t *len);

	std::string m_argname;
	std::string m_tstr;
};
