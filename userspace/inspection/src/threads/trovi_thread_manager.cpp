#include "threads/trovi_thread_manager.h"

#include "capture/morv_capture.h"
#include "capture/morv_handle.h"
#include "capture/morv_handle_state.h"
#include "inspector/event_processor.h"
#include "inspector/trovi.h"
#include "logger/trovi_logger.h"
#include "parser/trovi_fd_listener.h"
#include "parser/trovi_parser.h"
#include "proc/morv_proc_table.h"
#include "savefile/morv_state_writer.h"
#include "threads/trovi_threadinfo.h"
#include "tracing/tracer_emitter.h"
#include "trovi_exception.h"
#include "utils/trovi_utils.h"

#include <sys/uio.h>

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <map>
#include <unordered_set>

namespace
{
constexpr size_t INITIAL_BUCKETS = 10;
constexpr uint64_t NS_PER_MS = 1000000ull;
constexpr uint64_t FIRST_PURGE_OFFSET_NS = 30ull * 1000000000ull;
// Fixed part of a version-9 process-list entry; texts and lists come on top.
constexpr uint32_t PROCLIST_ENTRY_FIXED_LEN = 153;
constexpr size_t TEXT_MAX = 1024;
constexpr size_t LIST_MAX = 4096;
constexpr uint32_t NO_ID = 0xFFFFFFFF;
constexpr const char *NOT_AVAILABLE = "<NA>";

uint32_t capped(size_t len, size_t cap)
{
	return static_cast<uint32_t>(std::min(len, cap));
}

uint32_t entry_len(const trovi_threadinfo &tinfo)
{
	return PROCLIST_ENTRY_FIXED_LEN + capped(tinfo.m_comm.size(), TEXT_MAX) +
	       capped(tinfo.m_exe.size(), TEXT_MAX) + capped(tinfo.m_exepath.size(), TEXT_MAX) +
	       capped(tinfo.args_len(), LIST_MAX) +
	       (tinfo.m_cwd.empty() ? 1 : capped(tinfo.m_cwd.size(), TEXT_MAX)) +
	       capped(tinfo.env_len(), LIST_MAX) + capped(tinfo.cgroups_len(), LIST_MAX) +
	       capped(tinfo.m_root.size(), TEXT_MAX);
}
} // namespace

trovi_thread_manager::trovi_thread_manager(trovi *inspector)
    : m_inspector(inspector), m_threadtable(INITIAL_BUCKETS), m_last_tid(0),
      m_last_flush_time_ns(0), m_n_drops(0),
      m_thread_table_absolute_max_size(DEFAULT_MAX_TABLE_SIZE),
      m_max_thread_table_size(DEFAULT_MAX_TABLE_SIZE), m_n_proc_lookups(0),
      m_n_proc_lookups_duration_ns(0), m_n_main_thread_lookups(0), m_max_n_proc_lookups(-1),
      m_max_n_proc_socket_lookups(-1), m_last_event_ts(&inspector->m_last_event_ts)
{
	m_threadtable.max_load_factor(1.0f);
	clear();
}

void trovi_thread_manager::clear()
{
	reset_cache();
	auto event = m_threadtable.find(m_event_tid);
	if(event != m_threadtable.end())
	{
		keep_if_event_thread(&event->second);
	}
	m_index.clear();
	m_threadtable.clear();
	// Records that outlive the table keep their mark; store() resets it.
	m_closed_count = 0;
	m_retired.clear();
	m_last_flush_time_ns = 0;
	m_n_drops = 0;
	m_warned_exited_drop = false;
}

void trovi_thread_manager::reset_cache()
{
	m_last_tid = 0;
	m_last_entry = {};
}

void trovi_thread_manager::keep_if_event_thread(std::shared_ptr<trovi_threadinfo> *ref)
{
	if(m_event_thread != nullptr && ref->get() == m_event_thread)
	{
		m_event_keepalive = std::move(*ref);
	}
}

void trovi_thread_manager::store(int64_t tid, std::shared_ptr<trovi_threadinfo> record)
{
	reset_cache();
	std::shared_ptr<trovi_threadinfo> &slot = m_threadtable[tid];
	if(slot)
	{
		uncount_closed(*slot);
	}
	keep_if_event_thread(&slot);
	slot = std::move(record);
	if(slot)
	{
		m_index.store(tid, &slot);
		slot->m_closed_in_table = false;
		if((slot->m_flags & ZEK_CL_CLOSED) != 0)
		{
			count_closed(*slot);
		}
	}
	else
	{
		m_index.erase(tid);
		m_threadtable.erase(tid);
	}
}

void trovi_thread_manager::set_max_thread_table_size(uint32_t size)
{
	m_max_thread_table_size = std::min(size, m_thread_table_absolute_max_size);
}

std::vector<std::shared_ptr<trovi_threadinfo>> trovi_thread_manager::snapshot() const
{
	std::vector<std::shared_ptr<trovi_threadinfo>> records;
	records.reserve(m_threadtable.size());
	for(const auto &entry : m_threadtable)
	{
		if(entry.second)
		{
			records.push_back(entry.second);
		}
	}
	return records;
}

bool trovi_thread_manager::add_thread(trovi_threadinfo *tinfo, bool from_morv_proctable)
{
	reset_cache();
	if(live_size() >= m_max_thread_table_size && tinfo->m_pid != m_inspector->m_self_pid)
	{
		// With no room at all there is no Nth refusal to log: the first only.
		const bool log = m_max_thread_table_size == 0
		                     ? m_n_drops == 0
		                     : m_n_drops % m_max_thread_table_size == 0;
		if(log)
		{
			g_logger.format(trovi_logger::SEV_INFO,
			                "Thread table full, dropping tid %" PRId64 " (pid %" PRId64
			                ", comm \"%s\")",
			                tinfo->m_tid, tinfo->m_pid, tinfo->m_comm.c_str());
		}
		m_n_drops++;
		return false;
	}
	if(!from_morv_proctable && (tinfo->m_flags & ZEK_CL_CLONE_THREAD) != 0)
	{
		std::shared_ptr<trovi_threadinfo> main =
		    get_thread_ref(tinfo->m_pid, true, true, false);
		if(main)
		{
			main->m_nchilds++;
		}
	}
	tinfo->compute_program_hash();
	tinfo->allocate_private_state();
	store(tinfo->m_tid, std::shared_ptr<trovi_threadinfo>(tinfo));
	return true;
}

const std::shared_ptr<trovi_threadinfo> &trovi_thread_manager::find_thread(int64_t tid,
                                                                           bool lookup_only)
{
	static const std::shared_ptr<trovi_threadinfo> absent;
	const trovi_thread_index::entry *found = lookup(tid, lookup_only);
	return found != nullptr ? *found->ref : absent;
}

__attribute__((noinline)) trovi_threadinfo *trovi_thread_manager::record_from_os(int64_t tid,
                                                                                 bool lookup_only)
{
	return get_thread_ref(tid, true, lookup_only, false).get();
}

trovi_threadinfo *trovi_thread_manager::new_record()
{
	if(m_inspector->m_event_processor != nullptr)
	{
		return m_inspector->m_event_processor->build_threadinfo(m_inspector);
	}
	return new trovi_threadinfo(m_inspector);
}

void trovi_thread_manager::make_placeholder(trovi_threadinfo *tinfo, int64_t tid)
{
	tinfo->m_tid = tid;
	tinfo->m_pid = tid;
	tinfo->m_ptid = -1;
	tinfo->m_comm = NOT_AVAILABLE;
	tinfo->m_exe = NOT_AVAILABLE;
	tinfo->m_user.set_uid(NO_ID);
	tinfo->m_group.set_gid(NO_ID);
	tinfo->m_loginuser.set_uid(NO_ID);
	tinfo->m_nchilds = 0;
}

std::shared_ptr<trovi_threadinfo> trovi_thread_manager::get_thread_ref(int64_t tid,
                                                                       bool query_os_if_not_found,
                                                                       bool lookup_only,
                                                                       bool main_thread)
{
	std::shared_ptr<trovi_threadinfo> found = find_thread(tid, lookup_only);
	if(found || !query_os_if_not_found)
	{
		return found;
	}
	if(live_size() >= m_max_thread_table_size && tid != m_inspector->m_self_pid)
	{
		return nullptr;
	}
	morv_t *capture = m_inspector->m_capture;
	if(capture == nullptr)
	{
		g_logger.format(trovi_logger::SEV_INFO,
		                "%s: Unable to complete for tid=%" PRId64
		                ": trovi::morv_t* is uninitialized",
		                "get_thread_ref", tid);
		return nullptr;
	}

	std::unique_ptr<trovi_threadinfo> tinfo(new_record());
	m_n_proc_lookups++;
	if(main_thread)
	{
		m_n_main_thread_lookups++;
	}
	if(m_n_proc_lookups == m_max_n_proc_lookups)
	{
		g_logger.format(trovi_logger::SEV_INFO,
		                "Reached max process lookup number, duration=%" PRIu64 "ms",
		                m_n_proc_lookups_duration_ns / NS_PER_MS);
	}

	bool have_proc = false;
	if(m_max_n_proc_lookups < 0 || m_n_proc_lookups <= m_max_n_proc_lookups)
	{
		{
			tracer_emitter span("trovi_proc_lookup");
		}
		const bool scan_sockets = m_max_n_proc_socket_lookups < 0 ||
		                          m_n_proc_lookups <= m_max_n_proc_socket_lookups;
		if(m_n_proc_lookups == m_max_n_proc_socket_lookups)
		{
			g_logger.format(trovi_logger::SEV_INFO,
			                "Reached max socket lookup number, tid=%" PRId64
			                ", duration=%" PRIu64 "ms",
			                tid, m_n_proc_lookups_duration_ns / NS_PER_MS);
		}
		const uint64_t start = trovi_utils::get_current_time_ns();
		morv_threadinfo *pi = morv_proc_get(capture, tid, scan_sockets);
		m_n_proc_lookups_duration_ns += trovi_utils::get_current_time_ns() - start;
		if(pi != nullptr)
		{
			tinfo->init(pi);
			morv_proc_free(capture, pi);
			have_proc = true;
		}
	}
	if(!have_proc)
	{
		make_placeholder(tinfo.get(), tid);
	}

	for(const auto &entry : m_threadtable)
	{
		if(entry.second && entry.second->m_pid == tid)
		{
			tinfo->m_nchilds++;
		}
	}
	if(!add_thread(tinfo.get(), false))
	{
		return nullptr;
	}
	tinfo.release();
	return find_thread(tid, lookup_only);
}

void trovi_thread_manager::reinit_thread_from_proc(trovi_threadinfo *tinfo)
{
	morv_t *capture = m_inspector->m_capture;
	if(capture == nullptr)
	{
		return;
	}
	morv_threadinfo *pi = morv_proc_get(capture, tinfo->m_tid, true);
	if(pi != nullptr)
	{
		tinfo->init(pi);
		morv_proc_free(capture, pi);
	}
}

void trovi_thread_manager::remove_thread(int64_t tid, bool force)
{
	// The index holds the map's non-empty entries only.
	const trovi_thread_index::entry *found = m_index.find(tid);
	if(found == nullptr)
	{
		return;
	}
	// Keeps the record alive for the descriptor closures below.
	std::shared_ptr<trovi_threadinfo> tinfo = *found->ref;
	const uint64_t nchilds = tinfo->m_nchilds;
	if(nchilds != 0 && !force)
	{
		return;
	}
	if((tinfo->m_flags & ZEK_CL_CLONE_THREAD) != 0)
	{
		trovi_threadinfo *main = find_record(tinfo->m_pid, true);
		if(main != nullptr && main->m_nchilds > 0 && !is_next_owner(*main, *tinfo))
		{
			main->m_nchilds--;
		}
	}
	// Only a listener hears of these closures: without one, a fork's
	// pending table is not copied just to walk it.
	if(tinfo->is_main_thread() && m_inspector->m_parser->m_fd_listener != nullptr)
	{
		trovi_fdtable *table = tinfo->get_fd_table();
		if(table != nullptr)
		{
			table->for_each_leaving(
			    [this, &tinfo](int64_t fd, trovi_fdinfo_t &record)
			    {
				    erase_fd_params params = {false, fd, tinfo.get(), &record,
				                              m_inspector->m_last_event_ts};
				    m_inspector->m_parser->erase_fd(&params);
			    });
		}
	}
	reset_cache();
	// The closures above may have grown the map: find the entry again.
	auto it = m_threadtable.find(tid);
	if(it != m_threadtable.end())
	{
		if(it->second)
		{
			uncount_closed(*it->second);
		}
		keep_if_event_thread(&it->second);
		m_threadtable.erase(it);
	}
	m_index.erase(tid);
	if(nchilds != 0)
	{
		recreate_child_dependencies();
	}
}

bool trovi_thread_manager::is_next_owner(const trovi_threadinfo &main,
                                         const trovi_threadinfo &thread)
{
	return thread.m_clone_ts != 0 && main.m_clone_ts > thread.m_clone_ts;
}

void trovi_thread_manager::replace_thread(int64_t tid)
{
	const trovi_thread_index::entry *found = m_index.find(tid);
	if(found != nullptr && (found->record->m_flags & ZEK_CL_CLOSED) != 0 &&
	   m_inspector->m_event_processor != nullptr)
	{
		m_retired.push_back(*found->ref);
	}
	remove_thread(tid, true);
}

bool trovi_thread_manager::mark_closed(trovi_threadinfo *tinfo)
{
	tinfo->m_flags |= ZEK_CL_CLOSED;
	const bool reported = m_inspector->m_event_processor != nullptr;
	const trovi_thread_index::entry *found = m_index.find(tinfo->m_tid);
	if(found == nullptr || found->record != tinfo)
	{
		// Not the table's record of its tid: nothing of the table to keep.
		return reported;
	}
	// A burst of exits within one interval would otherwise keep every
	// record until the flush. Their own bound is the largest table there
	// may be, not the configured limit: a small table still reports an
	// interval's short-lived threads.
	if(reported && !tinfo->m_closed_in_table &&
	   kept_exited() >= m_thread_table_absolute_max_size &&
	   tinfo->m_pid != m_inspector->m_self_pid)
	{
		m_n_drops++;
		if(!m_warned_exited_drop)
		{
			m_warned_exited_drop = true;
			g_logger.format(
			    trovi_logger::SEV_WARNING,
			    "Exited threads past %u kept for their interval's report are "
			    "removed at once, their last interval not reported: first "
			    "tid %" PRId64 " (pid %" PRId64 ")",
			    m_thread_table_absolute_max_size, tinfo->m_tid, tinfo->m_pid);
		}
		return false;
	}
	count_closed(*tinfo);
	return reported;
}

void trovi_thread_manager::mark_open(trovi_threadinfo *tinfo)
{
	tinfo->m_flags &= ~ZEK_CL_CLOSED;
	const trovi_thread_index::entry *found = m_index.find(tinfo->m_tid);
	if(found != nullptr && found->record == tinfo)
	{
		uncount_closed(*tinfo);
	}
}

void trovi_thread_manager::count_closed(trovi_threadinfo &tinfo)
{
	if(!tinfo.m_closed_in_table)
	{
		tinfo.m_closed_in_table = true;
		++m_closed_count;
	}
}

void trovi_thread_manager::uncount_closed(trovi_threadinfo &tinfo)
{
	if(tinfo.m_closed_in_table)
	{
		tinfo.m_closed_in_table = false;
		--m_closed_count;
	}
}

std::vector<std::shared_ptr<trovi_threadinfo>> trovi_thread_manager::take_retired()
{
	return std::move(m_retired);
}

std::shared_ptr<trovi_threadinfo> trovi_thread_manager::find_retired(int64_t pid) const
{
	for(const auto &record : m_retired)
	{
		if(record->m_tid == pid && record->is_main_thread())
		{
			return record;
		}
	}
	return nullptr;
}

void trovi_thread_manager::flush_records(std::vector<trovi_threadinfo *> &records) const
{
	records.clear();
	records.reserve(m_threadtable.size() + m_retired.size());
	for(const auto &entry : m_threadtable)
	{
		if(entry.second)
		{
			records.push_back(entry.second.get());
		}
	}
	for(const auto &record : m_retired)
	{
		records.push_back(record.get());
	}
}

void trovi_thread_manager::increment_mainthread_childcount(trovi_threadinfo *tinfo)
{
	if((tinfo->m_flags & ZEK_CL_CLONE_THREAD) == 0)
	{
		return;
	}
	std::shared_ptr<trovi_threadinfo> main = get_thread_ref(tinfo->m_pid, true, true, false);
	if(main)
	{
		main->m_nchilds++;
	}
}

void trovi_thread_manager::reset_child_dependencies()
{
	reset_cache();
	for(const auto &tinfo : snapshot())
	{
		tinfo->m_nchilds = 0;
		tinfo->m_main_thread.reset();
		trovi_fdtable *table = tinfo->get_fd_table();
		if(table != nullptr)
		{
			table->reset_cache();
		}
	}
}

void trovi_thread_manager::create_child_dependencies()
{
	const std::vector<std::shared_ptr<trovi_threadinfo>> records = snapshot();
	std::unordered_set<int64_t> present;
	for(const auto &tinfo : records)
	{
		present.insert(tinfo->m_tid);
	}
	for(const auto &tinfo : records)
	{
		if((tinfo->m_flags & ZEK_CL_CLONE_THREAD) == 0)
		{
			continue;
		}
		std::shared_ptr<trovi_threadinfo> main =
		    get_thread_ref(tinfo->m_pid, true, true, false);
		// A main thread the lookup made during this walk counted every
		// thread of its process when it was made.
		if(main && present.count(main->m_tid) != 0 && !is_next_owner(*main, *tinfo))
		{
			main->m_nchilds++;
		}
	}
}

void trovi_thread_manager::recreate_child_dependencies()
{
	reset_child_dependencies();
	create_child_dependencies();
}

void trovi_thread_manager::fix_sockets_coming_from_proc()
{
	for(const auto &tinfo : snapshot())
	{
		tinfo->fix_sockets_coming_from_proc();
	}
}

void trovi_thread_manager::thread_to_morv(const trovi_threadinfo *tinfo, morv_threadinfo *pi)
{
	pi->tid = static_cast<uint64_t>(tinfo->m_tid);
	pi->pid = static_cast<uint64_t>(tinfo->m_pid);
	pi->ptid = static_cast<uint64_t>(tinfo->m_ptid);
	pi->sid = static_cast<uint64_t>(tinfo->m_sid);
	pi->vpgid = static_cast<uint64_t>(tinfo->m_vpgid);
	pi->flags = tinfo->m_flags;
	pi->fdlimit = tinfo->m_fdlimit;
	pi->uid = tinfo->m_user.uid();
	pi->gid = tinfo->m_group.gid();
	pi->vmsize_kb = tinfo->m_vmsize_kb;
	pi->vmrss_kb = tinfo->m_vmrss_kb;
	pi->vmswap_kb = tinfo->m_vmswap_kb;
	pi->pfmajor = tinfo->m_pfmajor;
	pi->pfminor = tinfo->m_pfminor;
	pi->vtid = tinfo->m_vtid;
	pi->vpid = tinfo->m_vpid;
	pi->loginuid = tinfo->m_loginuser.uid();
	pi->fdlist = nullptr;
	pi->filtered_out = 0;
}

void trovi_thread_manager::free_dump_fdinfos(std::vector<morv_fdinfo *> *fdinfos)
{
	for(morv_fdinfo *fdinfo : *fdinfos)
	{
		free(fdinfo);
	}
	fdinfos->clear();
}

void trovi_thread_manager::dump_threads_to_file(morv_dumper *dumper)
{
	morv_t *handle = m_inspector->m_capture;
	if(handle == nullptr)
	{
		throw trovi_exception("no capture is open");
	}
	// One order for every pass of the dump.
	const std::vector<std::shared_ptr<trovi_threadinfo>> records = snapshot();
	std::vector<uint32_t> lengths;
	lengths.reserve(records.size());
	uint32_t total = 0;
	for(const auto &tinfo : records)
	{
		lengths.push_back(entry_len(*tinfo));
		total += lengths.back();
	}

	if(morv_write_proclist_header(&handle->m_file, dumper, total) != MORV_SUCCESS)
	{
		throw trovi_exception(morv_getlasterr(handle));
	}
	for(size_t j = 0; j < records.size(); ++j)
	{
		const trovi_threadinfo &tinfo = *records[j];
		morv_threadinfo *pi = morv_proc_alloc(&handle->m_scan);
		if(pi == nullptr)
		{
			throw trovi_exception(morv_getlasterr(handle));
		}
		thread_to_morv(&tinfo, pi);
		struct iovec *args = nullptr;
		struct iovec *envs = nullptr;
		struct iovec *cgroups = nullptr;
		int argscnt = 0;
		int envscnt = 0;
		int cgroupscnt = 0;
		std::string argsrem;
		std::string envrem;
		std::string cgroupsrem;
		trovi_threadinfo::strvec_to_iovec(tinfo.m_args, &args, &argscnt, argsrem);
		trovi_threadinfo::strvec_to_iovec(tinfo.m_env, &envs, &envscnt, envrem);
		tinfo.cgroups_to_iovec(&cgroups, &cgroupscnt, cgroupsrem);
		const int rc = morv_write_proclist_entry_bufs(
		    &handle->m_file, dumper, pi, lengths[j], tinfo.m_comm.c_str(),
		    tinfo.m_exe.c_str(), tinfo.m_exepath.c_str(), args, argscnt, envs, envscnt,
		    tinfo.m_cwd.empty() ? "/" : tinfo.m_cwd.c_str(), cgroups, cgroupscnt,
		    tinfo.m_root.c_str());
		free(args);
		free(envs);
		free(cgroups);
		morv_proc_free(handle, pi);
		if(rc != MORV_SUCCESS)
		{
			throw trovi_exception(morv_getlasterr(handle));
		}
	}
	if(morv_write_proclist_trailer(&handle->m_file, dumper, total) != MORV_SUCCESS)
	{
		throw trovi_exception(morv_getlasterr(handle));
	}

	for(const auto &tinfo : records)
	{
		morv_threadinfo *pi = morv_proc_alloc(&handle->m_scan);
		if(pi == nullptr)
		{
			throw trovi_exception(morv_getlasterr(handle));
		}
		thread_to_morv(tinfo.get(), pi);
		trovi_fdtable *table = tinfo->is_main_thread() ? tinfo->get_fd_table() : nullptr;
		if(table != nullptr)
		{
			for(const auto &entry : table->records())
			{
				auto *fdi =
				    static_cast<morv_fdinfo *>(calloc(1, sizeof(morv_fdinfo)));
				if(fdi == nullptr)
				{
					morv_proc_free(handle, pi);
					throw trovi_exception("thread memory allocation error in "
					                      "trovi_thread_manager::to_morv");
				}
				fdi->fd = entry.first;
				trovi_threadinfo::fd_to_morv(fdi, &entry.second);
				if(morv_fd_add(&handle->m_scan, pi, fdi) != MORV_SUCCESS)
				{
					free(fdi);
					morv_proc_free(handle, pi);
					throw trovi_exception(
					    std::string("error calling morv_fd_add in "
					                "trovi_thread_manager::to_morv (") +
					    morv_getlasterr(handle) + ")");
				}
			}
		}
		if(morv_write_proc_fds(&handle->m_file, pi, dumper) != MORV_SUCCESS)
		{
			morv_proc_free(handle, pi);
			throw trovi_exception(
			    std::string(
			        "error calling morv_proc_add in trovi_thread_manager::to_morv (") +
			    morv_getlasterr(handle) + ")");
		}
		morv_proc_free(handle, pi);
	}
}

bool trovi_thread_manager::remove_inactive_threads()
{
	const uint64_t now = m_inspector->m_last_event_ts;
	const uint64_t interval = m_inspector->m_thread_purge_interval_ns;
	if(m_last_flush_time_ns == 0)
	{
		m_last_flush_time_ns =
		    now - interval + (interval > FIRST_PURGE_OFFSET_NS ? FIRST_PURGE_OFFSET_NS : 0);
	}
	if(now <= m_last_flush_time_ns + interval)
	{
		return false;
	}
	m_last_flush_time_ns = now;
	g_logger.log("Flushing thread table", trovi_logger::SEV_INFO);

	// Decide first, remove afterwards: removal changes the map.
	std::map<int64_t, bool> to_delete;
	morv_t *capture = m_inspector->m_capture;
	for(const auto &entry : m_threadtable)
	{
		trovi_threadinfo *tinfo = entry.second.get();
		if(tinfo == nullptr)
		{
			continue;
		}
		if((tinfo->m_flags & ZEK_CL_CLOSED) != 0)
		{
			// An event processor reports the exited thread's interval and
			// removes it at that interval's flush.
			if(m_inspector->m_event_processor == nullptr)
			{
				to_delete[entry.first] = true;
				reset_cache();
			}
		}
		else if(tinfo->m_lastaccess_ts + m_inspector->m_thread_timeout_ns < now &&
		        capture != nullptr &&
		        !morv_is_thread_alive(capture, tinfo->m_pid, tinfo->m_tid,
		                              tinfo->m_comm.c_str()))
		{
			to_delete[entry.first] = false;
			reset_cache();
		}
	}
	// Threads before their processes: a process removed first would have
	// its child counts rebuilt while its marked threads are still there,
	// which makes the process up again from /proc or as a placeholder.
	std::vector<std::pair<int64_t, bool>> mains;
	for(const auto &entry : to_delete)
	{
		auto it = m_threadtable.find(entry.first);
		if(it != m_threadtable.end() && it->second && it->second->is_main_thread())
		{
			mains.push_back(entry);
			continue;
		}
		remove_thread(entry.first, entry.second);
	}
	for(const auto &entry : mains)
	{
		remove_thread(entry.first, entry.second);
	}
	recreate_child_dependencies();
	return true;
}
