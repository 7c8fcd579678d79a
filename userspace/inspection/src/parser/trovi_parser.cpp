#include "parser/trovi_parser.h"

#include "capture/morv_handle.h"
#include "events/morv_event.h"
#include "events/zek_event_info.h"
#include "events/zek_flag_names.h"
#include "fd/trovi_protodecoder.h"
#include "inspector/trovi.h"
#include "inspector/trovi_library_objects.h"
#include "logger/trovi_logger.h"
#include "parser/trovi_fd_listener.h"
#include "parser/trovi_parser_params.h"
#include "parser/trovi_parser_step.h"
#include "threads/trovi_thread_manager.h"
#include "threads/trovi_threadinfo.h"
#include "tracers/trovi_partial_tracer.h"

#include <cinttypes>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

using namespace trovi_parser_params;

namespace
{
using namespace trovi_parser_step;

constexpr uint16_t WRITE_EXIT = 9;
// The neutral entry a series' event shows before its first document.
constexpr uint16_t MORV_EVENT = 197;
constexpr uint32_t META_RECORD_SIZE = 4096;

// Kinds the agent's own process keeps: scheduler switches, drop notices,
// driver notices, process information and CPU hot-plug.
bool is_exempt_from_own_drop(uint16_t type)
{
	switch(type)
	{
	case 146:
	case 152:
	case 148:
	case 149:
	case 196:
	case 234:
	case 244:
		return true;
	default:
		return false;
	}
}

bool is_clone_exit(uint16_t type)
{
	switch(type)
	{
	case 15:
	case 157:
	case 183:
	case 185:
	case 217:
	case 219:
	case 221:
	case 223:
	case 225:
	case 227:
	case 335:
		return true;
	default:
		return false;
	}
}

// The event types of system calls: those of the system-call table, and
// the older formats of the same calls.
std::vector<bool> system_call_types()
{
	std::set<std::string> names;
	for(const zek_syscall_evt_pair &entry : g_syscall_table)
	{
		for(uint32_t type : {entry.enter_event_type, entry.exit_event_type})
		{
			if(type < ZEK_EVENT_MAX)
			{
				names.insert(g_infotables.m_event_info[type].name);
			}
		}
	}
	std::vector<bool> types(ZEK_EVENT_MAX);
	for(uint32_t t = 0; t < ZEK_EVENT_MAX; ++t)
	{
		types[t] = names.count(g_infotables.m_event_info[t].name) != 0;
	}
	return types;
}

// What the preparation does, by event type.
const uint8_t *preparation_table()
{
	static const std::vector<uint8_t> s_types = []
	{
		std::vector<uint8_t> types(ZEK_EVENT_MAX);
		const std::vector<bool> calls = system_call_types();
		for(uint32_t t = 0; t < ZEK_EVENT_MAX; ++t)
		{
			const zek_event_info &info = g_infotables.m_event_info[t];
			const auto type = static_cast<uint16_t>(t);
			uint8_t prep = 0;
			if((info.flags & ZEK_EF_SKIPPARSERRESET) != 0 || type == CONTAINER_JSON ||
			   type == CONTAINER_JSON_2)
			{
				prep |= PREP_NO_THREAD;
			}
			if(is_clone_exit(type) || type == SWITCH)
			{
				prep |= PREP_NO_QUERY;
			}
			const char *name = info.params[0].name;
			if(strcmp(name, "res") == 0 || strcmp(name, "fd") == 0)
			{
				prep |= PREP_RESULT_FIRST;
			}
			const bool execve_exit =
			    (type & 1) != 0 && (strcmp(info.name, "execve") == 0 ||
			                        strcmp(info.name, "execveat") == 0);
			if(calls[t] && !execve_exit)
			{
				prep |= PREP_LIVE_CALLER;
			}
			types[t] = prep;
		}
		return types;
	}();
	return s_types.data();
}

} // namespace

trovi_parser::trovi_parser(trovi *inspector)
    : m_fd_listener(nullptr), m_track_connection_status(false), m_drop_event_flags(0),
      m_k8s_capture_version(-1), m_inspector(inspector), m_scratch_enter_evt(inspector),
      m_tracer_evt_storage(SAVED_EVENT_BUFFER_SIZE), m_tracer_pool(new trovi_partial_tracer_pool()),
      m_preparation(preparation_table())
{
	m_inspector->m_partial_tracers_pool = m_tracer_pool.get();
	init_morvevt(m_k8s_meta, K8S_EVENT, META_RECORD_SIZE);
	init_morvevt(m_mesos_meta, MESOS_EVENT, META_RECORD_SIZE);
	for(metaevents_state *state : {&m_k8s_meta, &m_mesos_meta})
	{
		state->evt.m_inspector = m_inspector;
		state->evt.m_info = &g_infotables.m_event_info[MORV_EVENT];
	}
}

trovi_parser::~trovi_parser()
{
	// A series still running must not leave the inspector our events.
	for(metaevents_state *state : {&m_k8s_meta, &m_mesos_meta})
	{
		if(m_inspector->m_meta_event == &state->evt)
		{
			m_inspector->m_meta_event = nullptr;
		}
		if(m_inspector->m_meta_event_callback_data == state)
		{
			m_inspector->remove_meta_event_callback();
		}
	}
	m_inspector->m_partial_tracers.clear();
	m_inspector->m_partial_tracers_pool = nullptr;
}

void trovi_parser::reset(trovi_evt *evt)
{
	prepare(evt);
}

bool trovi_parser::is_own_event(trovi_evt *evt) const
{
	// All the agent's threads share its pid; the header tid stands in for
	// an event without a thread.
	const int64_t pid =
	    evt->m_tinfo != nullptr ? evt->m_tinfo->m_pid : static_cast<int64_t>(evt->get_tid());
	return pid != 0 && pid == m_inspector->m_self_pid;
}

uint32_t trovi_parser::event_flags_for_drop(trovi_evt *evt)
{
	const uint16_t etype = evt->get_type();
	if(etype != 0 && etype != 1)
	{
		return evt->m_info->flags;
	}
	const trovi_evt_param *first = evt->find_param(0);
	if(first == nullptr || first->m_len < sizeof(uint16_t))
	{
		return 0;
	}
	const uint16_t id = value<uint16_t>(evt, 0);
	// An id past the table has no flags.
	return id < ZEK_SYSCALL_MAX ? g_infotables.m_syscall_info_table[id].flags : 0;
}

bool trovi_parser::pass_early_drops(trovi_evt *evt, bool *filter_after_handler)
{
	const uint16_t etype = evt->get_type();
	*filter_after_handler = false;
	if(m_inspector->is_live() && !m_inspector->m_debug_mode && is_own_event(evt) &&
	   !is_exempt_from_own_drop(etype))
	{
		evt->m_filtered_out = true;
		return false;
	}
	if(m_drop_event_flags != 0 && (event_flags_for_drop(evt) & m_drop_event_flags) != 0)
	{
		evt->m_filtered_out = true;
		return false;
	}
	if(m_inspector->m_filter == nullptr)
	{
		return true;
	}
	uint32_t eflags = evt->m_info->flags;
	trovi_threadinfo *tinfo = evt->m_tinfo;
	if(etype == WRITE_EXIT)
	{
		if(evt->m_fdinfo == nullptr && tinfo != nullptr)
		{
			evt->m_fdinfo = tinfo->get_fd(tinfo->m_lastevent_fd);
		}
		const uint32_t tracer_flags =
		    trovi_fdinfo_t::FLAGS_IS_TRACER_FILE | trovi_fdinfo_t::FLAGS_IS_TRACER_FD;
		if(evt->m_fdinfo != nullptr && (evt->m_fdinfo->m_flags & tracer_flags) != 0)
		{
			eflags |= ZEK_EF_MODIFIES_STATE;
		}
		else if(!m_inspector->is_live() &&
		        (evt->get_dump_flags() & trovi_evt::DF_TRACER) != 0)
		{
			evt->m_fdinfo = nullptr;
			eflags |= ZEK_EF_MODIFIES_STATE;
		}
	}
	if((eflags & ZEK_EF_MODIFIES_STATE) != 0)
	{
		*filter_after_handler = true;
		return true;
	}
	if(m_inspector->m_filter != nullptr && !m_inspector->run_filters_on_evt(evt))
	{
		if((eflags & ZEK_EF_SKIPPARSERRESET) == 0 && etype != SWITCH && tinfo != nullptr)
		{
			tinfo->m_lastevent_type = trovi_threadinfo::NO_LAST_ENTER_TYPE;
		}
		evt->m_filtered_out = true;
		return false;
	}
	return true;
}

trovi_parser::step_settings trovi_parser::current_settings() const
{
	step_settings settings;
	const bool live = m_inspector->is_live();
	settings.may_drop = live || m_drop_event_flags != 0 || m_inspector->m_filter != nullptr;
	morv_t *capture = m_inspector->m_capture;
	if(!live && capture != nullptr)
	{
		settings.dump_flags = &capture->m_file.m_last_evt_dump_flags;
	}
	return settings;
}

void trovi_parser::process_event(trovi_evt *evt)
{
	step(evt, current_settings());
}

void trovi_parser::refresh_settings()
{
	m_settings = current_settings();
}

void trovi_parser::log_short_event(trovi_evt *evt, uint32_t missing)
{
	g_logger.format(trovi_logger::SEV_DEBUG,
	                "event %" PRIu16 " (%s) of tid %" PRIu64 " lacks parameter %" PRIu32
	                "; its handler skipped it",
	                evt->get_type(), evt->get_name(), evt->get_tid(), missing);
}

std::unique_ptr<char[]> trovi_parser::reserve_event_buffer()
{
	if(m_buffer_pool.empty())
	{
		// Zeroed: a waiting call may take a buffer that never held a record.
		return std::unique_ptr<char[]>(new char[SAVED_EVENT_BUFFER_SIZE]());
	}
	std::unique_ptr<char[]> buffer = std::move(m_buffer_pool.back());
	m_buffer_pool.pop_back();
	return buffer;
}

size_t trovi_parser::pool_bound() const
{
	return m_inspector->m_thread_manager->m_threadtable.size();
}

void trovi_parser::free_event_buffer(std::unique_ptr<char[]> buffer)
{
	if(m_buffer_pool.size() < pool_bound())
	{
		m_buffer_pool.push_back(std::move(buffer));
	}
}

void trovi_parser::ensure_event_buffer(trovi_threadinfo *tinfo)
{
	if(tinfo->m_lastevent_data == nullptr)
	{
		tinfo->m_lastevent_data = reserve_event_buffer();
	}
}

void trovi_parser::store_event(trovi_evt *evt)
{
	trovi_threadinfo *tinfo = evt->m_tinfo;
	if(tinfo == nullptr)
	{
		return;
	}
	const uint32_t len = morv_event_getlen(evt->m_pevt);
	if(len > SAVED_EVENT_BUFFER_SIZE)
	{
		return;
	}
	ensure_event_buffer(tinfo);
	memcpy(tinfo->m_lastevent_data.get(), evt->m_pevt, len);
	tinfo->m_lastevent_cpuid = static_cast<uint16_t>(evt->m_cpuid);
}

void trovi_parser::store_wait_time(trovi_evt *evt)
{
	trovi_threadinfo *tinfo = evt->m_tinfo;
	if(tinfo == nullptr)
	{
		return;
	}
	ensure_event_buffer(tinfo);
	const uint64_t ts = evt->get_ts();
	memcpy(tinfo->m_lastevent_data.get(), &ts, sizeof(ts));
}

bool trovi_parser::retrieve_enter_event(trovi_evt *enter, trovi_evt *exit)
{
	trovi_threadinfo *tinfo = exit->m_tinfo;
	if(tinfo == nullptr || !tinfo->is_lastevent_data_valid() ||
	   tinfo->m_lastevent_data == nullptr)
	{
		return false;
	}
	zek_evt_hdr *saved = reinterpret_cast<zek_evt_hdr *>(tinfo->m_lastevent_data.get());
	const uint32_t len = morv_event_getlen(saved);
	// Only a whole record is bound: a waiting call's buffer holds a time
	// stamp and whatever record was there before, if any.
	if(morv_event_get_type(saved) >= ZEK_EVENT_MAX || len < ZEK_EVT_HDR_LEN ||
	   len > SAVED_EVENT_BUFFER_SIZE)
	{
		tinfo->m_lastevent_cpuid = trovi_threadinfo::NO_SAVED_EVENT;
		return false;
	}
	enter->bind(saved, static_cast<int16_t>(tinfo->m_lastevent_cpuid), 0);
	if(enter->get_type() + 1 == exit->get_type())
	{
		return true;
	}
	tinfo->m_lastevent_cpuid = trovi_threadinfo::NO_SAVED_EVENT;
	return false;
}

trovi_evt *trovi_parser::enter_event_of(trovi_evt *exit)
{
	return retrieve_enter_event(&m_scratch_enter_evt, exit) ? &m_scratch_enter_evt : nullptr;
}

void trovi_parser::return_saved_event(trovi_threadinfo *tinfo)
{
	free_event_buffer(std::move(tinfo->m_lastevent_data));
	tinfo->m_lastevent_cpuid = trovi_threadinfo::NO_SAVED_EVENT;
}

void trovi_parser::erase_fd(erase_fd_params *params)
{
	if(params->m_fdinfo == nullptr)
	{
		return;
	}
	if(params->m_remove_from_table)
	{
		m_inspector->m_fd_removals->push_back(params->m_fd);
		m_inspector->m_fd_removal_thread = params->m_tinfo->m_tid;
	}
	if(m_fd_listener != nullptr)
	{
		m_fd_listener->on_erase_fd(params);
	}
}

void trovi_parser::tell_erase(bool remove_from_table, int64_t fd, trovi_threadinfo *tinfo,
                              trovi_fdinfo_t *fdinfo, uint64_t ts)
{
	erase_fd_params params = {remove_from_table, fd, tinfo, fdinfo, ts};
	erase_fd(&params);
}

void trovi_parser::register_event_callback(trovi_pd_callback_type etype,
                                           trovi_protodecoder *decoder)
{
	if(etype == CT_OPEN)
	{
		m_protodecoders.push_back(decoder);
	}
	else if(etype == CT_CONNECT)
	{
		m_connect_decoders.push_back(decoder);
	}
}
