// Handlers of the events that do not come from a system call of the
// observed program: container descriptions, users and groups added or
// removed in containers, the driver's CPU-hotplug notice, and the span
// records applications write to /dev/null, turned into tracer events.
#include "capture/morv_codes.h"
#include "containers/trovi_container_info.h"
#include "containers/trovi_container_payload.h"
#include "events/morv_event.h"
#include "inspector/trovi.h"
#include "logger/trovi_logger.h"
#include "parser/trovi_parser.h"
#include "parser/trovi_parser_params.h"
#include "threads/trovi_threadinfo.h"
#include "tracers/trovi_tracerparser.h"
#include "trovi_exception.h"
#include "users/trovi_usergroup_manager.h"

#include <json/json.h>

#include <cinttypes>
#include <memory>

using namespace trovi_parser_params;

namespace
{
// How a payload is named in messages: by container id when known, and by
// size, never by its text (it holds labels and environment entries).
std::string payload_ref(const std::string &id, uint32_t len)
{
	// With id ab12 and a length of 300 this gives "container ab12, 300 bytes"; with an empty id
	// just "300 bytes".
	std::string ref = id.empty() ? std::string() : "container " + id + ", ";
	return ref + std::to_string(len) + " bytes";
}
} // namespace

// Ends in one of three ways: the event is filtered out before its payload is read, an exception
// leaves the container manager untouched, or the container is added. A failed lookup filters the
// event but still adds the container.
void trovi_parser::parse_container_json_evt(trovi_evt *evt)
{
	// Stays empty for an event without a thread, and messages then give the size alone.
	std::string known_id;
	if(evt->m_tinfo_ref != nullptr)
	{
		known_id = evt->m_tinfo_ref->m_container_id;
		std::shared_ptr<const trovi_container_info> existing =
		    m_inspector->m_container_manager.get_container(known_id);
		// Only a successful lookup blocks the new payload; a container still being looked up, or
		// one whose lookup failed, is replaced by what this event carries.
		if(existing != nullptr &&
		   existing->m_lookup_state == trovi_container_info::lookup_state::SUCCESSFUL)
		{
			g_logger.format(
			    trovi_logger::SEV_DEBUG,
			    "Ignoring container event for already successful lookup of %s",
			    known_id.c_str());
			evt->m_filtered_out = true;
			return;
		}
	}

	uint32_t len = 0;
	const char *json = text(evt, 0, &len);
	g_logger.format(trovi_logger::SEV_DEBUG, "Parsing Container JSON=(%s)",
	                payload_ref(known_id, len).c_str());
	Json::Value root;
	std::string errors;
	std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
	if(!reader->parse(json, json + len, &root, &errors))
	{
		throw trovi_exception("Invalid JSON encountered while parsing container info: " +
		                      payload_ref(known_id, len) + " error=" + errors);
	}
	// The string index works only on an object or null value, so any other root is swapped for the
	// shared null value. Without a container object, as in {}, the payload reader is skipped and
	// info keeps its defaults.
	const Json::Value &container =
	    root.isObject() ? root["container"] : Json::Value::nullSingleton();
	auto info = std::make_shared<trovi_container_info>();
	const bool ip_valid =
	    !container.isObject() || read_container_payload(container, info.get());

	if(info->m_lookup_state == trovi_container_info::lookup_state::STARTED &&
	   evt->m_tinfo_ref == nullptr)
	{
		// A capture file holds no lookup that could still finish.
		g_logger.format(trovi_logger::SEV_DEBUG,
		                "Rewriting lookup_state = STARTED from morv file to FAILED for "
		                "container %s",
		                info->m_id.c_str());
		info->m_lookup_state = trovi_container_info::lookup_state::FAILED;
	}
	// Checked before the container is added, so a bad field leaves no half-read entry behind.
	if(!ip_valid)
	{
		throw trovi_exception("Invalid 'ip' field while parsing container info: " +
		                      payload_ref(info->m_id, len));
	}
	// Runs after the rewrite above, so it catches STARTED as well as FAILED. Filtering does not
	// return: the thread and the container are still set below.
	if(info->m_lookup_state != trovi_container_info::lookup_state::SUCCESSFUL)
	{
		g_logger.format(trovi_logger::SEV_DEBUG,
		                "Filtering container event for failed lookup of %s (but calling "
		                "callbacks anyway)",
		                info->m_id.c_str());
		evt->m_filtered_out = true;
	}
	// m_tinfo is a raw pointer into what m_tinfo_ref keeps alive, so the two must change together.
	evt->m_tinfo_ref = info->get_tinfo(m_inspector);
	evt->m_tinfo = evt->m_tinfo_ref.get();
	m_inspector->m_container_manager.add_container(info);
}

void trovi_parser::parse_container_evt(trovi_evt *evt)
{
	auto info = std::make_shared<trovi_container_info>();
	info->m_id = text(evt, 0);
	const uint32_t type = value<uint32_t>(evt, 1);
	// An unknown type is only logged; the container is still added.
	if(!set_container_type(type, info.get()))
	{
		g_logger.format(trovi_logger::SEV_DEBUG,
		                "container %s: runtime type %" PRIu32 " unknown, kept as %d",
		                info->m_id.c_str(), type, static_cast<int>(info->m_type));
	}
	info->m_name = text(evt, 2);
	info->m_image = text(evt, 3);
	m_inspector->m_container_manager.add_container(info);
}

// Any type other than USER_ADDED is taken as a removal, so only user events may be dispatched
// here. Both kinds carry the container id as parameter 5.
void trovi_parser::parse_user_evt(trovi_evt *evt)
{
	const uint32_t uid = value<uint32_t>(evt, 0);
	const std::string container_id = text(evt, 5);
	if(evt->get_type() == USER_ADDED)
	{
		// The strings behind these pointers are temporaries that live only until the call returns.
		m_inspector->m_usergroup_manager->add_user(
		    container_id, uid, value<uint32_t>(evt, 1), text(evt, 2).c_str(),
		    text(evt, 3).c_str(), text(evt, 4).c_str(), false);
	}
	else
	{
		m_inspector->m_usergroup_manager->rm_user(container_id, uid, false);
	}
}

// Works like the user handler, but with the container id at parameter 2.
void trovi_parser::parse_group_evt(trovi_evt *evt)
{
	const uint32_t gid = value<uint32_t>(evt, 0);
	const std::string container_id = text(evt, 2);
	if(evt->get_type() == GROUP_ADDED)
	{
		m_inspector->m_usergroup_manager->add_group(container_id, gid, text(evt, 1).c_str(),
		                                            false);
	}
	else
	{
		m_inspector->m_usergroup_manager->rm_group(container_id, gid, false);
	}
}

void trovi_parser::parse_cpu_hotplug_enter(trovi_evt *evt)
{
	// Only a live capture is aborted; the same notice read from a capture file is ignored.
	if(m_inspector->is_live())
	{
		throw trovi_exception("CPU " + std::to_string(value<uint32_t>(evt, 0)) +
		                      " configuration change detected. Aborting.");
	}
}

// The result alone does not tell whether evt was rebound: an invalid record on a confirmed tracer
// descriptor also becomes a tracer event, yet the parser's failure code is returned.
uint32_t trovi_parser::parse_tracer(trovi_evt *evt, int64_t result)
{
	trovi_threadinfo *tinfo = evt->m_tinfo;
	if(tinfo == nullptr)
	{
		// Without its thread a record has no parser to join it: it stays as it came.
		return trovi_tracerparser::RES_FAILED;
	}
	// The parser belongs to the thread and outlives the event, so a record split over several
	// writes can be joined.
	if(tinfo->m_tracer_parser == nullptr)
	{
		tinfo->m_tracer_parser.reset(new trovi_tracerparser(m_inspector));
	}
	trovi_tracerparser *parser = tinfo->m_tracer_parser.get();
	parser->m_tinfo = tinfo;
	const trovi_evt_param *data = param(evt, 1);
	const uint64_t ts = evt->get_ts();
	parser->process_event_data(const_cast<char *>(data->m_val), data->m_len, ts);

	uint16_t type = TRACER_ENTER_EVENT;
	int64_t id = parser->m_id;
	std::string tags;
	std::string args;
	if(parser->m_res == trovi_tracerparser::RES_TRUNCATED)
	{
		// While dumping, the fragment stays unfiltered; otherwise it is hidden until the record is
		// complete.
		if(!m_inspector->m_dumping)
		{
			evt->m_filtered_out = true;
		}
		return parser->m_res;
	}
	if(parser->m_res == trovi_tracerparser::RES_OK)
	{
		type = parser->m_type_str[0] == '>' ? TRACER_ENTER_EVENT : TRACER_EXIT_EVENT;
		// Each entry is closed by a NUL: tags api and get become api, NUL, get, NUL, 8 bytes in
		// all.
		for(size_t i = 0; i < parser->m_tags.size(); ++i)
		{
			tags.append(parser->m_tags[i], parser->m_taglens[i]).push_back('\0');
		}
		// Names and values alternate, so user=bob adds user, NUL, bob, NUL.
		for(size_t i = 0; i < parser->m_argnames.size(); ++i)
		{
			args.append(parser->m_argnames[i], parser->m_argnamelens[i])
			    .push_back('\0');
			args.append(parser->m_argvals[i], parser->m_argvallens[i]).push_back('\0');
		}
	}
	else
	{
		if(evt->m_fdinfo == nullptr ||
		   (evt->m_fdinfo->m_flags & trovi_fdinfo_t::FLAGS_IS_TRACER_FD) == 0)
		{
			return parser->m_res;
		}
		// Leftovers of the rejected record must not stay in the parser. The event gets a single
		// tag holding the error text, id 0, no arguments and the enter type set above.
		parser->m_tags.clear();
		parser->m_taglens.clear();
		parser->m_argnames.clear();
		parser->m_argnamelens.clear();
		parser->m_argvals.clear();
		parser->m_argvallens.clear();
		m_tracer_error_text = "invalid tracer " + std::string(data->m_val, data->m_len) +
		                      ", len" + std::to_string(data->m_len);
		id = 0;
		tags = m_tracer_error_text + '\0';
	}

	size_t need = 0;
	char error[MORV_ERROR_BUF_LEN];
	// The first try may find the storage too small and learns the size from need; the second must
	// succeed. The storage is kept between events, so later records of that size or less fit at
	// once.
	for(int attempt = 0; attempt < 2; ++attempt)
	{
		const int rc = morv_event_encode_params(
		    m_tracer_evt_storage.data(), m_tracer_evt_storage.size(), &need, error, type, 3,
		    static_cast<uint64_t>(id), static_cast<const void *>(tags.data()), tags.size(),
		    static_cast<const void *>(args.data()), args.size());
		if(rc == MORV_SUCCESS)
		{
			break;
		}
		if(rc != MORV_INPUT_TOO_SMALL || attempt != 0)
		{
			throw trovi_exception(std::string("tracer event not built: ") + error);
		}
		m_tracer_evt_storage.resize(need);
	}
	// Taken only after the loop, since resizing can move the storage. The event points into this
	// buffer, which the next tracer event overwrites.
	zek_evt_hdr *synthetic = reinterpret_cast<zek_evt_hdr *>(m_tracer_evt_storage.data());
	morv_event_set_ts(synthetic, ts);
	morv_event_set_tid(synthetic, evt->get_tid());
	// Saved before bind replaces the event's record, so the original write stays reachable through
	// m_aux_evt.
	zek_evt_hdr *source = evt->m_pevt;
	evt->bind(synthetic, evt->m_cpuid, evt->m_evtnum);
	evt->m_aux_evt = source;
	// The thread's state no longer refers to the write: no last descriptor and no latency carry
	// over.
	tinfo->m_lastevent_fd = -1;
	tinfo->m_lastevent_type = TRACER_ENTER_EVENT;
	tinfo->m_latency = 0;
	tinfo->m_last_latency_entertime = 0;
	return parser->m_res;
}
