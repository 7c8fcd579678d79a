// The descriptor table of one process: descriptor number to record, with a
// one-entry cache because consecutive events of a thread mostly touch the
// same descriptor. Each record lives in its own node, so a returned pointer
// stays valid until its entry is erased, overwritten or cleared.
//
// A forked child's table starts as a pending copy of its parent's
// (share_from): it reads the parent's records until either side is about to
// change a record, and then borrows them: it holds the parent's records as
// they were at the fork, each copied only when one side changes it (the
// child copies what it changes; the parent first hands its borrowers a copy
// of what it changes and keeps its own records where they are). Most
// children exec or exit before any change, so most forks copy nothing, and
// the rest copy the records they touch. While a copy is pending both caches
// stay empty, and a cached record is never shared, so a cache hit never
// needs to ask.
// Used by the capture thread only.
#pragma once

#include "fd/trovi_fd_records.h"
#include "fd/trovi_fdinfo.h"

#include <cstddef>
#include <cstdint>

class trovi;

class trovi_fdtable
{
public:
	using records_t = trovi_fd_records;

	// Holds the record of a descriptor whose pending close was overtaken by
	// a reuse of its number, until the close completes.
	static constexpr int64_t CLOSE_OVERTAKEN_FD = INT64_MAX;

	explicit trovi_fdtable(trovi *inspector);
	// A pending copy leaves its source; a source first gives its pending
	// copies their records.
	~trovi_fdtable();
	// Tables are linked to their pending copies by address.
	trovi_fdtable(const trovi_fdtable &) = delete;
	trovi_fdtable &operator=(const trovi_fdtable &) = delete;

	// The record of fd, or null; the record's name becomes the one the end
	// of the event compares with (trovi_fdinfo::name_changed). The cache hit
	// is inline: consecutive events of a thread mostly ask for one number.
	trovi_fdinfo_t *find(int64_t fd)
	{
		// The caller may change what it finds.
		++m_generation;
		if(fd != m_last_accessed_fd || fd < 0)
		{
			return find_uncached(fd);
		}
		if(m_last_accessed_fdinfo != nullptr)
		{
			m_last_accessed_fdinfo->forget_name_change();
		}
		return m_last_accessed_fdinfo;
	}
	// Stores a copy of fdinfo (which may be one of this table's records, as
	// it is before the call) under fd and returns the stored record; null
	// (nothing stored) when a new number would exceed the inspector's
	// table-size limit.
	trovi_fdinfo_t *add(int64_t fd, const trovi_fdinfo_t &fdinfo);
	// add of a new record (trovi_fdinfo_t()), which the caller fills in
	// where it is stored instead of building one to be copied. One that
	// overtakes a pending close already carries FLAGS_CLOSE_CANCELED.
	trovi_fdinfo_t *add(int64_t fd);
	void erase(int64_t fd);
	void clear();
	size_t size() const { return records().size(); }
	// Makes this table a pending copy of source's records, each to carry
	// FLAGS_IS_CLONED once this table changes it. What this table held is
	// dropped. A source that is itself a pending copy passes on its own
	// source; one that borrows takes its own copies first.
	void share_from(trovi_fdtable &source);
	// Whether a fork's copy of the records is pending (either side).
	bool is_shared() const { return m_pending || m_pending_copies != 0; }
	// The records to read, shared or not; a pending copy reads its source's.
	// A record inherited from a fork carries FLAGS_IS_CLONED once taken for
	// a change (find, add, writable, writable_records) or handed by
	// for_each_leaving, not before.
	const records_t &records() const { return m_pending ? m_source->m_table : m_table; }
	// The records to change: this table's own, none shared with a fork's.
	records_t &writable_records();
	// The record of fd to change, none shared with a fork's, or null; unlike
	// find, it leaves the cache, the name mark and the device as they are.
	trovi_fdinfo_t *writable(int64_t fd);
	// The walk of a table that goes once it ends (its process left): calls
	// fn(number, record) for every descriptor in the table's order, each
	// record one fn may change. A record still shared with a fork is handed
	// as the copy a change would take, which lasts for the call: nothing
	// reads the table after the walk, so the copy need not be kept.
	template <typename fn_t> void for_each_leaving(fn_t fn)
	{
		++m_generation;
		unshare();
		m_table.lend_copies([this](auto each) { for_each_borrower(each); });
		trovi_fdinfo_t scratch;
		m_table.for_each_changeable(scratch, fn);
	}
	// for_each_leaving's call for fd alone, for a table that goes once its
	// caller has handed the descriptors it picked: a record still shared
	// with a fork is handed as a copy in scratch, lasting for the call.
	template <typename fn_t> void change_leaving(int64_t fd, trovi_fdinfo_t &scratch, fn_t fn)
	{
		++m_generation;
		unshare();
		m_table.changeable(fd, scratch, fn);
	}
	// Calls fn(number, record) for every descriptor, in no particular order,
	// reading only; the quick walk of records().
	template <typename fn_t> void for_each(fn_t fn) const
	{
		records().for_each([&fn](const records_t::value_type &entry)
		                   { fn(entry.first, entry.second); });
	}
	void reset_cache()
	{
		m_last_accessed_fd = -1;
		m_last_accessed_fdinfo = nullptr;
	}
	// Fills in the device of a file record from its mount id, once per record.
	void lookup_device(trovi_fdinfo_t *fdinfo, uint64_t fd);
	// A number that moves on with every access that may change the records
	// (a find or writable that hands one out, an add, an erase, a clear, a
	// fork's share, a walk of changeable records), whatever path the
	// descriptor came by (an event, the /proc scan, a fork, a dup): the
	// same value at two times means the records read the same. Never 0,
	// and not another table's (trovi_fdtable.cpp), so a reader may keep it
	// to skip a walk of records it already saw.
	uint64_t generation() const { return m_generation; }

	// What a lookup reads comes first: the cache here, then whether a copy
	// is pending and the records' array (private), so that it takes few
	// cache lines of the record holding the table.
	// The one-entry cache, empty (-1) while records are shared.
	int64_t m_last_accessed_fd;
	trovi_fdinfo_t *m_last_accessed_fdinfo;

private:
	// Beside the cache: every find touches both.
	uint64_t m_generation;

public:
	trovi *m_inspector;
	int64_t m_tid;

private:
	// find past the cache: the records, then the cache set to what it found.
	// Inline for a record this table holds alone, as most are: a parent
	// whose borrowers (its exited children kept until the flush among them)
	// already hold their copy of it has nobody to hand one.
	trovi_fdinfo_t *find_uncached(int64_t fd)
	{
		if(fd < 0)
		{
			return nullptr;
		}
		if(m_pending || m_pending_copies != 0)
		{
			return find_pending(fd);
		}
		trovi_fdinfo_t *found =
		    m_table.lookup(fd, [this](int64_t number, auto &) { return writable(number); });
		return found != nullptr ? cache_found(fd, found) : nullptr;
	}
	// find_uncached of a table that is, or has, a pending copy.
	trovi_fdinfo_t *find_pending(int64_t fd);
	// The end of find_uncached: the cache set to what it found.
	trovi_fdinfo_t *cache_found(int64_t fd, trovi_fdinfo_t *found)
	{
		m_last_accessed_fd = fd;
		m_last_accessed_fdinfo = found;
		if(wants_device(found))
		{
			lookup_device(found, static_cast<uint64_t>(fd));
		}
		found->forget_name_change();
		return found;
	}
	// Whether the record is a file whose device is still to be looked up.
	static bool wants_device(const trovi_fdinfo_t *fdinfo)
	{
		return (fdinfo->m_type == MORV_FD_FILE || fdinfo->m_type == MORV_FD_FILE_V2) &&
		       fdinfo->m_dev == 0 && fdinfo->m_mount_id != 0;
	}
	static void mark_close_canceled(trovi_fdinfo_t *fdinfo);
	// Before this table changes its records: a pending copy borrows its
	// source's, a source has every pending copy borrow. Inline: almost no
	// table has a pending copy, and every change asks.
	void unshare()
	{
		if(m_pending || m_pending_copies != 0)
		{
			end_pending_copies();
		}
	}
	void end_pending_copies();
	// Before this table changes fd's record in place: its borrowers get a
	// copy of it (unshare first).
	void lend(int64_t fd);
	// Ends the sharing before this table's records go: a copy leaves, a
	// source has its pending copies borrow and lets its borrowers go (they
	// hold what they borrowed).
	void leave_sharing();
	void borrow_from_source();
	void detach_from_source();
	// A borrower holding none of its source's records any more leaves it,
	// so that the source's changes stop asking it.
	void leave_source_if_done()
	{
		if(m_source != nullptr && !m_pending && !m_table.borrows())
		{
			detach_from_source();
		}
	}
	// Calls fn(records) for the records of every borrower, newest first,
	// until fn returns false.
	template <typename fn_t> void for_each_borrower(fn_t fn)
	{
		for(trovi_fdtable *copy = m_next_copy; copy != nullptr && fn(copy->m_table);
		    copy = copy->m_next_copy)
		{
		}
	}

	// Whether this table reads its source's records (a pending copy); a
	// borrower holds its own.
	bool m_pending;
	// In a source, how many of its copies are pending.
	size_t m_pending_copies;
	records_t m_table;
	// For a pending copy or a borrower, the table it shares records with;
	// null otherwise.
	trovi_fdtable *m_source;
	// The list of a source's copies, pending or borrowing, linked both ways
	// so that a copy leaves it at once in any order: in the source, its first
	// copy; in a copy, the copies of the same source after it and (null for
	// the first) before it.
	trovi_fdtable *m_next_copy;
	trovi_fdtable *m_prev_copy;
};
