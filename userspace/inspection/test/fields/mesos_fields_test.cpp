/*
 * Checks the Mesos and Marathon fields, which are looked up from the container's task id. An
 * event's thread leads to its container, the container to a task id, and the id to the task, its
 * framework and its app in the client's state. The fixture sets up the processes and containers,
 * and set_client must be called before a field can have a value. Breaking one link at a time shows
 * which fields depend on it.
 */
#include "../parser/parser_fixture.h"
#include "containers/trovi_container_info.h"
#include "event/trovi_evt.h"
#include "event_types.h"
#include "filter/trovi_filter_check_list.h"
#include "filter/trovi_filter_check_mesos.h"
#include "mesos/marathon_component.h"
#include "mesos/mesos.h"
#include "mesos/mesos_component.h"
#include "mesos/mesos_state.h"
#include "trovi_exception.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int64_t MESOS_HOST_PID = 80, TASK_PID = 81, NO_TASK_PID = 82;

// One entry for each kind of field, used where none may have a value; the label keys are just
// samples.
const char *const ALL_FIELDS[] = {
    "mesos.task.name",      "mesos.task.id",       "mesos.task.label.team", "mesos.task.labels",
    "mesos.framework.name", "mesos.framework.id",  "marathon.app.name",     "marathon.app.id",
    "marathon.app.label.a", "marathon.app.labels", "marathon.group.name",   "marathon.group.id"};

class mesos_fields : public parser_fixture
{
protected:
	mesos_fields()
	{
		add_process(MESOS_HOST_PID);
		add_process(TASK_PID)->m_container_id = "task-cont";
		add_process(NO_TASK_PID)->m_container_id = "plain-cont";
		auto with_task = std::make_shared<trovi_container_info>();
		with_task->m_id = "task-cont";
		with_task->m_type = CT_MESOS;
		// This id is the link to the task: it must equal the id given to the task in set_client.
		// The plain container has none, so its process gets no values even with a client.
		with_task->m_mesos_task_id = "web.1234";
		m_inspector->m_container_manager.add_container(with_task);
		auto plain = std::make_shared<trovi_container_info>();
		plain->m_id = "plain-cont";
		m_inspector->m_container_manager.add_container(plain);
	}

	// A client over fixed documents, its state filled here: the framework
	// "marathon" runs task web.1234, owned by app_id when one is given.
	void set_client(const std::string &app_id)
	{
		// Replaces an earlier client together with its state, so a second call starts afresh. The
		// document's own framework has no tasks, so a lookup that simply took the first framework
		// would give the wrong one.
		m_inspector->m_mesos_client.reset(new mesos(
		    R"({"frameworks":[{"id":"fw-0","name":"other","active":true,"tasks":[]}]})", "",
		    ""));
		mesos_state_t &state = m_inspector->m_mesos_client->get_state();
		mesos_framework framework("marathon", "fw-1");
		auto task = std::make_shared<mesos_task>("web", "web.1234");
		task->add_labels({{"team", "shop"}, {"canary", ""}});
		// The task goes in before the framework is pushed, because push_back copies the framework;
		// a task added to the local one afterwards would not reach the state.
		framework.add_or_replace_task(task);
		state.get_frameworks().push_back(framework);
		state.get_task_frameworks()["web.1234"] = "fw-1";
		if(app_id.empty())
		{
			return;
		}
		auto root = std::make_shared<marathon_group>("/", "fw-1");
		state.add_or_replace_group(root, nullptr);
		auto app = std::make_shared<marathon_app>(app_id);
		Json::Value labels(Json::objectValue);
		labels["a"] = "1";
		app->set_labels(labels);
		app->add_task(task);
		// The app is put in neither the state nor the root group here, so the fixture keeps it
		// alive after this function returns.
		m_apps.push_back(app);
	}

	std::string text_of(const std::string &name, int64_t tid)
	{
		std::unique_ptr<trovi_filter_check> check(
		    m_list.new_filter_check_from_fldname(name, m_inspector.get(), true));
		if(check == nullptr)
		{
			return "<no check>";
		}
		check->parse_field_name(name.c_str(), true, true);
		// The bytes must stay in place while the event is bound to them, so the fixture holds them
		// and not a temporary.
		m_records.push_back(
		    build_event(CHDIR_EXIT, 5000, tid, 0, int64_t(0), "/").m_record);
		trovi_evt evt(m_inspector.get());
		evt.bind(reinterpret_cast<zek_evt_hdr *>(m_records.back().data()), 0, ++m_evtnum);
		const char *text = check->tostring(&evt);
		return text == nullptr ? "<no value>" : text;
	}

	trovi_filter_check_list m_list;
	std::vector<std::shared_ptr<marathon_app>> m_apps;
};
} // namespace

TEST_F(mesos_fields, without_a_client_no_field_has_a_value)
{
	// Makes sure that the missing values below come from the missing client, as the task's
	// container is already in place.
	ASSERT_EQ(m_inspector->m_mesos_client, nullptr);
	for(const char *field : ALL_FIELDS)
	{
		EXPECT_EQ(text_of(field, TASK_PID), "<no value>") << field;
	}
}

TEST_F(mesos_fields, task_framework_app_and_group)
{
	// Just the root group is registered, yet the group fields give "/prod": the group is the app
	// id up to its last slash. An empty label value is still a value, so "canary" gives empty text
	// and appears in the list without a colon.
	set_client("/prod/web");
	const struct
	{
		const char *field;
		const char *text;
	} rows[] = {
	    {"mesos.task.name", "web"},
	    {"mesos.task.id", "web.1234"},
	    {"mesos.task.label.team", "shop"},
	    {"mesos.task.label.canary", ""},
	    {"mesos.task.label.none", "<no value>"},
	    {"mesos.task.labels", "team:shop, canary"},
	    {"mesos.framework.name", "marathon"},
	    {"mesos.framework.id", "fw-1"},
	    {"marathon.app.name", "/prod/web"},
	    {"marathon.app.id", "/prod/web"},
	    {"marathon.app.label.a", "1"},
	    {"marathon.app.label.b", "<no value>"},
	    {"marathon.app.labels", "a:1"},
	    {"marathon.group.name", "/prod"},
	    {"marathon.group.id", "/prod"},
	};
	for(const auto &r : rows)
	{
		EXPECT_EQ(text_of(r.field, TASK_PID), r.text) << r.field;
	}
	// With the client in place, a process outside a container and one whose container has no task
	// must still get nothing.
	for(const char *field : ALL_FIELDS)
	{
		EXPECT_EQ(text_of(field, MESOS_HOST_PID), "<no value>") << field;
		EXPECT_EQ(text_of(field, NO_TASK_PID), "<no value>") << field;
	}
}

TEST_F(mesos_fields, app_at_the_root_and_task_without_app)
{
	// Cutting "/web" at its last slash would leave nothing, so the group is the root, "/".
	set_client("/web");
	EXPECT_EQ(text_of("marathon.group.name", TASK_PID), "/");
	// Lets go of the first app before the state is rebuilt without one. The task's own fields then
	// still work, and the app fields have no value.
	m_apps.clear();
	set_client("");
	EXPECT_EQ(text_of("mesos.task.name", TASK_PID), "web");
	EXPECT_EQ(text_of("marathon.app.id", TASK_PID), "<no value>");
	// The framework is found through this map from task id to framework id. With it empty there is
	// no framework name, although the framework still holds the task.
	m_inspector->m_mesos_client->get_state().get_task_frameworks().clear();
	EXPECT_EQ(text_of("mesos.framework.name", TASK_PID), "<no value>");
}

TEST_F(mesos_fields, label_field_names)
{
	trovi_filter_check_mesos check;
	// 19 characters of "marathon.app.label." and 5 of the key make 24; the slash and the dot
	// belong to the key and the space ends it.
	EXPECT_EQ(check.parse_field_name("marathon.app.label.x/y.z = 1", false, true), 24);
	EXPECT_EQ(check.get_argstr(), "x/y.z");
	trovi_filter_check_mesos plain;
	EXPECT_EQ(plain.parse_field_name("mesos.task.labels", false, true), 17);
	// The same two mistakes for either family of names: no key at all, and a key in brackets.
	for(const char *name : {"mesos.task.label", "marathon.app.label[x]"})
	{
		trovi_filter_check_mesos bad;
		try
		{
			bad.parse_field_name(name, false, true);
			ADD_FAILURE() << name << " was taken";
		}
		catch(const trovi_exception &e)
		{
			EXPECT_EQ(std::string(e.what()),
			          std::string("filter syntax error: ") + name);
		}
	}
}
