#include "threads/trovi_thread_index.h"

namespace
{
constexpr size_t c_initial_slots = 16;
// Grows when more than half full: linear probe runs stay short.
constexpr size_t c_max_load_divisor = 2;
} // namespace

void trovi_thread_index::store(int64_t tid, const std::shared_ptr<trovi_threadinfo> *ref)
{
	if((m_size + 1) * c_max_load_divisor > m_slots.size())
	{
		grow();
	}
	for(size_t j = home(tid);; j = (j + 1) & m_mask)
	{
		entry &slot = m_slots[j];
		if(slot.ref == nullptr)
		{
			slot = {tid, ref->get(), ref};
			m_size++;
			return;
		}
		if(slot.tid == tid)
		{
			slot.record = ref->get();
			slot.ref = ref;
			return;
		}
	}
}

void trovi_thread_index::erase(int64_t tid)
{
	if(m_slots.empty())
	{
		return;
	}
	size_t hole = home(tid);
	for(;; hole = (hole + 1) & m_mask)
	{
		if(m_slots[hole].ref == nullptr)
		{
			return;
		}
		if(m_slots[hole].tid == tid)
		{
			break;
		}
	}
	// Moves back every later entry of the run that may sit in the hole:
	// one whose home is not cyclically inside (hole, j].
	for(size_t j = (hole + 1) & m_mask; m_slots[j].ref != nullptr; j = (j + 1) & m_mask)
	{
		const size_t want = home(m_slots[j].tid);
		if(((j - want) & m_mask) >= ((j - hole) & m_mask))
		{
			m_slots[hole] = m_slots[j];
			hole = j;
		}
	}
	m_slots[hole] = entry{};
	m_size--;
}

void trovi_thread_index::clear()
{
	m_slots.clear();
	m_slots.shrink_to_fit();
	m_mask = 0;
	m_size = 0;
}

void trovi_thread_index::grow()
{
	std::vector<entry> old;
	old.swap(m_slots);
	const size_t count = old.empty() ? c_initial_slots : old.size() * 2;
	m_slots.assign(count, entry{});
	m_mask = count - 1;
	m_size = 0;
	for(const entry &slot : old)
	{
		if(slot.ref != nullptr)
		{
			store(slot.tid, slot.ref);
		}
	}
}
