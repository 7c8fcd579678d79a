#pragma once

#include "mesos/mesos_state.h"

#include <json/value.h>
#include <json/writer.h>

#include <string>
#include <string_view>

/**
 * The reduced copy of a Marathon groups or apps document that a capture file
 * keeps, written as compact text a piece at a time: the same bytes as the
 * whole copy written at once, without the whole copy ever being built. A text
 * grown past what an event can carry is no longer kept, only counted: it
 * could never be written, and its size is all its refusal names.
 */
class marathon_capture
{
public:
	/** An app's id and labels, and with_tasks its tasks' ids, hosts, agents and app ids. */
	static Json::Value app_entry(const Json::Value &app, bool with_tasks);
	/** The whole copy of an apps document, as it is queued. */
	static mesos_state_t::capture apps_capture(const Json::Value &apps,
	                                           const std::string &framework_id);

	/** An apps document: open, one app after the other, close. */
	void open_apps();
	void add_app(const Json::Value &app, bool with_tasks);
	void close_apps(const std::string &framework_id);

	/**
	 * A group: open it, add its apps (without tasks), open its child groups,
	 * write each in turn, then close it. top: the document's root, the one
	 * that names its framework.
	 */
	void open_group(const Json::Value &group);
	void open_child_groups(const Json::Value &group, const std::string &framework_id, bool top);
	void close_group(const Json::Value &group);

	/** The text written, ended as the writer ends a whole document, queued as kind. */
	mesos_state_t::capture take(mesos_state_t::capture::kind_t kind);

private:
	void write(const Json::Value &value);
	void put(std::string_view piece);
	/** A comma before every element of a list but its first. */
	void separate();

	std::string m_text;
	// Whether the text went past what an event carries, and then the bytes it has.
	bool m_oversized = false;
	std::size_t m_counted = 0;
	Json::FastWriter m_writer;
	// Per open list: whether it holds an element yet.
	std::string m_first;
	// Whether the open group wrote a member before its id.
	std::string m_members;
};
