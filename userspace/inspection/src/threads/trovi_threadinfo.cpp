#include "threads/trovi_threadinfo.h"

#include "inspector/trovi.h"
#include "logger/trovi_logger.h"
#include "morv_host_root.h"
#include "platform/trovi_platform.h"
#include "threads/trovi_thread_manager.h"
#include "tracers/trovi_tracerparser.h"
#include "trovi_exception.h"
#include "users/trovi_usergroup_manager.h"
#include "utils/trovi_paths.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <tuple>
#include <utility>

namespace
{
constexpr uint32_t CWD_BUFFER_LEN = 1024;
constexpr size_t PROC_LINK_PATH_LEN = 4096;
constexpr size_t PROC_LINK_TEXT_LEN = 4095;
constexpr size_t ENVIRON_READ_START = 16384;
uint64_t hash_combine(uint64_t h, uint64_t v)
{
	return h ^ (v + 0x9e3779b9ull + (h << 6) + (h >> 2));
}

uint64_t hash_text(const std::string &text)
{
	return std::hash<std::string>{}(text);
}

// As views: the names' lengths are known here, not measured on each call.
bool is_interpreter(std::string_view comm)
{
	return comm == "java" || comm == "ruby" || comm == "perl" || comm == "node" ||
	       comm.substr(0, 6) == "python";
}

// Entry index of list becomes text, in the string already there if any: an
// exec's lists are mostly those the thread had, whose strings they fit.
std::string &assign_at(std::vector<std::string> &list, size_t index, const char *text, size_t len)
{
	if(index < list.size())
	{
		list[index].assign(text, len);
	}
	else
	{
		list.emplace_back(text, len);
	}
	return list[index];
}

// Sets list from text: the list the inspector's memo (null without one)
// last parsed text into, or what parse makes of it in a list of list's
// own, then remembered.
template <typename T, size_t slots>
void set_list(trovi_list_memo<T, slots> *memo, const char *text, size_t len,
              trovi_shared_list<T> &list, void (*parse)(std::vector<T> &, const char *, size_t))
{
	auto *slot = memo != nullptr ? &memo->slot_for(text, len) : nullptr;
	if(slot != nullptr && slot->holds(text, len))
	{
		list = slot->m_list;
		return;
	}
	parse(list.refill(), text, len);
	if(slot != nullptr)
	{
		slot->remember(text, len, list);
	}
}

// The strings of a NUL-separated list: one per NUL, and one for a last
// string without its NUL. The NULs are found by words, not byte by byte.
size_t string_count(const char *list, size_t len)
{
	size_t count = 0;
	const char *end = list + len;
	for(const char *at = list; at < end; ++count)
	{
		const void *nul = memchr(at, '\0', static_cast<size_t>(end - at));
		at = nul == nullptr ? end : static_cast<const char *>(nul) + 1;
	}
	return count;
}

// The same without the NULs that pad a buffer: they hold no entry.
size_t unpadded_string_count(const char *list, size_t len)
{
	while(len > 0 && list[len - 1] == '\0')
	{
		--len;
	}
	return string_count(list, len);
}

// The cgroup subsystem names the kernel and the agent spell differently.
// The agent's name of subsystem; joined holds it when it is neither the
// kernel's text nor a fixed name.
std::string_view normalized_subsystem(std::string_view subsystem, std::string &joined)
{
	const size_t pos = subsystem.find("_cgroup");
	if(pos != std::string_view::npos)
	{
		joined.assign(subsystem.substr(0, pos));
		joined.append(subsystem.substr(pos + 7));
		subsystem = joined;
	}
	if(subsystem == "perf")
	{
		return "perf_event";
	}
	if(subsystem == "mem")
	{
		return "memory";
	}
	if(subsystem == "io")
	{
		return "blkio";
	}
	return subsystem;
}

// Whole file through the platform table; false when it cannot be read.
bool read_whole_file(const std::string &path, std::string &content)
{
	size_t size = ENVIRON_READ_START;
	for(;;)
	{
		content.resize(size);
		const ssize_t n =
		    libtrovi::get_platform()->read_file(path.c_str(), &content[0], size);
		if(n < 0)
		{
			return false;
		}
		if(static_cast<size_t>(n) < size)
		{
			content.resize(static_cast<size_t>(n));
			return true;
		}
		size *= 2;
	}
}
} // namespace

trovi_threadinfo::trovi_threadinfo(trovi *inspector)
    : m_tid(0), m_fdtable(inspector), m_inspector(inspector), m_exe_writable(false)
{
	// The user, login-user and group references start as init() leaves them.
	init_fields();
}

trovi_threadinfo::~trovi_threadinfo()
{
	m_private_state.clear();
	m_lastevent_data.reset();
	m_tracer_parser.reset();
}

void trovi_threadinfo::init()
{
	init_fields();
	m_user = trovi_user_ref();
	m_loginuser = trovi_user_ref();
	m_group = trovi_group_ref();
}

void trovi_threadinfo::init_fields()
{
	m_pid = -1;
	m_ptid = -1;
	m_sid = -1;
	m_flags = ZEK_CL_NAME_CHANGED;
	m_fdlimit = -1;
	m_cap_permitted = 0;
	m_cap_effective = 0;
	m_cap_inheritable = 0;
	m_nchilds = 0;
	m_vmsize_kb = 0;
	m_vmrss_kb = 0;
	m_vmswap_kb = 0;
	m_pfmajor = 0;
	m_pfminor = 0;
	m_vtid = -1;
	m_vpid = -1;
	m_vpgid = -1;
	m_program_hash = 0;
	m_program_hash_scripts = 0;
	m_tty = 0;
	m_category = CAT_NONE;
	m_lastevent_fd = 0;
	m_lastevent_ts = 0;
	m_prevevent_ts = 0;
	m_lastaccess_ts = 0;
	m_clone_ts = 0;
	m_last_latency_entertime = 0;
	m_latency = 0;
	m_main_thread.reset();
	m_main_thread_cached = nullptr;
	m_lastevent_data.reset();
	m_lastevent_type = NO_LAST_ENTER_TYPE;
	m_lastevent_cpuid = NO_SAVED_EVENT;
	m_lastevent_category = 0;
	m_parent_loop_detected = false;
	m_blprogram = nullptr;
}

const char *trovi_threadinfo::next_string(const char *buf, size_t len, size_t &offset, size_t &slen)
{
	// A last string without its NUL ends at len: exec events hand these
	// buffers over as they came from the kernel.
	const char *start = buf + offset;
	slen = strnlen(start, len - offset);
	offset += slen + 1;
	return start;
}

void trovi_threadinfo::set_args(const char *args, size_t len)
{
	// The line after the name is the arguments' text in one copy, each NUL
	// that ends an argument before the last turned into a space: sized once
	// and copied into, as the string's appends cost more than the copies.
	if(m_comm.empty() || len == 0)
	{
		m_cmd_line = m_comm;
	}
	else
	{
		const size_t line_len = args[len - 1] == '\0' ? len - 1 : len;
		const size_t size = m_comm.size() + 1 + line_len;
		if(m_cmd_line.capacity() < size)
		{
			// A string made at its size: growing one costs twice as much.
			m_cmd_line = std::string(size, ' ');
		}
		else
		{
			m_cmd_line.resize(size);
		}
		char *at = &m_cmd_line[0];
		memcpy(at, m_comm.data(), m_comm.size());
		at += m_comm.size();
		*at++ = ' ';
		memcpy(at, args, line_len);
		char *end = at + line_len;
		while(at < end)
		{
			char *nul =
			    static_cast<char *>(memchr(at, '\0', static_cast<size_t>(end - at)));
			if(nul == nullptr)
			{
				break;
			}
			*nul = ' ';
			at = nul + 1;
		}
	}
	trovi_last_lists *last = last_lists();
	set_list(last != nullptr ? &last->m_args : nullptr, args, len, m_args, parse_args);
}

void trovi_threadinfo::parse_args(std::vector<std::string> &list, const char *args, size_t len)
{
	// Sized once: a thread imported or made by exec grows no list.
	list.reserve(string_count(args, len));
	size_t count = 0;
	size_t offset = 0;
	while(offset < len)
	{
		size_t slen;
		const char *text = next_string(args, len, offset, slen);
		assign_at(list, count++, text, slen);
	}
	list.resize(count);
}

void trovi_threadinfo::set_env(const char *env, size_t len)
{
	if(len == TRUNCATED_ENV_LEN && m_inspector != nullptr && m_inspector->is_live() &&
	   m_inspector->m_large_envs)
	{
		if(set_env_from_proc())
		{
			g_logger.format(trovi_logger::SEV_DEBUG,
			                "Large environment for process %" PRId64
			                " [%s], loaded from /proc",
			                m_pid, m_comm.c_str());
			return;
		}
		g_logger.format(trovi_logger::SEV_INFO,
		                "Failed to load environment for process %" PRId64
		                " [%s] from /proc, using first %d bytes",
		                m_pid, m_comm.c_str(), static_cast<int>(TRUNCATED_ENV_LEN));
	}
	trovi_last_lists *last = last_lists();
	set_list(last != nullptr ? &last->m_env : nullptr, env, len, m_env, parse_env);
}

void trovi_threadinfo::parse_env(std::vector<std::string> &list, const char *env, size_t len)
{
	// A new list is sized once: an imported thread's does not grow. An
	// exec's list is mostly the one the thread has already.
	if(list.capacity() == 0)
	{
		list.reserve(unpadded_string_count(env, len));
	}
	size_t count = 0;
	size_t offset = 0;
	while(offset < len)
	{
		if(env[offset] == '\0' &&
		   std::all_of(env + offset, env + len, [](char c) { return c == '\0'; }))
		{
			break;
		}
		size_t slen;
		const char *text = next_string(env, len, offset, slen);
		assign_at(list, count++, text, slen);
	}
	list.resize(count);
}

bool trovi_threadinfo::set_env_from_proc()
{
	const std::string path =
	    std::string(morv_get_host_root()) + "/proc/" + std::to_string(m_pid) + "/environ";
	std::string content;
	if(!read_whole_file(path, content))
	{
		return false;
	}
	std::vector<std::string> &list = m_env.refill();
	list.clear();
	size_t start = 0;
	while(start < content.size())
	{
		size_t end = content.find('\0', start);
		if(end == std::string::npos)
		{
			end = content.size();
		}
		if(end > start)
		{
			list.emplace_back(content, start, end - start);
		}
		start = end + 1;
	}
	return true;
}

void trovi_threadinfo::set_cgroups(const char *cgroups, size_t len)
{
	trovi_last_lists *last = last_lists();
	set_list(last != nullptr ? &last->m_cgroups : nullptr, cgroups, len, m_cgroups,
	         parse_cgroups);
}

void trovi_threadinfo::parse_cgroups(cgroups_t &list, const char *cgroups, size_t len)
{
	// Paths are replaced in the strings already there: see assign_at. A new
	// list is sized once, as the environment.
	if(list.capacity() == 0)
	{
		list.reserve(unpadded_string_count(cgroups, len));
	}
	size_t count = 0;
	size_t offset = 0;
	while(offset < len)
	{
		size_t slen;
		const char *text = next_string(cgroups, len, offset, slen);
		const std::string_view whole(text, slen);
		// The last '=' splits, as paths may hold one; memrchr scans by words.
		const char *last_eq = static_cast<const char *>(memrchr(text, '=', slen));
		if(last_eq == nullptr)
		{
			break;
		}
		const size_t eq = static_cast<size_t>(last_eq - text);
		std::string joined;
		const std::string_view subsystem =
		    normalized_subsystem(whole.substr(0, eq), joined);
		const std::string_view path = whole.substr(eq + 1);
		if(count < list.size())
		{
			list[count].first.assign(subsystem.data(), subsystem.size());
			list[count].second.assign(path.data(), path.size());
		}
		else
		{
			// A new entry's strings are built at their size, not assigned.
			list.emplace_back(std::piecewise_construct,
			                  std::forward_as_tuple(subsystem.data(), subsystem.size()),
			                  std::forward_as_tuple(path.data(), path.size()));
		}
		++count;
	}
	list.resize(count);
}

std::string trovi_threadinfo::get_cgroup(const std::string &subsystem) const
{
	for(const auto &pair : m_cgroups)
	{
		if(pair.first == subsystem)
		{
			return pair.second;
		}
	}
	return "/";
}

void trovi_threadinfo::set_group(uint32_t gid)
{
	std::shared_ptr<const morv_groupinfo> group;
	if(m_inspector != nullptr)
	{
		group = m_inspector->m_usergroup_manager->share_group(m_container_id, gid,
		                                                      m_inspector->is_live());
	}
	m_group = trovi_group_ref(gid, std::move(group));
	m_user.set_gid(gid);
}

// A known user brings the gid of its entry; an unknown one the thread's.
trovi_user_ref trovi_threadinfo::user_ref(uint32_t uid) const
{
	std::shared_ptr<const morv_userinfo> user;
	if(m_inspector != nullptr)
	{
		user = m_inspector->m_usergroup_manager->share_user(
		    m_container_id, uid, m_group.gid(), m_inspector->is_live());
	}
	const uint32_t gid = user != nullptr ? user->gid : m_group.gid();
	return trovi_user_ref(uid, gid, std::move(user));
}

void trovi_threadinfo::set_user(uint32_t uid)
{
	m_user = user_ref(uid);
}

void trovi_threadinfo::set_loginuser(uint32_t loginuid)
{
	// An exec mostly keeps the login user its clone copied: an id that
	// resolves to the table entry held already, with its gid, needs no new
	// reference.
	if(m_inspector != nullptr && m_loginuser.uid() == loginuid)
	{
		const morv_userinfo *known =
		    m_inspector->m_usergroup_manager->get_user(m_container_id, loginuid);
		if(known != nullptr && m_loginuser.holds(known) && m_loginuser.gid() == known->gid)
		{
			return;
		}
	}
	m_loginuser = user_ref(loginuid);
}

void trovi_threadinfo::set_cwd(const char *path, uint32_t pathlen)
{
	trovi_threadinfo *main = get_main_thread();
	if(main == nullptr)
	{
		return;
	}
	char target[CWD_BUFFER_LEN];
	trovi_utils::concatenate_paths(target, CWD_BUFFER_LEN, main->m_cwd.c_str(),
	                               static_cast<uint32_t>(main->m_cwd.size()), path, pathlen);
	main->m_cwd = target;
	if(main->m_cwd.empty() || main->m_cwd.back() != '/')
	{
		main->m_cwd += '/';
	}
}

void trovi_threadinfo::compute_program_hash()
{
	trovi_program_hash_memo *memo = nullptr;
	if(!m_args.empty() && m_inspector != nullptr && m_inspector->m_thread_manager != nullptr)
	{
		memo = &m_inspector->m_thread_manager->m_program_hashes;
	}
	const trovi_program_hash_memo::entry *known =
	    memo != nullptr ? memo->find(m_args, m_exe, m_container_id) : nullptr;
	if(known != nullptr)
	{
		m_program_hash = known->m_hash;
		m_program_hash_scripts = known->m_hash_scripts;
	}
	else
	{
		hash_program();
		if(memo != nullptr)
		{
			memo->entry_for(m_args, m_exe)
			    .remember(m_args, m_exe, m_container_id, m_program_hash,
			              m_program_hash_scripts);
		}
	}
	if(is_interpreter(m_comm))
	{
		m_program_hash_scripts = m_program_hash;
	}
}

void trovi_threadinfo::hash_program()
{
	// Most threads run on the host: the empty id's hash is known.
	static const uint64_t s_host_hash = hash_text(std::string());
	uint64_t h = hash_text(m_exe);
	h = hash_combine(h, m_container_id.empty() ? s_host_hash : hash_text(m_container_id));
	m_program_hash_scripts = h;

	int64_t budget = PROGRAM_HASH_LENGTH_MAX - static_cast<int64_t>(m_exe.size()) -
	                 static_cast<int64_t>(m_container_id.size());
	for(const std::string &arg : m_args)
	{
		if(budget <= 0)
		{
			break;
		}
		if(static_cast<int64_t>(arg.size()) >= budget)
		{
			h = hash_combine(h, hash_text(arg.substr(0, static_cast<size_t>(budget))));
			break;
		}
		h = hash_combine(h, hash_text(arg));
		budget -= static_cast<int64_t>(arg.size());
	}
	m_program_hash = h;
}

void trovi_threadinfo::allocate_private_state()
{
	if(m_inspector == nullptr)
	{
		return;
	}
	m_private_state.clear();
	for(uint32_t size : m_inspector->m_thread_memory_sizes)
	{
		m_private_state.emplace_back(new uint8_t[size]());
	}
}

void *trovi_threadinfo::get_private_state(uint32_t id)
{
	if(id >= m_private_state.size())
	{
		throw trovi_exception("invalid thread state ID" + std::to_string(id));
	}
	return m_private_state[id].get();
}

trovi_threadinfo *trovi_threadinfo::find_main_thread()
{
	if(is_main_thread())
	{
		return this;
	}
	if(m_inspector == nullptr)
	{
		return nullptr;
	}
	std::shared_ptr<trovi_threadinfo> main = lookup_thread();
	if(!main)
	{
		return nullptr;
	}
	m_main_thread = main;
	m_main_thread_cached = main.get();
	return main.get();
}

std::shared_ptr<trovi_threadinfo> trovi_threadinfo::lookup_thread()
{
	// An exited thread whose process left the table at a reuse of its pid
	// still belongs to that process, never to the pid's next owner.
	const bool closed = (m_flags & ZEK_CL_CLOSED) != 0;
	if(closed)
	{
		std::shared_ptr<trovi_threadinfo> kept =
		    m_inspector->m_thread_manager->find_retired(m_pid);
		if(kept)
		{
			return kept;
		}
	}
	std::shared_ptr<trovi_threadinfo> main =
	    m_inspector->get_thread_ref(m_pid, true, true, true);
	if(closed && main && trovi_thread_manager::is_next_owner(*main, *this))
	{
		return nullptr;
	}
	return main;
}

trovi_threadinfo *trovi_threadinfo::get_parent_thread()
{
	if(m_inspector == nullptr)
	{
		return nullptr;
	}
	// The table keeps the record alive: no reference of its own to take
	// and drop for each step of an ancestor walk.
	return m_inspector->m_thread_manager->find_record(m_ptid, true);
}

trovi_threadinfo *trovi_threadinfo::get_cwd_root()
{
	return (m_flags & ZEK_CL_CLONE_FS) != 0 ? get_main_thread() : this;
}

void trovi_threadinfo::traverse_parent_state(const visitor_func_t &visitor)
{
	// Two cursors, the fast one two steps per round: they meet on a loop.
	trovi_threadinfo *slow = get_parent_thread();
	if(slow == nullptr)
	{
		return;
	}
	trovi_threadinfo *fast = slow->get_parent_thread();
	while(slow != nullptr && slow->m_tid != -1)
	{
		if(!visitor(slow))
		{
			return;
		}
		slow = slow->get_parent_thread();
		for(int step = 0; step < 2; ++step)
		{
			if(fast != nullptr)
			{
				fast = fast->get_parent_thread();
			}
			if(slow != nullptr && (slow == fast || slow->m_tid == slow->m_ptid))
			{
				if(!m_parent_loop_detected)
				{
					g_logger.log(
					    "Loop in parent thread state detected for pid " +
					        std::to_string(m_pid) +
					        ". stopped at tid= " + std::to_string(slow->m_tid) +
					        " ptid=" + std::to_string(slow->m_ptid),
					    trovi_logger::SEV_WARNING);
					m_parent_loop_detected = true;
				}
				return;
			}
		}
	}
}

int64_t trovi_threadinfo::get_fd_limit()
{
	trovi_threadinfo *main = get_main_thread();
	return main != nullptr ? main->m_fdlimit : -1;
}

uint64_t trovi_threadinfo::get_fd_opencount()
{
	trovi_threadinfo *main = get_main_thread();
	return main != nullptr ? main->m_fdtable.size() : 0;
}

uint64_t trovi_threadinfo::get_fd_usage_pct()
{
	// One lookup of the main thread for both numbers: the flush asks every
	// thread.
	const trovi_threadinfo *main = get_main_thread();
	if(main == nullptr || main->m_fdlimit <= 0)
	{
		return 0;
	}
	const uint64_t limit = static_cast<uint64_t>(main->m_fdlimit);
	const uint64_t open = main->m_fdtable.size();
	return open > limit ? 100 : open * 100 / limit;
}

double trovi_threadinfo::get_fd_usage_pct_d()
{
	const int64_t limit = get_fd_limit();
	if(limit <= 0)
	{
		return 0;
	}
	const uint64_t open = get_fd_opencount();
	if(open > static_cast<uint64_t>(limit))
	{
		return 100;
	}
	return static_cast<double>(open) * 100.0 / static_cast<double>(limit);
}

const std::string &trovi_threadinfo::get_cwd()
{
	static const std::string c_no_cwd = "./";
	trovi_threadinfo *main = get_main_thread();
	return main != nullptr ? main->m_cwd : c_no_cwd;
}

trovi_last_lists *trovi_threadinfo::last_lists() const
{
	if(m_inspector == nullptr || m_inspector->m_thread_manager == nullptr)
	{
		return nullptr;
	}
	return &m_inspector->m_thread_manager->m_last_lists;
}

const trovi_threadinfo::strings_t &trovi_threadinfo::get_env()
{
	trovi_threadinfo *main = is_main_thread() ? this : get_main_thread();
	return main != nullptr ? main->m_env : m_env;
}

std::string trovi_threadinfo::get_env(const std::string &name)
{
	for(const std::string &entry : get_env())
	{
		if(entry.size() > name.size() + 1 && entry[name.size()] == '=' &&
		   entry.compare(0, name.size(), name) == 0)
		{
			const size_t first = entry.find_first_not_of(' ', name.size() + 1);
			if(first == std::string::npos)
			{
				return "";
			}
			const size_t last = entry.find_last_not_of(' ');
			return entry.substr(first, last - first + 1);
		}
	}
	return "";
}

std::string trovi_threadinfo::get_path_for_dir_fd(int64_t dirfd)
{
	if(dirfd >= 0)
	{
		trovi_fdinfo_t *fdinfo = get_fd(dirfd);
		if(fdinfo != nullptr && !fdinfo->tostring().empty())
		{
			return fdinfo->tostring();
		}
	}
	char path[PROC_LINK_PATH_LEN];
	snprintf(path, sizeof(path), "%s/proc/%" PRId64 "/fd/%" PRId64, morv_get_host_root(), m_pid,
	         dirfd);
	char link[PROC_LINK_TEXT_LEN + 1];
	const ssize_t n = libtrovi::get_platform()->readlink(path, link, PROC_LINK_TEXT_LEN);
	if(n < 0)
	{
		g_logger.log("Unable to determine path for file descriptor.",
		             trovi_logger::SEV_INFO);
		return "";
	}
	// readlink does not terminate the text.
	std::string result;
	for(ssize_t j = 0; j < n; ++j)
	{
		if(link[j] >= 0x20 && link[j] <= 0x7E)
		{
			result += link[j];
		}
	}
	result += '/';
	g_logger.log("Translating to " + result, trovi_logger::SEV_INFO);
	return result;
}

bool trovi_threadinfo::is_bound_to_port(uint16_t port)
{
	trovi_fdtable *table = get_fd_table();
	if(table == nullptr)
	{
		return false;
	}
	for(const auto &entry : table->records())
	{
		const trovi_fdinfo_t &fd = entry.second;
		if((fd.m_type == MORV_FD_IPV4 && fd.m_sockinfo.m_ipv4info.dport == port) ||
		   (fd.m_type == MORV_FD_IPV4_SERVER &&
		    fd.m_sockinfo.m_ipv4serverinfo.port == port))
		{
			return true;
		}
	}
	return false;
}

bool trovi_threadinfo::uses_client_port(uint16_t port)
{
	trovi_fdtable *table = get_fd_table();
	if(table == nullptr)
	{
		return false;
	}
	for(const auto &entry : table->records())
	{
		if(entry.second.m_type == MORV_FD_IPV4 &&
		   entry.second.m_sockinfo.m_ipv4info.sport == port)
		{
			return true;
		}
	}
	return false;
}

void trovi_threadinfo::populate_cmdline(std::string &out, const trovi_threadinfo *tinfo)
{
	if(!tinfo->m_cmd_line.empty())
	{
		out = tinfo->m_cmd_line;
		return;
	}
	out = tinfo->m_comm;
	for(const std::string &arg : tinfo->m_args)
	{
		out += ' ';
		out += arg;
	}
}
