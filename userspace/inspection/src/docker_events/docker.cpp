/*
 * Follows the Docker engine's event stream and turns it into user events and into renames and
 * destroys for the container table. collect_data reads the stream; its documents reach
 * set_event_json, which shrinks them, drops what an earlier stream already received and queues the
 * rest in m_backlog. pass_on_backlog then works off the queue, up to the event limit, through
 * handle_event, which calls follow_container for the table and emit_event for the user event. A
 * closed stream ends in an exception once the queue is empty; position() tells the next object
 * where to go on.
 */
#include "docker_events/docker.h"

#include "docker_events/container_change_listener.h"
#include "docker_events/infrastructure_scope_source.h"
#include "docker_events/memdump_logger.h"
#include "logger/trovi_logger.h"
#include "morv_host_root.h"
#include "platform/trovi_platform.h"
#include "trovi_exception.h"
#include "utils/runtime_document_text.h"
#include "utils/trovi_json.h"
#include "utils/trovi_strings.h"

#include <json/json.h>

#include <cctype>
#include <cstdint>
#include <iostream>

const std::string docker::DOCKER_SOCKET_FILE = "/var/run/docker.sock";
// Counts the docker objects constructed in this process. m_ever_connected is shared by them too
// and stays true once one of them has connected.
int docker::m_connection_id = 0;
bool docker::m_ever_connected = false;

namespace
{
// Severities as the user-event consumer numbers them.
constexpr user_event_logger::severity SEV_INFORMATION = user_event_logger::SEV_EVT_NOTICE;
constexpr user_event_logger::severity SEV_WARNING_EVENT = user_event_logger::SEV_EVT_ERROR;

// Asked before building event texts that only a trace log would use.
bool trace_enabled()
{
	return g_logger.get_severity() >= trovi_logger::SEV_TRACE;
}

bool debug_enabled()
{
	return g_logger.get_severity() >= trovi_logger::SEV_DEBUG;
}

// A JSON object's members are written in sorted order, so equal events give equal text.
// seen_before relies on this when it compares events of two streams.
std::string compact(const Json::Value &value)
{
	std::string text = Json::FastWriter().write(value);
	if(!text.empty() && text.back() == '\n')
	{
		text.pop_back();
	}
	return text;
}

// The cast keeps bytes above 127 from reaching toupper as negative numbers, for which its
// behaviour is undefined.
std::string capitalized(std::string text)
{
	if(!text.empty())
	{
		text[0] = static_cast<char>(toupper(static_cast<unsigned char>(text[0])));
	}
	return text;
}

// "Actor"."Attributes" when both are objects, else null.
const Json::Value *actor_attributes(const Json::Value &event)
{
	// Each level is checked before the next lookup, which throws on a value that is not an object.
	// The pointer returned leads into event and is good only as long as event is.
	if(!event.isObject())
	{
		return nullptr;
	}
	const Json::Value &actor = event["Actor"];
	if(!actor.isObject())
	{
		return nullptr;
	}
	const Json::Value &attributes = actor["Attributes"];
	return attributes.isObject() ? &attributes : nullptr;
}

// An event's text as a log line may show it.
std::string shown(const std::string &text)
{
	constexpr size_t c_shown_bytes = 256;
	return trovi_utils::escape_control(text, c_shown_bytes);
}

// What identifies an event, for a log line. The attributes carry every label
// of the container, a pod manifest with its secrets among them: they stay out.
std::string event_identity(const Json::Value &event)
{
	Json::Value identity(Json::objectValue);
	// The lookups need an object; handle_event has checked that before either it or emit_event
	// calls this.
	for(const char *name : {"Type", "Action", "status", "id"})
	{
		if(event[name].isString())
		{
			identity[name] = event[name];
		}
	}
	const Json::Value *attributes = actor_attributes(event);
	for(const char *name : {"name", "image"})
	{
		if(attributes != nullptr && (*attributes)[name].isString())
		{
			identity[name] = (*attributes)[name];
		}
	}
	return libtrovi::masked_document_text(identity);
}

// The attributes the user events show or decide by; the labels stay behind.
constexpr const char *c_kept_attributes[] = {"name",     "oldName", "image",
                                             "exitCode", "signal",  "io.kubernetes.docker.type"};

// The jq program the stream's events pass through: it leaves the labels out
// before they are copied into a document.
std::string kept_attributes_filter()
{
	// Builds .key == "name" or .key == "oldName" and so on from the same list kept_form copies by,
	// so the two agree on what is kept. An event without an attributes object passes unchanged.
	std::string kept;
	for(const char *name : c_kept_attributes)
	{
		kept += std::string(kept.empty() ? "" : " or ") + ".key == \"" + name + "\"";
	}
	return "if type == \"object\" and (.Actor | type) == \"object\" and "
	       "(.Actor.Attributes | type) == \"object\" then .Actor.Attributes |= "
	       "with_entries(select(" +
	       kept + ")) else . end";
}

// What the user events take of an event, so that the backlog costs little
// however large the labels are.
Json::Value kept_form(const Json::Value &event)
{
	// A name the event lacks stays absent from the copy. seen_before compares this reduced form,
	// so a change to the list also changes what makes two events equal.
	Json::Value kept(Json::objectValue);
	for(const char *name : {"Type", "Action", "status", "id", "from", "time", "timeNano"})
	{
		if(event.isMember(name))
		{
			kept[name] = event[name];
		}
	}
	const Json::Value &actor = event["Actor"];
	if(!actor.isObject())
	{
		if(event.isMember("Actor"))
		{
			// An actor that is not an object is kept as null: the copy shows that it was there
			// without holding its content in the queue.
			kept["Actor"] = Json::nullValue;
		}
		return kept;
	}
	Json::Value &kept_actor = kept["Actor"] = Json::Value(Json::objectValue);
	if(actor.isMember("ID"))
	{
		kept_actor["ID"] = actor["ID"];
	}
	const Json::Value &attributes = actor["Attributes"];
	if(!attributes.isObject())
	{
		if(actor.isMember("Attributes"))
		{
			kept_actor["Attributes"] = Json::nullValue;
		}
		return kept;
	}
	Json::Value &kept_attributes = kept_actor["Attributes"] = Json::Value(Json::objectValue);
	for(const char *name : c_kept_attributes)
	{
		if(attributes.isMember(name))
		{
			kept_attributes[name] = attributes[name];
		}
	}
	return kept;
}

// The engine's time of an event in nanoseconds; -1 when it has none.
int64_t event_time_ns(const Json::Value &event)
{
	constexpr int64_t c_ns_per_s = 1000000000;
	const Json::Value &nano = event["timeNano"];
	// timeNano comes first, as whole seconds cannot order the events of one second.
	if(nano.isIntegral() && nano.asInt64() > 0)
	{
		return nano.asInt64();
	}
	const Json::Value &seconds = event["time"];
	// The bound is 9223372036 seconds, so the multiplication cannot overflow: 1700000000 gives
	// 1700000000000000000.
	if(seconds.isIntegral() && seconds.asInt64() > 0 &&
	   seconds.asInt64() < INT64_MAX / c_ns_per_s)
	{
		return seconds.asInt64() * c_ns_per_s;
	}
	return -1;
}

// The events API's "since": seconds and nanoseconds.
std::string since_parameter(int64_t time_ns)
{
	// The fraction is padded to nine digits: 5000000042 gives since=5.000000042, where an unpadded
	// 42 would mean 420 milliseconds. time_ns must not be negative, which the check in with_since
	// ensures.
	std::string nanoseconds = std::to_string(time_ns % 1000000000);
	nanoseconds.insert(0, 9 - nanoseconds.size(), '0');
	return "since=" + std::to_string(time_ns / 1000000000) + "." + nanoseconds;
}

// The stream's numbers pass through a double on their way here, which keeps
// 17 digits of a time in nanoseconds: the request asks from a little earlier,
// and what the old stream received in between is known as seen.
constexpr int64_t c_since_margin_ns = 1000;

std::string with_since(const std::string &request, const docker_stream_position &since)
{
	// A position with no time yet leaves the request as it is; the subtraction below would
	// otherwise give zero or less.
	if(since.time_ns <= c_since_margin_ns)
	{
		return request;
	}
	// For a time of 1700000000000005000 the request asks from since=1700000000.000004000, joined
	// with an ampersand when it already has a query.
	return request + (request.find('?') == std::string::npos ? "?" : "&") +
	       since_parameter(since.time_ns - c_since_margin_ns);
}
} // namespace

// m_since stays at the point the previous stream reached, while m_position starts there and moves
// with the events. The unnamed bool is ignored. Statuses such as mount and connect have a severity
// and a title but are in neither event set, so emit_event gives them no image or container scope.
docker::docker(infrastructure_scope_source *infrastructure_state, const std::string &url,
               const std::string &request, const std::string &http_version, int timeout_ms, bool,
               bool verbose, std::shared_ptr<user_event_filter_t> event_filter,
               const docker_stream_position &since)
    : m_verbose(verbose), m_event_filter(std::move(event_filter)),
      m_container_events{"attach", "commit",      "copy",       "create",  "destroy",
                         "die",    "exec_create", "exec_start", "export",  "kill",
                         "oom",    "pause",       "rename",     "resize",  "restart",
                         "start",  "stop",        "top",        "unpause", "update"},
      m_image_events{"delete", "import", "pull", "push", "tag", "untag"},
      m_status_severity{{"attach", SEV_INFORMATION},     {"archive-path", SEV_INFORMATION},
                        {"commit", SEV_INFORMATION},     {"copy", SEV_INFORMATION},
                        {"create", SEV_INFORMATION},     {"destroy", SEV_WARNING_EVENT},
                        {"die", SEV_WARNING_EVENT},      {"exec_create", SEV_INFORMATION},
                        {"exec_start", SEV_INFORMATION}, {"export", SEV_INFORMATION},
                        {"kill", SEV_WARNING_EVENT},     {"oom", SEV_WARNING_EVENT},
                        {"pause", SEV_INFORMATION},      {"rename", SEV_INFORMATION},
                        {"resize", SEV_INFORMATION},     {"restart", SEV_WARNING_EVENT},
                        {"start", SEV_INFORMATION},      {"stop", SEV_INFORMATION},
                        {"top", SEV_INFORMATION},        {"unpause", SEV_INFORMATION},
                        {"update", SEV_INFORMATION},     {"delete", SEV_INFORMATION},
                        {"import", SEV_INFORMATION},     {"pull", SEV_INFORMATION},
                        {"push", SEV_INFORMATION},       {"tag", SEV_INFORMATION},
                        {"untag", SEV_INFORMATION},      {"mount", SEV_INFORMATION},
                        {"unmount", SEV_INFORMATION},    {"connect", SEV_INFORMATION},
                        {"disconnect", SEV_INFORMATION}},
      m_status_title{{"attach", "Attached"},
                     {"commit", "Committed"},
                     {"copy", "Copied"},
                     {"create", "Created"},
                     {"destroy", "Destroyed"},
                     {"die", "Died"},
                     {"exec_create", "Exec Created"},
                     {"exec_start", "Exec Started"},
                     {"export", "Exported"},
                     {"kill", "Killed"},
                     {"oom", "Out of Memory"},
                     {"pause", "Paused"},
                     {"rename", "Renamed"},
                     {"resize", "Resized"},
                     {"restart", "Restarted"},
                     {"start", "Started"},
                     {"stop", "Stopped"},
                     {"top", "Top"},
                     {"unpause", "Unpaused"},
                     {"update", "Updated"},
                     {"delete", "Deleted"},
                     {"import", "Imported"},
                     {"pull", "Pulled"},
                     {"push", "Pushed"},
                     {"tag", "Tagged"},
                     {"untag", "Untagged"},
                     {"mount", "Mounted"},
                     {"unmount", "Unmounted"},
                     {"connect", "Connected"},
                     {"disconnect", "Disconnected"}},
      m_since(since), m_position(since), m_infrastructure_state(infrastructure_state)
{
	m_connection_id++;
	g_logger.log("Creating Docker object for " +
	                 (url.empty() ? std::string("capture replay") : url),
	             trovi_logger::SEV_DEBUG);
	// Without a url the target is a file URL of the Docker socket below the host root.
	const std::string target =
	    url.empty() ? "file://" + std::string(morv_get_host_root()) + DOCKER_SOCKET_FILE : url;
	// Taken before the request goes out. position() hands this time on when no event came, and a
	// later reading of the clock would pass over events that happened in between.
	m_requested_ns = static_cast<int64_t>(libtrovi::get_platform()->realtime_ns());
	m_event_client = std::make_shared<handler_t>(
	    *this, "docker", target, with_since(request, since), http_version, timeout_ms, nullptr,
	    nullptr, true, false, 524288, false, 104857600, 1000);
	m_event_client->set_step_budget(STEP_BUDGET_MS);
	// Callback and filter are in place before the client joins the collector and the first request
	// is sent, so that the first document already meets both.
	m_event_client->set_json_callback(&docker::set_event_json);
	m_event_client->add_json_filter(kept_attributes_filter());
	m_collector.add(m_event_client);
	m_collector.set_registered();
	// Nothing is read yet: the owner sets the filter and the machine id first.
	send_data_request(false);
}

// Compares pointers: only this object's own client counts, not just any entry of the collector.
bool docker::is_registered() const
{
	for(const auto &entry : m_collector.get_sockets())
	{
		if(entry.second == m_event_client)
		{
			return true;
		}
	}
	return false;
}

void docker::send_data_request(bool collect)
{
	// Queued events go first: until collect_data has worked them off, nothing is sent or read
	// here, even with collect set.
	if(!m_backlog.empty())
	{
		return;
	}
	connect();
	if(!m_event_client)
	{
		throw trovi_exception("Docker event HTTP client is null.");
	}
	m_event_client->send_request();
	g_logger.log("Docker event request sent.", trovi_logger::SEV_DEBUG);
	if(collect)
	{
		collect_data();
	}
}

// Sends the request alone, without the backlog check and the registration that send_data_request
// goes through.
void docker::send_event_data_request()
{
	if(!m_event_client)
	{
		throw trovi_exception("Docker event HTTP client is null.");
	}
	m_event_client->send_request();
}

void docker::connect()
{
	if(!m_event_client)
	{
		throw trovi_exception("Connection to Docker API failed.");
	}
	auto found = m_collector.find(m_event_client);
	// A client that lost its connection is taken out first. Its stale entry would otherwise make
	// is_registered true, and the client would not be added anew below.
	if(found != m_collector.get_sockets().end() && !m_event_client->is_connected())
	{
		m_collector.remove(found);
	}
	if(!is_registered())
	{
		m_event_client->set_json_callback(&docker::set_event_json);
		m_collector.add(m_event_client);
	}
	check_collector_status();
	if(!is_registered())
	{
		throw trovi_exception("Connection to Docker API failed.");
	}
	// Reached only when the client is registered and the collector check has not thrown.
	m_ever_connected = true;
}

// Throws unless the collector holds this client under a key other than -1. A collector not yet
// marked as registered is not checked.
void docker::check_collector_status()
{
	if(!m_collector.is_registered())
	{
		return;
	}
	for(const auto &entry : m_collector.get_sockets())
	{
		if(entry.first != -1 && entry.second == m_event_client)
		{
			return;
		}
	}
	throw trovi_exception(
	    "Docker collector not healthy, giving up on data collection in this cycle ...");
}

bool docker::is_alive() const
{
	if(m_event_client && !m_event_client->is_connected())
	{
		g_logger.log("Docker state connection loss.", trovi_logger::SEV_WARNING);
		return false;
	}
	return true;
}

std::string docker::get_socket_file()
{
	// A root of "/host/" gives "/host/var/run/docker.sock", and a root of "/" gives the plain
	// socket path; without the cut both would contain a double slash.
	std::string root = morv_get_host_root();
	if(!root.empty() && root.back() == '/')
	{
		root.pop_back();
	}
	return root + DOCKER_SOCKET_FILE;
}

void docker::collect_data()
{
	if(m_collector.get_sockets().empty())
	{
		// Events received before the stream closed are still delivered, over several calls if the
		// limit demands it. The exception comes only when none are left.
		if(!m_backlog.empty())
		{
			pass_on_backlog();
			return;
		}
		// The stream ended or failed: events after an engine restart would be
		// lost on a client that stays idle, so the owner must build a new one.
		throw trovi_exception("Docker event stream closed.");
	}
	m_event_client->enable();
	// What is read here arrives in set_event_json, which fills the queue that the next call
	// empties.
	m_collector.get_data();
	pass_on_backlog();
}

void docker::pass_on_backlog()
{
	// The limit applies to m_event_count, which emit_event raises for allowed events only, so
	// events the filter refuses are worked off without using it up.
	while(!m_backlog.empty() && m_event_count < EVENT_LIMIT)
	{
		std::shared_ptr<Json::Value> event = std::move(m_backlog.front());
		// Taken off the queue before it is handled, so an event that throws is not tried again.
		m_backlog.pop_front();
		if(!event)
		{
			g_logger.log("Docker event error: event is null.", trovi_logger::SEV_ERROR);
			continue;
		}
		if(event->isNull())
		{
			g_logger.log("Docker event error: JSON is null.", trovi_logger::SEV_ERROR);
			continue;
		}
		// One malformed event must not cost the rest of the batch.
		try
		{
			handle_event(std::move(*event));
		}
		catch(const std::exception &e)
		{
			g_logger.log(std::string("Docker event error: ") + e.what(),
			             trovi_logger::SEV_ERROR);
		}
	}
	if(!m_backlog.empty())
	{
		g_logger.log("Docker events: " + std::to_string(m_backlog.size()) +
		                 " left for the next step by the event limit",
		             trovi_logger::SEV_DEBUG);
	}
}

// Narrows the stream to the two statuses follow_container acts on, so both places have to change
// together.
std::string docker::container_changes_request(const std::string &request)
{
	// {"type":["container"],"event":["rename","destroy"]}, URL-encoded.
	return request + (request.find('?') == std::string::npos ? "?" : "&") +
	       "filters=%7B%22type%22%3A%5B%22container%22%5D%2C%22event%22%3A%5B%22rename%22%2C"
	       "%22destroy%22%5D%7D";
}

// Queues one document; the handling waits for pass_on_backlog. A null document or one that is not
// an object is queued as it came and reported when its turn comes.
void docker::set_event_json(std::shared_ptr<Json::Value> json, const std::string &)
{
	// With neither a filter nor a container listener there is no one to pass the event to.
	if(!m_event_filter && m_containers == nullptr)
	{
		return;
	}
	if(json && json->isObject())
	{
		json = std::make_shared<Json::Value>(kept_form(*json));
		// Runs before the backlog check, so an event that the full queue then drops has already
		// been entered in the position.
		if(seen_before(*json))
		{
			return;
		}
	}
	if(m_backlog.size() >= BACKLOG_LIMIT)
	{
		m_dropped++;
		// Only the first drop of a row is logged and announced as an overflow, while m_dropped
		// counts each one. The next event accepted clears the flag, so a later overflow is
		// announced again.
		if(!m_backlog_full)
		{
			g_logger.log("Docker events: backlog of " + std::to_string(BACKLOG_LIMIT) +
			                 " events full, dropping events",
			             trovi_logger::SEV_WARNING);
			trovi_user_event::emit_event_overflow("Docker", m_machine_id,
			                                      "velmor-agent");
			m_backlog_full = true;
		}
		return;
	}
	m_backlog_full = false;
	m_backlog.push_back(std::move(json));
}

docker_stream_position docker::position() const
{
	// The start value counts as well: a stream built from an earlier position that received
	// nothing new hands that same position on.
	if(m_position.time_ns > 0)
	{
		return m_position;
	}
	// A stream that received no event still tells the next one where to start.
	return docker_stream_position{m_requested_ns, {}};
}

// Compares with where the previous stream stopped, not with this stream's own events. If that was
// time 100 with event A, then an event at 99 and A at 100 are dropped, while another event B at
// 100 passes and joins A in m_position.
bool docker::seen_before(const Json::Value &event)
{
	const int64_t at = event_time_ns(event);
	// An event without a time cannot be placed, so it passes and leaves the position alone.
	if(at < 0)
	{
		return false;
	}
	const std::string identity = compact(event);
	if(m_since.time_ns > 0 && (at < m_since.time_ns ||
	                           (at == m_since.time_ns && m_since.at_time.count(identity) != 0)))
	{
		return true;
	}
	// at_time holds the events of the newest time only, so a later one empties it. An event older
	// than the position but newer than m_since passes and changes neither.
	if(at > m_position.time_ns)
	{
		m_position.time_ns = at;
		m_position.at_time.clear();
	}
	if(at == m_position.time_ns)
	{
		m_position.at_time.insert(identity);
	}
	return false;
}

// m_event_filter must not be null; handle_event returns before the call when it is. status belongs
// to the caller and may come back shortened.
bool docker::is_allowed(const std::string &type, std::string &status) const
{
	const user_event_filter_t &filter = *m_event_filter;
	if(filter.get(user_event_meta_t::PERMIT_ALL) != filter.end())
	{
		return true;
	}
	if(type.empty())
	{
		// Older engines send no type.
		return filter.has("container", status) ||
		       (!status.empty() &&
		        (filter.has("image", status) || filter.has("volume", status) ||
		         filter.has("network", status)));
	}
	if(filter.allows_all(type) || (!status.empty() && filter.has(type, status)))
	{
		return true;
	}
	for(const char *prefix : {"exec_create", "exec_start"})
	{
		// An exec status carries its command: "exec_start: bash" becomes "exec_start", the form
		// that the filter and the tables of titles and severities use. The caller's status changes
		// even when the answer is no.
		if(status.find(prefix) != std::string::npos)
		{
			g_logger.log(std::string("Docker EVENT: found ") + prefix +
			                 " status=" + shown(status),
			             trovi_logger::SEV_TRACE);
			status = prefix;
			const bool allowed = filter.has(type, status);
			g_logger.log("Docker EVENT: status=" + status +
			                 (allowed ? " is " : " is not ") + "allowed",
			             trovi_logger::SEV_TRACE);
			return allowed;
		}
	}
	return false;
}

// Serves the container table first and the user events second, so renames and destroys reach the
// table whatever the filter says.
void docker::handle_event(Json::Value &&event)
{
	if(!m_event_filter && m_containers == nullptr)
	{
		return;
	}
	if(!event.isObject())
	{
		g_logger.log("Docker event error: not an object: " +
		                 libtrovi::masked_document_text(event),
		             trovi_logger::SEV_ERROR);
		return;
	}
	const std::string type = get_json_string(event, "Type");
	std::string status = get_json_string(event, "Action");
	if(status.empty())
	{
		status = get_json_string(event, "status");
	}
	g_logger.log("Docker EVENT: type=" + shown(type) + ", status=" + shown(status) +
	                 ", queued events count=" + std::to_string(m_event_count),
	             trovi_logger::SEV_DEBUG);
	if(m_containers != nullptr && (type == "container" || type.empty()))
	{
		// Comes before is_allowed, which needs a filter; with only a listener set, handling ends
		// right after this.
		follow_container(event, status);
	}
	if(!m_event_filter)
	{
		return;
	}
	bool allowed = is_allowed(type, status);
	const Json::Value *attributes = actor_attributes(event);
	if(attributes != nullptr &&
	   get_json_string(*attributes, "io.kubernetes.docker.type") == "podsandbox")
	{
		// Overrides the filter, even one that permits everything.
		allowed = false;
		if(trace_enabled())
		{
			g_logger.log("Filtering Docker Event of podsandbox container: " +
			                 event_identity(event),
			             trovi_logger::SEV_TRACE);
		}
	}
	// Called for refused events too, because emit_event also writes them to the memory dump log.
	emit_event(event, type, status, allowed);
	if(!allowed && trace_enabled())
	{
		g_logger.log("Docker EVENT: status not permitted by filter: " + shown(type) + ":" +
		                 shown(status),
		             trovi_logger::SEV_TRACE);
		g_logger.log(event_identity(event), trovi_logger::SEV_TRACE);
	}
}

void docker::follow_container(const Json::Value &event, const std::string &status)
{
	if(status != "rename" && status != "destroy")
	{
		return;
	}
	std::string id = get_json_string(event, "id");
	// Actor.ID stands in when the event has no top-level id.
	if(id.empty() && event["Actor"].isObject())
	{
		id = get_json_string(event["Actor"], "ID");
	}
	// The records of the Docker engine go by the short id.
	constexpr size_t c_short_id_length = 12;
	// An id this short cannot be a record's key, and resize would pad it with zero bytes. A
	// 64-digit id is cut to its first 12 digits.
	if(id.size() < c_short_id_length)
	{
		return;
	}
	id.resize(c_short_id_length);
	if(status == "destroy")
	{
		m_containers->on_container_destroyed(id);
		return;
	}
	const Json::Value *attributes = actor_attributes(event);
	// In a rename event "name" is the new name; the former one is in "oldName".
	std::string name = attributes != nullptr ? get_json_string(*attributes, "name") : "";
	// "/web" is passed on as "web". If nothing is left after the cut, the listener is not called.
	if(!name.empty() && name[0] == '/')
	{
		name.erase(0, 1);
	}
	if(!name.empty())
	{
		m_containers->on_container_renamed(id, name);
	}
}

// Builds the user event in either case; allowed decides only whether it is counted and sent. type
// and status are copies, so the cut below does not reach the caller.
void docker::emit_event(Json::Value &event, std::string type, std::string status, bool allowed)
{
	if(allowed)
	{
		// Counted before the severity is looked up, so an allowed event that is not sent for want
		// of one uses up the limit as well.
		m_event_count++;
	}
	// The tables hold bare statuses, so the detail goes: "health_status: healthy" becomes
	// "health_status".
	const size_t colon = status.find(':');
	if(colon != std::string::npos)
	{
		status.erase(colon);
	}
	g_logger.log("Docker EVENT: handling " + shown(status) + " of " + shown(type),
	             trovi_logger::SEV_DEBUG);
	// A status missing from the table gets the informational severity for the log and the dump,
	// but has_severity then keeps it from being sent.
	const auto configured = m_status_severity.find(status);
	const bool has_severity = configured != m_status_severity.end();
	const user_event_logger::severity severity =
	    has_severity ? configured->second : SEV_INFORMATION;
	if(!has_severity)
	{
		g_logger.log("No configured severity for docker event \"" + shown(status) +
		                 "\". Assuming SEV_EVT_INFORMATION",
		             trovi_logger::SEV_DEBUG);
	}
	const std::string raw_id = get_json_string(event, "id");
	std::string id = raw_id;
	// A digest is kept out of the description; raw_id still has it for the image scope.
	if(id.size() > 7 && id.compare(0, 7, "sha256:") == 0)
	{
		id.clear();
	}
	g_logger.log("Docker EVENT: severity for " + shown(status) + "=" +
	                 std::to_string(static_cast<int>(severity)),
	             trovi_logger::SEV_DEBUG);
	// Stays at the maximum when the event has no time that converts to an unsigned number.
	uint64_t time = UINT64_MAX;
	if(event.isMember("time") && !event["time"].isNull() &&
	   event["time"].isConvertibleTo(Json::uintValue))
	{
		time = event["time"].asUInt64();
	}
	g_logger.log("Docker EVENT: name=" + shown(status) + ", id=" + shown(id) +
	                 ", status=" + shown(status) + ", time=" + std::to_string(time),
	             trovi_logger::SEV_DEBUG);
	if(m_verbose)
	{
		std::cout << compact(event) << std::endl;
	}
	const Json::Value *attributes = actor_attributes(event);
	const std::string image =
	    attributes != nullptr ? get_json_string(*attributes, "image") : "";

	event_scope scope;
	if(!m_machine_id.empty())
	{
		scope.add("host.mac", m_machine_id);
	}
	// An image event is tied to its id as sent, digest included. The image attribute serves only
	// when there is no id.
	if(m_image_events.count(status) != 0)
	{
		if(!id.empty())
		{
			scope.add("container.image", id);
		}
		else if(!raw_id.empty())
		{
			scope.add("container.image", raw_id);
		}
		else if(!image.empty())
		{
			scope.add("container.image", image);
		}
		else
		{
			g_logger.log("Cannot determine container image for Docker event.",
			             trovi_logger::SEV_WARNING);
		}
	}
	else if(m_container_events.count(status) != 0 && id.size() >= 12)
	{
		// Ids under 12 characters do not get here, so this is a full short id, the same form
		// follow_container passes to the table.
		const std::string short_id = id.substr(0, 12);
		scope.add("container.id", short_id);
		// Optional: without an infrastructure state the scope keeps just the container id and, if
		// set, the machine id.
		if(m_infrastructure_state != nullptr)
		{
			m_infrastructure_state->get_scope_names({"container", short_id}, &scope);
			const std::string cluster = m_infrastructure_state->get_k8s_cluster_name();
			if(!cluster.empty())
			{
				scope.add("kubernetes.cluster.name", cluster);
			}
		}
	}

	// With attributes the text grows to, for example, "Event: die; Image: nginx; ID: 0123456789ab;
	// name: web; exitCode: 137". Without them it ends after the status.
	std::string description = status.empty() ? "" : "Event: " + status;
	if(attributes != nullptr)
	{
		if(!image.empty())
		{
			description += "; Image: " + image;
		}
		// The id of an image event can be the image name itself, which would then stand there
		// twice.
		if(!id.empty() && id != image)
		{
			description += "; ID: " + id;
		}
		for(const char *name : {"name", "exitCode", "signal"})
		{
			// Exit code and signal come with some statuses only; an attribute that is absent or
			// null adds nothing.
			if(attributes->isMember(name) && !(*attributes)[name].isNull() &&
			   (*attributes)[name].isConvertibleTo(Json::stringValue))
			{
				description += std::string("; ") + name + ": " +
				               (*attributes)[name].asString();
			}
		}
	}

	std::string title;
	// A container's "die" gives "Container Died", and without a type "Docker Die". A status
	// without a title is shown as it is, and an empty status leaves the title empty.
	if(!status.empty())
	{
		if(!type.empty())
		{
			const auto found = m_status_title.find(status);
			title = capitalized(type) + " " +
			        (found != m_status_title.end() ? found->second : status);
		}
		else
		{
			title = "Docker " + capitalized(status);
		}
	}
	// Only logged: the event goes on with an empty scope.
	if(scope.get().empty())
	{
		g_logger.log("Scope is empty--at least one key/value pair should be present",
		             trovi_logger::SEV_WARNING);
	}
	// description is moved into the user event next, and the error message further down still
	// needs its text.
	std::string description_copy = description;
	trovi_user_event user_event(time, std::move(title), std::move(description),
	                            std::string(scope.get()), {{"source", "docker"}},
	                            static_cast<uint32_t>(severity));
	if(allowed)
	{
		// An allowed event goes out only with a configured severity; otherwise an error line with
		// its description takes its place.
		if(has_severity)
		{
			user_event_logger::log(user_event, severity);
			if(trace_enabled())
			{
				g_logger.log("Docker EVENT: scheduled for sending\n" +
				                 user_event.to_string(),
				             trovi_logger::SEV_TRACE);
			}
		}
		else
		{
			g_logger.log("Docker EVENT: status not supported: " +
			                 trovi_utils::escape_control(
			                     description_copy, libtrovi::c_shown_document_bytes),
			             trovi_logger::SEV_ERROR);
			if(debug_enabled())
			{
				g_logger.log(event_identity(event), trovi_logger::SEV_DEBUG);
			}
		}
	}
	// Outside the allowed branch, so the dump also gets the events that were refused or had no
	// severity.
	memdump_logger::log("docker", user_event);
}
