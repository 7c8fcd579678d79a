// The parser's per-event step: the preparation of an event (its thread,
// last enter event, descriptor and error code) and the dispatch to its
// type's handler. Inline, so that the inspector's loop runs it without a
// call level of its own; the parser's process_event runs the same step for
// every other caller. Included by the parser and by the inspector's loop.
#pragma once

#include "event/trovi_evt.h"
#include "events/zek_event_info.h"
#include "fd/trovi_fdinfo.h"
#include "inspector/trovi.h"
#include "inspector/trovi_library_objects.h"
#include "parser/trovi_fd_listener.h"
#include "parser/trovi_parser.h"
#include "parser/trovi_parser_params.h"
#include "threads/trovi_thread_manager.h"
#include "threads/trovi_threadinfo.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace trovi_parser_step
{
constexpr uint16_t CONTAINER_JSON = 272;
constexpr uint16_t CONTAINER_JSON_2 = 324;
constexpr uint16_t PROCINFO = 234;
constexpr uint16_t SWITCH_OLD = 146;
constexpr uint16_t SWITCH = 152;
constexpr uint16_t TRACER_ENTER = 268;
constexpr uint16_t COPY_FILE_RANGE_EXIT = 333;
constexpr uint16_t K8S_EVENT = 260;
constexpr uint16_t MESOS_EVENT = 270;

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

// The handler of each event type as a dense number, so that the dispatch
// is one jump table rather than a tree of comparisons over sparse types.
enum handler_id : uint8_t
{
	NO_HANDLER,
	HANDLE_OPEN_OPENAT_CREAT_EXIT,
	HANDLE_CLOSE_ENTER,
	HANDLE_CLOSE_EXIT,
	HANDLE_TRACER_DESCRIPTOR_CHECK,
	HANDLE_EXECVE_EXIT,
	HANDLE_CLONE_EXIT,
	HANDLE_THREAD_EXIT,
	HANDLE_RW_EXIT,
	HANDLE_SOCKET_EXIT,
	HANDLE_BIND_EXIT,
	HANDLE_CONNECT_ENTER,
	HANDLE_CONNECT_EXIT,
	HANDLE_ACCEPT_EXIT,
	HANDLE_SENDTO_ENTER,
	HANDLE_SHUTDOWN_EXIT,
	HANDLE_SOCKETPAIR_EXIT,
	HANDLE_GETSOCKOPT_EXIT,
	HANDLE_SENDFILE_EXIT,
	HANDLE_CONTAINER_EVT,
	HANDLE_CPU_HOTPLUG_ENTER,
	HANDLE_CONTAINER_JSON_EVT,
	HANDLE_USER_EVT,
	HANDLE_GROUP_EVT,
	HANDLE_SAVE_ENTER,
	HANDLE_PIPE_EXIT,
	HANDLE_SINGLE_FD_EXIT_EVENT,
	HANDLE_SINGLE_FD_EXIT_SIGNALFD,
	HANDLE_SINGLE_FD_EXIT_TIMERFD,
	HANDLE_SINGLE_FD_EXIT_INOTIFY,
	HANDLE_STORE_WAIT_TIME,
	HANDLE_GETCWD_EXIT,
	HANDLE_CHDIR_EXIT,
	HANDLE_FCHDIR_EXIT,
	HANDLE_GETRLIMIT_SETRLIMIT_EXIT,
	HANDLE_PRLIMIT_EXIT,
	HANDLE_CONTEXT_SWITCH,
	HANDLE_FCNTL_ENTER,
	HANDLE_FCNTL_EXIT,
	HANDLE_BRK_MUNMAP_MMAP_EXIT,
	HANDLE_SETRESUID_EXIT,
	HANDLE_SETRESGID_EXIT,
	HANDLE_SETUID_EXIT,
	HANDLE_SETGID_EXIT,
	HANDLE_UNSHARE_SETNS_EXIT,
	HANDLE_K8S_EVT,
	HANDLE_CHROOT_EXIT,
	HANDLE_MESOS_EVT,
	HANDLE_SETSID_EXIT,
	HANDLE_CAPSET_EXIT,
	HANDLE_DUP_EXIT,
};

struct handler_table
{
	uint8_t of[ZEK_EVENT_MAX] = {};
	constexpr void set(std::initializer_list<uint16_t> types, handler_id id)
	{
		for(uint16_t type : types)
		{
			of[type] = id;
		}
	}
	constexpr handler_table()
	{
		set({3, 59, 103, 307, 327, 337}, HANDLE_OPEN_OPENAT_CREAT_EXIT);
		set({4}, HANDLE_CLOSE_ENTER);
		set({5}, HANDLE_CLOSE_EXIT);
		set({8}, HANDLE_TRACER_DESCRIPTOR_CHECK);
		set({13, 155, 173, 215, 231, 283, 289, 293, 331}, HANDLE_EXECVE_EXIT);
		set({15, 157, 183, 185, 217, 219, 221, 223, 225, 227, 335}, HANDLE_CLONE_EXIT);
		set({16, 186}, HANDLE_THREAD_EXIT);
		set({7, 9, 29, 31, 33, 35, 49, 53, 113, 115, 117, 119, 121, 123}, HANDLE_RW_EXIT);
		set({19}, HANDLE_SOCKET_EXIT);
		set({21}, HANDLE_BIND_EXIT);
		set({22}, HANDLE_CONNECT_ENTER);
		set({23}, HANDLE_CONNECT_EXIT);
		set({27, 57, 247, 249}, HANDLE_ACCEPT_EXIT);
		set({30}, HANDLE_SENDTO_ENTER);
		set({37}, HANDLE_SHUTDOWN_EXIT);
		set({43}, HANDLE_SOCKETPAIR_EXIT);
		set({47}, HANDLE_GETSOCKOPT_EXIT);
		set({189}, HANDLE_SENDFILE_EXIT);
		set({228}, HANDLE_CONTAINER_EVT);
		set({244}, HANDLE_CPU_HOTPLUG_ENTER);
		set({CONTAINER_JSON, CONTAINER_JSON_2}, HANDLE_CONTAINER_JSON_EVT);
		set({354, 356}, HANDLE_USER_EVT);
		set({358, 360}, HANDLE_GROUP_EVT);
		set({2,   18,  36,  48,  58,  62,  94,  96,  102, 140, 142, 144, 188,
		     192, 194, 198, 200, 240, 284, 288, 292, 294, 306, 326, 330},
		    HANDLE_SAVE_ENTER);
		set({61}, HANDLE_PIPE_EXIT);
		set({63}, HANDLE_SINGLE_FD_EXIT_EVENT);
		set({127}, HANDLE_SINGLE_FD_EXIT_SIGNALFD);
		set({137}, HANDLE_SINGLE_FD_EXIT_TIMERFD);
		set({139}, HANDLE_SINGLE_FD_EXIT_INOTIFY);
		set({78, 80, 82, 254}, HANDLE_STORE_WAIT_TIME);
		set({93}, HANDLE_GETCWD_EXIT);
		set({95}, HANDLE_CHDIR_EXIT);
		set({97}, HANDLE_FCHDIR_EXIT);
		set({141, 143}, HANDLE_GETRLIMIT_SETRLIMIT_EXIT);
		set({145}, HANDLE_PRLIMIT_EXIT);
		set({SWITCH_OLD, SWITCH}, HANDLE_CONTEXT_SWITCH);
		set({150}, HANDLE_FCNTL_ENTER);
		set({151}, HANDLE_FCNTL_EXIT);
		set({159, 161, 163, 165}, HANDLE_BRK_MUNMAP_MMAP_EXIT);
		set({193}, HANDLE_SETRESUID_EXIT);
		set({195}, HANDLE_SETRESGID_EXIT);
		set({199}, HANDLE_SETUID_EXIT);
		set({201}, HANDLE_SETGID_EXIT);
		set({241, 285}, HANDLE_UNSHARE_SETNS_EXIT);
		set({K8S_EVENT}, HANDLE_K8S_EVT);
		set({267}, HANDLE_CHROOT_EXIT);
		set({MESOS_EVENT}, HANDLE_MESOS_EVT);
		set({275}, HANDLE_SETSID_EXIT);
		set({353}, HANDLE_CAPSET_EXIT);
		set({363, 365, 367}, HANDLE_DUP_EXIT);
	}
};
inline constexpr handler_table c_handlers;

// A fixed-width first parameter; false when the record holds none that wide.
// info is the row of the event's type. Inline, as error_code: half of all
// events read one of them.
[[gnu::always_inline]] inline bool first_int64(const trovi_evt *evt, const zek_event_info &info,
                                               int64_t *value)
{
	trovi_evt_param p{};
	if(!evt->peek_param(info, 0, &p) || p.m_len < sizeof(int64_t))
	{
		return false;
	}
	memcpy(value, p.m_val, sizeof(*value));
	return true;
}

// The result of a first parameter named "res" or "fd", when negative; the
// parameter stays with the event for its handler.
[[gnu::always_inline]] inline int32_t error_code(trovi_evt *evt, const zek_event_info &info)
{
	trovi_evt_param p{};
	if(!evt->peek_param(info, 0, &p))
	{
		return 0;
	}
	evt->m_result = p;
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
} // namespace trovi_parser_step

inline void trovi_parser::prepare(trovi_evt *evt)
{
	using namespace trovi_parser_step;
	const uint16_t etype = evt->get_type();
	const zek_event_info *info = &g_infotables.m_event_info[etype];
	const uint8_t prep = m_preparation[etype];
	evt->m_info = info;
	evt->m_flags = trovi_evt::TROVI_EF_NONE;
	evt->m_fdinfo = nullptr;
	evt->m_result.m_val = nullptr;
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
	if(tinfo == nullptr)
	{
		return;
	}
	if(etype == SWITCH)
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
		if(uses_fd && first_int64(evt, *info, &fd))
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
		evt->m_errorcode = error_code(evt, *info);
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

// Handlers of enter events that only mark the record the preparation found
// for the event's descriptor: inline, as a close or a write enter is every
// few events.
inline void trovi_parser::parse_close_enter(trovi_evt *evt)
{
	// The preparation found the record of the enter event's descriptor.
	if(evt->m_fdinfo != nullptr)
	{
		evt->m_fdinfo->m_flags |= trovi_fdinfo_t::FLAGS_CLOSE_IN_PROGRESS;
	}
}

inline void trovi_parser::tracer_descriptor_check(trovi_evt *evt)
{
	trovi_threadinfo *tinfo = evt->m_tinfo;
	if(m_inspector->m_dumping || tinfo == nullptr)
	{
		return;
	}
	// The preparation found the record of the enter event's descriptor.
	if(evt->m_fdinfo != nullptr &&
	   (evt->m_fdinfo->m_flags & trovi_fdinfo_t::FLAGS_IS_TRACER_FD) != 0)
	{
		// Its data comes with the exit.
		evt->m_filtered_out = true;
	}
}

inline void trovi_parser::run_handler(trovi_evt *evt)
{
	using namespace trovi_parser_step;
	const uint16_t etype = evt->get_type();
	try
	{
		// The preparation has indexed the event tables by the type already.
		switch(c_handlers.of[etype])
		{
		case HANDLE_OPEN_OPENAT_CREAT_EXIT:
			parse_open_openat_creat_exit(evt);
			break;
		case HANDLE_CLOSE_ENTER:
			parse_close_enter(evt);
			break;
		case HANDLE_CLOSE_EXIT:
			parse_close_exit(evt);
			break;
		case HANDLE_TRACER_DESCRIPTOR_CHECK:
			tracer_descriptor_check(evt);
			break;
		case HANDLE_EXECVE_EXIT:
			parse_execve_exit(evt);
			break;
		case HANDLE_CLONE_EXIT:
			parse_clone_exit(evt);
			break;
		case HANDLE_THREAD_EXIT:
			parse_thread_exit(evt);
			break;
		case HANDLE_RW_EXIT:
			parse_rw_exit(evt);
			break;
		case HANDLE_SOCKET_EXIT:
			parse_socket_exit(evt);
			break;
		case HANDLE_BIND_EXIT:
			parse_bind_exit(evt);
			break;
		case HANDLE_CONNECT_ENTER:
			parse_connect_enter(evt);
			break;
		case HANDLE_CONNECT_EXIT:
			parse_connect_exit(evt);
			break;
		case HANDLE_ACCEPT_EXIT:
			parse_accept_exit(evt);
			break;
		case HANDLE_SENDTO_ENTER:
			infer_sendto_fdinfo(evt);
			store_event(evt);
			break;
		case HANDLE_SHUTDOWN_EXIT:
			parse_shutdown_exit(evt);
			break;
		case HANDLE_SOCKETPAIR_EXIT:
			parse_socketpair_exit(evt);
			break;
		case HANDLE_GETSOCKOPT_EXIT:
			if(evt->find_param(0) != nullptr)
			{
				parse_getsockopt_exit(evt);
			}
			break;
		case HANDLE_SENDFILE_EXIT:
			parse_sendfile_exit(evt);
			break;
		case HANDLE_CONTAINER_EVT:
			parse_container_evt(evt);
			break;
		case HANDLE_CPU_HOTPLUG_ENTER:
			parse_cpu_hotplug_enter(evt);
			break;
		case HANDLE_CONTAINER_JSON_EVT:
			parse_container_json_evt(evt);
			break;
		case HANDLE_USER_EVT:
			parse_user_evt(evt);
			break;
		case HANDLE_GROUP_EVT:
			parse_group_evt(evt);
			break;
		case HANDLE_SAVE_ENTER:
			store_event(evt);
			break;
		case HANDLE_PIPE_EXIT:
			parse_pipe_exit(evt);
			break;
		case HANDLE_SINGLE_FD_EXIT_EVENT:
			parse_single_fd_exit(evt, MORV_FD_EVENT);
			break;
		case HANDLE_SINGLE_FD_EXIT_SIGNALFD:
			parse_single_fd_exit(evt, MORV_FD_SIGNALFD);
			break;
		case HANDLE_SINGLE_FD_EXIT_TIMERFD:
			parse_single_fd_exit(evt, MORV_FD_TIMERFD);
			break;
		case HANDLE_SINGLE_FD_EXIT_INOTIFY:
			parse_single_fd_exit(evt, MORV_FD_INOTIFY);
			break;
		case HANDLE_STORE_WAIT_TIME:
			store_wait_time(evt);
			break;
		case HANDLE_GETCWD_EXIT:
			parse_getcwd_exit(evt);
			break;
		case HANDLE_CHDIR_EXIT:
			parse_chdir_exit(evt);
			break;
		case HANDLE_FCHDIR_EXIT:
			parse_fchdir_exit(evt);
			break;
		case HANDLE_GETRLIMIT_SETRLIMIT_EXIT:
			parse_getrlimit_setrlimit_exit(evt);
			break;
		case HANDLE_PRLIMIT_EXIT:
			parse_prlimit_exit(evt);
			break;
		case HANDLE_CONTEXT_SWITCH:
			parse_context_switch(evt);
			break;
		case HANDLE_FCNTL_ENTER:
			parse_fcntl_enter(evt);
			break;
		case HANDLE_FCNTL_EXIT:
			parse_fcntl_exit(evt);
			break;
		case HANDLE_BRK_MUNMAP_MMAP_EXIT:
			parse_brk_munmap_mmap_exit(evt);
			break;
		case HANDLE_SETRESUID_EXIT:
			parse_setresuid_exit(evt);
			break;
		case HANDLE_SETRESGID_EXIT:
			parse_setresgid_exit(evt);
			break;
		case HANDLE_SETUID_EXIT:
			parse_setuid_exit(evt);
			break;
		case HANDLE_SETGID_EXIT:
			parse_setgid_exit(evt);
			break;
		case HANDLE_UNSHARE_SETNS_EXIT:
			parse_unshare_setns_exit(evt);
			break;
		case HANDLE_K8S_EVT:
			if(!m_inspector->is_live())
			{
				parse_k8s_evt(evt);
			}
			break;
		case HANDLE_CHROOT_EXIT:
			parse_chroot_exit(evt);
			break;
		case HANDLE_MESOS_EVT:
			if(!m_inspector->is_live())
			{
				parse_mesos_evt(evt);
			}
			break;
		case HANDLE_SETSID_EXIT:
			parse_setsid_exit(evt);
			break;
		case HANDLE_CAPSET_EXIT:
			parse_capset_exit(evt);
			break;
		case HANDLE_DUP_EXIT:
			parse_dup_exit(evt);
			break;
		default:
			break;
		}
	}
	catch(const trovi_parser_params::short_event &missing)
	{
		log_short_event(evt, missing.m_index);
	}
}

inline void trovi_parser::step(trovi_evt *evt, const step_settings &settings)
{
	prepare(evt);
	bool filter_after_handler = false;
	if(settings.may_drop && !pass_early_drops(evt, &filter_after_handler))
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
	if(settings.dump_flags != nullptr && (*settings.dump_flags & trovi_evt::DF_STATE_ONLY) != 0)
	{
		evt->m_filtered_out = true;
	}
	if(evt->m_fdinfo != nullptr)
	{
		evt->m_fd_name_changed = evt->m_fdinfo->name_changed();
	}
}

inline void trovi_parser::process_loop_event(trovi_evt *evt)
{
	step(evt, m_settings);
}
