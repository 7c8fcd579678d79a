// The orchestrator documents of capture files: in live capture the queued
// documents of the Kubernetes and Mesos clients become series of synthetic
// events (260 k8s, 270 mesos) that the inspector returns ahead of captured
// events; read back from a file, those events are replayed into the clients.
#include "events/morv_event.h"
#include "inspector/trovi.h"
#include "k8s/api/k8s.h"
#include "logger/trovi_logger.h"
#include "mesos/mesos.h"
#include "mesos/mesos_state.h"
#include "parser/trovi_parser.h"
#include "parser/trovi_parser_params.h"
#include "trovi_exception.h"

#include <json/json.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <typeinfo>

using namespace trovi_parser_params;

namespace
{
constexpr uint16_t K8S_EVENT = 260;
constexpr uint16_t MESOS_EVENT = 270;
// Header, one 16-bit parameter length and the text's NUL.
constexpr uint32_t RECORD_OVERHEAD = sizeof(zek_evt_hdr) + sizeof(uint16_t) + 1;
// The parameter length field is 16 bits wide.
constexpr size_t MAX_PARAM_LEN = UINT16_MAX;
// The Marathon capture writer stops keeping a text at the same bound.
static_assert(mesos_state_t::capture::c_max_text == MAX_PARAM_LEN - 1);

zek_evt_hdr *header(metaevents_state &state)
{
	return reinterpret_cast<zek_evt_hdr *>(state.record.get());
}

void set_type(metaevents_state &state, uint16_t type)
{
	memcpy(state.record.get() + offsetof(zek_evt_hdr, type), &type, sizeof(type));
}

// The two clients behind one series body: queue length, the oldest queued
// document's size, its removal as the event text, and its removal unread.
size_t queue_length(k8s &client)
{
	return client.get_state().get_capture_events_count();
}

size_t front_size(k8s &client)
{
	return client.get_state().m_capture_events.front().size();
}

std::string take_front(k8s &client)
{
	return client.get_state().dequeue_capture_event();
}

void drop_front(k8s &client)
{
	client.get_state().m_capture_events.pop_front();
}

size_t queue_length(mesos &client)
{
	return client.get_state().get_capture().size();
}

// An oversized entry holds no text, only the size it would have had.
size_t front_size(mesos &client)
{
	return client.get_state().get_capture().front().text_size();
}

std::string take_front(mesos &client)
{
	mesos_state_t::capture_list &queue = client.get_state().get_capture();
	std::string text = queue.front().to_string();
	queue.pop_front();
	return text;
}

void drop_front(mesos &client)
{
	client.get_state().get_capture().pop_front();
}

const char *kind_name(uint16_t type)
{
	return type == K8S_EVENT ? "K8s" : "Mesos";
}

// Documents that cannot fit the 16-bit parameter length are refused here,
// in front of the queue, so that every event delivered holds one whole
// document and none is delivered twice.
template <typename client_t>
void drop_oversized(metaevents_state &state, client_t &client, uint16_t type)
{
	while(state.pending_count > 0 && queue_length(client) > 0 &&
	      front_size(client) + 1 > MAX_PARAM_LEN)
	{
		g_logger.format(trovi_logger::SEV_ERROR,
		                "%s capture document of %zu bytes exceeds the event size limit; "
		                "not written",
		                kind_name(type), front_size(client));
		drop_front(client);
		state.pending_count--;
	}
}

void fill_record(metaevents_state &state, uint16_t type, const std::string &text)
{
	const uint32_t size = static_cast<uint32_t>(text.size()) + RECORD_OVERHEAD;
	if(state.record_size < size)
	{
		trovi_parser::init_morvevt(state, type, size);
	}
	zek_evt_hdr *hdr = header(state);
	const uint32_t nparams = 1;
	const uint16_t param_len = static_cast<uint16_t>(text.size() + 1);
	memcpy(state.record.get() + offsetof(zek_evt_hdr, len), &size, sizeof(size));
	memcpy(state.record.get() + offsetof(zek_evt_hdr, nparams), &nparams, sizeof(nparams));
	memcpy(state.record.get() + sizeof(zek_evt_hdr), &param_len, sizeof(param_len));
	memcpy(state.record.get() + sizeof(zek_evt_hdr) + sizeof(uint16_t), text.c_str(),
	       text.size() + 1);
	state.evt.bind(hdr, 0, 0);
}
template <typename client_t> void log_cancelled()
{
	if(g_logger.get_severity() >= trovi_logger::SEV_ERROR)
	{
		g_logger.log(std::string("An event scheduled but no events available.All pending "
		                         "event requests for [") +
		                 typeid(client_t).name() + "] are cancelled.",
		             trovi_logger::SEV_ERROR);
	}
}
} // namespace

template <typename client_t>
void schedule_more_evts(trovi *inspector, metaevents_state *state, client_t *client, uint16_t type)
{
	if(state->new_group)
	{
		state->new_group = false;
		inspector->add_meta_event(&state->evt);
		return;
	}
	if(client == nullptr || queue_length(*client) == 0)
	{
		log_cancelled<client_t>();
		state->new_group = false;
		state->pending_count = 0;
		inspector->remove_meta_event_callback();
		return;
	}
	const std::string text = take_front(*client);
	fill_record(*state, type, text);
	state->pending_count--;
	drop_oversized(*state, *client, type);
	if(state->pending_count == 0 || queue_length(*client) == 0)
	{
		// Ending here, not at the next take, keeps this event from being
		// handed out a second time when the queue ran dry.
		if(state->pending_count != 0)
		{
			log_cancelled<client_t>();
			state->pending_count = 0;
		}
		inspector->remove_meta_event_callback();
		return;
	}
	inspector->add_meta_event(&state->evt);
}

void schedule_more_k8s_evts(trovi *inspector, void *data)
{
	schedule_more_evts(inspector, static_cast<metaevents_state *>(data),
	                   inspector->m_k8s_client.get(), K8S_EVENT);
}

void schedule_more_mesos_evts(trovi *inspector, void *data)
{
	schedule_more_evts(inspector, static_cast<metaevents_state *>(data),
	                   inspector->m_mesos_client.get(), MESOS_EVENT);
}

void trovi_parser::init_morvevt(metaevents_state &state, uint16_t type, uint32_t size)
{
	std::unique_ptr<uint8_t[]> record(new uint8_t[size]());
	if(state.record != nullptr)
	{
		memcpy(record.get(), state.record.get(), std::min(size, state.record_size));
	}
	state.record = std::move(record);
	state.record_size = size;
	set_type(state, type);
	state.evt.bind(header(state), 0, 0);
}

namespace
{
template <typename client_t>
void start_series(trovi *inspector, metaevents_state &state, client_t *client, uint16_t type,
                  trovi::meta_event_callback callback)
{
	if(inspector == nullptr || client == nullptr || queue_length(*client) == 0)
	{
		return;
	}
	state.pending_count = static_cast<uint32_t>(queue_length(*client));
	drop_oversized(state, *client, type);
	if(state.pending_count == 0)
	{
		return;
	}
	morv_event_set_tid(header(state), 0);
	morv_event_set_ts(header(state), inspector->m_last_event_ts);
	state.new_group = true;
	inspector->add_meta_event_callback(callback, &state);
	callback(inspector, &state);
}
} // namespace

void trovi_parser::schedule_k8s_events()
{
	if(m_inspector == nullptr)
	{
		return;
	}
	start_series(m_inspector, m_k8s_meta, m_inspector->m_k8s_client.get(), K8S_EVENT,
	             schedule_more_k8s_evts);
}

void trovi_parser::schedule_mesos_events()
{
	if(m_inspector == nullptr)
	{
		return;
	}
	start_series(m_inspector, m_mesos_meta, m_inspector->m_mesos_client.get(), MESOS_EVENT,
	             schedule_more_mesos_evts);
}

void trovi_parser::parse_k8s_evt(trovi_evt *evt)
{
	if(m_inspector == nullptr)
	{
		throw trovi_exception("Inspector is null, K8s client can not be created.");
	}
	if(!m_inspector->m_k8s_client)
	{
		m_inspector->make_k8s_client();
		if(!m_inspector->m_k8s_client)
		{
			throw trovi_exception("K8s client can not be created.");
		}
	}
	const std::string json = text(evt, 0);
	m_inspector->m_k8s_client->simulate_watch_event(json, get_k8s_version(json));
}

int32_t trovi_parser::get_k8s_version(const std::string &json)
{
	if(m_k8s_capture_version != -1)
	{
		return m_k8s_capture_version;
	}
	g_logger.log(json, trovi_logger::SEV_DEBUG);
	Json::Value root;
	std::string errors;
	std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
	if(!reader->parse(json.data(), json.data() + json.size(), &root, &errors))
	{
		throw trovi_exception("Invalid K8s capture JSON encountered (" + errors + ")");
	}
	if(root.isObject() && !root["items"].isNull())
	{
		m_k8s_capture_version = 2;
	}
	else if(root.isObject() && !root["object"].isNull())
	{
		m_k8s_capture_version = 1;
	}
	else
	{
		throw trovi_exception("Unrecognized K8s capture format.");
	}
	g_logger.log("K8s capture version " + std::to_string(m_k8s_capture_version) + " detected.",
	             trovi_logger::SEV_DEBUG);
	return m_k8s_capture_version;
}

void trovi_parser::parse_mesos_evt(trovi_evt *evt)
{
	if(m_inspector == nullptr || !m_inspector->m_mesos_client)
	{
		g_logger.log("Mesos capture event skipped: no Mesos client",
		             trovi_logger::SEV_DEBUG);
		return;
	}
	m_inspector->m_mesos_client->simulate_event(text(evt, 0));
}
