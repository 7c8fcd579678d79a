// A Kubernetes Event object the client accepted, and its conversion into a
// user event: the reason becomes a readable name, the involved object a scope
// (from the state's record of it when there is one), the Event type a
// severity. The analyzer post-processes and erases these records.
#pragma once

#include "k8s/k8s_component.h"

#include <json/value.h>

#include <map>
#include <string>
#include <unordered_map>

class event_scope;
class k8s_state_t;

class k8s_event_t : public k8s_component
{
public:
	using name_translation = std::unordered_map<std::string, std::string>;

	k8s_event_t(const std::string &name, const std::string &uid, const std::string &ns = "");

	/** Readable names of the Kubernetes event reasons, shared with the companion's user events.
	 */
	static const name_translation &reason_names();

	/** Builds and logs the user event of item; false when item has no involved object. */
	bool update(const Json::Value &item, k8s_state_t &state);
	/** Retries every postponed Event object, dropping those done or never convertible. */
	void post_process(k8s_state_t &state);

	/** Scope entries straight from an involved object of one of six known kinds. */
	void make_scope(const Json::Value &object, event_scope &scope);
	void make_scope_impl(const Json::Value &object, std::string kind, event_scope &scope,
	                     bool with_namespace);

	name_translation m_name_translation;
	std::map<std::string, Json::Value> m_postponed_events;
	bool m_force_delete = false;
};
