/*
 * Reads queued Marathon group and app documents into the Mesos state in small steps, so that a
 * large answer can be spread over many calls. advance() repeats step(), which takes the front
 * document through START, CAPTURE (when the state is captured), READ, FREE and END; explicit
 * stacks replace recursion, so work can stop between two elements. Objects built in the current
 * staging are changed directly, while changes to objects the state already holds wait in maps
 * until commit() plays them out. Lookups during reading therefore go through m_groups and those
 * maps. Groups replaced by the commit are freed after it, again in steps.
 */
#include "mesos/marathon_apply.h"

#include "json_error_log/json_error_log.h"
#include "k8s/k8s_json.h"
#include "logger/trovi_logger.h"
#include "mesos/mesos_state.h"
#include "platform/trovi_platform.h"
#include "utils/trovi_utils.h"

#include <json/writer.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <limits>

namespace
{
// Asked before a debug text is put together, so that reading many apps does not pay for texts
// nobody logs.
bool debug_on()
{
	return g_logger.get_severity() >= trovi_logger::SEV_DEBUG;
}

void debug(const std::string &text)
{
	g_logger.log(text, trovi_logger::SEV_DEBUG);
}

// Logged at error severity and recorded with the concerned id as JSON text.
void report(const std::string &message, const std::string &id, const char *source)
{
	g_logger.log(message, trovi_logger::SEV_ERROR);
	g_json_error_log.log(id, message, trovi_utils::get_current_time_ns(), source);
}

// An element of a Marathon array the readers can use: an object whose "id",
// when present, is not itself an array or object. Anything else is reported
// and skipped, so one bad element does not cost the rest of the document.
bool usable_element(const Json::Value &element, const char *what, const char *source)
{
	// A null element has no id and is passed over like one without "id".
	if(element.isNull() || mesos_state_t::is_read_into(element))
	{
		// Callers still have to check for a missing id, since null and objects without "id" pass
		// here.
		return true;
	}
	Json::FastWriter writer;
	writer.omitEndingLineFeed();
	// With no usable id to name the element by, its whole text is recorded in the id's place.
	const std::string text = writer.write(element);
	report(std::string("Marathon ") + what + " skipped, not an object with a text id: " + text,
	       text, source);
	return false;
}

// The text id of a usable element; false for one skipped or without an id.
bool element_id(const Json::Value &element, const char *what, const char *source, std::string &id)
{
	if(!usable_element(element, what, source))
	{
		return false;
	}
	const Json::Value &id_value = k8s_json::member(element, "id");
	if(id_value.isNull())
	{
		// A missing id is passed over silently, unlike a malformed element, which usable_element()
		// reports.
		return false;
	}
	id = k8s_json::as_text(id_value);
	return true;
}

// True for a whole number above zero: 2 and 2.0 pass, while 0, 2.5, the string "2" and a missing
// member do not.
bool has_instances(const Json::Value &app)
{
	const Json::Value &instances = k8s_json::member(app, "instances");
	return instances.isInt64() && instances.asInt64() > 0;
}

// What a member holds to walk: none for a value that holds no elements.
void walk(const Json::Value &value, Json::Value::const_iterator &at,
          Json::Value::const_iterator &end)
{
	// Two default iterators compare equal, so a value without elements ends the caller's at == end
	// loop at once.
	const bool any = mesos_state_t::holds_elements(value);
	at = any ? value.begin() : Json::Value::const_iterator();
	end = any ? value.end() : Json::Value::const_iterator();
}

// until_ns has to come from the same monotonic clock, not from wall time.
bool over(uint64_t until_ns)
{
	return libtrovi::get_platform()->monotonic_ns() >= until_ns;
}
} // namespace

// m_groups starts as a copy of the state's map that shares its groups: roots can be replaced in
// the copy while the state keeps its own until commit().
marathon_apply::marathon_apply(mesos_state_t &state)
    : m_state(state), m_groups(static_cast<const mesos_state_t &>(state).get_groups()),
      m_relisting(&marathon_apply::next_staging)
{
}

marathon_apply::~marathon_apply() = default;

// One counter serves all instances, so two stagings do not share a number short of a wrap of 32
// bits.
uint32_t marathon_apply::next_staging()
{
	// Never 0, the mark of what no staging built.
	static std::atomic<uint32_t> s_last{0};
	// After 4294967295 the increment gives 0, which is passed over, and the next staging is 1.
	uint32_t staging = ++s_last;
	return staging != 0 ? staging : ++s_last;
}

// Queues the document without reading it. A caller that keeps its own reference keeps the document
// unchanged: values are dropped while reading only if this object is the sole holder.
void marathon_apply::add_groups(std::shared_ptr<Json::Value> groups,
                                const std::string &framework_id)
{
	m_documents.push_back({true, std::move(groups), framework_id});
	m_staged = true;
}

void marathon_apply::add_apps(std::shared_ptr<Json::Value> apps, const std::string &framework_id)
{
	m_documents.push_back({false, std::move(apps), framework_id});
	m_staged = true;
}

// Returns false when time ran out and true once nothing is left to read or free. The clock is
// looked at once per c_step_elements steps, so a call makes progress even if until_ns has already
// passed.
bool marathon_apply::advance(uint64_t until_ns)
{
	size_t done = 0;
	const auto time_up = [&done, until_ns]
	{ return ++done % c_step_elements == 0 && over(until_ns); };
	try
	{
		while(step())
		{
			if(time_up())
			{
				return false;
			}
		}
	}
	catch(...)
	{
		// What the failed document read before it stays, as reading it in one go
		// leaves it; its own capture goes, as it would have come after its reading.
		if(m_capture_unread)
		{
			m_captured.pop_back();
		}
		// commit() also empties the queue, so documents waiting behind the failed one are dropped
		// unread.
		commit();
		throw;
	}
	if(m_staged)
	{
		commit();
	}
	// The new state is in place from here on: a false returned below means that old groups are
	// still being freed, not that changes are pending.
	while(free_some(&marathon_apply::free_replaced_one))
	{
		if(time_up())
		{
			return false;
		}
	}
	return true;
}

// With the largest possible deadline, advance() in practice returns once the work is done or
// throws; the loop covers the remaining case.
void marathon_apply::finish()
{
	while(!advance(std::numeric_limits<uint64_t>::max()))
	{
	}
}

// Does one element's worth of work on the front document and returns false once the queue is
// empty. Changing phase also counts as a step.
bool marathon_apply::step()
{
	if(m_documents.empty())
	{
		return false;
	}
	document &doc = m_documents.front();
	switch(m_phase)
	{
	case START:
		// Captured first, so that reading may free each element as it goes.
		m_kept = doc.groups || !k8s_json::member(*doc.json, "apps").isNull();
		// An apps document without "apps" is not kept: it is neither captured nor printed, and
		// reading it just logs the warning.
		if(m_kept && m_state.is_captured())
		{
			m_phase = CAPTURE;
			start_capture(doc);
		}
		else
		{
			start_read(doc);
		}
		break;
	case CAPTURE:
		if(!(doc.groups ? capture_groups(doc) : capture_apps(doc)))
		{
			// Set before start_read(), which can already throw: advance() then takes back the
			// capture just added to m_captured.
			m_capture_unread = true;
			start_read(doc);
		}
		break;
	case READ:
		if(!(doc.groups ? read_groups() : read_apps(doc)))
		{
			m_phase = FREE;
			m_capture_unread = false;
			// Printed at commit, or held by another: freed later, whole.
			if(doc.json.use_count() == 1 && !(m_kept && m_state.is_verbose()))
			{
				m_freed.emplace_back(doc.json.get(), doc.json->begin());
			}
		}
		break;
	case FREE:
		if(!free_some(&marathon_apply::free_document_one))
		{
			m_phase = END;
		}
		break;
	case END:
		end_document();
		break;
	}
	return true;
}

void marathon_apply::start_read(const document &doc)
{
	m_phase = READ;
	// Elements may be dropped as they are read only if nobody else holds the document and it will
	// not be printed, since commit() prints it whole.
	m_free_as_read = doc.json.use_count() == 1 && !m_state.is_verbose();
	if(doc.groups)
	{
		// A root that is not usable or has no id pushes no frame, so read_groups() finds the stack
		// empty and the document ends there.
		if(marathon_group::ptr_t root = start_group(*doc.json, nullptr))
		{
			push_frame(*doc.json, root, m_free_as_read);
		}
		return;
	}
	if(k8s_json::member(*doc.json, "apps").isNull())
	{
		g_logger.log("No apps found.", trovi_logger::SEV_WARNING);
		m_apps = marathon_app_runs::cursor();
		return;
	}
	m_apps = marathon_app_runs::cursor(*doc.json, m_free_as_read);
}

// built is null while capturing, where frames just keep the place in the tree. group is held by
// address, so the document must outlive the frame.
void marathon_apply::push_frame(const Json::Value &group, marathon_group::ptr_t built,
                                bool free_runs)
{
	m_frames.push_back(
	    {&group, std::move(built), marathon_app_runs::cursor(group, free_runs), {}, {}, false});
}

// Walks the tree depth first, one app or child group per call: a group's apps come first, then its
// children, then its frame is popped. False means that the whole tree was read.
bool marathon_apply::read_groups()
{
	if(m_frames.empty())
	{
		// The index covers the tasks of one document's framework; the next document may name
		// another.
		m_tasks_by_app.clear();
		m_tasks_by_app_built = false;
		return false;
	}
	group_frame &top = m_frames.back();
	if(!top.children)
	{
		if(const Json::Value *element = top.apps.next())
		{
			read_group_app(*element, top);
			drop_read(*element);
			return true;
		}
		top.children = true;
		const Json::Value &groups = k8s_json::member(*top.json, "groups");
		// Only an array of child groups is read.
		walk(groups.isArray() ? groups : Json::Value::nullSingleton(), top.at, top.end);
		return true;
	}
	if(top.at == top.end)
	{
		m_frames.pop_back();
		return true;
	}
	const Json::Value &child = *top.at;
	// Moved on before the child's frame goes on top, so that this frame resumes at the next
	// sibling.
	++top.at;
	const marathon_group::ptr_t parent = top.built;
	if(marathon_group::ptr_t built = start_group(child, parent))
	{
		push_frame(child, std::move(built), m_free_as_read);
	}
	return true;
}

bool marathon_apply::read_apps(const document &doc)
{
	const Json::Value *app = m_apps.next();
	if(app == nullptr)
	{
		return false;
	}
	add_app(*app, doc.framework_id);
	drop_read(*app);
	return true;
}

// The element is set to null rather than removed, which keeps the iterators over its container
// valid.
void marathon_apply::drop_read(const Json::Value &element)
{
	if(m_free_as_read)
	{
		// The document is this object's alone (see m_free_as_read): no one else sees it
		// change.
		const_cast<Json::Value &>(element) = Json::Value();
	}
}

void marathon_apply::start_capture(const document &doc)
{
	if(doc.groups)
	{
		m_capture.open_group(*doc.json);
		push_frame(*doc.json, nullptr, false);
		return;
	}
	m_capture.open_apps();
	m_apps = marathon_app_runs::cursor(*doc.json, false);
}

// Walks as read_groups() does but builds nothing, and hands groups to m_capture strictly nested:
// open_group, its apps, open_child_groups, the children, close_group.
bool marathon_apply::capture_groups(const document &doc)
{
	if(m_frames.empty())
	{
		m_captured.push_back(m_capture.take(mesos_state_t::capture::MARATHON_GROUPS));
		return false;
	}
	group_frame &top = m_frames.back();
	if(!top.children)
	{
		if(const Json::Value *app = top.apps.next())
		{
			m_capture.add_app(*app, false);
			return true;
		}
		top.children = true;
		// The last argument is true for the root alone, whose frame is the single one on the
		// stack.
		m_capture.open_child_groups(*top.json, doc.framework_id, m_frames.size() == 1);
		const Json::Value &groups = k8s_json::member(*top.json, "groups");
		walk(groups, top.at, top.end);
		return true;
	}
	if(top.at == top.end)
	{
		m_capture.close_group(*top.json);
		m_frames.pop_back();
		return true;
	}
	const Json::Value &child = *top.at;
	++top.at;
	if(child.isObject())
	{
		m_capture.open_group(child);
		push_frame(child, nullptr, false);
	}
	return true;
}

bool marathon_apply::capture_apps(const document &doc)
{
	const Json::Value *app = m_apps.next();
	if(app == nullptr)
	{
		m_capture.close_apps(doc.framework_id);
		m_captured.push_back(m_capture.take(mesos_state_t::capture::MARATHON_APPS));
		return false;
	}
	m_capture.add_app(*app, true);
	return true;
}

// Calls free_one up to c_frees_per_element times. False means nothing was left, even if some calls
// before it freed something.
bool marathon_apply::free_some(bool (marathon_apply::*free_one)())
{
	for(size_t freed = 0; freed < c_frees_per_element; freed++)
	{
		if(!(this->*free_one)())
		{
			return false;
		}
	}
	return true;
}

// A large tree freed whole would hold its step for long: a group held here
// alone is taken apart, an app or a child group at a time; one held
// elsewhere too (the state's own, one the cache still names) only loses
// this reference.
bool marathon_apply::free_replaced_one()
{
	if(m_relisting.renew_one())
	{
		return true;
	}
	if(m_taken_apart.empty())
	{
		if(m_replaced.empty())
		{
			return false;
		}
		m_taken_apart.push_back(std::move(m_replaced.begin()->second));
		// The group was moved out into m_taken_apart first, so erasing its entry frees no tree.
		m_replaced.erase(m_replaced.begin());
		return true;
	}
	marathon_group::ptr_t &group = m_taken_apart.back();
	if(group.use_count() == 1 && !group->get_apps().empty())
	{
		group->get_apps().erase(group->get_apps().begin());
		return true;
	}
	if(group.use_count() == 1 && !group->get_groups().empty())
	{
		// The child is moved out before its entry is erased, so that it is taken apart in its own
		// turn instead of being freed whole here.
		marathon_group::ptr_t child = std::move(group->get_groups().begin()->second);
		group->get_groups().erase(group->get_groups().begin());
		m_taken_apart.push_back(std::move(child));
		return true;
	}
	// Either the group is empty by now or someone else holds it; in both cases dropping this
	// reference is cheap.
	m_taken_apart.pop_back();
	return true;
}

// A large document freed whole would hold its step for long: it is taken
// apart, a value at a time.
bool marathon_apply::free_document_one()
{
	// For {"apps":[1,2]} the calls push the array, clear 1, clear 2, clear the array and clear the
	// root; the sixth call finds the stack empty and returns false.
	if(m_freed.empty())
	{
		return false;
	}
	auto &top = m_freed.back();
	if(top.second == top.first->end())
	{
		*top.first = Json::Value();
		m_freed.pop_back();
		return true;
	}
	Json::Value &element = *top.second;
	// Moved on before a nested element is pushed, so that this level goes on with the next one
	// when it is on top again.
	++top.second;
	if(mesos_state_t::holds_elements(element))
	{
		m_freed.emplace_back(&element, element.begin());
	}
	else
	{
		element = Json::Value();
	}
	return true;
}

void marathon_apply::end_document()
{
	if(m_kept && m_state.is_verbose())
	{
		// The extra reference keeps the document alive after it leaves the queue, until commit()
		// prints it.
		m_printed.push_back(m_documents.front().json);
	}
	m_documents.pop_front();
	m_phase = START;
}

// Returns null for a group that is not usable or has no id; the caller then pushes no frame, so
// the group's apps and children are skipped with it.
marathon_group::ptr_t marathon_apply::start_group(const Json::Value &group,
                                                  const marathon_group::ptr_t &parent)
{
	std::string id;
	if(!element_id(group, "group", "add-group", id))
	{
		return nullptr;
	}
	if(debug_on())
	{
		debug("Adding Marathon group [" + id + "]" +
		      (parent ? " to group [" + parent->get_id() + "]" : std::string()));
	}
	auto built = std::make_shared<marathon_group>(id, m_documents.front().framework_id);
	// Marked before it is linked in, so that apps and child groups read next are put into it
	// directly instead of waiting for commit().
	built->set_staging(m_staging);
	add_or_replace_group(built, parent);
	m_relisting.start(built);
	return built;
}

// Lists an app under the frame's group if it has an id and running instances are asked for.
// add_app() runs only for an app not found yet, so a repeated element does not change the labels
// read first.
void marathon_apply::read_group_app(const Json::Value &element, group_frame &frame)
{
	if(!usable_element(element, "app", "add-group"))
	{
		return;
	}
	const Json::Value &app_id_value = k8s_json::member(element, "id");
	if(app_id_value.isNull() || !has_instances(element))
	{
		return;
	}
	const std::string &framework_id = m_documents.front().framework_id;
	const std::string app_id = k8s_json::as_text(app_id_value);
	marathon_app::ptr_t app = get_app(app_id);
	if(!app)
	{
		app = add_app(element, framework_id);
	}
	if(!app)
	{
		report("An error occurred adding app [" + app_id + "] to group [" +
		           frame.built->get_id() + "]",
		       app_id, "add-group");
		return;
	}
	put_staged(*frame.built, app);
	if(framework_id.empty())
	{
		return;
	}
	// Adding an app moves tasks: each is asked for its app again.
	for(const auto &task : tasks_naming_app(framework_id, app_id))
	{
		// The index is built once per document, and add_app() may since have given the task to
		// another app.
		if(task_app(task.second) == app_id)
		{
			add_task_to_app(app, task.first);
		}
	}
}

// Indexes the framework's tasks by app on the first call, so that a document's apps do not each go
// through the full task list. Later calls ignore framework_id, which holds as long as the index is
// dropped between documents.
const marathon_apply::task_list &marathon_apply::tasks_naming_app(const std::string &framework_id,
                                                                  const std::string &app_id)
{
	if(!m_tasks_by_app_built)
	{
		// Read only: taking the map for change would cost the task index its rebuild.
		const mesos_state_t &state = m_state;
		for(const auto &task : state.get_tasks(framework_id))
		{
			m_tasks_by_app[task_app(task.second)].push_back(task);
		}
		m_tasks_by_app_built = true;
	}
	static const task_list s_none;
	auto found = m_tasks_by_app.find(app_id);
	return found != m_tasks_by_app.end() ? found->second : s_none;
}

// Finds or makes the app, then gives it its labels and tasks. Returns null if the element is not
// usable, or has no id or no group id. Unlike read_group_app(), it does not look at "instances".
marathon_app::ptr_t marathon_apply::add_app(const Json::Value &app, const std::string &framework_id)
{
	std::string app_id;
	if(!element_id(app, "app", "add-app", app_id))
	{
		return nullptr;
	}
	if(debug_on())
	{
		debug("Adding Marathon app: " + app_id);
	}
	const std::string group_id = marathon_app::get_group_id(app_id);
	if(group_id.empty())
	{
		report("Could not determine group ID for app: " + app_id, app_id, "add-app");
		return nullptr;
	}
	const Json::Value &labels = k8s_json::member(app, "labels");
	marathon_app::ptr_t added = add_or_replace_app(app_id, group_id, "", &labels);
	if(!labels.isNull())
	{
		if(is_staged(added.get()))
		{
			added->set_labels(labels);
		}
		// Labels as they are, and none pending, would be written as they are.
		else if(m_app_labels.count(added.get()) != 0 || !added->has_labels(labels))
		{
			// A pending entry is overwritten even when the labels match the app's own: if the app
			// has a=1, one document says a=2 and the next a=1, skipping the second would leave a=2
			// to be written at commit.
			m_app_labels[added.get()] = {added, labels};
		}
	}
	if(debug_on())
	{
		debug("Added app [" + app_id + "] to Marathon group: [" + group_id + "]");
	}
	const Json::Value &tasks = k8s_json::member(app, "tasks");
	if(!mesos_state_t::holds_elements(tasks) || tasks.empty())
	{
		return added;
	}
	if(debug_on())
	{
		debug("App [" + app_id + "] has " + std::to_string(tasks.size()) + " tasks.");
	}
	for(const Json::Value &task : tasks)
	{
		if(!usable_element(task, "task", "add-app"))
		{
			continue;
		}
		const Json::Value &task_id_value = k8s_json::member(task, "id");
		if(task_id_value.isNull())
		{
			continue;
		}
		const std::string task_id = k8s_json::as_text(task_id_value);
		if(debug_on())
		{
			debug("Adding Mesos task ID to app [" + app_id + "]: " + task_id);
		}
		if(mesos_task::ptr_t found = m_state.get_task(task_id))
		{
			set_task_app(found, app_id);
			add_task_to_app(added, task_id);
		}
		else
		{
			g_logger.log("Marathon task not found in mesos state: " + task_id,
			             trovi_logger::SEV_WARNING);
			g_json_error_log.log(task_id,
			                     "Marathon task not found in mesos state: " + task_id,
			                     trovi_utils::get_current_time_ns(), "add-app");
		}
	}
	return added;
}

// Searches the staged roots, so a group read earlier in this staging is found before the state has
// it.
marathon_group::ptr_t marathon_apply::get_group(const std::string &group_id) const
{
	return mesos_state_t::find_group(m_groups, group_id);
}

marathon_app::ptr_t marathon_apply::get_app(const std::string &app_id)
{
	marathon_group::ptr_t group = mesos_state_t::find_app_group(m_groups, app_id);
	if(!group)
	{
		return nullptr;
	}
	// Pending apps come first: they will replace those of the same id in the group at commit, so
	// later changes have to reach them.
	auto pending = m_group_apps.find(group.get());
	if(pending != m_group_apps.end())
	{
		auto found = pending->second.second.find(app_id);
		if(found != pending->second.second.end())
		{
			return found->second;
		}
	}
	marathon_app::ptr_t app = group->get_app(app_id);
	return app ? app : m_relisting.find(*group, app_id);
}

// An app that m_relisting already holds for this group is not put in a second time.
void marathon_apply::put_staged(marathon_group &group, const marathon_app::ptr_t &app)
{
	if(!m_relisting.holds(group, *app))
	{
		group.get_apps()[app->get_id()] = app;
	}
}

// Passes no labels, so m_relisting.take() is not tried for an app that get_app() does not find.
marathon_app::ptr_t marathon_apply::add_or_replace_app(const std::string &app_id,
                                                       const std::string &group_id,
                                                       const std::string &task_id)
{
	return add_or_replace_app(app_id, group_id, task_id, nullptr);
}

// Uses the app get_app() finds, else one m_relisting yields for these labels, else a new one. If
// the group is unknown the app is still returned, listed in no group.
marathon_app::ptr_t marathon_apply::add_or_replace_app(const std::string &app_id,
                                                       const std::string &group_id,
                                                       const std::string &task_id,
                                                       const Json::Value *labels)
{
	marathon_app::ptr_t app = get_app(app_id);
	marathon_group::ptr_t group = get_group(group_id);
	if(!app && labels != nullptr && group)
	{
		app = m_relisting.take(*group, app_id, *labels);
	}
	if(app)
	{
		if(debug_on())
		{
			debug("Found app [" + app_id + "]");
		}
	}
	else
	{
		app = std::make_shared<marathon_app>(app_id);
		app->set_staging(m_staging);
		if(debug_on())
		{
			debug("Created app [" + app_id + "]");
		}
	}
	if(!task_id.empty())
	{
		if(debug_on())
		{
			debug("Adding task [" + task_id + "] to app [" + app_id + "]");
		}
		add_task_to_app(app, task_id);
	}
	if(group)
	{
		if(debug_on())
		{
			debug("Adding app [" + app_id + "] to group [" + group_id + "]");
		}
		if(is_staged(group.get()))
		{
			put_staged(*group, app);
		}
		else
		{
			// The map is keyed by address, so the group is held beside its apps: the address
			// cannot pass to another object before commit().
			auto &pending = m_group_apps[group.get()];
			pending.first = group;
			pending.second[app->get_id()] = app;
		}
	}
	return app;
}

// Without a parent the group is a root and takes the place of the one with its id in m_groups; the
// state keeps the old root until commit() swaps the maps.
marathon_group::ptr_t marathon_apply::add_or_replace_group(const marathon_group::ptr_t &group,
                                                           const marathon_group::ptr_t &parent)
{
	if(!parent)
	{
		auto replaced = m_groups.find(group->get_id());
		if(replaced != m_groups.end())
		{
			if(!is_staged(replaced->second.get()))
			{
				m_relisting.supersede(replaced->second);
			}
			m_groups.erase(replaced);
		}
		m_groups.emplace(group->get_id(), group);
	}
	else if(is_staged(parent.get()))
	{
		parent->get_groups()[group->get_id()] = group;
	}
	else
	{
		// The parent is already in the state, so the child is linked in at commit.
		m_group_children.emplace_back(parent, group);
	}
	return group;
}

void marathon_apply::add_task_to_app(const marathon_app::ptr_t &app, const std::string &task_id)
{
	if(!app)
	{
		report("Attempt to add task [" + task_id + "] to non-existing (null) app.", task_id,
		       "add-task-to-app");
		return;
	}
	if(mesos_task::ptr_t task = m_state.get_task(task_id))
	{
		add_task(app, task);
		return;
	}
	report("Task [" + task_id + "] can not be obtained (null). Task not added to app [" +
	           app->get_id() + "]",
	       task_id, "add-task-to-app");
}

// As marathon_app::add_task, with what others can see kept for commit.
void marathon_apply::add_task(const marathon_app::ptr_t &app, const mesos_task::ptr_t &task)
{
	// Noted even if the app already lists the task, so that task_app() answers with this app from
	// now on.
	set_task_app(task, app->get_id());
	const std::string &uid = task->get_uid();
	if(is_staged(app.get()))
	{
		if(!app->list_task(uid))
		{
			return;
		}
	}
	else
	{
		auto &pending = m_app_tasks[app.get()];
		pending.first = app;
		// Both the app's own tasks and the pending ones are checked, so a task named twice in one
		// staging is queued once.
		if(app->has_task(uid) || std::find(pending.second.begin(), pending.second.end(),
		                                   uid) != pending.second.end())
		{
			return;
		}
		pending.second.push_back(uid);
	}
	m_cached[uid] = app;
}

// A later call for the same task wins. The task is held beside its address, which serves as the
// key.
void marathon_apply::set_task_app(const mesos_task::ptr_t &task, const std::string &app_id)
{
	m_task_apps[task.get()] = {task, app_id};
}

// The pending app id comes before the task's own, which stays unchanged until commit().
const std::string &marathon_apply::task_app(const mesos_task::ptr_t &task) const
{
	auto found = m_task_apps.find(task.get());
	return found != m_task_apps.end() ? found->second.second : task->get_marathon_app_id();
}

// Plays the pending changes into the objects first and swaps the roots in after that, then resets
// everything for the next staging. It also runs after a failed read, when frames and documents may
// be left over.
void marathon_apply::commit()
{
	m_relisting.commit();
	for(const auto &entry : m_group_children)
	{
		entry.first->get_groups()[entry.second->get_id()] = entry.second;
	}
	for(const auto &entry : m_group_apps)
	{
		for(const auto &app : entry.second.second)
		{
			entry.second.first->get_apps()[app.first] = app.second;
		}
	}
	for(const auto &entry : m_app_labels)
	{
		entry.second.first->set_labels(entry.second.second);
	}
	for(const auto &entry : m_app_tasks)
	{
		for(const std::string &uid : entry.second.second)
		{
			entry.second.first->list_task(uid);
		}
	}
	for(const auto &entry : m_task_apps)
	{
		entry.second.first->set_marathon_app_id(entry.second.second);
	}
	for(const auto &entry : m_cached)
	{
		marathon_component::cache_task_app(entry.first, entry.second);
	}
	// After the swap m_groups holds the old roots. They go to m_replaced, where
	// free_replaced_one() gives them up bit by bit; roots that did not change are still held by
	// the state and lose just a reference.
	m_state.get_groups().swap(m_groups);
	for(auto &replaced : m_groups)
	{
		m_replaced.insert(std::move(replaced));
	}
	// What follows is staged on the state as it now is.
	m_groups = static_cast<const mesos_state_t &>(m_state).get_groups();
	m_staged = false;
	// Drops a capture left half built when reading failed.
	m_capture = marathon_capture();
	for(auto &captured : m_captured)
	{
		m_state.get_capture().push_back(std::move(captured));
	}
	for(const auto &printed : m_printed)
	{
		std::cout << Json::FastWriter().write(marathon_app_runs::unpacked(*printed))
		          << std::endl;
	}
	// What was built so far can now be seen by others; under a new number it no longer counts as
	// staged, and changes to it wait for the next commit.
	m_staging = next_staging();
	m_group_children.clear();
	m_group_apps.clear();
	m_app_labels.clear();
	m_app_tasks.clear();
	m_task_apps.clear();
	m_cached.clear();
	m_captured.clear();
	m_printed.clear();
	// Frames and m_freed point into the documents, so they are emptied before the queue lets those
	// go.
	m_frames.clear();
	m_freed.clear();
	m_documents.clear();
	m_tasks_by_app.clear();
	m_tasks_by_app_built = false;
	m_capture_unread = false;
	m_phase = START;
}
