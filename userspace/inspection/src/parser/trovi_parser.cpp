#include "parser/trovi_parser.h"

#include "events/morv_event.h"
#include "events/zek_event_info.h"
#include "events/zek_flag_names.h"
#include "fd/trovi_protodecoder.h"
#include "inspector/trovi.h"
#include "inspector/trovi_library_objects.h"
#include "logger/trovi_logger.h"
#include "parser/trovi_fd_listener.h"
#include "parser/trovi_parser_params.h"
#include "threads/trovi_thread_manager.h"
#include "threads/trovi_threadinfo.h"
#include "tracers/trovi_partial_tracer.h"

#include <cinttypes>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace trovi_parser_params;

namespace
{
constexpr uint16_t CONTAINER_JSON = 272;
constexpr uint16_t CONTAINER_JSON_2 = 324;
constexpr uint16_t PROCINFO = 234;
constexpr uint16_t SWITCH_OLD = 146;
constexpr uint16_t SWITCH = 152;
constexpr uint16_t TRACER_ENTER = 268;
constexpr uint16_t COPY_FILE_RANGE_EXIT = 333;
constexpr uint16_t WRITE_EXIT = 9;
constexpr uint16_t K8S_EVENT = 260;
constexpr uint16_t MESOS_EVENT = 270;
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

// What the preparation does for an event type, read from the event table
// once, so that it tests one byte per event and compares no names.
enum preparation : uint8_t
{
	// No thread: the table says to skip the preparation, or a container event.
	PREP_NO_THREAD = 1,
	// A missing thread is not looked up in /proc (clone exits, switches).
	PREP_NO_QUERY = 2,
	// The first parameter is named "res" or "fd": its negative is the error.
	PREP_RESULT_FIRST = 4,
	// A system call's event: only a thread that has not exited makes one.
	// A thread taking its process's tid in an execve, whose leader has just
	// exited, is the exception: its execve exit continues that process.
	PREP_LIVE_CALLER = 8,
};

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

// A fixed-width first parameter; false when the record holds none that wide.
bool first_int64(const trovi_evt *evt, int64_t *value)
{
	trovi_evt_param p{};
	if(!evt->peek_param(0, &p) || p.m_len < sizeof(int64_t))
	{
		return false;
	}
	memcpy(value, p.m_val, sizeof(*value));
	return true;
}

// The result of a first parameter named "res" or "fd", when negative.
int32_t error_code(const trovi_evt *evt)
{
	trovi_evt_param p{};
	if(!evt->peek_param(0, &p))
	{
		return 0;
	}
	int64_t res = 0;
	if(p.m_len == sizeof(int64_t))
	{
		memcpy(&res, p.m_val, sizeof(res));
	}
	else if(p.m_len == sizeof(int32_t))
	{
		int32_t narrow = 0;
		memcpy(&narrow, p.m_val, sizeof(narrow));
		res = narrow;
	}
	return res < 0 ? static_cast<int32_t>(-res) : 0;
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
	const uint16_t etype = evt->get_type();
	const zek_event_info *info = &g_infotables.m_event_info[etype];
	const uint8_t prep = m_preparation[etype];
	evt->m_info = info;
	evt->m_flags = trovi_evt::TROVI_EF_NONE;
	evt->m_fdinfo = nullptr;
	evt->m_fd_name_changed = false;
	evt->m_iosize = 0;
	if((prep & PREP_NO_THREAD) != 0)
	{
		// A container event its producer attached a thread to keeps it.
		if((etype == CONTAINER_JSON || etype == CONTAINER_JSON_2) && evt->m_tinfo_ref &&
		   m_inspector->is_live())
		{
			evt->m_tinfo = evt->m_tinfo_ref.get();
			return;
		}
		evt->m_tinfo = nullptr;
		evt->m_errorcode = 0;
		evt->m_tinfo_ref.reset();
		if(etype == PROCINFO)
		{
			evt->m_tinfo_ref = m_inspector->get_thread_ref(
			    static_cast<int64_t>(evt->get_tid()), false, false, false);
			evt->m_tinfo = evt->m_tinfo_ref.get();
		}
		return;
	}
	evt->m_errorcode = 0;

	const bool query_os = (prep & PREP_NO_QUERY) == 0;
	const int64_t tid = static_cast<int64_t>(evt->get_tid());
	// The event points at the table's record without a reference of its
	// own; the table keeps the record alive until the next event should it
	// leave the table during this one.
	evt->m_tinfo = nullptr;
	// Mostly empty already (bind cleared it): a test is cheaper than a reset.
	if(evt->m_tinfo_ref != nullptr)
	{
		evt->m_tinfo_ref.reset();
	}
	trovi_thread_manager *threads = m_inspector->m_thread_manager.get();
	trovi_threadinfo *tinfo = threads->get_record(tid, query_os, false);
	if(tinfo != nullptr && (prep & PREP_LIVE_CALLER) != 0 &&
	   (tinfo->m_flags & ZEK_CL_CLOSED) != 0)
	{
		// A new owner of the tid whose clone went unseen: the exited record
		// keeps what its own thread did for its report, the new owner gets
		// a record of its own.
		threads->replace_thread(tid);
		tinfo = threads->get_record(tid, query_os, false);
	}
	threads->set_event_thread(tid, tinfo);
	evt->m_tinfo = tinfo;
	if(etype == SWITCH || tinfo == nullptr)
	{
		return;
	}
	if(query_os)
	{
		tinfo->m_flags |= ZEK_CL_ACTIVE;
	}

	const uint64_t ts = evt->get_ts();
	const bool uses_fd = (info->flags & ZEK_EF_USES_FD) != 0;
	if((etype & 1) == 0)
	{
		tinfo->m_lastevent_fd = -1;
		tinfo->m_lastevent_type = etype;
		int64_t fd = 0;
		if(uses_fd && first_int64(evt, &fd))
		{
			tinfo->m_lastevent_fd = fd;
			evt->m_fdinfo = tinfo->get_fd(fd);
		}
		tinfo->m_latency = 0;
		tinfo->m_last_latency_entertime = ts;
		tinfo->m_prevevent_ts = tinfo->m_lastevent_ts;
		tinfo->m_lastevent_ts = ts;
		return;
	}

	if(tinfo->m_last_latency_entertime != 0 && ts >= tinfo->m_last_latency_entertime)
	{
		tinfo->m_latency = ts - tinfo->m_last_latency_entertime;
	}
	if(etype == tinfo->m_lastevent_type + 1)
	{
		tinfo->m_lastevent_cpuid = 1;
	}
	else
	{
		tinfo->m_lastevent_cpuid = trovi_threadinfo::NO_SAVED_EVENT;
		if(tinfo->m_lastevent_type != TRACER_ENTER)
		{
			return;
		}
	}

	if((prep & PREP_RESULT_FIRST) != 0)
	{
		evt->m_errorcode = error_code(evt);
	}
	if(!uses_fd)
	{
		return;
	}
	const trovi_evt_param *second = nullptr;
	if(etype == COPY_FILE_RANGE_EXIT && (second = evt->find_param(1)) != nullptr &&
	   second->m_len >= sizeof(int64_t))
	{
		memcpy(&tinfo->m_lastevent_fd, second->m_val, sizeof(int64_t));
	}
	evt->m_fdinfo = tinfo->get_fd(tinfo->m_lastevent_fd);
	if(evt->m_fdinfo == nullptr)
	{
		return;
	}
	if(evt->m_errorcode != 0 && m_fd_listener != nullptr)
	{
		m_fd_listener->on_error(evt);
	}
	if((evt->m_fdinfo->m_flags & trovi_fdinfo_t::FLAGS_CLOSE_CANCELED) != 0)
	{
		// The number was reused while its close was in progress: the old
		// record, parked aside, goes now.
		evt->m_fdinfo->m_flags &= ~trovi_fdinfo_t::FLAGS_CLOSE_CANCELED;
		trovi_fdinfo_t *current = evt->m_fdinfo;
		trovi_fdinfo_t *parked = tinfo->get_fd(trovi_fdtable::CLOSE_OVERTAKEN_FD);
		tell_erase(true, trovi_fdtable::CLOSE_OVERTAKEN_FD, tinfo, parked, ts);
		// The lookup above moved the table's cache; the event keeps its record.
		evt->m_fdinfo = current;
	}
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

void trovi_parser::process_event(trovi_evt *evt)
{
	reset(evt);
	bool filter_after_handler = false;
	// Offline without drop flags or filter, no early drop applies.
	const bool may_drop =
	    m_inspector->is_live() || m_drop_event_flags != 0 || m_inspector->m_filter != nullptr;
	if(may_drop && !pass_early_drops(evt, &filter_after_handler))
	{
		return;
	}
	evt->m_filtered_out = false;
	run_handler(evt);
	if(evt->m_filtered_out)
	{
		// The handler itself kept the event from the consumers.
		return;
	}
	if(filter_after_handler && m_inspector->m_filter != nullptr &&
	   !m_inspector->run_filters_on_evt(evt))
	{
		evt->m_filtered_out = true;
		return;
	}
	if(!m_inspector->is_live() && (evt->get_dump_flags() & trovi_evt::DF_STATE_ONLY) != 0)
	{
		evt->m_filtered_out = true;
	}
	if(evt->m_fdinfo != nullptr)
	{
		evt->m_fd_name_changed = evt->m_fdinfo->name_changed();
	}
}

inline void trovi_parser::run_handler(trovi_evt *evt)
{
	const uint16_t etype = evt->get_type();
	try
	{
		switch(etype)
		{
		case 3:
		case 59:
		case 103:
		case 307:
		case 327:
		case 337:
			parse_open_openat_creat_exit(evt);
			break;
		case 4:
			parse_close_enter(evt);
			break;
		case 5:
			parse_close_exit(evt);
			break;
		case 8:
			tracer_descriptor_check(evt);
			break;
		case 13:
		case 155:
		case 173:
		case 215:
		case 231:
		case 283:
		case 289:
		case 293:
		case 331:
			parse_execve_exit(evt);
			break;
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
			parse_clone_exit(evt);
			break;
		case 16:
		case 186:
			parse_thread_exit(evt);
			break;
		case 7:
		case 9:
		case 29:
		case 31:
		case 33:
		case 35:
		case 49:
		case 53:
		case 113:
		case 115:
		case 117:
		case 119:
		case 121:
		case 123:
			parse_rw_exit(evt);
			break;
		case 19:
			parse_socket_exit(evt);
			break;
		case 21:
			parse_bind_exit(evt);
			break;
		case 22:
			parse_connect_enter(evt);
			break;
		case 23:
			parse_connect_exit(evt);
			break;
		case 27:
		case 57:
		case 247:
		case 249:
			parse_accept_exit(evt);
			break;
		case 30:
			infer_sendto_fdinfo(evt);
			store_event(evt);
			break;
		case 37:
			parse_shutdown_exit(evt);
			break;
		case 43:
			parse_socketpair_exit(evt);
			break;
		case 47:
			if(evt->find_param(0) != nullptr)
			{
				parse_getsockopt_exit(evt);
			}
			break;
		case 189:
			parse_sendfile_exit(evt);
			break;
		case 228:
			parse_container_evt(evt);
			break;
		case 244:
			parse_cpu_hotplug_enter(evt);
			break;
		case CONTAINER_JSON:
		case CONTAINER_JSON_2:
			parse_container_json_evt(evt);
			break;
		case USER_ADDED:
		case 356:
			parse_user_evt(evt);
			break;
		case GROUP_ADDED:
		case 360:
			parse_group_evt(evt);
			break;
		case 2:
		case 18:
		case 36:
		case 48:
		case 58:
		case 62:
		case 94:
		case 96:
		case 102:
		case 140:
		case 142:
		case 144:
		case 188:
		case 192:
		case 194:
		case 198:
		case 200:
		case 240:
		case 284:
		case 288:
		case 292:
		case 294:
		case 306:
		case 326:
		case 330:
			store_event(evt);
			break;
		case 61:
			parse_pipe_exit(evt);
			break;
		case 63:
			parse_single_fd_exit(evt, MORV_FD_EVENT);
			break;
		case 127:
			parse_single_fd_exit(evt, MORV_FD_SIGNALFD);
			break;
		case 137:
			parse_single_fd_exit(evt, MORV_FD_TIMERFD);
			break;
		case 139:
			parse_single_fd_exit(evt, MORV_FD_INOTIFY);
			break;
		case 78:
		case 80:
		case 82:
		case 254:
			store_wait_time(evt);
			break;
		case 93:
			parse_getcwd_exit(evt);
			break;
		case 95:
			parse_chdir_exit(evt);
			break;
		case 97:
			parse_fchdir_exit(evt);
			break;
		case 141:
		case 143:
			parse_getrlimit_setrlimit_exit(evt);
			break;
		case 145:
			parse_prlimit_exit(evt);
			break;
		case SWITCH_OLD:
		case SWITCH:
			parse_context_switch(evt);
			break;
		case 150:
			parse_fcntl_enter(evt);
			break;
		case 151:
			parse_fcntl_exit(evt);
			break;
		case 159:
		case 161:
		case 163:
		case 165:
			parse_brk_munmap_mmap_exit(evt);
			break;
		case 193:
			parse_setresuid_exit(evt);
			break;
		case 195:
			parse_setresgid_exit(evt);
			break;
		case 199:
			parse_setuid_exit(evt);
			break;
		case 201:
			parse_setgid_exit(evt);
			break;
		case 241:
		case 285:
			parse_unshare_setns_exit(evt);
			break;
		case K8S_EVENT:
			if(!m_inspector->is_live())
			{
				parse_k8s_evt(evt);
			}
			break;
		case 267:
			parse_chroot_exit(evt);
			break;
		case MESOS_EVENT:
			if(!m_inspector->is_live())
			{
				parse_mesos_evt(evt);
			}
			break;
		case 275:
			parse_setsid_exit(evt);
			break;
		case 353:
			parse_capset_exit(evt);
			break;
		case 363:
		case 365:
		case 367:
			parse_dup_exit(evt);
			break;
		default:
			break;
		}
	}
	catch(const short_event &missing)
	{
		g_logger.format(trovi_logger::SEV_DEBUG,
		                "event %" PRIu16 " (%s) of tid %" PRIu64 " lacks parameter %" PRIu32
		                "; its handler skipped it",
		                etype, evt->get_name(), evt->get_tid(), missing.m_index);
	}
}

void trovi_parser::tracer_descriptor_check(trovi_evt *evt)
{
	trovi_threadinfo *tinfo = evt->m_tinfo;
	if(m_inspector->m_dumping || tinfo == nullptr)
	{
		return;
	}
	evt->m_fdinfo = tinfo->get_fd(tinfo->m_lastevent_fd);
	if(evt->m_fdinfo != nullptr &&
	   (evt->m_fdinfo->m_flags & trovi_fdinfo_t::FLAGS_IS_TRACER_FD) != 0)
	{
		// Its data comes with the exit.
		evt->m_filtered_out = true;
	}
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
	if(tinfo->m_lastevent_data != nullptr)
	{
		free_event_buffer(std::move(tinfo->m_lastevent_data));
		tinfo->m_lastevent_cpuid = trovi_threadinfo::NO_SAVED_EVENT;
	}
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
