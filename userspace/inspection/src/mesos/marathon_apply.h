#pragma once

#include "mesos/marathon_app_runs.h"
#include "mesos/marathon_capture.h"
#include "mesos/marathon_component.h"
#include "mesos/marathon_relisting.h"
#include "mesos/mesos_state.h"

#include <json/value.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class mesos_state_t;

/**
 * Marathon documents read into the Mesos state in steps, the result staged
 * aside and put in the state at once: until then, every reader of the state
 * sees it as it was. New groups and apps are built in a tree of their own;
 * what the documents change of the state's own groups, apps and tasks, and of
 * the process-wide task-to-app cache, is kept beside them and written when
 * the staging ends. The state itself must not change while a staging lasts.
 * Reading, logging and capture texts are as the documents read in one go
 * give them. Runs on the thread that polls the Mesos client.
 */
class marathon_apply
{
public:
	/** Elements read between two looks at the clock; a step reads at least these. */
	static constexpr size_t c_step_elements = 64;
	/** Values or records freed as one element: each is cheap. */
	static constexpr size_t c_frees_per_element = 16;

	explicit marathon_apply(mesos_state_t &state);
	~marathon_apply();
	marathon_apply(const marathon_apply &) = delete;
	marathon_apply &operator=(const marathon_apply &) = delete;

	/**
	 * Queues a framework's groups document, read after what was queued
	 * before; one held here alone is also freed in steps once read.
	 */
	void add_groups(std::shared_ptr<Json::Value> groups, const std::string &framework_id);
	/** Queues a framework's apps document. */
	void add_apps(std::shared_ptr<Json::Value> apps, const std::string &framework_id);

	/**
	 * Reads on, at least one step and then until the monotonic clock passes
	 * until_ns; true once every document is read, the result is in the state
	 * and what it replaced is freed (after the result is in place, in steps
	 * too). A failure puts in the state what was read before it, as reading in
	 * one go would have left it, and is thrown.
	 */
	bool advance(uint64_t until_ns);
	/** Reads to the end, however long that takes. */
	void finish();

	// Single edits through the staging, put in the state by commit.
	marathon_app::ptr_t add_or_replace_app(const std::string &app_id,
	                                       const std::string &group_id,
	                                       const std::string &task_id);
	marathon_group::ptr_t add_or_replace_group(const marathon_group::ptr_t &group,
	                                           const marathon_group::ptr_t &parent);
	void add_task_to_app(const marathon_app::ptr_t &app, const std::string &task_id);
	/**
	 * Puts what is staged in the state, with the capture records and prints
	 * of the documents read; what it replaced goes with this object.
	 */
	void commit();

private:
	struct document
	{
		bool groups;
		std::shared_ptr<Json::Value> json;
		std::string framework_id;
	};
	// One group being read: its apps, then its child groups.
	struct group_frame
	{
		const Json::Value *json;
		marathon_group::ptr_t built;
		marathon_app_runs::cursor apps;
		// Its child groups, once its apps are read.
		Json::Value::const_iterator at;
		Json::Value::const_iterator end;
		bool children;
	};
	using task_list = std::vector<mesos_framework::task_map::value_type>;

	/** One element of the current document, or its start or end; false once all are done. */
	bool step();
	void start_read(const document &doc);
	/** One element read; false once the document is read. */
	bool read_groups();
	bool read_apps(const document &doc);
	void start_capture(const document &doc);
	/** One element captured; false once the document's copy is written. */
	bool capture_groups(const document &doc);
	bool capture_apps(const document &doc);
	/** Up to c_frees_per_element calls of free_one; false once it has nothing left to free. */
	bool free_some(bool (marathon_apply::*free_one)());
	/**
	 * Renews an app taken again, or frees an app or a group of what commit
	 * replaced; false once all is done.
	 */
	bool free_replaced_one();
	/** Frees a value of a document no one else holds; false once it is freed. */
	bool free_document_one();
	void end_document();
	/** Drops an element once read when the document is freed as it is read. */
	void drop_read(const Json::Value &element);
	void push_frame(const Json::Value &group, marathon_group::ptr_t built, bool free_runs);

	marathon_group::ptr_t start_group(const Json::Value &group,
	                                  const marathon_group::ptr_t &parent);
	void read_group_app(const Json::Value &element, group_frame &frame);
	marathon_app::ptr_t add_app(const Json::Value &app, const std::string &framework_id);
	/**
	 * labels: those of the app as a document reads it; an app of a group the
	 * staged one replaced is then taken again when it would read the same.
	 */
	marathon_app::ptr_t add_or_replace_app(const std::string &app_id,
	                                       const std::string &group_id,
	                                       const std::string &task_id,
	                                       const Json::Value *labels);
	/** Puts app in a staged group's map, unless the group takes it again from the one it
	 * replaced. */
	void put_staged(marathon_group &group, const marathon_app::ptr_t &app);
	marathon_app::ptr_t get_app(const std::string &app_id);
	marathon_group::ptr_t get_group(const std::string &group_id) const;
	void add_task(const marathon_app::ptr_t &app, const mesos_task::ptr_t &task);
	void set_task_app(const mesos_task::ptr_t &task, const std::string &app_id);
	const std::string &task_app(const mesos_task::ptr_t &task) const;
	bool is_staged(const marathon_component *object) const
	{
		return object->get_staging() == m_staging;
	}
	/** A staging number no other staging of the process had. */
	static uint32_t next_staging();
	const task_list &tasks_naming_app(const std::string &framework_id,
	                                  const std::string &app_id);

	mesos_state_t &m_state;
	std::deque<document> m_documents;
	// Where the current document is.
	enum phase
	{
		START,
		CAPTURE,
		READ,
		FREE,
		END
	};
	phase m_phase = START;
	// Whether the current document is captured and printed: not an apps document without apps.
	bool m_kept = true;
	// Whether the current document is held here alone and not printed: each element then
	// goes as soon as it is read, so that it and its records are never both whole.
	bool m_free_as_read = false;
	// Whether the last capture is of the current document, not read to its end yet.
	bool m_capture_unread = false;
	std::vector<group_frame> m_frames;
	// The apps of an apps document.
	marathon_app_runs::cursor m_apps;
	marathon_capture m_capture;
	// Texts of the documents read, and the documents to print, for commit.
	std::vector<mesos_state_t::capture> m_captured;
	std::vector<std::shared_ptr<Json::Value>> m_printed;
	// Containers of the document being freed, each with the next element to free.
	std::vector<std::pair<Json::Value *, Json::Value::iterator>> m_freed;

	// The staged tree: the state's top-level groups with the new ones in place.
	marathon_group::group_map m_groups;
	// The apps of the replaced groups that the staged ones take again.
	marathon_relisting m_relisting;
	// Whether documents were read that commit has not put in place.
	bool m_staged = false;
	// What commit replaced, and the groups of it being taken apart.
	marathon_group::group_map m_replaced;
	std::vector<marathon_group::ptr_t> m_taken_apart;
	// Marks the groups and apps built here, which no reader of the state can reach
	// yet: a mark in each, since a set of them would cost more than a small app.
	uint32_t m_staging = next_staging();
	// Changes to the state's own groups, apps and tasks, and to the cache.
	std::unordered_map<marathon_group *,
	                   std::pair<marathon_group::ptr_t, marathon_group::app_map>>
	    m_group_apps;
	std::vector<std::pair<marathon_group::ptr_t, marathon_group::ptr_t>> m_group_children;
	std::unordered_map<marathon_app *, std::pair<marathon_app::ptr_t, Json::Value>>
	    m_app_labels;
	std::unordered_map<marathon_app *, std::pair<marathon_app::ptr_t, std::vector<std::string>>>
	    m_app_tasks;
	std::unordered_map<mesos_task *, std::pair<mesos_task::ptr_t, std::string>> m_task_apps;
	std::unordered_map<std::string, marathon_app::ptr_t> m_cached;

	// The tasks of the groups document's framework by the app they name, built
	// when first asked: the task maps do not change while a staging lasts.
	std::unordered_map<std::string, task_list> m_tasks_by_app;
	bool m_tasks_by_app_built = false;
};
