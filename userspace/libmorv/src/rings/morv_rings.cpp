#include "rings/morv_rings.h"

#include <cstdio>
#include <sys/mman.h>

#include "capture/morv_log.h"
#include "capture/morv_platform.h"
#include "rings/morv_merge.h"
#include "rings/morv_ring_access.h"

namespace
{

const char *const CORRUPTION = "morv_next buffer corruption";

int32_t corruption(morv_t *handle)
{
	snprintf(handle->m_lasterr, MORV_ERROR_BUF_LEN, "%s", CORRUPTION);
	return MORV_FAILURE;
}

bool mapped(const void *p)
{
	return p != nullptr && p != MAP_FAILED;
}

bool device_readable(const morv_t *handle, const morv_device *dev)
{
	if(!mapped(dev->m_buffer))
	{
		return false;
	}
	return handle->m_bpf || mapped(dev->m_ring_info);
}

char *perf_data(morv_device *dev)
{
	return dev->m_buffer + morv_perf_data_offset(dev->m_buffer);
}

// Walks perf records from record, taking unread bytes off, until a sample
// (other than record itself when skip_first) becomes the next event. Lost
// records are skipped silently, other kinds with a line in the handle's log.
bool perf_walk(const morv_t *handle, morv_device *dev, char *record, bool skip_first)
{
	char *data = perf_data(dev);
	uint64_t size = morv_perf_data_size(dev->m_buffer);
	uint64_t pos = static_cast<uint64_t>(record - data);
	bool first = true;
	while(dev->m_unread_len > 0)
	{
		char *rec = data + pos;
		uint32_t type = morv_perf_record_type(rec);
		uint16_t rec_size = morv_perf_record_size(rec);
		if(rec_size < MORV_PERF_RECORD_HDR_LEN || rec_size > dev->m_unread_len)
		{
			return false;
		}
		if(type == MORV_PERF_RECORD_SAMPLE && !(skip_first && first))
		{
			dev->m_next_event = rec;
			return true;
		}
		if(type != MORV_PERF_RECORD_SAMPLE && type != MORV_PERF_RECORD_LOST)
		{
			morv_logf(handle->debug_log_fn, "Unknown event type=%d size=%d",
			          static_cast<int>(type), static_cast<int>(rec_size));
		}
		first = false;
		dev->m_unread_len -= rec_size;
		pos += rec_size;
		if(pos >= size)
		{
			pos -= size;
		}
	}
	return true;
}

bool perf_refill_device(const morv_t *handle, morv_device *dev)
{
	uint64_t size = morv_perf_data_size(dev->m_buffer);
	uint64_t unread = morv_perf_unread(dev->m_buffer);
	if(size == 0 || unread > UINT32_MAX)
	{
		return false;
	}
	dev->m_last_read_size = static_cast<uint32_t>(unread);
	dev->m_unread_len = static_cast<uint32_t>(unread);
	uint64_t tail = morv_perf_data_tail(dev->m_buffer) % size;
	return perf_walk(handle, dev, perf_data(dev) + tail, false);
}

bool ring_refill_device(morv_device *dev)
{
	uint32_t unread;
	uint32_t tail;
	if(!morv_ring_read_span(dev->m_ring_info, &unread, &tail))
	{
		return false;
	}
	dev->m_last_read_size = unread;
	dev->m_unread_len = unread;
	dev->m_next_event = dev->m_buffer + tail;
	return true;
}

bool refill_device(const morv_t *handle, morv_device *dev)
{
	return handle->m_bpf ? perf_refill_device(handle, dev) : ring_refill_device(dev);
}

// Unread bytes as the producer sees them; a ring with a bad head counts as
// full, so the refill reads it at once and reports it.
uint64_t pending_bytes(const morv_t *handle, const morv_device *dev)
{
	if(handle->m_bpf)
	{
		return morv_perf_unread(dev->m_buffer);
	}
	uint32_t unread;
	if(!morv_ring_unread(dev->m_ring_info, &unread))
	{
		return UINT64_MAX;
	}
	return unread;
}

void back_off(morv_t *handle)
{
	morv_get_platform()->sleep_us(handle->m_buffer_empty_wait_time_us);
	uint64_t next = handle->m_buffer_empty_wait_time_us * 2;
	handle->m_buffer_empty_wait_time_us =
	    next < MORV_REFILL_WAIT_MAX_US ? next : MORV_REFILL_WAIT_MAX_US;
}

void give_back(const morv_t *handle, morv_device *dev)
{
	if(handle->m_bpf)
	{
		morv_perf_set_data_tail(dev->m_buffer,
		                        morv_perf_data_tail(dev->m_buffer) + dev->m_last_read_size);
	}
	else
	{
		morv_ring_release(dev->m_ring_info, dev->m_last_read_size);
	}
	dev->m_last_read_size = 0;
}

// Key of the device's next event. The header of the event after it is
// fetched ahead: with many rings a device comes up again only after the
// others had their turn, and its next header would otherwise be a cache miss
// each time.
uint64_t next_ts(const morv_t *handle, const morv_device *dev)
{
	const uint32_t event_offset = handle->m_bpf ? MORV_PERF_SAMPLE_EVENT_OFFSET : 0;
	const auto *next = reinterpret_cast<const zek_evt_hdr *>(dev->m_next_event + event_offset);
	const uint32_t step =
	    handle->m_bpf ? morv_perf_record_size(dev->m_next_event) : morv_event_getlen(next);
	if(step < dev->m_unread_len)
	{
		__builtin_prefetch(dev->m_next_event + step + event_offset);
	}
	return morv_event_get_ts(next);
}

// After a refill, flush or readbuf: empty devices give their span back, the
// others enter the merge.
void rebuild_merge(morv_t *handle)
{
	morv_merge_clear(handle);
	for(uint32_t i = 0; i < handle->m_ndevs; i++)
	{
		morv_device *dev = &handle->m_devices[i];
		if(!device_readable(handle, dev))
		{
			continue;
		}
		if(dev->m_unread_len != 0)
		{
			morv_merge_push(handle, i, next_ts(handle, dev));
		}
		else if(dev->m_last_read_size != 0)
		{
			give_back(handle, dev);
		}
	}
	handle->m_merge.m_valid = true;
	handle->m_merge.m_top_taken = false;
}

// The device whose event the last call handed out: re-keyed by its next
// event, or, when empty, out of the merge with its span given back (the
// caller was done with the event once it called again).
void settle_taken(morv_t *handle)
{
	handle->m_merge.m_top_taken = false;
	morv_device *dev = &handle->m_devices[morv_merge_top(handle)];
	if(dev->m_unread_len != 0)
	{
		morv_merge_rekey_top(handle, next_ts(handle, dev));
		return;
	}
	if(dev->m_last_read_size != 0)
	{
		give_back(handle, dev);
	}
	morv_merge_pop(handle);
}

// Something other than the merge moved the devices' spans.
void forget_merge(morv_t *handle)
{
	handle->m_merge.m_valid = false;
}

} // namespace

int32_t morv_readbuf(morv_t *handle, uint32_t cpuid, char **buf, uint32_t *len)
{
	if(cpuid >= handle->m_ndevs || !device_readable(handle, &handle->m_devices[cpuid]))
	{
		snprintf(handle->m_lasterr, MORV_ERROR_BUF_LEN,
		         "morv_readbuf: device %u has no ring", cpuid);
		return MORV_FAILURE;
	}
	morv_device *dev = &handle->m_devices[cpuid];
	forget_merge(handle);
	if(handle->m_bpf)
	{
		if(!perf_refill_device(handle, dev))
		{
			return corruption(handle);
		}
		*buf = dev->m_next_event;
		*len = dev->m_unread_len;
		return MORV_SUCCESS;
	}
	uint32_t unread;
	uint32_t tail;
	if(!morv_ring_read_span(dev->m_ring_info, &unread, &tail))
	{
		return corruption(handle);
	}
	dev->m_last_read_size = unread;
	*buf = dev->m_buffer + tail;
	*len = unread;
	return MORV_SUCCESS;
}

int32_t refill_read_buffers(morv_t *handle)
{
	forget_merge(handle);
	if(handle->m_ndevs == 0)
	{
		back_off(handle);
		return MORV_TIMEOUT;
	}
	bool busy = false;
	for(uint32_t i = 0; i < handle->m_ndevs && !busy; i++)
	{
		morv_device *dev = &handle->m_devices[i];
		busy = device_readable(handle, dev) &&
		       pending_bytes(handle, dev) > MORV_RING_REFILL_THRESHOLD;
	}
	if(busy)
	{
		handle->m_buffer_empty_wait_time_us = MORV_REFILL_WAIT_MIN_US;
	}
	else
	{
		back_off(handle);
	}
	for(uint32_t i = 0; i < handle->m_ndevs; i++)
	{
		morv_device *dev = &handle->m_devices[i];
		if(device_readable(handle, dev) && !refill_device(handle, dev))
		{
			dev->m_unread_len = 0;
			return corruption(handle);
		}
	}
	return MORV_TIMEOUT;
}

uint64_t morv_max_buf_used(morv_t *handle)
{
	uint64_t max = 0;
	for(uint32_t i = 0; i < handle->m_ndevs; i++)
	{
		morv_device *dev = &handle->m_devices[i];
		if(!device_readable(handle, dev))
		{
			continue;
		}
		uint64_t used = pending_bytes(handle, dev);
		if(used != UINT64_MAX && used > max)
		{
			max = used;
		}
	}
	return max;
}

int32_t morv_flush_devices(morv_t *handle)
{
	forget_merge(handle);
	for(uint32_t i = 0; i < handle->m_ndevs; i++)
	{
		morv_device *dev = &handle->m_devices[i];
		if(!device_readable(handle, dev))
		{
			continue;
		}
		bool ok = refill_device(handle, dev);
		dev->m_unread_len = 0;
		if(!ok)
		{
			return corruption(handle);
		}
	}
	return MORV_SUCCESS;
}

int32_t morv_next_live(morv_t *handle, zek_evt_hdr **event, uint16_t *cpu)
{
	*cpu = MORV_NO_CPU;
	if(!handle->m_merge.m_valid)
	{
		rebuild_merge(handle);
	}
	else if(handle->m_merge.m_top_taken)
	{
		settle_taken(handle);
	}
	if(handle->m_merge.m_count == 0)
	{
		return refill_read_buffers(handle);
	}
	const uint32_t index = morv_merge_top(handle);
	morv_device *dev = &handle->m_devices[index];
	const uint32_t event_offset = handle->m_bpf ? MORV_PERF_SAMPLE_EVENT_OFFSET : 0;
	auto *candidate = reinterpret_cast<zek_evt_hdr *>(dev->m_next_event + event_offset);
	// Checked once: a user-space producer may rewrite the record meanwhile.
	// A length below the header would hand out the same bytes forever.
	uint32_t len = morv_event_getlen(candidate);
	uint64_t room = dev->m_unread_len;
	if(handle->m_bpf)
	{
		uint16_t rec_size = morv_perf_record_size(dev->m_next_event);
		room = rec_size < event_offset ? 0 : rec_size - event_offset;
	}
	if(dev->m_unread_len < event_offset || len > room || len < ZEK_EVT_HDR_LEN)
	{
		return corruption(handle);
	}
	*event = candidate;
	*cpu = static_cast<uint16_t>(index);
	handle->m_merge.m_top_taken = true;
	if(handle->m_bpf)
	{
		if(!perf_walk(handle, dev, dev->m_next_event, true))
		{
			dev->m_unread_len = 0;
			return corruption(handle);
		}
	}
	else
	{
		dev->m_unread_len -= len;
		dev->m_next_event += len;
	}
	return MORV_SUCCESS;
}
