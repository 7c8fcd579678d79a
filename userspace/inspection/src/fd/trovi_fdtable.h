// The descriptor table of one process: descriptor number to record, with a
// one-entry cache because consecutive events of a thread mostly touch the
// same descriptor. Each record lives in its own node, so a returned pointer
// stays valid until its entry is erased, overwritten or cleared.
//
// A forked child's table starts as a pending copy of its parent's
// (share_from): it reads the parent's records until either side is about to
// change a record, and only then gets records of its own, as they were at
// the fork: holds on the parent's, each copied when either side first
// changes it. Most children exec or exit before that, so most forks copy
// nothing, and the rest copy the records they touch. While a copy is pending
// both caches stay empty, so a cache hit never needs to ask whether a copy
// is pending, and a cached record is never shared.
// Used by the capture thread only.
#pragma once

#include "fd/trovi_fd_records.h"
#include "fd/trovi_fdinfo.h"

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
	// of the event compares with (trovi_fdinfo::name_changed).
	trovi_fdinfo_t *find(int64_t fd);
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
	size_t size() const { return view().size(); }
	// Makes this table a pending copy of source's records, each to carry
	// FLAGS_IS_CLONED once copied. What this table held is dropped. A
	// source that is itself a pending copy passes on its own source.
	void share_from(trovi_fdtable &source);
	// Whether records are shared with a fork's pending copy (either side).
	bool is_shared() const { return m_source != nullptr || m_next_copy != nullptr; }
	// The records to read, shared or not; a pending copy reads its source's
	// (without FLAGS_IS_CLONED, which its own copies will carry). Records
	// inherited from a fork carry it once read.
	const records_t &records() const
	{
		if(m_source != nullptr)
		{
			return m_source->records();
		}
		m_table.own_inherited();
		return m_table;
	}
	// The records to change: this table's own, copied first if shared.
	records_t &writable_records();
	// Calls fn(number, record) for every descriptor, in no particular order.
	template <typename fn_t> void for_each(fn_t fn) const
	{
		for(const auto &entry : records())
		{
			fn(entry.first, entry.second);
		}
	}
	void reset_cache();
	// Fills in the device of a file record from its mount id, once per record.
	void lookup_device(trovi_fdinfo_t *fdinfo, uint64_t fd);

	trovi *m_inspector;
	int64_t m_tid;
	// The one-entry cache, empty (-1) while records are shared.
	int64_t m_last_accessed_fd;
	trovi_fdinfo_t *m_last_accessed_fdinfo;

private:
	// Whether the record is a file whose device is still to be looked up.
	static bool wants_device(const trovi_fdinfo_t *fdinfo)
	{
		return (fdinfo->m_type == MORV_FD_FILE || fdinfo->m_type == MORV_FD_FILE_V2) &&
		       fdinfo->m_dev == 0 && fdinfo->m_mount_id != 0;
	}
	static void mark_close_canceled(trovi_fdinfo_t *fdinfo);
	// The records as they stand, for a look that changes nothing.
	const records_t &view() const { return m_source != nullptr ? m_source->m_table : m_table; }
	// Ends the sharing, either side: a pending copy takes its own records,
	// a source hands its current ones to every pending copy.
	void unshare();
	// Ends the sharing before this table's records go: a pending copy just
	// leaves, a source hands its records to every pending copy.
	void leave_sharing();
	void copy_from_source();
	void detach_from_source();

	// Mutable because a reader's look makes the inherited records its own
	// (records()).
	mutable records_t m_table;
	// For a pending copy, the table whose records it reads; null otherwise.
	trovi_fdtable *m_source;
	// The list of a source's pending copies, linked both ways so that a copy
	// leaves it at once in any order: in the source, its first copy; in a
	// copy, the copies of the same source before it (null for the first)
	// and after it.
	trovi_fdtable *m_prev_copy;
	trovi_fdtable *m_next_copy;
};
