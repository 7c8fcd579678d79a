// One Mesos cluster as the agent sees it: the master's frameworks (with their
// tasks) and slaves, held by value and rebuilt by the Mesos client from every
// master state document; the Marathon group tree read from each Marathon
// framework's groups and apps documents; an index from task id to the id of
// the framework running it; and, when capturing, a queue of reduced copies of
// the documents for capture files (one no event could carry queued as its
// size alone). Not thread-safe; everything that touches it runs on the
// capture thread.
#pragma once

#include "mesos/marathon_component.h"
#include "mesos/mesos_component.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Json
{
class Value;
}

class mesos_state_t
{
public:
	/** One reduced document waiting for the event parser. */
	struct capture
	{
		enum kind_t : int32_t
		{
			MESOS_STATE = 0,
			MARATHON_GROUPS = 1,
			MARATHON_APPS = 2
		};

		/** The longest text an event carries: its 16-bit parameter length counts a NUL too.
		 */
		static constexpr std::size_t c_max_text = UINT16_MAX - 1;

		/** The capture-file text: {"<member>":<data without line ends>}; "" for an unknown
		 * kind. An oversized entry has no text to give: see text_size. */
		std::string to_string() const;
		/** The size of to_string()'s text, without making it; for an oversized entry, the
		 * size its text would have had. */
		std::size_t text_size() const;
		/** The bytes of data that the text keeps: all but line ends. */
		static std::size_t text_bytes(std::string_view data);

		kind_t kind;
		std::string data;
		// Non-zero: the text would be past c_max_text, so no event could carry it and
		// data was not kept; data's bytes but line ends, counted as it was written.
		std::size_t oversized = 0;
	};

	using framework_list = std::vector<mesos_framework>;
	using slave_list = std::vector<mesos_slave>;
	using capture_list = std::deque<capture>;
	/** Task id to the uid of its framework: ids survive rebuilds of the list, addresses do not.
	 */
	using task_framework_map = std::unordered_map<std::string, std::string>;
	using json_ptr_t = std::shared_ptr<Json::Value>;

	mesos_state_t(bool is_captured, bool verbose);

	// Mesos half.
	const framework_list &get_frameworks() const { return m_frameworks; }
	/**
	 * The list for change: counts as a change of it, so a reference kept
	 * across a lookup must be taken anew before it changes the list.
	 */
	framework_list &get_frameworks()
	{
		++m_framework_changes;
		return m_frameworks;
	}
	const slave_list &get_slaves() const { return m_slaves; }
	slave_list &get_slaves() { return m_slaves; }
	const task_framework_map &get_task_frameworks() const { return m_task_frameworks; }
	task_framework_map &get_task_frameworks() { return m_task_frameworks; }
	/** The framework the task-framework map names for the task, or null. */
	const mesos_framework *get_task_framework(const std::string &task_id) const;

	/**
	 * First match in framework order, found through an index of every
	 * framework's tasks; an unknown id logs a warning and gives null.
	 */
	mesos_task::ptr_t get_task(const std::string &task_id) const;
	/** Throw trovi_exception "Framework not found: <id>". */
	mesos_framework::task_map &get_tasks(const std::string &framework_id);
	const mesos_framework::task_map &get_tasks(const std::string &framework_id) const;
	std::unordered_set<std::string> get_all_task_ids() const;

	/** Empties the framework and slave lists only. */
	void clear_mesos();
	/** Removes the framework named by the document's "id" with its index entries. */
	void remove_framework(const Json::Value &framework);

	// Marathon half.
	const marathon_group::group_map &get_groups() const { return m_groups; }
	marathon_group::group_map &get_groups() { return m_groups; }
	const std::string &get_marathon_uri() const { return m_marathon_uri; }
	void set_marathon_uri(const std::string &uri) { m_marathon_uri = uri; }

	marathon_app::ptr_t get_app(const std::string &app_id);
	marathon_app::ptr_t get_app(const mesos_task::ptr_t &task) const;
	marathon_group::ptr_t get_group(const std::string &group_id);
	/** The group of that id among top-level groups and their trees, or null. */
	static marathon_group::ptr_t find_group(const marathon_group::group_map &groups,
	                                        const std::string &group_id);
	/**
	 * The group among groups that an app of that id goes in, or null; logged
	 * at debug when found. The state's lookup of an app and the staging's
	 * both start here.
	 */
	static marathon_group::ptr_t find_app_group(const marathon_group::group_map &groups,
	                                            const std::string &app_id);
	marathon_group::ptr_t get_group(const mesos_task::ptr_t &task) const;
	marathon_group::ptr_t get_app_group(const std::string &app_id);
	bool remove_app(const std::string &app_id);
	/** Drops the top-level groups of that framework. */
	void erase_groups(const std::string &framework_id);
	void print_groups() const;

	/**
	 * A groups document (its root group) of a Marathon framework, read in one
	 * go (marathon_apply reads it in steps). The shared form refuses an empty
	 * pointer, null or a root without "id" with trovi_exception; the moved form
	 * reads whatever it gets and returns true.
	 */
	void parse_groups(const json_ptr_t &groups, const std::string &framework_id);
	bool parse_groups(Json::Value &&groups, const std::string &framework_id);
	/** An apps document (apps with their tasks embedded); the shared form refuses null. */
	void parse_apps(const json_ptr_t &apps, const std::string &framework_id);
	void parse_apps(Json::Value &&apps, const std::string &framework_id);
	/**
	 * What the readers above take of a groups or apps document: the ids,
	 * instances, labels, nested groups and apps and the tasks' ids, hosts,
	 * agents and app ids, each present member of the type it had. An element
	 * the readers skip is kept whole, as it is reported.
	 */
	static Json::Value read_fields(const Json::Value &document);
	/** The same of one app. */
	static Json::Value app_read_fields(const Json::Value &app);
	/**
	 * Whether the readers look into an element: an object whose "id", when
	 * present, is text. Any other is reported with its whole text.
	 */
	static bool is_read_into(const Json::Value &element);
	/**
	 * Whether an "apps", "tasks" or "groups" member holds elements to walk: an
	 * array's, or an object's member values; any other value holds none.
	 */
	static bool holds_elements(const Json::Value &value);

	// Single edits of the Marathon half, staged and put in place as the documents' are.
	marathon_app::ptr_t add_or_replace_app(const std::string &app_id,
	                                       const std::string &group_id,
	                                       const std::string &task_id);
	marathon_group::ptr_t add_or_replace_group(const marathon_group::ptr_t &group,
	                                           const marathon_group::ptr_t &parent);
	void add_task_to_app(const marathon_app::ptr_t &app, const std::string &task_id);
	void capture_groups(const Json::Value &group, const std::string &framework_id,
	                    Json::Value &captured, bool top_level);
	void capture_apps(const Json::Value &apps, const std::string &framework_id);

	// Capture queue, drained from the front by the event parser.
	bool is_captured() const { return m_is_captured; }
	bool is_verbose() const { return m_verbose; }
	const capture_list &get_capture() const { return m_capture; }
	capture_list &get_capture() { return m_capture; }

private:
	/** Every framework's tasks, and the frameworks' positions in the list, by id. */
	struct index
	{
		std::unordered_map<std::string, mesos_task::ptr_t> m_tasks;
		std::unordered_map<std::string, size_t> m_frameworks;
	};

	/** The first framework of that uid in list order, or null. */
	const mesos_framework *find_framework(const std::string &framework_id) const;
	/** The index, rebuilt first when the frameworks or their task maps changed since. */
	const index &current_index() const;

	framework_list m_frameworks;
	slave_list m_slaves;
	marathon_group::group_map m_groups;
	bool m_verbose;
	bool m_is_captured;
	capture_list m_capture;
	task_framework_map m_task_frameworks;
	std::string m_marathon_uri;
	// Counts the changes of m_frameworks; the index below is current while
	// this count and the frameworks' own (mesos_framework::task_changes) are
	// those it was built at.
	uint64_t m_framework_changes = 1;
	mutable index m_index;
	mutable uint64_t m_indexed_framework_changes = 0;
	mutable uint64_t m_indexed_task_changes = 0;
};
