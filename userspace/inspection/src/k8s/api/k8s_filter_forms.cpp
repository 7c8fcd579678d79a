/*
 * Does natively what a fixed set of jq programs would do to a parsed document, and registers each
 * form under its program's text. file_all runs file_every_form once; that describes each program
 * as a form_text and wraps it in a k8s_form. A k8s_form first checks all the paths without
 * touching the document and only then moves the values into the result, so a document it turns
 * down is still whole. A handler's filter text and its form here must change together, since they
 * have to give the same result.
 */
#include "k8s/api/k8s_filter_forms.h"

#include "http/json_native_filter.h"
#include "http/json_strict_reader.h"
#include "k8s/api/k8s_daemonset_handler.h"
#include "k8s/api/k8s_deployment_handler.h"
#include "k8s/api/k8s_event_handler.h"
#include "k8s/api/k8s_handler.h"
#include "k8s/api/k8s_namespace_handler.h"
#include "k8s/api/k8s_node_handler.h"
#include "k8s/api/k8s_replicaset_handler.h"
#include "k8s/api/k8s_replicationcontroller_handler.h"
#include "k8s/k8s_pod_handler.h"
#include "k8s/k8s_service_handler.h"

#include <json/value.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{
using path = std::vector<std::string>;
using outcome = json_native_filter::outcome;

// "metadata.name" becomes {"metadata", "name"}. An empty text gives an empty path, which leads to
// the value itself; forms without a base rely on that.
path path_of(const std::string &dotted)
{
	path names;
	size_t from = 0;
	while(from < dotted.size())
	{
		const size_t dot = std::min(dotted.find('.', from), dotted.size());
		names.push_back(dotted.substr(from, dot - from));
		from = dot + 1;
	}
	return names;
}

// jq's .name: the member of an object, null for a missing member or of null;
// nullptr where jq fails (any other value).
const Json::Value *index(const Json::Value &value, const std::string &name)
{
	if(value.isNull())
	{
		// This null is JsonCpp's shared constant, so a result of index may be read freely but must
		// not be written to while it is null.
		return &Json::Value::nullSingleton();
	}
	if(!value.isObject())
	{
		return nullptr;
	}
	const Json::Value *found = value.find(name.data(), name.data() + name.size());
	return found != nullptr ? found : &Json::Value::nullSingleton();
}

const Json::Value *follow(const Json::Value &from, const path &names)
{
	// On {"metadata": {}} the path metadata.name reaches null, and on {"metadata": 5} it gives
	// nullptr, as jq would fail there. Callers must keep the two apart: null is a value, nullptr
	// voids the program.
	const Json::Value *at = &from;
	for(const std::string &name : names)
	{
		at = index(*at, name);
		if(at == nullptr)
		{
			return nullptr;
		}
	}
	return at;
}

// Moves what a checked path reaches into slot (a new null); a null stays null.
void take(Json::Value &from, const path &names, Json::Value &slot)
{
	// A missing member leads to JsonCpp's shared null. The test for null keeps that constant out
	// of the swap, and slot is null already.
	const Json::Value *at = follow(from, names);
	if(at != nullptr && !at->isNull())
	{
		// The document is the caller's to consume, reached without a copy.
		slot.swap(const_cast<Json::Value &>(*at));
	}
}

/** One member of a shaped object: a fixed text or the value at a path. */
struct member_rule
{
	// The key in the shaped object. The value comes from the path, or from text when fixed is set,
	// and then the path stays empty.
	std::string name;
	path from;
	bool fixed = false;
	std::string text;
};

member_rule at(const std::string &name, const std::string &dotted)
{
	return member_rule{name, path_of(dotted), false, ""};
}

member_rule fixed(const std::string &name, const std::string &text)
{
	return member_rule{name, {}, true, text};
}

// How a program fills its items array. Both check and build switch on it, and wants reads it too,
// so a new rule needs a case in all three.
enum class items_rule
{
	// [ .from[] | item ]: every element of an array.
	each,
	// [ .from | item ]
	one,
	// [ null ]
	one_null,
	// []
	none
};

/** The form of one program, as its text reads. */
struct form_text
{
	// select(.guard == "guard_text") | ...
	path guard;
	// Compared only when guard is not empty; a form without a guard accepts any document whose
	// paths hold.
	std::string guard_text;
	// .base | ...
	path base;
	// Their paths start at base, while guard, version and page start at the document itself.
	std::vector<member_rule> members;
	items_rule items = items_rule::none;
	// Starts at base; an empty path makes base itself the item. The paths of item_members start at
	// the item.
	path items_from;
	std::vector<member_rule> item_members;
	// addresses: [.status.addresses[]?.address? | strings] | unique
	bool addresses = false;
	// (...) + {resourceVersion: .version}, on the document
	path version;
	// + (if (.page // "") != "" then {continue: .page} else {} end)
	path page;
};

// Carries out one form_text. It does not change after construction, so one instance can serve any
// number of documents.
class k8s_form : public json_native_filter
{
public:
	// Checking here makes a badly described form fail when it is filed and not later on some
	// document.
	explicit k8s_form(form_text text) : m_text(std::move(text)) { check_moves(); }

	outcome apply(Json::Value &document, Json::Value &shaped, bool body_read) const override
	{
		// Before the body is read only the guard can be judged. A match defers the decision until
		// the rest is there, and a mismatch ends the matter without reading more.
		if(!body_read && !m_text.guard.empty())
		{
			const Json::Value *guard = follow(document, m_text.guard);
			return passes(guard) ? outcome::defer : outcome::none;
		}
		// Must precede every move: build empties parts of the document, and with any other outcome
		// the caller still needs it unchanged.
		const outcome checked = check(document);
		if(checked != outcome::shaped)
		{
			return checked;
		}
		// follow cannot return nullptr here, because check has just walked the same path.
		build(const_cast<Json::Value &>(*follow(document, m_text.base)), shaped);
		// The key is created even when the version is missing, giving null as jq's object addition
		// does.
		if(!m_text.version.empty())
		{
			take(document, m_text.version, shaped["resourceVersion"]);
		}
		if(!m_text.page.empty())
		{
			take_page(document, shaped);
		}
		return outcome::shaped;
	}

	// Marks the paths that apply will read, the guard apart from the body. A path that apply or
	// build newly reads must be marked here too.
	void wants(json_wanted &guard, json_wanted &body) const override
	{
		if(!m_text.guard.empty())
		{
			guard.at(m_text.guard).whole = true;
		}
		if(!m_text.version.empty())
		{
			body.at(m_text.version).whole = true;
		}
		if(!m_text.page.empty())
		{
			body.at(m_text.page).whole = true;
		}
		json_wanted &base = body.at(m_text.base);
		for(const member_rule &m : m_text.members)
		{
			if(!m.fixed)
			{
				base.at(m.from).whole = true;
			}
		}
		// The other two rules take nothing from the document for their items.
		if(m_text.items != items_rule::each && m_text.items != items_rule::one)
		{
			return;
		}
		json_wanted &from = base.at(m_text.items_from);
		// For a list the wanted paths belong to each element of the array, for a watch event to
		// the single object.
		json_wanted &item = m_text.items == items_rule::each ? from.each() : from;
		for(const member_rule &m : m_text.item_members)
		{
			item.at(m.from).whole = true;
		}
		if(m_text.addresses)
		{
			item.at({"status", "addresses"}).whole = true;
		}
	}

private:
	// A guard that is missing, unreachable or not a string is a mismatch, just as jq's comparison
	// with a text would be false or fail.
	bool passes(const Json::Value *guard) const
	{
		return guard != nullptr && guard->isString() &&
		       guard->asString() == m_text.guard_text;
	}

	// What jq would do, without changing the document.
	outcome check(const Json::Value &document) const
	{
		// Tested again although apply may have done so before the body: a caller with the whole
		// document comes straight here.
		if(!m_text.guard.empty())
		{
			const Json::Value *guard = follow(document, m_text.guard);
			if(guard == nullptr || !guard->isString() ||
			   guard->asString() != m_text.guard_text)
			{
				return outcome::none;
			}
		}
		const Json::Value *base = follow(document, m_text.base);
		// One unreachable path voids the whole program, because jq gives no partial object when an
		// expression inside it fails.
		if(base == nullptr || !paths_hold(*base, m_text.members) ||
		   (!m_text.version.empty() && follow(document, m_text.version) == nullptr) ||
		   (!m_text.page.empty() && follow(document, m_text.page) == nullptr))
		{
			return outcome::none;
		}
		switch(m_text.items)
		{
		case items_rule::each:
		{
			// A missing or null list ends as none, since jq cannot iterate over null. An empty
			// array is fine and gives empty items.
			const Json::Value *items = follow(*base, m_text.items_from);
			if(items == nullptr)
			{
				return outcome::none;
			}
			if(items->isObject())
			{
				// jq takes an object's values in its text's order, which is gone.
				return outcome::defer;
			}
			if(!items->isArray())
			{
				return outcome::none;
			}
			// A single bad element voids the list: with one good object followed by the number 5,
			// jq fails on the 5 and the array is never finished.
			for(const Json::Value &item : *items)
			{
				if(!item_holds(item))
				{
					return outcome::none;
				}
			}
			return outcome::shaped;
		}
		case items_rule::one:
		{
			// A null item holds, as every path from null is null; build turns it into an object
			// whose members are null.
			const Json::Value *item = follow(*base, m_text.items_from);
			return item != nullptr && item_holds(*item) ? outcome::shaped
			                                            : outcome::none;
		}
		case items_rule::one_null:
		case items_rule::none:
			return outcome::shaped;
		}
		return outcome::defer;
	}

	static bool paths_hold(const Json::Value &from, const std::vector<member_rule> &members)
	{
		// Fixed members need nothing from the document, so they cannot fail.
		return std::all_of(members.begin(), members.end(),
		                   [&](const member_rule &m)
		                   { return m.fixed || follow(from, m.from) != nullptr; });
	}

	bool item_holds(const Json::Value &item) const
	{
		if(!paths_hold(item, m_text.item_members))
		{
			return false;
		}
		// .status.addresses fails as its paths do; []? and .address? never fail.
		return !m_text.addresses || follow(item, {"status", "addresses"}) != nullptr;
	}

	static void build_members(Json::Value &from, const std::vector<member_rule> &members,
	                          Json::Value &shaped)
	{
		for(const member_rule &m : members)
		{
			// Indexing creates the key even if take then moves nothing, so a missing value appears
			// as null, as in jq's object construction.
			Json::Value &slot = shaped[m.name];
			if(m.fixed)
			{
				slot = Json::Value(m.text);
			}
			else
			{
				take(from, m.from, slot);
			}
		}
	}

	void build_item(Json::Value &item, Json::Value &shaped) const
	{
		shaped = Json::Value(Json::objectValue);
		build_members(item, m_text.item_members, shaped);
		if(m_text.addresses)
		{
			// Read after the members were moved out, and check_moves does not cover this path: an
			// item member at or above status.addresses would leave nothing to find here.
			// item_holds has shown that follow does not return nullptr.
			shaped["addresses"] = addresses(*follow(item, {"status", "addresses"}));
		}
	}

	// [.[]? | .address? | strings] | unique
	static Json::Value addresses(const Json::Value &list)
	{
		std::vector<std::string> texts;
		// An object's values are walked too, as jq's []? does. Their order does not matter here
		// because the texts are sorted, unlike the items, for which check defers. Anything else
		// gives an empty array.
		if(list.isArray() || list.isObject())
		{
			for(const Json::Value &entry : list)
			{
				const Json::Value *address =
				    entry.isObject() ? index(entry, "address") : nullptr;
				if(address != nullptr && address->isString())
				{
					texts.push_back(address->asString());
				}
			}
		}
		// jq's unique sorts as well as removing repeats, and std::unique drops only neighbours, so
		// the sort must come first. Addresses "b", "a", "b" and the number 7 give ["a", "b"].
		std::sort(texts.begin(), texts.end());
		texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
		Json::Value sorted(Json::arrayValue);
		for(std::string &text : texts)
		{
			sorted.append(Json::Value(text));
		}
		return sorted;
	}

	// Relies on check having returned shaped: the paths are followed without testing for nullptr,
	// and the list is taken to be an array.
	void build(Json::Value &base, Json::Value &shaped) const
	{
		shaped = Json::Value(Json::objectValue);
		build_members(base, m_text.members, shaped);
		Json::Value &items = shaped["items"];
		items = Json::Value(Json::arrayValue);
		switch(m_text.items)
		{
		case items_rule::each:
		{
			auto &list = const_cast<Json::Value &>(*follow(base, m_text.items_from));
			// Sized once up front, so each element is built in its final slot and not copied in
			// afterwards.
			items.resize(list.size());
			for(Json::ArrayIndex i = 0; i < list.size(); ++i)
			{
				build_item(list[i], items[i]);
			}
			break;
		}
		case items_rule::one:
		{
			const Json::Value *item = follow(base, m_text.items_from);
			if(item->isNull())
			{
				// Every member of a null item is null.
				Json::Value none;
				// A local null stands in, so that the shared constant is not passed on as a value
				// that may be changed.
				build_item(none, items[0]);
			}
			else
			{
				build_item(const_cast<Json::Value &>(*item), items[0]);
			}
			break;
		}
		case items_rule::one_null:
			items.append(Json::Value());
			break;
		case items_rule::none:
			break;
		}
	}

	// jq's (.page // "") != "": a token but null, false and the empty text.
	void take_page(Json::Value &document, Json::Value &shaped) const
	{
		// The token "abc" becomes continue: "abc", while null, false and "" add no key at all.
		// Unlike resourceVersion, continue is thus absent and not null when there is no further
		// page.
		const Json::Value *token = follow(document, m_text.page);
		if(token == nullptr || token->isNull() || (token->isBool() && !token->asBool()) ||
		   (token->isString() && token->asString().empty()))
		{
			return;
		}
		take(document, m_text.page, shaped["continue"]);
	}

	// Values are moved out of the document: no path the form takes may lie
	// within another, or the second would find what the first moved.
	void check_moves() const
	{
		// Gathers the paths whose values are moved. The guard is left out because it is only read,
		// and before any move.
		std::vector<path> taken;
		for(const path *p : {&m_text.version, &m_text.page})
		{
			if(!p->empty())
			{
				taken.push_back(*p);
			}
		}
		for(const member_rule &m : m_text.members)
		{
			if(!m.fixed)
			{
				taken.push_back(m.from);
			}
		}
		path item_base = m_text.items_from;
		if(m_text.items == items_rule::each)
		{
			// An element: no member name is empty.
			item_base.push_back("");
		}
		for(const member_rule &m : m_text.item_members)
		{
			// For a list the name of an element reads {"items", "", "metadata", "name"}, so it is
			// compared with the other paths from the same starting point.
			path whole = item_base;
			whole.insert(whole.end(), m.from.begin(), m.from.end());
			taken.push_back(whole);
		}
		// Every ordered pair is tested, so it does not matter which of two paths is the shorter.
		// "spec" beside "spec.ports" is refused, and so is the same path twice; "metadata.name"
		// beside "metadata.uid" is fine.
		for(size_t i = 0; i < taken.size(); ++i)
		{
			for(size_t j = 0; j < taken.size(); ++j)
			{
				const path &a = taken[i];
				const path &b = taken[j];
				if(i != j && a.size() <= b.size() && within(a, b))
				{
					throw std::logic_error(
					    "k8s filter form takes a path twice");
				}
			}
		}
	}

	// a leads to b; an element ("") stands for any member.
	static bool within(const path &a, const path &b)
	{
		// a must not be longer than b, which the caller tests first; otherwise b would be read
		// past its end.
		for(size_t k = 0; k < a.size(); ++k)
		{
			if(a[k] != b[k] && !a[k].empty() && !b[k].empty())
			{
				return false;
			}
		}
		return true;
	}

	form_text m_text;
};

// Node and Namespace pass false, as these kinds belong to no namespace and their items carry no
// such key.
std::vector<member_rule> common_members(bool namespaced)
{
	std::vector<member_rule> members;
	if(namespaced)
	{
		members.push_back(at("namespace", "metadata.namespace"));
	}
	members.push_back(at("name", "metadata.name"));
	members.push_back(at("uid", "metadata.uid"));
	members.push_back(at("timestamp", "metadata.creationTimestamp"));
	members.push_back(at("labels", "metadata.labels"));
	return members;
}

std::vector<member_rule> with(std::vector<member_rule> members,
                              const std::vector<member_rule> &more)
{
	members.insert(members.end(), more.begin(), more.end());
	return members;
}

// { type: "ADDED", apiVersion: .apiVersion, kind: kind, items: [ .items[] | {...} ] }
form_text list_form(const std::string &kind, std::vector<member_rule> item_members)
{
	form_text f;
	f.members = {fixed("type", "ADDED"), at("apiVersion", "apiVersion"), fixed("kind", kind)};
	f.items = items_rule::each;
	// The items lie directly under the document, and their members are the same as in the watch
	// form, so a handler sees one item shape from both.
	f.items_from = {"items"};
	f.item_members = std::move(item_members);
	return f;
}

// { type: .type, apiVersion: .object.apiVersion, kind: .object.kind, items: [ .object | {...} ] }
form_text event_form(std::vector<member_rule> item_members)
{
	form_text f;
	f.members = {at("type", "type"), at("apiVersion", "object.apiVersion"),
	             at("kind", "object.kind")};
	f.items = items_rule::one;
	// The item is the same object that apiVersion and kind are moved from, so item members must
	// not name those two again.
	f.items_from = {"object"};
	f.item_members = std::move(item_members);
	return f;
}

// { type: "NONEXISTENT", apiVersion: .apiVersion, kind: kind, items: [ null ] }
form_text null_form(const std::string &kind)
{
	form_text f;
	f.members = {fixed("type", "NONEXISTENT"), at("apiVersion", "apiVersion"),
	             fixed("kind", kind)};
	f.items = items_rule::one_null;
	return f;
}

// The error program: a Status object as one ERROR item.
form_text error_form()
{
	form_text f;
	f.members = {fixed("type", "ERROR"), at("apiVersion", "apiVersion"), at("kind", "kind")};
	// items_from stays empty, so the Status object is itself the item. Its apiVersion and kind go
	// to the top level and the six names below into the item, with no path taken twice.
	f.items = items_rule::one;
	for(const char *name : {"metadata", "status", "message", "reason", "details", "code"})
	{
		f.item_members.push_back(at(name, name));
	}
	return f;
}

form_text selected(form_text f, const std::string &guard, const std::string &text,
                   const std::string &base = "")
{
	// The guard is looked up on the document and base applies after it: a watch error is
	// recognized by the event's type, but its members come from the object inside.
	f.guard = path_of(guard);
	f.guard_text = text;
	f.base = path_of(base);
	return f;
}

form_text bookmark_form()
{
	form_text f;
	// The items rule stays at none, so the result has an empty items array and only carries the
	// version forward.
	f.members = {fixed("type", "BOOKMARK"), at("kind", "object.kind"),
	             at("resourceVersion", "object.metadata.resourceVersion")};
	return selected(f, "type", "BOOKMARK");
}

void file(const std::string &text, form_text form)
{
	json_native_filter::file(text, std::make_shared<k8s_form>(std::move(form)));
}

// A kind's list and watch programs, bare and as a watching handler runs them
// (the document's version beside), and its program for a list the server
// does not serve.
void file_shapes(const std::string &list, const std::string &watch, form_text list_shape,
                 form_text watch_shape)
{
	// Filed before version and page are set. file takes its form by value, so the bare form keeps
	// its own copy and the changes below do not reach it.
	file(list, list_shape);
	file(watch, watch_shape);
	list_shape.version = {"metadata", "resourceVersion"};
	list_shape.page = {"metadata", "continue"};
	file(k8s_handler::versioned_list(list), list_shape);
	// A watch event holds the version inside its object, not at the top as a list does, and it has
	// no page token.
	watch_shape.version = {"object", "metadata", "resourceVersion"};
	file(k8s_handler::versioned_event(watch), watch_shape);
}

void file_kind(const std::string &list, const std::string &watch, const std::string &none,
               const std::string &kind, const std::vector<member_rule> &item_members)
{
	file_shapes(list, watch, list_form(kind, item_members), event_form(item_members));
	// An empty text means that the kind has no such program, as with Namespace, Pod and Event.
	if(!none.empty())
	{
		file(none, null_form(kind));
	}
}

void file_every_form()
{
	// Three programs share one error form: as it stands, only for documents of kind Status, and
	// for a watch event of type ERROR, whose Status lies under object.
	file(k8s_handler::ERROR_FILTER, error_form());
	file(k8s_handler::STATUS_FILTER, selected(error_form(), "kind", "Status"));
	file(k8s_handler::WATCH_ERROR_FILTER, selected(error_form(), "type", "ERROR", "object"));
	file(k8s_handler::BOOKMARK_FILTER, bookmark_form());

	// Node is filed without file_kind because both its forms need the addresses flag, which
	// file_kind has no way to set.
	form_text node_list = list_form("Node", common_members(false));
	node_list.addresses = true;
	form_text node_event = event_form(common_members(false));
	node_event.addresses = true;
	file_shapes(k8s_node_handler::STATE_FILTER, k8s_node_handler::EVENT_FILTER, node_list,
	            node_event);

	file_kind(k8s_namespace_handler::STATE_FILTER, k8s_namespace_handler::EVENT_FILTER, "",
	          "Namespace", common_members(false));
	file_kind(k8s_pod_handler::STATE_FILTER, k8s_pod_handler::EVENT_FILTER, "", "Pod",
	          with(common_members(true),
	               {at("nodeName", "spec.nodeName"), at("hostIP", "status.hostIP"),
	                at("podIP", "status.podIP"), at("phase", "status.phase"),
	                at("containers", "spec.containers"),
	                at("containerStatuses", "status.containerStatuses"),
	                at("initContainerStatuses", "status.initContainerStatuses")}));
	file_kind(k8s_service_handler::STATE_FILTER, k8s_service_handler::EVENT_FILTER,
	          k8s_service_handler::NULL_FILTER, "Service",
	          with(common_members(true),
	               {at("clusterIP", "spec.clusterIP"), at("ports", "spec.ports"),
	                at("selector", "spec.selector")}));
	// Shared by the four kinds with replica counts, whose handlers thus read the same two names.
	const std::vector<member_rule> replicas = {at("specReplicas", "spec.replicas"),
	                                           at("statReplicas", "status.replicas")};
	file_kind(k8s_replicationcontroller_handler::STATE_FILTER,
	          k8s_replicationcontroller_handler::EVENT_FILTER,
	          k8s_replicationcontroller_handler::NULL_FILTER, "ReplicationController",
	          with(with(common_members(true), replicas), {at("selector", "spec.selector")}));
	// These kinds keep their label pairs one level deeper, under matchLabels, whereas a
	// ReplicationController has them directly in spec.selector.
	const std::vector<member_rule> controller = with(
	    with(common_members(true), replicas), {at("selector", "spec.selector.matchLabels")});
	file_kind(k8s_replicaset_handler::STATE_FILTER, k8s_replicaset_handler::EVENT_FILTER,
	          k8s_replicaset_handler::NULL_FILTER, "ReplicaSet", controller);
	file_kind(k8s_deployment_handler::STATE_FILTER, k8s_deployment_handler::EVENT_FILTER,
	          k8s_deployment_handler::NULL_FILTER, "Deployment", controller);
	// Its counts both come from status, and they have their own names, so the replicas pair is not
	// used.
	file_kind(
	    k8s_daemonset_handler::STATE_FILTER, k8s_daemonset_handler::EVENT_FILTER,
	    k8s_daemonset_handler::NULL_FILTER, "DaemonSet",
	    with(common_members(true), {at("desiredScheduled", "status.desiredNumberScheduled"),
	                                at("currentScheduled", "status.currentNumberScheduled"),
	                                at("selector", "spec.selector.matchLabels")}));
	// Spelled out without common_members because an Event's items carry no labels. The type here
	// is the Event's own, such as Warning, apart from the watch type at the top level.
	file_kind(k8s_event_handler::STATE_FILTER, k8s_event_handler::EVENT_FILTER, "", "Event",
	          {at("namespace", "metadata.namespace"), at("name", "metadata.name"),
	           at("uid", "metadata.uid"), at("timestamp", "metadata.creationTimestamp"),
	           at("lastTimestamp", "lastTimestamp"), at("eventTime", "eventTime"),
	           at("reason", "reason"), at("message", "message"),
	           at("involvedObject", "involvedObject"), at("type", "type")});
}
} // namespace

void k8s_filter_forms::file_all()
{
	static std::once_flag s_filed;
	// Concurrent callers wait until the first has filed everything. If filing throws, the flag
	// stays unset and the next call starts over.
	std::call_once(s_filed, file_every_form);
}
