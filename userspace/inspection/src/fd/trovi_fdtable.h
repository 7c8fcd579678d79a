// The descriptor table of one process: descriptor number to record, with a
// one-entry cache because consecutive events of a thread mostly touch the
// same descriptor. Records live inside the map's nodes, so a returned
// pointer stays valid until its entry is erased, overwritten or cleared.
// Used by the capture thread only.
#pragma once

#include "fd/trovi_fdinfo.h"

#include <cstdint>
#include <unordered_map>

class trovi;

class trovi_fdtable
{
public:
	// Holds the record of a descriptor whose pending close was overtaken by
	// a reuse of its number, until the close completes.
	static constexpr int64_t CLOSE_OVERTAKEN_FD = INT64_MAX;

	explicit trovi_fdtable(trovi *inspector);

	// The record of fd, or null; the record's name is copied into its
	// previous name so an event can tell whether it renamed the descriptor.
	trovi_fdinfo_t *find(int64_t fd);
	// Stores a copy of fdinfo under fd and returns the stored record; null
	// (nothing stored) when a new number would exceed the inspector's
	// table-size limit.
	trovi_fdinfo_t *add(int64_t fd, const trovi_fdinfo_t &fdinfo);
	void erase(int64_t fd);
	void clear();
	size_t size() const { return m_table.size(); }
	// Calls fn(number, record) for every descriptor, in no particular order.
	template <typename fn_t> void for_each(fn_t fn)
	{
		for(auto &entry : m_table)
		{
			fn(entry.first, entry.second);
		}
	}
	void reset_cache();
	// Fills in the device of a file record from its mount id, once per record.
	void lookup_device(trovi_fdinfo_t *fdinfo, uint64_t fd);

	trovi *m_inspector;
	std::unordered_map<int64_t, trovi_fdinfo_t> m_table;
	int64_t m_last_accessed_fd;
	trovi_fdinfo_t *m_last_accessed_fdinfo;
	int64_t m_tid;
};
