// A flat tid index beside the thread table's hash map: one probe into one
// array finds a thread's record, where the map walks a bucket and a chain of
// nodes, each a cache miss on a large table. Open addressing with linear
// probing; erase shifts the probe run back, so there are no tombstones. The
// owner keeps it in step with the map: every store, erase and clear of the
// map goes through both.
#pragma once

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
		// Fibonacci hashing: tids are dense and sequential, the top bits of
		// the product spread them over the whole array.
		return static_cast<size_t>((static_cast<uint64_t>(tid) * c_golden) >> m_shift);
	}
	void grow();

	static constexpr uint64_t c_golden = 0x9E3779B97F4A7C15ull;
	std::vector<entry> m_slots;
	size_t m_mask = 0;
	unsigned m_shift = 64;
	size_t m_size = 0;
};
