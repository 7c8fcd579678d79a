// The inspector's table of threads: thread id to the shared reference that
// owns the record. It bounds its size, serves repeated lookups from a
// one-entry cache, reads missing threads from /proc within per-interval
// budgets (a placeholder record otherwise), keeps each main thread's count
// of child threads, closes a process's descriptors through the parser when
// the process goes, purges exited and silent threads and writes itself into
// capture files. Used by the capture thread only; no locks.
#pragma once

#include "threads/trovi_list_memo.h"
#include "threads/trovi_program_hash_memo.h"
#include "threads/trovi_thread_index.h"
#include "threads/trovi_threadinfo.h"

#include <cstdint>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

class trovi;
struct morv_dumper;
struct morv_fdinfo;
struct morv_threadinfo;

using threadinfo_map_t = std::unordered_map<int64_t, std::shared_ptr<trovi_threadinfo>>;

class trovi_thread_manager
{
public:
	static constexpr uint32_t DEFAULT_MAX_TABLE_SIZE = 131072;

	explicit trovi_thread_manager(trovi *inspector);

	// Drops every record and the cache, the purge clock and the drop count;
	// limits, budgets and lookup counters stay.
	void clear();
	void set_max_thread_table_size(uint32_t size);

	// Takes tinfo over and returns true; false (the caller keeps and deletes
	// tinfo) when the table is full and tinfo is not of the agent's process.
	bool add_thread(trovi_threadinfo *tinfo, bool from_morv_proctable);
	// A main thread with child threads stays unless force.
	void remove_thread(int64_t tid, bool force);
	// Removes the record of tid for a new thread of that tid. An exited one
	// whose interval an event processor has still to report is kept, out of
	// the table, until take_retired().
	void replace_thread(int64_t tid);
	// Sets the record's exit flag; a record of the table stops counting
	// against its size limit, and is kept for an event processor to report
	// its interval. The kept exited records (in the table and retired) are
	// at most m_thread_table_absolute_max_size: past that, the record is
	// dropped (counted in m_n_drops, warned once). False when the
	// caller is to remove the tid's record: without an event processor, or
	// for a dropped one.
	bool mark_closed(trovi_threadinfo *tinfo);
	// Clears the record's exit flag (an execve revives the tid); a record of
	// the table counts against its size limit again.
	void mark_open(trovi_threadinfo *tinfo);
	// The exited records replace_thread() took out of the table since the
	// last call, handed over.
	std::vector<std::shared_ptr<trovi_threadinfo>> take_retired();
	// Of the exited records replace_thread() kept, the main thread of pid;
	// null when there is none.
	std::shared_ptr<trovi_threadinfo> find_retired(int64_t pid) const;
	// Whether main, a process that started after thread, is the next owner
	// of thread's pid rather than thread's own process.
	static bool is_next_owner(const trovi_threadinfo &main, const trovi_threadinfo &thread);
	// The table's records and the kept exited ones, in table order, into
	// records (emptied first): a walk that stays valid while the /proc
	// fallback inserts into the map. The records are the table's: valid
	// until the next removal, which inserts never cause; no reference is
	// taken and dropped for each. The caller keeps the vector from one
	// flush to the next, so that a walk of a large table allocates nothing.
	void flush_records(std::vector<trovi_threadinfo *> &records) const;
	// A lookup-only hit neither fills the cache nor refreshes the access time.
	// The reference is the table's own (null when absent): copy it to keep
	// the record past the next change of the table.
	const std::shared_ptr<trovi_threadinfo> &find_thread(int64_t tid, bool lookup_only);
	// find_thread's and get_thread_ref's records without a reference of
	// their own: the per-event lookups. The record stays valid while it is
	// in the table.
	// Inline: the lookup of every event, mostly served by the cache or one
	// probe of the index.
	trovi_threadinfo *find_record(int64_t tid, bool lookup_only)
	{
		const trovi_thread_index::entry *found = lookup(tid, lookup_only);
		return found != nullptr ? found->record : nullptr;
	}
	trovi_threadinfo *get_record(int64_t tid, bool query_os_if_not_found, bool lookup_only)
	{
		const trovi_thread_index::entry *found = lookup(tid, lookup_only);
		if(found != nullptr)
		{
			return found->record;
		}
		return query_os_if_not_found ? record_from_os(tid, lookup_only) : nullptr;
	}
	// find_thread, then /proc or a placeholder when query_os_if_not_found.
	std::shared_ptr<trovi_threadinfo> get_thread_ref(int64_t tid, bool query_os_if_not_found,
	                                                 bool lookup_only, bool main_thread);
	void reinit_thread_from_proc(trovi_threadinfo *tinfo);

	void increment_mainthread_childcount(trovi_threadinfo *tinfo);
	void create_child_dependencies();
	void reset_child_dependencies();
	void recreate_child_dependencies();
	void fix_sockets_coming_from_proc();

	// Throws trovi_exception on a capture-library failure.
	void dump_threads_to_file(morv_dumper *dumper);
	static void thread_to_morv(const trovi_threadinfo *tinfo, morv_threadinfo *pi);
	static void free_dump_fdinfos(std::vector<morv_fdinfo *> *fdinfos);
	void update_statistics() {}

	// The periodic purge of exited and silent threads; true when it ran.
	bool remove_inactive_threads();

	// Puts a record under tid, replacing what was there (null removes the
	// entry); the one way to write the table from outside, so that the tid
	// index stays in step.
	void store(int64_t tid, std::shared_ptr<trovi_threadinfo> record);

	// The thread the current event points at, by plain pointer: when it
	// leaves the table before the next event, the table keeps it alive
	// until then. Drops what the previous event kept.
	void set_event_thread(int64_t tid, trovi_threadinfo *record)
	{
		// Mostly empty: a test is cheaper than a reset.
		if(m_event_keepalive != nullptr)
		{
			m_event_keepalive.reset();
		}
		m_event_tid = tid;
		m_event_thread = record;
	}

	std::set<uint16_t> m_server_ports;
	trovi *m_inspector;
	// Walk and count it freely; change it only through this class (store(),
	// remove_thread(), clear()), which keeps the tid index in step.
	threadinfo_map_t m_threadtable;
	int64_t m_last_tid;
	uint64_t m_last_flush_time_ns;
	uint32_t m_n_drops;
	uint32_t m_thread_table_absolute_max_size;
	uint32_t m_max_thread_table_size;
	int32_t m_n_proc_lookups;
	uint64_t m_n_proc_lookups_duration_ns;
	int32_t m_n_main_thread_lookups;
	int32_t m_max_n_proc_lookups;
	int32_t m_max_n_proc_socket_lookups;
	// What the records' lists were last set from, for the next record to share.
	trovi_last_lists m_last_lists;
	// The program hashes of those lists, for records that share one.
	trovi_program_hash_memo m_program_hashes;

private:
	// The records in table order, so that a walk stays valid while the
	// /proc fallback inserts into the map.
	std::vector<std::shared_ptr<trovi_threadinfo>> snapshot() const;
	// Records that count against the size limit: exited ones wait for their
	// interval's report and never keep a live thread out.
	size_t live_size() const { return m_threadtable.size() - m_closed_count; }
	// Exited records kept for their interval's report, in the table or not.
	size_t kept_exited() const { return m_closed_count + m_retired.size(); }
	// A record of the table starts or stops counting as exited; either is
	// a no-op when the record already does or does not.
	void count_closed(trovi_threadinfo &tinfo);
	void uncount_closed(trovi_threadinfo &tinfo);
	void reset_cache();
	// The cache or the index; the access time refreshed as find_thread says.
	const trovi_thread_index::entry *lookup(int64_t tid, bool lookup_only)
	{
		if(tid == m_last_tid && m_last_entry.ref != nullptr)
		{
			m_last_entry.record->m_lastaccess_ts = *m_last_event_ts;
			return &m_last_entry;
		}
		const trovi_thread_index::entry *found = m_index.find(tid);
		if(found == nullptr)
		{
			return nullptr;
		}
		if(!lookup_only)
		{
			m_last_tid = tid;
			m_last_entry = *found;
			found->record->m_lastaccess_ts = *m_last_event_ts;
		}
		return found;
	}
	// get_record's /proc or placeholder path, kept out of its hit path.
	trovi_threadinfo *record_from_os(int64_t tid, bool lookup_only);
	// Takes the event's thread from the table's reference before it goes.
	void keep_if_event_thread(std::shared_ptr<trovi_threadinfo> *ref);
	trovi_threadinfo *new_record();
	void make_placeholder(trovi_threadinfo *tinfo, int64_t tid);

	// The inspector's time of the current event, which lookups store as
	// the record's access time.
	const uint64_t *m_last_event_ts;
	trovi_thread_index m_index;
	// How many of the table's records are exited (marked on each record).
	size_t m_closed_count = 0;
	std::vector<std::shared_ptr<trovi_threadinfo>> m_retired;
	// Whether an exited record dropped past the bound was warned about.
	bool m_warned_exited_drop = false;
	// The cached entry (its reference inside its map node: nodes do not
	// move, and every store, erase or clear resets the cache first); a null
	// reference when empty.
	trovi_thread_index::entry m_last_entry{};
	int64_t m_event_tid = 0;
	trovi_threadinfo *m_event_thread = nullptr;
	std::shared_ptr<trovi_threadinfo> m_event_keepalive;
};
