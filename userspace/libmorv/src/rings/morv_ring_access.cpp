#include "rings/morv_ring_access.h"

#include <cstring>

namespace
{

uint64_t load_u64(const char *at)
{
	uint64_t v;
	memcpy(&v, at, sizeof(v));
	return v;
}

} // namespace

uint32_t morv_ring_span(uint32_t head, uint32_t tail)
{
	return head >= tail ? head - tail : head + MORV_RING_BUF_SIZE - tail;
}

bool morv_ring_read_span(const morv_ring_info *info, uint32_t *unread, uint32_t *tail_out)
{
	uint32_t head = __atomic_load_n(&info->head, __ATOMIC_ACQUIRE);
	uint32_t tail = __atomic_load_n(&info->tail, __ATOMIC_RELAXED);
	*tail_out = 0;
	if(head >= MORV_RING_BUF_SIZE || tail >= MORV_RING_BUF_SIZE)
	{
		*unread = 0;
		return false;
	}
	*unread = morv_ring_span(head, tail);
	*tail_out = tail;
	return true;
}

bool morv_ring_unread(const morv_ring_info *info, uint32_t *unread)
{
	uint32_t tail;
	return morv_ring_read_span(info, unread, &tail);
}

void morv_ring_release(morv_ring_info *info, uint32_t consumed)
{
	uint32_t tail = __atomic_load_n(&info->tail, __ATOMIC_RELAXED);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	uint64_t next = static_cast<uint64_t>(tail) + consumed;
	if(next >= MORV_RING_BUF_SIZE)
	{
		next -= MORV_RING_BUF_SIZE;
	}
	__atomic_store_n(&info->tail, static_cast<uint32_t>(next), __ATOMIC_RELEASE);
}

uint64_t morv_perf_data_head(const char *header_page)
{
	return __atomic_load_n(
	    reinterpret_cast<const uint64_t *>(header_page + MORV_PERF_DATA_HEAD_OFFSET),
	    __ATOMIC_ACQUIRE);
}

uint64_t morv_perf_data_tail(const char *header_page)
{
	return __atomic_load_n(
	    reinterpret_cast<const uint64_t *>(header_page + MORV_PERF_DATA_TAIL_OFFSET),
	    __ATOMIC_RELAXED);
}

uint64_t morv_perf_data_offset(const char *header_page)
{
	return load_u64(header_page + MORV_PERF_DATA_OFFSET_OFFSET);
}

uint64_t morv_perf_data_size(const char *header_page)
{
	return load_u64(header_page + MORV_PERF_DATA_SIZE_OFFSET);
}

void morv_perf_set_data_tail(char *header_page, uint64_t tail)
{
	__atomic_store_n(reinterpret_cast<uint64_t *>(header_page + MORV_PERF_DATA_TAIL_OFFSET),
	                 tail, __ATOMIC_RELEASE);
}

uint64_t morv_perf_unread(const char *header_page)
{
	uint64_t size = morv_perf_data_size(header_page);
	if(size == 0)
	{
		return 0;
	}
	int64_t unread = static_cast<int64_t>(morv_perf_data_head(header_page) % size) -
	                 static_cast<int64_t>(morv_perf_data_tail(header_page) % size);
	if(unread < 0)
	{
		unread += static_cast<int64_t>(size);
	}
	return static_cast<uint64_t>(unread);
}

uint32_t morv_perf_record_type(const char *record)
{
	uint32_t type;
	memcpy(&type, record, sizeof(type));
	return type;
}

uint16_t morv_perf_record_size(const char *record)
{
	uint16_t size;
	memcpy(&size, record + 6, sizeof(size));
	return size;
}
