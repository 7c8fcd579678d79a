// The handler base's JSON side: the queue of shaped documents, the items
// they carry, the descriptors built from them and the errors the server
// reports.
#include "k8s/api/k8s_handler.h"

#include "k8s/k8s_json.h"
#include "k8s/k8s_state.h"
#include "logger/trovi_logger.h"
#include "utils/trovi_json_excerpt.h"
#include "utils/trovi_strings.h"

#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <unordered_set>

using k8s_json::member;

// The input is wrapped as the single element of items, so an error goes through the same item loop
// as a record. A field the input object lacks comes out as null.
const std::string k8s_handler::ERROR_FILTER =
    "{  type: \"ERROR\",  apiVersion: .apiVersion,  kind: .kind,  items:  [   . |   {     "
    "metadata: .metadata,     status: .status,     message: .message,     reason: .reason,     "
    "details: .details,     code: .code   }  ]}";

// The select yields nothing for a document of another kind, which leaves that document to the next
// filter of the chain.
const std::string k8s_handler::STATUS_FILTER = "select(.kind == \"Status\") | " + ERROR_FILTER;

// The version is lifted to the top level, where set_event_json looks for it, and the empty items
// array gives the item loop nothing to apply.
const std::string k8s_handler::BOOKMARK_FILTER =
    "select(.type == \"BOOKMARK\") | {type: \"BOOKMARK\", kind: .object.kind, resourceVersion: "
    ".object.metadata.resourceVersion, items: []}";

// Stepping into .object first makes the code, reason and message those of the Status and not of
// the event around it; consumed_here reads them from items[0].
const std::string k8s_handler::WATCH_ERROR_FILTER =
    "select(.type == \"ERROR\") | .object | " + ERROR_FILTER;

namespace
{
void log(const std::string &text, trovi_logger::severity sev)
{
	g_logger.log(text, sev);
}

bool logs(trovi_logger::severity sev)
{
	// Asked before a costly text is built. It relies on the severities being numbered so that a
	// more verbose level compares greater.
	return g_logger.get_severity() >= sev;
}

// A text the server sent, as a log line may carry it.
std::string peer_text(const std::string &text)
{
	return trovi_utils::escape_control(text, 256);
}

std::string compact(const Json::Value &value)
{
	return Json::FastWriter().write(value);
}

/** The kind of a component name, or K8S_TYPE_COUNT for any other text. */
k8s_component::type kind_of(const std::string &name)
{
	// A linear search by exact text. Callers treat K8S_TYPE_COUNT as "no table of this name" and
	// then skip the cache update or the removal of unlisted records.
	for(const auto &entry : k8s_component::list)
	{
		if(entry.second == name)
		{
			return entry.first;
		}
	}
	return k8s_component::K8S_TYPE_COUNT;
}
} // namespace

// ---------------------------------------------------------------------------
// k8s_api_error

k8s_api_error::k8s_api_error(const k8s_component::msg_data &data, const Json::Value &item)
    : m_data(data), m_status(get_string(item, "status")), m_message(get_string(item, "message")),
      m_reason(get_string(item, "reason")), m_details(get_string(item, "details")),
      m_code(get_int(item, "code"))
{
}

// Message and details stay empty, since there is no body to take them from.
k8s_api_error::k8s_api_error(const k8s_component::msg_data &data, int code,
                             const std::string &reason)
    : m_data(data), m_status("Failure"), m_reason(reason), m_code(code)
{
}

std::string k8s_api_error::get_string(const Json::Value &object, const std::string &name)
{
	return k8s_json::as_text(member(object, name.c_str()));
}

int k8s_api_error::get_int(const Json::Value &object, const std::string &name)
{
	int32_t value = 0;
	// The conversion's output is used only when it reports success, so a failed one cannot leak a
	// partial value.
	return k8s_json::as_int32(member(object, name.c_str()), value) ? value : 0;
}

std::string k8s_api_error::to_string() const
{
	return "K8s API error; Status: " + m_status + ", Message: " + m_message +
	       ", Reason: " + m_reason + ", Details: " + m_details +
	       ", Code: " + std::to_string(m_code);
}

// ---------------------------------------------------------------------------
// Queue

void k8s_handler::set_event_json(json_ptr_t json, const std::string &)
{
	if(logs(trovi_logger::SEV_TRACE))
	{
		log("k8s_handler adding event, (" + m_id + ") has " +
		        std::to_string(m_events.size()) + " events from " + m_url_text,
		    trovi_logger::SEV_TRACE);
	}
	// On arrival, not when applied: a list waiting for its dependency is
	// still the point a watch made meanwhile starts from.
	const Json::Value &version =
	    json ? member(*json, "resourceVersion") : Json::Value::nullSingleton();
	// A document without a usable version keeps the one already reached, so a watch never loses
	// its place to an empty text. This must read the document before it is moved into the queue
	// below.
	if(m_watch && version.isString() && !version.asString().empty())
	{
		m_resource_version = version.asString();
	}
	// A null document counts as an error too, which also keeps the dereference of json in the next
	// block from being reached with null.
	const bool error = !json || k8s_json::as_text(member(*json, "type")) == "ERROR";
	if(m_watch && !m_watching && !error)
	{
		// A list document without a token empties m_continue, which marks the last page and lets
		// process_events declare the handler ready. An error leaves the token as it was.
		m_continue = k8s_json::as_text(member(*json, "continue"));
	}
	m_events.push_back(std::move(json));
	if(!m_watching)
	{
		// Lists arrive before the watch starts, so a count is enough to tell them from events:
		// with two lists and three events queued, indexes 0 and 1 are lists and 2 to 4 are events.
		m_lists_queued++;
	}
	if(logs(trovi_logger::SEV_TRACE))
	{
		log("k8s_handler added event, (" + m_id + ") has " +
		        std::to_string(m_events.size()) + " events from " + m_url_text,
		    trovi_logger::SEV_TRACE);
	}
	m_response_received = true;
	// An error is an answer, so it is queued and marked as received, but it must not clear the
	// break and failure counts below: they would then start over after every refusal.
	if(error)
	{
		return;
	}
	// A stream that delivers is sound again: its next break reconnects at once.
	m_breaks = 0;
	if(m_watching)
	{
		m_watch_delivered = true;
		if(m_watch_failures > 0)
		{
			log("K8s " + name() + ": watched again after " +
			        std::to_string(m_watch_failures) + " failures",
			    trovi_logger::SEV_INFO);
			m_watch_failures = 0;
		}
	}
}

bool k8s_handler::dependency_ready() const
{
	// A handler built without a dependency waits for nothing.
	const bool ready = !m_dependency_handler || m_dependency_handler->m_ready;
	if(logs(trovi_logger::SEV_TRACE))
	{
		log("k8s_handler (" + m_id + ") dependency (" +
		        (m_dependency_handler ? m_dependency_handler->m_id : std::string()) +
		        ") ready: " + std::to_string(ready),
		    trovi_logger::SEV_TRACE);
	}
	return ready;
}

void k8s_handler::process_events()
{
	// The documents stay queued, in order, until a later pass finds the dependency ready.
	if(!dependency_ready())
	{
		return;
	}
	// A list taken whole comes before every document that arrived after it.
	if(m_list && !continue_list())
	{
		return;
	}
	const std::string where = "k8s_handler (" + m_id + ") error (" + m_url_text + ") ";
	uint32_t counter = 0;
	size_t done = 0;
	for(; done < m_events.size(); done++)
	{
		// Set even for a document that turns out null or is dropped: readiness asks that the queue
		// was worked through, not that each document was good.
		m_items_taken = true;
		if(++counter >= m_message_limit)
		{
			// The index is not advanced here, so the erase below leaves this document as the first
			// of the next pass.
			break;
		}
		const json_ptr_t &json = m_events[done];
		if(!json)
		{
			log(where + "data is null.", trovi_logger::SEV_ERROR);
			continue;
		}
		if(json->isNull())
		{
			log(where + "JSON is null.", trovi_logger::SEV_ERROR);
			continue;
		}
		if(logs(trovi_logger::SEV_TRACE))
		{
			log("k8s_handler (" + m_id + ") processing event data:\n" +
			        trovi_utils::masked_json_excerpt(compact(*json)),
			    trovi_logger::SEV_TRACE);
		}
		// Ahead of the capture, so bookmarks and the watch's own failures are not written to it as
		// events of the kind.
		if(m_watch && consumed_here(*json))
		{
			continue;
		}
		if(m_capture && m_state != nullptr)
		{
			// Captured before handle_json, which is handed the document as an rvalue and may take
			// it apart.
			m_state->enqueue_capture_event(*json);
		}
		m_applying_list = done < m_lists_queued;
		try
		{
			handle_json(std::move(*json));
		}
		catch(const state_missing &)
		{
			// Kept for a later pass: the document is fine, the handler is not.
			m_applying_list = false;
			// Only the documents finished before this one go, so it becomes the first in the
			// queue. Its content is still there because the base handle_json only reads through
			// the reference it is given.
			m_events.erase(m_events.begin(),
			               m_events.begin() + static_cast<long>(done));
			m_lists_queued -= std::min(done, m_lists_queued);
			throw;
		}
		catch(const std::exception &e)
		{
			// Left queued it would be offered again on every pass and block the kind.
			log(where + "dropping document: " + e.what(), trovi_logger::SEV_ERROR);
		}
		m_applying_list = false;
	}
	m_events.erase(m_events.begin(), m_events.begin() + static_cast<long>(done));
	// The minimum keeps the unsigned count from wrapping: with two lists queued and five documents
	// done, two are subtracted and none remain.
	m_lists_queued -= std::min(done, m_lists_queued);
	// Ready once the whole list is: dependents must not see a part of it.
	if(!m_ready && m_items_taken && m_events.empty() && m_continue.empty())
	{
		m_ready = true;
	}
}

bool k8s_handler::consumed_here(const Json::Value &document)
{
	const std::string type = k8s_json::as_text(member(document, "type"));
	// Nothing is left to do for a bookmark: its version was stored when set_event_json queued it.
	if(type == "BOOKMARK")
	{
		return true;
	}
	const Json::Value &items = member(document, "items");
	// Anything but an ERROR document with exactly one item, the shape the error filters produce,
	// goes on to handle_json.
	if(type != "ERROR" || !items.isArray() || items.size() != 1)
	{
		return false;
	}
	const int code = k8s_api_error::get_int(items[0], "code");
	// Tested before m_watching, so it also covers a list request answered with 410, not just a
	// watch.
	if(code == 410)
	{
		expire();
		return true;
	}
	// Only a Status is the watch's failure; a document its filter could not
	// shape is the item's error.
	if(!m_watching || code < 400)
	{
		// A document that was merely shaped as an error usually has no integer code and reads as
		// 0. Returning false sends it to handle_json, which logs it and keeps it as the API error.
		return false;
	}
	// The watch failed (an ERROR event, or the Status of a refusal): it is
	// asked again from the version reached, not taken as the kind's error.
	if(!m_reconnect_pending && m_http)
	{
		// Skipped while a reconnect is already pending, so several errors queued from one stream
		// count as one failure. The document is consumed either way.
		watch_failed("code " + std::to_string(code) + ", reason " +
		                 k8s_api_error::get_string(items[0], "reason") + ": " +
		                 k8s_api_error::get_string(items[0], "message"),
		             true);
	}
	return true;
}

std::string k8s_handler::state_missing_text() const
{
	return "k8s_handler (" + m_id + "), state is null for " + m_url_text + ").";
}

// ---------------------------------------------------------------------------
// Items

void k8s_handler::handle_json(Json::Value &&root)
{
	// Checked before any item is touched, so process_events can keep the whole document and offer
	// it again.
	if(m_state == nullptr)
	{
		throw state_missing(state_missing_text());
	}
	const Json::Value &type = member(root, "type");
	if(type.isNull())
	{
		log("K8S event type is null.", trovi_logger::SEV_ERROR);
		return;
	}
	if(!k8s_json::is_text(type))
	{
		log("K8S event type is not string.", trovi_logger::SEV_ERROR);
		return;
	}
	const Json::Value &kind = member(root, "kind");
	if(!k8s_json::is_text(kind))
	{
		return;
	}
	const Json::Value &items = member(root, "items");
	if(!items.isArray())
	{
		return;
	}
	const std::string type_text = k8s_json::as_text(type);
	const std::string kind_text = k8s_json::as_text(kind);
	// A list is the whole of the kind: what none of its pages names is gone.
	const bool whole = m_applying_list && m_connect && type_text == "ADDED";
	// A document without a token is its own last page. For a list of three pages, the first two
	// carry a token and only add their uids to m_listed; the third, without one, triggers the
	// removal.
	const bool last_page = k8s_json::as_text(member(root, "continue")).empty();
	for(const Json::Value &item : items)
	{
		handle_item(type_text, kind_text, item, whole, m_listed);
	}
	// An ERROR document in a list's place is not whole; taken as an empty list, it would remove
	// every record of the kind. Handlers built without a connection remove nothing here either.
	if(whole && last_page)
	{
		forget_unlisted(m_listed, kind_text);
	}
	if(m_applying_list && last_page)
	{
		m_listed.clear();
	}
}

void k8s_handler::handle_item(const std::string &type_text, const std::string &kind_text,
                              const Json::Value &item, bool whole,
                              std::unordered_set<std::string> &listed)
{
	const k8s_component::msg_data data = get_msg_data(type_text, kind_text, item);
	if(whole)
	{
		// Noted before the item is applied: an item that then fails is still one the server has,
		// and its existing record must not be removed as unlisted.
		listed.insert(data.m_uid);
	}
	const std::string reason = reason_text(data.m_reason);
	// Built only for a line that is logged: a list has an item per record.
	const auto by = [&] { return " message received by " + m_id + " [" + m_url_text + "]"; };
	bool apply = false;
	switch(data.m_reason)
	{
	case k8s_component::REASON_ADDED:
		// An added item is applied whether or not its uid is known. The lookup serves only the log
		// line, so it is skipped when that line would not be written.
		if(logs(trovi_logger::SEV_DEBUG) && m_state->get_component(data.m_uid) != nullptr)
		{
			log("K8s " + reason + by() + "for existing " + peer_text(data.m_kind) +
			        " [" + peer_text(data.m_uid) + "], updating only.",
			    trovi_logger::SEV_DEBUG);
		}
		apply = true;
		break;
	case k8s_component::REASON_MODIFIED:
	case k8s_component::REASON_DELETED:
		// A change or removal needs a record to act on, so an unknown uid ends here and never
		// reaches handle_component.
		apply = m_state->get_component(data.m_uid) != nullptr;
		if(!apply)
		{
			log("K8s " + reason + by() + " for non-existing " + peer_text(data.m_kind) +
			        " [" + peer_text(data.m_uid) + "], giving up.",
			    trovi_logger::SEV_WARNING);
		}
		break;
	case k8s_component::REASON_ERROR:
		log_error(data, item);
		break;
	case k8s_component::REASON_NONEXISTENT:
		log("Non-existent K8S component (" + name() +
		        "), reason: " + std::to_string(data.m_reason),
		    trovi_logger::SEV_DEBUG);
		break;
	default:
		log("Unsupported K8S " + name() + " event reason: " + std::to_string(data.m_reason),
		    trovi_logger::SEV_ERROR);
		break;
	}
	if(!apply)
	{
		return;
	}
	if(apply_item(item, data))
	{
		if(logs(trovi_logger::SEV_INFO))
		{
			log("K8s [" + reason + ", " + peer_text(data.m_kind) + ", " +
			        peer_text(data.m_name) + ", " + peer_text(data.m_uid) + "]",
			    trovi_logger::SEV_INFO);
		}
		// The table comes from the request path's last segment, not from the kind text the
		// document carries.
		const k8s_component::type changed = kind_of(name());
		if(changed != k8s_component::K8S_TYPE_COUNT)
		{
			m_state->update_cache(changed);
		}
	}
	else
	{
		// Reached when handle_component returned false and also when it threw; in the second case
		// apply_item has already logged the cause.
		log("K8s: error occurred while handling " + reason + " event for " +
		        peer_text(data.m_kind) + " " + peer_text(data.m_name) + " [" +
		        peer_text(data.m_uid) + "]",
		    trovi_logger::SEV_ERROR);
	}
}

void k8s_handler::forget_unlisted(const std::unordered_set<std::string> &listed,
                                  const std::string &kind)
{
	const k8s_component::type table = kind_of(name());
	// Events are a history, not a state: a list holds only the recent ones.
	if(table == k8s_component::K8S_TYPE_COUNT || table == k8s_component::K8S_EVENT)
	{
		return;
	}
	for(k8s_component::msg_data &data : m_state->records_of(table))
	{
		// With u1, u2 and u3 in the state and a list that named u1 and u3, only u2 passes this
		// test.
		if(listed.count(data.m_uid) != 0)
		{
			continue;
		}
		data.m_kind = kind;
		// No document exists for a vanished record, so a small one is built from the descriptor. A
		// handler given it finds the name, uid and namespace and no other member.
		Json::Value item(Json::objectValue);
		item["name"] = data.m_name;
		item["uid"] = data.m_uid;
		item["namespace"] = data.m_namespace;
		if(apply_item(item, data))
		{
			log("K8s [DELETED, " + peer_text(kind) + ", " + peer_text(data.m_name) +
			        ", " + peer_text(data.m_uid) + "]: not in the list of " +
			        m_url_text + m_path,
			    trovi_logger::SEV_INFO);
			m_state->update_cache(table);
		}
	}
}

bool k8s_handler::apply_item(const Json::Value &item, const k8s_component::msg_data &data)
{
	try
	{
		return handle_component(item, &data);
	}
	catch(const state_missing &)
	{
		// Passed on so that process_events keeps the document queued; the clause below would turn
		// it into a dropped item.
		throw;
	}
	catch(const std::exception &e)
	{
		// One bad item must not hold back the others of its document.
		log("K8s: dropping " + peer_text(data.m_kind) + " [" + peer_text(data.m_uid) +
		        "] of " + m_id + ": " + peer_text(e.what()),
		    trovi_logger::SEV_ERROR);
		return false;
	}
}

k8s_component::msg_data k8s_handler::get_msg_data(const std::string &type, const std::string &kind,
                                                  const Json::Value &item) const
{
	k8s_component::msg_data data;
	if(type.empty())
	{
		// An empty type gives a descriptor with no kind, name, uid or namespace filled in.
		return data;
	}
	// Only the first letter decides, so any text beginning with A reads as added, whereas
	// handle_json compares the full "ADDED" before it treats a list as whole. Another letter, such
	// as the B of "BOOKMARK", leaves the reason as constructed while the fields below are still
	// filled.
	switch(type[0])
	{
	case 'A':
		data.m_reason = k8s_component::REASON_ADDED;
		break;
	case 'M':
		data.m_reason = k8s_component::REASON_MODIFIED;
		break;
	case 'D':
		data.m_reason = k8s_component::REASON_DELETED;
		break;
	case 'N':
		data.m_reason = k8s_component::REASON_NONEXISTENT;
		break;
	case 'E':
		data.m_reason = k8s_component::REASON_ERROR;
		break;
	default:
		break;
	}
	data.m_kind = kind;
	// These are read from the item's top level, not from a metadata object, so a filter has to
	// place them there. A missing one becomes empty text.
	data.m_name = k8s_json::as_text(member(item, "name"));
	data.m_uid = k8s_json::as_text(member(item, "uid"));
	data.m_namespace = k8s_json::as_text(member(item, "namespace"));
	return data;
}

void k8s_handler::log_error(const k8s_component::msg_data &data, const Json::Value &item)
{
	std::string text =
	    "K8S server reported " + name() + " error for [" + m_url_text + m_path + "]: ";
	if(item.isNull())
	{
		text += "Unknown.";
	}
	else
	{
		text += "\n" + trovi_utils::escape_control(item.toStyledString(), 4096);
		// Each reported error replaces the one kept before. A null item is logged as unknown and
		// leaves the earlier one in place.
		m_api_error = std::make_shared<k8s_api_error>(data, item);
	}
	log(text, trovi_logger::SEV_ERROR);
}

void k8s_handler::handle_error(const k8s_component::msg_data &data, const Json::Value &item,
                               bool log_it)
{
	if(log_it)
	{
		log_error(data, item);
	}
}

std::string k8s_handler::reason_text(k8s_component::msg_reason reason)
{
	switch(reason)
	{
	case k8s_component::REASON_ADDED:
		return "ADDED";
	case k8s_component::REASON_MODIFIED:
		return "MODIFIED";
	case k8s_component::REASON_DELETED:
		return "DELETED";
	case k8s_component::REASON_ERROR:
		return "ERROR";
	case k8s_component::REASON_NONEXISTENT:
		return "NONEXISTENT";
	default:
		return "UNKNOWN";
	}
}

k8s_pair_list k8s_handler::extract_object(const Json::Value &object)
{
	k8s_pair_list pairs;
	// An array can be iterated as well, but its elements have no member names to pair with.
	if(!object.isObject())
	{
		return pairs;
	}
	// Walked in the order of the member names, without a list of them or a
	// lookup of each.
	for(auto it = object.begin(); it != object.end(); ++it)
	{
		// Members of other types are left out, not converted: {"app": "web", "n": 3} gives the
		// single pair app and web.
		if(it->isString())
		{
			pairs.emplace_back(it.name(), it->asString());
		}
	}
	return pairs;
}

void k8s_handler::apply_labels(k8s_component &record, const Json::Value &item)
{
	k8s_pair_list labels = extract_object(member(item, "labels"));
	// Labels that are missing, not an object or without any string value all look empty here, and
	// the record then keeps those it had.
	if(!labels.empty())
	{
		record.m_labels = std::move(labels);
	}
}

// ---------------------------------------------------------------------------
// Shared by the resource handlers' handle_component

void k8s_handler::throw_if_unusable(const k8s_component::msg_data *data,
                                    const std::string &label) const
{
	// The two exceptions end differently: this one makes apply_item drop the item, while the
	// missing state below travels up to process_events, which keeps the document.
	if(data == nullptr)
	{
		throw trovi_exception("K8s " + label + " handler: data is null.");
	}
	if(m_state == nullptr)
	{
		throw state_missing("K8s " + label + " handler: state is null.");
	}
}

bool k8s_handler::record_not_found(const k8s_component::msg_data &data) const
{
	log("K8s " + name() + " not found [" + peer_text(data.m_uid) +
	        "]: " + peer_text(data.m_name),
	    trovi_logger::SEV_ERROR);
	// The constant false lets a caller return this call's result directly as its own failure,
	// which handle_item then logs with the item's reason.
	return false;
}

bool k8s_handler::unsupported_reason(const k8s_component::msg_data &data) const
{
	log("Unsupported K8S " + name() + " event reason: " + std::to_string(data.m_reason),
	    trovi_logger::SEV_ERROR);
	return false;
}
