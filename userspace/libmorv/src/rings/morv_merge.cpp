/*
 * Maintains the binary min-heap that orders devices by their next event. In one m_devices element,
 * m_merge_slot belongs to the heap position and m_merge_ts to the device, so sifting moves slots
 * and leaves keys in place.
 */
#include "rings/morv_merge.h"

namespace
{

// Device at heap position p.
uint32_t &slot(morv_t *handle, uint32_t p)
{
	return handle->m_devices[p].m_merge_slot;
}

bool before(const morv_t *handle, uint32_t a, uint32_t b)
{
	uint64_t ta = handle->m_devices[a].m_merge_ts;
	uint64_t tb = handle->m_devices[b].m_merge_ts;
	return ta < tb || (ta == tb && a < b);
}

void sift_up(morv_t *handle, uint32_t p)
{
	uint32_t moving = slot(handle, p);
	while(p > 0)
	{
		uint32_t parent = (p - 1) / 2;
		if(!before(handle, moving, slot(handle, parent)))
		{
			break;
		}
		slot(handle, p) = slot(handle, parent);
		p = parent;
	}
	slot(handle, p) = moving;
}

void sift_down(morv_t *handle, uint32_t p)
{
	const uint32_t count = handle->m_merge.m_count;
	uint32_t moving = slot(handle, p);
	for(;;)
	{
		uint32_t child = 2 * p + 1;
		if(child >= count)
		{
			break;
		}
		// Takes the smaller child: position 1 compares positions 3 and 4, the latter only if it is
		// in the heap.
		if(child + 1 < count &&
		   before(handle, slot(handle, child + 1), slot(handle, child)))
		{
			child++;
		}
		if(!before(handle, slot(handle, child), moving))
		{
			break;
		}
		slot(handle, p) = slot(handle, child);
		p = child;
	}
	slot(handle, p) = moving;
}

} // namespace

void morv_merge_clear(morv_t *handle)
{
	handle->m_merge.m_count = 0;
}

void morv_merge_push(morv_t *handle, uint32_t index, uint64_t ts)
{
	// The key must be set before sift_up compares it.
	handle->m_devices[index].m_merge_ts = ts;
	uint32_t p = handle->m_merge.m_count++;
	slot(handle, p) = index;
	sift_up(handle, p);
}

uint32_t morv_merge_top(const morv_t *handle)
{
	return handle->m_devices[0].m_merge_slot;
}

void morv_merge_rekey_top(morv_t *handle, uint64_t ts)
{
	handle->m_devices[slot(handle, 0)].m_merge_ts = ts;
	// Sifting down is enough for any ts, as a smaller key simply stays at the root.
	sift_down(handle, 0);
}

void morv_merge_pop(morv_t *handle)
{
	// The count drops first, so sift_down ignores the vacated last position.
	uint32_t last = --handle->m_merge.m_count;
	if(last == 0)
	{
		return;
	}
	slot(handle, 0) = slot(handle, last);
	sift_down(handle, 0);
}
