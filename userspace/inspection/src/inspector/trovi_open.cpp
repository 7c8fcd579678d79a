// Opening a capture and loading its initial state into the model.
#include "capture/morv_capture.h"
#include "capture/morv_codes.h"
#include "capture/morv_handle_state.h"
#include "dumps/cycle_writer.h"
#include "events/morv_event.h"
#include "events/zek_event_info.h"
#include "fd/trovi_fdinfo.h"
#include "inspector/event_processor.h"
#include "inspector/trovi.h"
#include "inspector/trovi_file_drops.h"
#include "inspector/trovi_library_objects.h"
#include "logger/trovi_logger.h"
#include "net/trovi_network_interfaces.h"
#include "parser/trovi_parser.h"
#include "plugin/trovi_plugin.h"
#include "proc/morv_threadinfo.h"
#include "rings/morv_next.h"
#include "threads/trovi_thread_manager.h"
#include "threads/trovi_threadinfo.h"
#include "users/morv_userlist.h"
#include "users/trovi_usergroup_manager.h"
#include "utils/trovi_host.h"

#include <cstring>

namespace
{
constexpr uint32_t PLATFORM_CODE_A = 3;
constexpr uint32_t PLATFORM_CODE_B = 4;

void on_new_entry_from_proc_cb(void *context, morv_t *handle, int64_t tid, morv_threadinfo *tinfo,
                               morv_fdinfo *fdinfo)
{
	static_cast<trovi *>(context)->on_new_entry_from_proc(context, handle, tid, tinfo, fdinfo);
}

void import_thread_cb(void *context, morv_threadinfo *tinfo)
{
	static_cast<trovi *>(context)->import_thread(tinfo);
}

morv_open_args base_args(const trovi &inspector, morv_mode_t mode)
{
	morv_open_args args{};
	args.mode = mode;
	args.debug_log_fn = trovi_morv_debug_log_fn;
	args.proc_scan_timeout_ms = inspector.m_proc_scan_timeout_ms;
	args.proc_scan_log_interval_ms = inspector.m_proc_scan_log_interval_ms;
	args.import_users = inspector.m_usergroup_manager->get_import_users();
	return args;
}
} // namespace

void trovi::open(uint32_t timeout_ms)
{
	open_live_common(timeout_ms, MORV_MODE_LIVE);
}

void trovi::open_uvex(uint32_t timeout_ms)
{
	m_uvex = true;
	open(timeout_ms);
}

void trovi::open_live_common(uint32_t, morv_mode_t mode)
{
	close_if_open();
	g_logger.log("starting live capture", trovi_logger::SEV_INFO);
	m_thread_manager->clear();
	m_mode = mode;
	morv_open_args args = base_args(*this, mode);
	args.uvex = m_uvex;
	fill_syscalls_of_interest(&args);
	if(!m_filter_proc_table_when_saving)
	{
		args.proc_callback = on_new_entry_from_proc_cb;
		args.proc_callback_context = this;
	}
	add_suppressed_comms(args);
	args.bpf_probe = m_use_bpf ? m_bpf_probe.c_str() : nullptr;
	if(m_input_plugin != nullptr)
	{
		args.input_plugin = m_input_plugin->as_morv_source();
		args.input_plugin_params = m_input_plugin_params.c_str();
		m_mode = MORV_MODE_PLUGIN;
		args.mode = MORV_MODE_PLUGIN;
	}
	finish_open(args);
	morv_set_refresh_proc_table_when_saving(m_capture, !m_filter_proc_table_when_saving);
	init();
}

void trovi::open_nodriver()
{
	close_if_open();
	g_logger.log("starting optimized trovi", trovi_logger::SEV_INFO);
	m_thread_manager->clear();
	m_mode = MORV_MODE_NODRIVER;
	morv_open_args args = base_args(*this, MORV_MODE_NODRIVER);
	if(!m_filter_proc_table_when_saving)
	{
		args.proc_callback = on_new_entry_from_proc_cb;
		args.proc_callback_context = this;
	}
	fill_syscalls_of_interest(&args);
	finish_open(args);
	morv_set_refresh_proc_table_when_saving(m_capture, !m_filter_proc_table_when_saving);
	init();
}

void trovi::open(const std::string &filename)
{
	if(filename.empty())
	{
		open(30);
		return;
	}
	m_input_filename = filename;
	// A descriptor of an earlier fdopen must not win over the path.
	m_input_fd = 0;
	g_logger.log("starting offline capture", trovi_logger::SEV_INFO);
	open_int();
}

void trovi::fdopen(int fd)
{
	m_input_fd = fd;
	g_logger.log("starting offline capture", trovi_logger::SEV_INFO);
	open_int();
}

void trovi::open_int()
{
	close_if_open();
	m_thread_manager->clear();
	m_mode = MORV_MODE_CAPTURE;
	morv_open_args args = base_args(*this, MORV_MODE_CAPTURE);
	args.fd = m_input_fd;
	if(m_input_fd == 0)
	{
		args.fname = m_input_filename.c_str();
	}
	args.start_offset = 0;
	// The file's process table is imported after the initial-state events,
	// and held packed until then instead of in full-size records.
	args.pack_proc_table = true;
	// The file's descriptors are kept only up to what a table would hold.
	args.file_max_fds = m_max_fdtable_size;
	fill_syscalls_of_interest(&args);
	add_suppressed_comms(args);
	finish_open(args);
	trovi_report_file_drops(m_capture);
	if(m_input_fd != 0)
	{
		m_file_size = 0;
	}
	else
	{
		char error[MORV_ERROR_BUF_LEN] = "";
		m_file_size = get_file_size(m_input_filename, error);
		if(m_file_size < 0)
		{
			throw trovi_exception(error);
		}
	}
	init();
}

void trovi::finish_open(morv_open_args &args)
{
	char error[MORV_ERROR_BUF_LEN] = "";
	int32_t rc = 0;
	morv_t *handle = nullptr;
	{
		// A live open's scan of /proc hands over thousands of threads that
		// name a few users.
		const trovi_usergroup_manager::host_batch host_lookups(m_usergroup_manager.get());
		handle = morv_open(error, &rc, args);
	}
	// The /proc callback may have stored a handle that the failed open freed.
	m_capture = handle;
	if(handle == nullptr)
	{
		throw morv_open_exception(error, rc);
	}
}

void trovi::add_suppressed_comms(morv_open_args &args)
{
	m_suppressed_comm_ptrs.clear();
	for(const std::string &comm : m_suppressed_comms)
	{
		m_suppressed_comm_ptrs.push_back(comm.c_str());
	}
	if(m_suppressed_comm_ptrs.size() < MORV_MAX_SUPPRESSED_COMM_NAMES)
	{
		m_suppressed_comm_ptrs.push_back(nullptr);
	}
	args.suppressed_comms = m_suppressed_comm_ptrs.data();
}

void trovi::fill_syscalls_of_interest(morv_open_args *args)
{
	if(!is_live() || m_syscalls_of_interest.empty())
	{
		for(uint32_t id = 0; id < ZEK_SYSCALL_MAX; ++id)
		{
			m_syscalls_of_interest.insert(id);
		}
	}
	if(m_simple_consumer)
	{
		for(uint32_t id = 0; id < ZEK_SYSCALL_MAX; ++id)
		{
			if((g_infotables.m_syscall_info_table[id].flags &
			    ZEK_EF_SIMPLE_CONSUMER_SKIP) != 0)
			{
				m_syscalls_of_interest.erase(id);
			}
		}
	}
	m_syscall_flags.reset(new bool[ZEK_SYSCALL_MAX]);
	for(uint32_t id = 0; id < ZEK_SYSCALL_MAX; ++id)
	{
		m_syscall_flags[id] = m_syscalls_of_interest.count(id) != 0;
	}
	args->syscalls_of_interest = m_syscall_flags.get();
}

void trovi::init()
{
	// The mode and the capture are known from here to the next open.
	m_parser->refresh_settings();
	m_machine_info = morv_get_machine_info(m_capture);
	m_num_cpus = m_machine_info != nullptr ? m_machine_info->num_cpus : 0;
	const uint32_t platform = morv_get_os_platform(m_capture);
	m_platform_flag = platform == PLATFORM_CODE_A || platform == PLATFORM_CODE_B;
	m_cycle_writer.reset(new cycle_writer(is_live()));
	m_event_count = 0;
	m_thread_to_remove = -1;
	m_last_event_ts = 0;
	m_first_event_ts = 0;
	m_fd_removals->clear();
	// Tracer records are only kept while tracking is on, which nothing turns on.
	m_partial_tracers.clear();
	{
		// One read of the host's user databases for the whole import: its
		// thousands of records name a few users.
		const trovi_usergroup_manager::host_batch host_lookups(m_usergroup_manager.get());
		if(is_capture())
		{
			consume_initialstate_events();
			import_thread_table();
		}
		else if(m_filter_proc_table_when_saving)
		{
			import_thread_table();
		}
		import_ifaddr_list();
		import_user_list();
	}
	m_thread_manager->create_child_dependencies();
	m_thread_manager->fix_sockets_coming_from_proc();
	m_usergroup_manager->init();
	if(!is_capture() && m_event_processor != nullptr)
	{
		m_event_processor->on_capture_start();
	}
	if(m_snaplen != DEFAULT_SNAPLEN)
	{
		set_snaplen(m_snaplen);
	}
	if(m_fullcapture_port_range.m_start != 0 && m_fullcapture_port_range.m_end != 0)
	{
		set_fullcapture_port_range(m_fullcapture_port_range.m_start,
		                           m_fullcapture_port_range.m_end);
	}
	if(m_statsd_port != -1)
	{
		set_statsd_port(static_cast<uint16_t>(m_statsd_port));
	}
	if(is_live())
	{
		morv_getpid_global(m_capture, &m_self_pid);
	}
	m_inited = true;
}

bool trovi::is_initialstate_event(const zek_evt_hdr *record)
{
	switch(morv_event_get_type(record))
	{
	case 228:
	case 272:
	case 324:
	case 354:
	case 356:
	case 358:
	case 360:
		return true;
	default:
		return false;
	}
}

void trovi::consume_initialstate_events()
{
	if(m_event_processor != nullptr)
	{
		m_event_processor->on_capture_start();
	}
	zek_evt_hdr *record = nullptr;
	uint16_t cpu = 0;
	while(morv_next(m_capture, &record, &cpu) == MORV_SUCCESS)
	{
		m_replay_record = record;
		m_replay_cpu = cpu;
		m_steps_queued = true;
		if(!is_initialstate_event(record))
		{
			return;
		}
		// Pending meta or queued events come first; the record must be
		// consumed before the next one is read over it.
		trovi_evt *evt = nullptr;
		while(m_replay_record != nullptr)
		{
			next(&evt);
		}
	}
}

trovi_threadinfo *trovi::build_threadinfo()
{
	return m_event_processor != nullptr ? m_event_processor->build_threadinfo(this)
	                                    : new trovi_threadinfo(this);
}

void trovi::import_thread_table()
{
	// The capture library keeps only what a dump writes afterwards; when
	// packing fails its table just stays.
	morv_import_proc_table(m_capture, import_thread_cb, this);
}

void trovi::import_thread(morv_threadinfo *pi)
{
	trovi_threadinfo *tinfo = build_threadinfo();
	tinfo->init(pi);
	if(!m_thread_manager->add_thread(tinfo, true))
	{
		delete tinfo;
	}
}

void trovi::import_ifaddr_list()
{
	m_interfaces.reset(new trovi_network_interfaces(this));
	m_interfaces->import_interfaces(morv_get_ifaddr_list(m_capture));
}

void trovi::import_user_list()
{
	const morv_userlist *list = morv_get_user_list(m_capture);
	if(list == nullptr)
	{
		return;
	}
	for(uint32_t i = 0; i < list->nusers; ++i)
	{
		const morv_userinfo &u = list->users[i];
		m_usergroup_manager->add_user("", u.uid, u.gid, u.name, u.homedir, u.shell, false);
	}
	for(uint32_t i = 0; i < list->ngroups; ++i)
	{
		const morv_groupinfo &g = list->groups[i];
		m_usergroup_manager->add_group("", g.gid, g.name, false);
	}
}

void trovi::on_new_entry_from_proc(void *, morv_t *handle, int64_t tid, morv_threadinfo *tinfo,
                                   morv_fdinfo *fdinfo)
{
	m_capture = handle;
	m_machine_info = morv_get_machine_info(handle);
	m_num_cpus = m_machine_info != nullptr ? m_machine_info->num_cpus : 0;
	if(fdinfo == nullptr)
	{
		trovi_threadinfo *record = build_threadinfo();
		record->init(tinfo);
		bool add = true;
		if(m_mode == MORV_MODE_NODRIVER)
		{
			// A record already read from /proc stays unless this one is newer.
			std::shared_ptr<trovi_threadinfo> known =
			    m_thread_manager->find_thread(tid, true);
			add = known == nullptr || record->m_clone_ts > known->m_clone_ts;
		}
		if(!add || !m_thread_manager->add_thread(record, false))
		{
			delete record;
		}
		return;
	}
	// Found through the table every time: at run time the scan runs inside
	// the table's own /proc lookup, which replaces the record made here.
	trovi_threadinfo *owner = m_thread_manager->find_thread(tid, true).get();
	if(owner == nullptr)
	{
		trovi_threadinfo *record = build_threadinfo();
		record->init(tinfo);
		if(!m_thread_manager->add_thread(record, false))
		{
			delete record;
			return;
		}
		owner = m_thread_manager->find_thread(tid, true).get();
	}
	if(owner != nullptr)
	{
		trovi_fdinfo_t temporary;
		owner->add_fd_from_morv(fdinfo, &temporary);
	}
}

void trovi::deinit_state()
{
	m_interfaces.reset();
	m_thread_manager->clear();
}

void trovi::refresh_ifaddr_list()
{
	if(m_capture == nullptr || is_capture())
	{
		return;
	}
	morv_refresh_iflist(m_capture);
	if(m_interfaces == nullptr)
	{
		m_interfaces.reset(new trovi_network_interfaces(this));
	}
	m_interfaces->import_interfaces(morv_get_ifaddr_list(m_capture));
}

void trovi::close_if_open()
{
	// A second open must not leak the capture already open.
	if(m_capture != nullptr)
	{
		close();
	}
}

void trovi::close()
{
	if(m_capture != nullptr)
	{
		morv_close(m_capture);
		m_capture = nullptr;
	}
	close_dump();
	deinit_state();
	m_filter.reset();
	m_syscalls_of_interest.clear();
	m_parser->refresh_settings();
}
