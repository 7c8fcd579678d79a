// Handlers of process and thread events: clone-family exits create threads,
// execve-family exits refresh a process's identity, and the other events
// copy working directory, root, ids, capabilities, limits and memory
// figures into the thread table.
#include "containers/trovi_container_manager.h"
#include "events/zek_flag_names.h"
#include "inspector/event_processor.h"
#include "inspector/trovi.h"
#include "parser/trovi_fd_listener.h"
#include "parser/trovi_parser.h"
#include "parser/trovi_parser_params.h"
#include "threads/trovi_thread_manager.h"
#include "threads/trovi_threadinfo.h"
#include "utils/trovi_names.h"
#include "utils/trovi_paths.h"

#include <cstring>
#include <memory>

using namespace trovi_parser_params;

namespace
{
constexpr uint64_t STALE_CLONE_NS = 2000000000ull;
constexpr uint32_t NO_ID = 0xFFFFFFFF;
constexpr uint32_t PATH_BUFFER_LEN = 1024;
constexpr uint8_t RLIMIT_NOFILE = 7;
constexpr const char *NOT_AVAILABLE = "<NA>";

// Where a clone-family exit keeps each value.
struct clone_layout
{
	bool has_memory;
	int32_t comm;
	int32_t cgroups;
	uint32_t flags;
	uint32_t uid;
	uint32_t gid;
	bool has_vids;
};

clone_layout clone_layout_of(uint16_t type)
{
	switch(type)
	{
	case 15:
		return {false, -1, -1, 8, 9, 10, false};
	case 157:
	case 183:
	case 185:
		return {true, -1, -1, 13, 14, 15, false};
	case 217:
	case 219:
	case 221:
		return {true, 13, -1, 14, 15, 16, false};
	default:
		return {true, 13, 14, 15, 16, 17, true};
	}
}

bool is_closed(const trovi_threadinfo *tinfo)
{
	return (tinfo->m_flags & ZEK_CL_CLOSED) != 0;
}

// The environment parameter of an execve-family exit, -1 without one.
int32_t execve_env_param(uint16_t type)
{
	switch(type)
	{
	case 173:
		return 13;
	case 215:
		return 14;
	case 231:
	case 283:
	case 289:
	case 293:
	case 331:
		return 15;
	default:
		return -1;
	}
}

// The user first: it rules out almost every thread without a text compare.
bool is_incomplete(const trovi_threadinfo *tinfo)
{
	return tinfo->m_user.uid() == NO_ID && tinfo->m_comm == NOT_AVAILABLE;
}

// The parameters of a clone or execve exit, read in place in one walk: the
// handler reads most of them once, so decoding the list would cost more.
using exit_params = params_in_place<24>;

// Parameter index's fixed-width value, missing where value would throw.
template <typename T> T value_at(const exit_params &params, uint32_t index)
{
	return value_of<T>(params.at(index), index);
}

void set_text_list(const trovi_evt_param &p, void (trovi_threadinfo::*setter)(const char *, size_t),
                   trovi_threadinfo *tinfo)
{
	(tinfo->*setter)(p.m_val, p.m_len);
}

// len bytes of text, which are not out's own, into the string out already
// holds: appended to it emptied, as assign's general replacement (which
// allows a text inside out) costs more.
void set_text(std::string &out, const char *text, size_t len)
{
	out.clear();
	out.append(text, len);
}

// A text parameter up to its NUL (or its end) into out.
void assign_text(const trovi_evt_param &p, std::string &out)
{
	set_text(out, p.m_val, strnlen(p.m_val, p.m_len));
}

// name joined to dir, written into out: the string the thread already holds.
void join_into(const std::string &dir, const param_path &name, std::string &out)
{
	char path[PATH_BUFFER_LEN];
	trovi_utils::concatenate_paths(path, PATH_BUFFER_LEN, dir.c_str(),
	                               static_cast<uint32_t>(dir.size()), name.m_text, name.m_len);
	set_text(out, path, strlen(path));
}
} // namespace

void trovi_parser::parse_clone_exit(trovi_evt *evt)
{
	const uint16_t etype = evt->get_type();
	const clone_layout layout = clone_layout_of(etype);
	const int64_t res = value<int64_t>(evt, 0);
	if(res < 0)
	{
		return;
	}
	// Through the last parameter read below.
	const exit_params params(evt, layout.has_vids ? 19 : layout.gid);
	const uint32_t flags = value_at<uint32_t>(params, layout.flags);
	const int64_t header_tid = static_cast<int64_t>(evt->get_tid());
	const uint64_t ts = evt->get_ts();
	int64_t vtid = header_tid;
	int64_t vpid = -1;
	if(layout.has_vids)
	{
		vtid = value_at<int64_t>(params, 18);
		vpid = value_at<int64_t>(params, 19);
	}
	bool valid_vids;
	bool child_side;
	if((flags & ZEK_CL_CHILD_IN_PIDNS) != 0)
	{
		if(res != 0)
		{
			return;
		}
		child_side = true;
		valid_vids = true;
	}
	else
	{
		valid_vids = vtid != header_tid;
		child_side = res == 0;
	}
	const bool is_thread = (flags & ZEK_CL_CLONE_THREAD) != 0;

	int64_t child_tid;
	int64_t parent_tid;
	if(child_side)
	{
		trovi_threadinfo *existing = evt->m_tinfo;
		if(existing != nullptr &&
		   (is_closed(existing) || existing->m_clone_ts + STALE_CLONE_NS < ts))
		{
			// A record of an earlier thread with the same tid.
			m_inspector->m_thread_manager->replace_thread(header_tid);
			evt->m_tinfo_ref.reset();
			evt->m_tinfo = nullptr;
		}
		parent_tid = value_at<int64_t>(params, is_thread ? 4 : 5);
		if(evt->m_tinfo != nullptr)
		{
			if(valid_vids)
			{
				evt->m_tinfo->m_vtid = vtid;
				evt->m_tinfo->m_vpid = vpid;
			}
			return;
		}
		child_tid = header_tid;
	}
	else
	{
		if(valid_vids)
		{
			return;
		}
		child_tid = res;
		parent_tid = header_tid;
	}

	std::shared_ptr<trovi_threadinfo> parent =
	    m_inspector->get_thread_ref(parent_tid, true, true, false);
	if(!parent)
	{
		return;
	}
	bool collision = false;
	// Read before it is replaced only: the table's record needs no reference.
	const trovi_threadinfo *existing_child =
	    m_inspector->m_thread_manager->find_record(child_tid, true);
	if(existing_child != nullptr)
	{
		// The child's side came first: this is the same child, also when it
		// has exited already (it waits for its interval's report). Only a
		// record older than a clone's two sides can be apart is a reuse.
		const bool closed = is_closed(existing_child);
		if((existing_child->m_flags & ZEK_CL_CLONE_INVERTED) != 0 &&
		   (!closed || existing_child->m_clone_ts + STALE_CLONE_NS >= ts))
		{
			return;
		}
		// An exited thread waiting for its interval's report is no collision:
		// the new thread replaces it.
		m_inspector->m_thread_manager->replace_thread(child_tid);
		collision = !closed;
	}

	std::unique_ptr<trovi_threadinfo> child(
	    m_inspector->m_event_processor != nullptr
	        ? m_inspector->m_event_processor->build_threadinfo(m_inspector)
	        : new trovi_threadinfo(m_inspector));
	child->m_tid = child_tid;
	child->m_ptid = parent->m_tid;

	// Program and name are the event's; so are the arguments, set below.
	assign_text(params.at(1), child->m_exe);
	if(layout.comm < 0)
	{
		child->m_comm = child->m_exe;
	}
	else
	{
		assign_text(params.at(static_cast<uint32_t>(layout.comm)), child->m_comm);
	}
	bool copy_env = true;
	if(!is_incomplete(parent.get()))
	{
		child->m_exepath = parent->m_exepath;
		child->m_exe_writable = parent->m_exe_writable;
		child->m_root = parent->m_root;
		child->m_sid = parent->m_sid;
		child->m_vpgid = parent->m_vpgid;
		child->m_tty = parent->m_tty;
		child->m_loginuser = parent->m_loginuser;
		child->m_cap_inheritable = parent->m_cap_inheritable;
		child->m_cap_permitted = parent->m_cap_permitted;
		child->m_cap_effective = parent->m_cap_effective;
	}
	else
	{
		// A placeholder parent: read it again, from /proc in live capture.
		m_inspector->remove_thread(parent_tid, true);
		parent = m_inspector->get_thread_ref(parent_tid, true, true, false);
		if(!parent)
		{
			if(parent_tid == header_tid)
			{
				evt->m_tinfo_ref.reset();
				evt->m_tinfo = nullptr;
			}
			return;
		}
		if(parent->m_comm != NOT_AVAILABLE && parent->m_user.uid() != NO_ID)
		{
			child->m_exepath = parent->m_exepath;
			child->m_root = parent->m_root;
			child->m_sid = parent->m_sid;
			child->m_vpgid = parent->m_vpgid;
			child->m_tty = parent->m_tty;
			child->m_loginuser = parent->m_loginuser;
		}
		else
		{
			// Still unknown: the child's own values stand for the parent too.
			set_text_list(params.at(2), &trovi_threadinfo::set_args, child.get());
			parent->m_comm = child->m_comm;
			parent->m_exe = child->m_exe;
			parent->m_args = child->m_args;
			parent->m_exepath = child->m_exepath;
			copy_env = false;
		}
		collision = true;
	}

	if(is_thread)
	{
		child->m_pid = value_at<int64_t>(params, 4);
		child->m_flags = flags;
	}
	else
	{
		if(copy_env)
		{
			child->m_env = parent->get_env();
		}
		child->m_pid = child_tid;
		child->m_flags = flags;
		trovi_fdtable *parent_table = parent->get_fd_table();
		if(parent_table != nullptr)
		{
			// Copied only once either side changes a descriptor.
			child->m_fdtable.share_from(*parent_table);
		}
		child->m_fdtable.reset_cache();
		child->m_cwd = parent->get_cwd();
	}

	if(child_side)
	{
		child->m_flags |= ZEK_CL_CLONE_INVERTED;
	}
	set_text_list(params.at(2), &trovi_threadinfo::set_args, child.get());
	child->m_fdlimit = value_at<int64_t>(params, 7);
	if(layout.has_memory)
	{
		child->m_pfmajor = value_at<uint64_t>(params, 8);
		child->m_pfminor = value_at<uint64_t>(params, 9);
		child->m_vmsize_kb = value_at<uint32_t>(params, 10);
		child->m_vmrss_kb = value_at<uint32_t>(params, 11);
		child->m_vmswap_kb = value_at<uint32_t>(params, 12);
	}
	child->set_user(value_at<uint32_t>(params, layout.uid));
	child->set_group(value_at<uint32_t>(params, layout.gid));
	child->m_vtid = valid_vids ? vtid : child->m_tid;
	child->m_vpid = valid_vids ? vpid : child->m_pid;
	if(layout.cgroups >= 0)
	{
		set_text_list(params.at(static_cast<uint32_t>(layout.cgroups)),
		              &trovi_threadinfo::set_cgroups, child.get());
		m_inspector->m_container_manager.resolve_container(child.get(),
		                                                   m_inspector->is_live());
	}
	child->m_clone_ts = ts;

	trovi_threadinfo *added = child.get();
	const bool stored = m_inspector->add_thread(added);
	if(m_fd_listener != nullptr)
	{
		m_fd_listener->on_clone(evt, added);
	}
	if(stored)
	{
		child.release();
	}
	if(collision)
	{
		reset(evt);
		m_inspector->m_clone_collision_tids.push_back(child_tid);
	}
}

void trovi_parser::parse_execve_exit(trovi_evt *evt)
{
	trovi_threadinfo *tinfo = evt->m_tinfo;
	if(tinfo == nullptr || value<int64_t>(evt, 0) < 0)
	{
		return;
	}
	// Through the last parameter read below; a parameter is there when the
	// walk reached it.
	const exit_params params(evt, 23);
	const uint16_t etype = evt->get_type();
	const bool old_comm = etype == 13 || etype == 155 || etype == 173;

	assign_text(params.at(1), tinfo->m_exe);
	if(old_comm)
	{
		tinfo->m_comm = tinfo->m_exe;
	}
	else
	{
		assign_text(params.at(13), tinfo->m_comm);
	}
	set_text_list(params.at(2), &trovi_threadinfo::set_args, tinfo);
	tinfo->m_pid = value_at<int64_t>(params, 4);
	if(tinfo->m_ptid == -1)
	{
		tinfo->m_ptid = value_at<int64_t>(params, 5);
	}
	tinfo->m_fdlimit = static_cast<int64_t>(value_at<uint64_t>(params, 7));
	if(etype != 13)
	{
		tinfo->m_pfmajor = value_at<uint64_t>(params, 8);
		tinfo->m_pfminor = value_at<uint64_t>(params, 9);
		tinfo->m_vmsize_kb = value_at<uint32_t>(params, 10);
		tinfo->m_vmrss_kb = value_at<uint32_t>(params, 11);
		tinfo->m_vmswap_kb = value_at<uint32_t>(params, 12);
	}
	const int32_t env = execve_env_param(etype);
	if(env >= 0)
	{
		set_text_list(params.at(static_cast<uint32_t>(env)), &trovi_threadinfo::set_env,
		              tinfo);
	}
	const bool recent = env == 15;
	if(recent)
	{
		set_text_list(params.at(14), &trovi_threadinfo::set_cgroups, tinfo);
		m_inspector->m_container_manager.resolve_container(tinfo, m_inspector->is_live());
	}
	if(recent && etype != 231)
	{
		tinfo->m_tty = value_at<int32_t>(params, 16);
	}

	if(etype == 289 || etype == 293)
	{
		if(trovi_evt *enter = enter_event_of(evt))
		{
			// Read in place: the enter event is read once.
			const trovi_evt_param name = param_in_place(enter, 0);
			param_path filename;
			filename.read(&name);
			if(filename.is(NOT_AVAILABLE))
			{
				tinfo->m_exepath = NOT_AVAILABLE;
			}
			else
			{
				join_into(tinfo->get_cwd(), filename, tinfo->m_exepath);
			}
		}
	}
	else if(etype == 331)
	{
		if(trovi_evt *enter = enter_event_of(evt))
		{
			const int64_t dirfd = value<int64_t>(enter, 0);
			param_path pathname;
			pathname.read(enter, 1);
			const uint32_t at_flags = value<uint32_t>(enter, 2);
			if(pathname.is(NOT_AVAILABLE))
			{
				tinfo->m_exepath = NOT_AVAILABLE;
			}
			else
			{
				std::string dir;
				parse_dirfd(evt, pathname.m_text, dirfd, &dir);
				if(pathname.m_len == 0 && (at_flags & ZEK_AT_EMPTY_PATH) != 0)
				{
					// The descriptor is the program itself.
					if(dir.size() > 1 && dir.back() == '/')
					{
						dir.pop_back();
					}
					tinfo->m_exepath = dir;
				}
				else
				{
					join_into(dir, pathname, tinfo->m_exepath);
				}
			}
		}
	}
	if(etype == 293 || etype == 331)
	{
		tinfo->m_vpgid = value_at<int64_t>(params, 17);
	}
	if(params.has(18))
	{
		tinfo->set_loginuser(static_cast<uint32_t>(value_at<int32_t>(params, 18)));
	}
	if(params.has(19))
	{
		tinfo->m_exe_writable = (value_at<uint32_t>(params, 19) & 1) != 0;
	}
	if((etype == 293 || etype == 331) && params.has(22))
	{
		tinfo->m_cap_inheritable = value_at<uint64_t>(params, 20);
		tinfo->m_cap_permitted = value_at<uint64_t>(params, 21);
		tinfo->m_cap_effective = value_at<uint64_t>(params, 22);
		if(params.has(23))
		{
			tinfo->m_user.set_uid(value_at<uint32_t>(params, 23));
		}
	}

	const uint32_t old_flags = tinfo->m_flags;
	tinfo->m_flags = ZEK_CL_ACTIVE | ZEK_CL_NAME_CHANGED |
	                 (old_flags & (STDIN_REPLACED | STDOUT_REPLACED | ZEK_CL_CLONE_INVERTED));
	if((old_flags & ZEK_CL_CLOSED) != 0)
	{
		// The table counts its exited records apart.
		m_inspector->m_thread_manager->mark_open(tinfo);
	}
	tinfo->compute_program_hash();
	if(m_fd_listener != nullptr)
	{
		m_fd_listener->on_execve(evt);
	}
}

void trovi_parser::parse_thread_exit(trovi_evt *evt)
{
	if(evt->m_tinfo == nullptr)
	{
		return;
	}
	// An event processor reports what a kept thread did in its interval and
	// removes it at that interval's flush; any other goes at the next event.
	if(!m_inspector->m_thread_manager->mark_closed(evt->m_tinfo))
	{
		m_inspector->m_thread_to_remove = static_cast<int64_t>(evt->get_tid());
	}
}

void trovi_parser::parse_chdir_exit(trovi_evt *evt)
{
	if(evt->m_tinfo == nullptr || value<int64_t>(evt, 0) < 0)
	{
		return;
	}
	uint32_t len = 0;
	const char *path = text(evt, 1, &len);
	evt->m_tinfo->set_cwd(path, len);
}

void trovi_parser::parse_getcwd_exit(trovi_evt *evt)
{
	parse_chdir_exit(evt);
}

void trovi_parser::parse_fchdir_exit(trovi_evt *evt)
{
	if(value<int64_t>(evt, 0) < 0 || evt->m_fdinfo == nullptr || evt->m_tinfo == nullptr)
	{
		return;
	}
	const std::string &name = evt->m_fdinfo->tostring();
	evt->m_tinfo->set_cwd(name.c_str(), static_cast<uint32_t>(name.size()));
}

void trovi_parser::parse_chroot_exit(trovi_evt *evt)
{
	trovi_threadinfo *tinfo = evt->m_tinfo;
	if(tinfo == nullptr || value<int64_t>(evt, 0) != 0)
	{
		return;
	}
	param_path path;
	path.read(evt, 1);
	join_into(tinfo->get_cwd(), path, tinfo->m_root);
	m_inspector->m_container_manager.resolve_container(tinfo, m_inspector->is_live());
}

void trovi_parser::parse_setsid_exit(trovi_evt *evt)
{
	const int64_t res = value<int64_t>(evt, 0);
	if(res >= 0 && evt->m_tinfo != nullptr)
	{
		evt->m_tinfo->m_sid = res;
	}
}

void trovi_parser::parse_setuid_exit(trovi_evt *evt)
{
	if(evt->m_tinfo == nullptr || value<int64_t>(evt, 0) < 0)
	{
		return;
	}
	if(trovi_evt *enter = enter_event_of(evt))
	{
		evt->m_tinfo->set_user(value<uint32_t>(enter, 0));
	}
}

void trovi_parser::parse_setgid_exit(trovi_evt *evt)
{
	if(evt->m_tinfo == nullptr || value<int64_t>(evt, 0) < 0)
	{
		return;
	}
	if(trovi_evt *enter = enter_event_of(evt))
	{
		evt->m_tinfo->set_group(value<uint32_t>(enter, 0));
	}
}

void trovi_parser::parse_setresuid_exit(trovi_evt *evt)
{
	if(evt->m_tinfo == nullptr || value<int64_t>(evt, 0) < 0)
	{
		return;
	}
	if(trovi_evt *enter = enter_event_of(evt))
	{
		const uint32_t euid = value<uint32_t>(enter, 1);
		if(euid != NO_ID)
		{
			evt->m_tinfo->set_user(euid);
		}
	}
}

void trovi_parser::parse_setresgid_exit(trovi_evt *evt)
{
	if(evt->m_tinfo == nullptr || value<int64_t>(evt, 0) < 0)
	{
		return;
	}
	if(trovi_evt *enter = enter_event_of(evt))
	{
		const uint32_t egid = value<uint32_t>(enter, 1);
		if(egid != NO_ID)
		{
			evt->m_tinfo->set_group(egid);
		}
	}
}

void trovi_parser::parse_capset_exit(trovi_evt *evt)
{
	trovi_threadinfo *tinfo = evt->m_tinfo;
	if(tinfo == nullptr || value<int64_t>(evt, 0) < 0)
	{
		return;
	}
	tinfo->m_cap_inheritable = value<uint64_t>(evt, 1);
	tinfo->m_cap_permitted = value<uint64_t>(evt, 2);
	tinfo->m_cap_effective = value<uint64_t>(evt, 3);
}

void trovi_parser::parse_unshare_setns_exit(trovi_evt *evt)
{
	trovi_threadinfo *tinfo = evt->m_tinfo;
	if(tinfo == nullptr || value<int64_t>(evt, 0) < 0)
	{
		return;
	}
	trovi_evt *enter = enter_event_of(evt);
	if(enter == nullptr)
	{
		return;
	}
	const uint32_t ns_flags = value<uint32_t>(enter, evt->get_type() == 285 ? 0 : 1);
	if((ns_flags & ZEK_CL_CLONE_NEWUSER) != 0)
	{
		const uint64_t all = trovi_utils::get_max_caps();
		tinfo->m_cap_inheritable = all;
		tinfo->m_cap_permitted = all;
		tinfo->m_cap_effective = all;
	}
}

void trovi_parser::parse_getrlimit_setrlimit_exit(trovi_evt *evt)
{
	trovi_threadinfo *tinfo = evt->m_tinfo;
	if(tinfo == nullptr || value<int64_t>(evt, 0) < 0)
	{
		return;
	}
	trovi_evt *enter = enter_event_of(evt);
	if(enter == nullptr || value<uint8_t>(enter, 0) != RLIMIT_NOFILE)
	{
		return;
	}
	const int64_t cur = value<int64_t>(evt, 1);
	trovi_threadinfo *main = tinfo->get_main_thread();
	if(cur != -1 && main != nullptr)
	{
		main->m_fdlimit = cur;
	}
}

void trovi_parser::parse_prlimit_exit(trovi_evt *evt)
{
	if(value<int64_t>(evt, 0) < 0)
	{
		return;
	}
	trovi_evt *enter = enter_event_of(evt);
	if(enter == nullptr || value<uint8_t>(enter, 1) != RLIMIT_NOFILE)
	{
		return;
	}
	const int64_t newcur = value<int64_t>(evt, 1);
	if(newcur == -1)
	{
		return;
	}
	int64_t target = value<int64_t>(enter, 0);
	if(target == 0)
	{
		target = static_cast<int64_t>(evt->get_tid());
	}
	std::shared_ptr<trovi_threadinfo> tinfo =
	    m_inspector->get_thread_ref(target, true, false, false);
	trovi_threadinfo *main = tinfo ? tinfo->get_main_thread() : nullptr;
	if(main != nullptr)
	{
		main->m_fdlimit = newcur;
	}
}

void trovi_parser::parse_brk_munmap_mmap_exit(trovi_evt *evt)
{
	trovi_threadinfo *tinfo = evt->m_tinfo;
	if(tinfo == nullptr)
	{
		return;
	}
	tinfo->m_vmsize_kb = value<uint32_t>(evt, 1);
	tinfo->m_vmrss_kb = value<uint32_t>(evt, 2);
	tinfo->m_vmswap_kb = value<uint32_t>(evt, 3);
}

void trovi_parser::parse_context_switch(trovi_evt *evt)
{
	trovi_threadinfo *tinfo = evt->m_tinfo;
	if(tinfo == nullptr)
	{
		return;
	}
	tinfo->m_pfmajor = value<uint64_t>(evt, 1);
	tinfo->m_pfminor = value<uint64_t>(evt, 2);
	trovi_threadinfo *main = tinfo->get_main_thread();
	if(main != nullptr)
	{
		main->m_vmsize_kb = value<uint32_t>(evt, 3);
		main->m_vmrss_kb = value<uint32_t>(evt, 4);
		main->m_vmswap_kb = value<uint32_t>(evt, 5);
	}
}
