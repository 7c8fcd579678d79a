// A flat tid index beside the thread table's hash map: one probe into one
// array finds a thread's record, where the map walks a bucket and a chain of
// nodes, each a cache miss on a large table. Open addressing with linear
// probing; erase shifts the probe run back, so there are no tombstones. The
// owner keeps it in step with the map: every store, erase and clear of the
// map goes through both.
#pragma once

#include "proc/morv_key_hash.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class trovi_threadinfo;

class trovi_thread_index
{
public:
	struct entry
	{
		int64_t tid;
		trovi_threadinfo *record;
		// The map's own reference, in its node (nodes do not move); null
		// marks a free slot.
		const std::shared_ptr<trovi_threadinfo> *ref;
	};

	// Adds tid or replaces what it had.
	void store(int64_t tid, const std::shared_ptr<trovi_threadinfo> *ref);
	void erase(int64_t tid);
	void clear();
	// Null when tid is absent.
	const entry *find(int64_t tid) const
	{
		if(m_slots.empty())
		{
			return nullptr;
		}
		for(size_t j = home(tid);; j = (j + 1) & m_mask)
		{
			const entry &slot = m_slots[j];
			if(slot.ref == nullptr)
			{
				return nullptr;
			}
			if(slot.tid == tid)
			{
				return &slot;
			}
		}
	}
	size_t size() const { return m_size; }

private:
	size_t home(int64_t tid) const
	{
		// Seeded: the tids of a capture file cannot be chosen to share one
		// probe run.
		return static_cast<size_t>(morv_key_hash(*m_hash, static_cast<uint64_t>(tid))) &
		       m_mask;
	}
	void grow();

	const morv_key_hash_tables *m_hash = &morv_key_hash_seed();
	std::vector<entry> m_slots;
	size_t m_mask = 0;
	size_t m_size = 0;
};
