/*
 * Filters Kubernetes Events down to the recent and permitted ones and queues them as records in
 * the cluster state. handle_json walks the items of a shaped document, and handle_component
 * decides on each. A false result has two meanings, told apart by m_event_ignored: when set, the
 * Event was left out on purpose, otherwise handle_json logs an error. The flag is cleared after
 * each item. m_event_limit_exceeded lasts across documents and keeps the overflow report to one
 * per full queue.
 */
#include "k8s/api/k8s_event_handler.h"

#include "k8s/k8s_json.h"
#include "k8s/k8s_state.h"
#include "logger/trovi_logger.h"
#include "user_event/user_event.h"
#include "utils/epoch_time.h"
#include "utils/trovi_json.h"

#include <json/value.h>
#include <json/writer.h>

namespace
{
const int64_t s_max_age_seconds = 9;
const size_t s_max_records = 100;
const char *const s_time_format = "%Y-%m-%dT%H:%M:%SZ";

// Lets a caller skip building a costly text, such as a serialized Event, that the logger would
// drop.
bool logs(trovi_logger::severity sev)
{
	return g_logger.get_severity() >= sev;
}

void log(const std::string &text, trovi_logger::severity sev)
{
	g_logger.log(text, sev);
}

std::string compact(const Json::Value &value)
{
	return Json::FastWriter().write(value);
}
} // namespace

// Items carry the Event's own type too: Warning Events are reported as errors.
const std::string k8s_event_handler::STATE_FILTER =
    R"({ type: "ADDED", apiVersion: .apiVersion, kind: "Event", items: [  .items[] |  {   namespace: .metadata.namespace,   name: .metadata.name,   uid: .metadata.uid,   timestamp: .metadata.creationTimestamp,   lastTimestamp: .lastTimestamp,   eventTime: .eventTime,   reason: .reason,   message: .message,   involvedObject: .involvedObject,   type: .type  } ]})";

const std::string k8s_event_handler::EVENT_FILTER =
    R"({ type: .type, apiVersion: .object.apiVersion, kind: .object.kind, items: [  .object |  {   namespace: .metadata.namespace,   name: .metadata.name,   uid: .metadata.uid,   timestamp: .metadata.creationTimestamp,   lastTimestamp: .lastTimestamp,   eventTime: .eventTime,   reason: .reason,   message: .message,   involvedObject: .involvedObject,   type: .type  } ]})";

// The event filter may be null; handle_component then turns every Event away.
k8s_event_handler::k8s_event_handler(k8s_state_t &state, ptr_t dependency_handler,
                                     collector_ptr_t collector, std::string url,
                                     const std::string &http_version,
                                     std::shared_ptr<trovi_ssl> ssl,
                                     std::shared_ptr<trovi_bearer_token> bt, bool connect,
                                     bool blocking_socket,
                                     std::shared_ptr<user_event_filter_t> event_filter)
    : k8s_handler("k8s_event_handler", true, std::move(url), "/api/v1/events", STATE_FILTER,
                  EVENT_FILTER, "", std::move(collector), http_version, 1000, std::move(ssl),
                  std::move(bt), true, connect, std::move(dependency_handler), blocking_socket,
                  4294967295u, &state),
      m_user_event_filter(std::move(event_filter))
{
}

k8s_event_handler::~k8s_event_handler() = default;

void k8s_event_handler::handle_json(Json::Value &&root)
{
	// A missing state throws, since no document could be applied, whereas a malformed document is
	// logged or skipped and the next one can still work.
	if(m_state == nullptr)
	{
		throw state_missing(state_missing_text());
	}
	const Json::Value &type = k8s_json::member(root, "type");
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
	const Json::Value &kind = k8s_json::member(root, "kind");
	const Json::Value &items = k8s_json::member(root, "items");
	// Without a text kind and an array of items there is nothing to walk, and the document is
	// dropped without a message.
	if(!k8s_json::is_text(kind) || !items.isArray())
	{
		return;
	}
	const std::string type_text = k8s_json::as_text(type);
	const std::string kind_text = k8s_json::as_text(kind);
	for(const Json::Value &item : items)
	{
		const k8s_component::msg_data data = get_msg_data(type_text, kind_text, item);
		// Only this item is skipped and the rest of the document still runs. The ignored flag
		// needs no reset here because the previous round left it false.
		if(data.m_reason >= k8s_component::REASON_UNKNOWN)
		{
			log("Unsupported K8S " + name() +
			        " event reason: " + std::to_string(data.m_reason),
			    trovi_logger::SEV_ERROR);
			continue;
		}
		const std::string reason = reason_text(data.m_reason);
		if(apply_item(item, data))
		{
			log("K8s [" + reason + ", " + data.m_kind + ", " + data.m_name + ", " +
			        data.m_uid + "]",
			    trovi_logger::SEV_INFO);
		}
		else if(!m_event_ignored)
		{
			log("K8s: error occurred while handling " + reason + " event for " +
			        data.m_kind + " " + data.m_name + " [" + data.m_uid + "]",
			    trovi_logger::SEV_ERROR);
		}
		// Reset for each item; otherwise one Event ignored on purpose would hide a real failure of
		// the next.
		m_event_ignored = false;
	}
}

bool k8s_event_handler::allowed(const std::string &kind, const std::string &reason) const
{
	// Dereferenced without a check: handle_component has returned already when there is no filter.
	// With just the pair Pod/Killing in the filter, Pod/Killing passes and Pod/Created does not.
	// An empty kind passes only through the permit-all entry.
	const user_event_filter_t &filter = *m_user_event_filter;
	return filter.get(user_event_meta_t::PERMIT_ALL) != filter.end() ||
	       (!kind.empty() && filter.allows_all(kind)) ||
	       (!kind.empty() && !reason.empty() && filter.has(kind, reason));
}

bool k8s_event_handler::handle_component(const Json::Value &item,
                                         const k8s_component::msg_data *data)
{
	if(!m_user_event_filter)
	{
		log("K8s EVENT: no filter, K8s events disabled.", trovi_logger::SEV_TRACE);
		return false;
	}
	if(m_state == nullptr)
	{
		log("K8s EVENT: state is null.", trovi_logger::SEV_ERROR);
		return false;
	}
	if(data == nullptr)
	{
		log("K8s EVENT: msg data is null.", trovi_logger::SEV_ERROR);
		log(compact(item), trovi_logger::SEV_TRACE);
		return false;
	}
	// Only a new or changed Event is news. A deletion is flagged as ignored, so handle_json logs
	// no error for it.
	if(data->m_reason != k8s_component::REASON_ADDED &&
	   data->m_reason != k8s_component::REASON_MODIFIED)
	{
		m_event_ignored = true;
		return false;
	}
	log("K8s EVENT: handling event.", trovi_logger::SEV_TRACE);
	const Json::Value &involved = k8s_json::member(item, "involvedObject");
	if(involved.isNull())
	{
		log("K8s EVENT: involvedObject not found.", trovi_logger::SEV_ERROR);
		log(compact(item), trovi_logger::SEV_TRACE);
		return false;
	}
	// An Event whose message says that several were combined is dropped below, however recent it
	// is.
	const bool combined =
	    get_json_string(item, "message").find("events with common reason combined") !=
	    std::string::npos;
	// Read once, so the age test and the logged times agree.
	const int64_t now = static_cast<int64_t>(get_epoch_utc_seconds_now());
	// The default makes an Event without any time zero seconds old, so it counts as fresh.
	int64_t ts = now;
	const std::string event_time = get_json_string(item, "eventTime");
	const std::string last_timestamp = get_json_string(item, "lastTimestamp");
	// eventTime wins when both times are given; lastTimestamp is the fallback.
	if(!event_time.empty())
	{
		ts = static_cast<int64_t>(get_epoch_utc_seconds(event_time, s_time_format));
	}
	else if(!last_timestamp.empty())
	{
		ts = static_cast<int64_t>(get_epoch_utc_seconds(last_timestamp, s_time_format));
	}
	else
	{
		log("K8s EVENT: both eventTime and lastTimestamp are null, using current "
		    "timestamp. "
		    "Event Json : " +
		        compact(item),
		    trovi_logger::SEV_INFO);
	}
	const std::string times =
	    "lastTimestamp=" + std::to_string(ts) + ", now_ts=" + std::to_string(now);
	log("K8s EVENT: " + times, trovi_logger::SEV_TRACE);
	// With now at 1000, a time of 991 is 9 seconds old and passes, while 990 is 10 seconds old and
	// is ignored. A time ahead of the local clock gives a negative age and passes. Zero or
	// negative times are dropped on either side.
	if(ts <= 0 || now <= 0 || combined || now - ts > s_max_age_seconds)
	{
		log("K8s EVENT: old event, ignoring: , " + times, trovi_logger::SEV_DEBUG);
		m_event_ignored = true;
		return false;
	}
	const Json::Value &kind = k8s_json::member(involved, "kind");
	const Json::Value &reason = k8s_json::member(item, "reason");
	const std::string kind_text = k8s_json::as_text(kind);
	const std::string reason_text = k8s_json::as_text(reason);
	log("K8s EVENT: involved object and event reason found:" + kind_text + "/" + reason_text,
	    trovi_logger::SEV_TRACE);
	// Both must be texts before the filter can be asked. The ignored flag stays false, so
	// handle_json reports this as an error.
	if(!k8s_json::is_text(kind) || !k8s_json::is_text(reason))
	{
		log("K8s EVENT: event type or involvedObject kind not found.",
		    trovi_logger::SEV_ERROR);
		if(logs(trovi_logger::SEV_TRACE))
		{
			log(compact(item), trovi_logger::SEV_TRACE);
		}
		return false;
	}
	if(!allowed(kind_text, reason_text))
	{
		if(logs(trovi_logger::SEV_TRACE))
		{
			log("K8s EVENT: filter does not allow {\"" + kind_text + "\", \"{" +
			        reason_text + "\"} }" + m_user_event_filter->to_string(),
			    trovi_logger::SEV_TRACE);
		}
		m_event_ignored = true;
		return false;
	}
	// The 100th record is still added when 99 are queued; with 100 queued the Event is dropped.
	// Room returns only when m_events is emptied outside this handler.
	if(m_state->m_events.size() < s_max_records)
	{
		k8s_event_t &event = m_state->add_component(m_state->m_events, data->m_name,
		                                            data->m_uid, data->m_namespace);
		m_state->update_event(event, item);
		// A successful add arms the overflow report again, so the next time the queue fills one
		// more is emitted.
		m_event_limit_exceeded = false;
		if(logs(trovi_logger::SEV_DEBUG))
		{
			log("K8s EVENT: added event [" + data->m_name + "]. Queued events count=" +
			        std::to_string(m_state->m_events.size()),
			    trovi_logger::SEV_DEBUG);
		}
		return true;
	}
	// The first Event over the bound emits the overflow event and later ones do not, until a
	// record has been added again.
	if(!m_event_limit_exceeded)
	{
		trovi_user_event::emit_event_overflow("Kubernetes", m_machine_id, "velmor-agent");
		m_event_limit_exceeded = true;
	}
	return false;
}
