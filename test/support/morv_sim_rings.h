// Simulated capture devices for the ring reader: a kernel-module ring (8 MiB
// memfd mapped twice back to back, 48-byte ring information), a perf-event
// ring (header page plus a double-mapped data area) and a live handle over
// either. Producers write complete records, then publish head with a
// release store, as the drivers do.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "capture/morv_handle.h"
#include "events/morv_event.h"
#include "proc/morv_scan_state.h"
#include "rings/morv_ring_access.h"

namespace morv_sim
{

// An event record (type 6, one 16-bit parameter length covering the
// payload) of total_len bytes, at least 28.
inline std::vector<uint8_t> event(uint64_t ts, uint64_t tid, uint32_t total_len = 100,
                                  uint16_t type = 6)
{
	std::vector<uint8_t> out(total_len, 0xab);
	zek_evt_hdr hdr{ts, tid, total_len, type, 1};
	memcpy(out.data(), &hdr, sizeof(hdr));
	uint16_t plen = static_cast<uint16_t>(total_len - 28);
	memcpy(out.data() + 26, &plen, 2);
	return out;
}

// The same record with its total length field replaced.
inline std::vector<uint8_t> with_len(std::vector<uint8_t> record, uint32_t len)
{
	memcpy(record.data() + 16, &len, 4);
	return record;
}

// Maps fd (length bytes at offset 0) at base and again right after it.
inline char *map_twice(int fd, size_t prefix, size_t length)
{
	size_t total = prefix + 2 * length;
	void *base = mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if(base == MAP_FAILED)
	{
		throw std::runtime_error("reserve");
	}
	char *b = static_cast<char *>(base);
	// The later copy first, then the one that starts at the header.
	if(mmap(b + length, prefix + length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd,
	        0) == MAP_FAILED ||
	   mmap(b, prefix + length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) ==
	       MAP_FAILED)
	{
		throw std::runtime_error("map");
	}
	return b;
}

struct kmod_ring
{
	int m_fd = -1;
	char *m_buf = nullptr;
	morv_ring_info *m_info = nullptr;

	kmod_ring()
	{
		m_fd = memfd_create("sim_ring", MFD_CLOEXEC);
		if(m_fd < 0 || ftruncate(m_fd, MORV_RING_BUF_SIZE) != 0)
		{
			throw std::runtime_error("memfd");
		}
		m_buf = map_twice(m_fd, 0, MORV_RING_BUF_SIZE);
		void *info = mmap(nullptr, sizeof(morv_ring_info), PROT_READ | PROT_WRITE,
		                  MAP_SHARED | MAP_ANONYMOUS, -1, 0);
		m_info = static_cast<morv_ring_info *>(info);
	}
	~kmod_ring()
	{
		munmap(m_buf, 2 * static_cast<size_t>(MORV_RING_BUF_SIZE));
		munmap(m_info, sizeof(morv_ring_info));
		close(m_fd);
	}
	kmod_ring(const kmod_ring &) = delete;
	kmod_ring &operator=(const kmod_ring &) = delete;

	uint32_t head() const { return __atomic_load_n(&m_info->head, __ATOMIC_ACQUIRE); }
	uint32_t tail() const { return __atomic_load_n(&m_info->tail, __ATOMIC_ACQUIRE); }
	void set_positions(uint32_t head, uint32_t tail)
	{
		__atomic_store_n(&m_info->tail, tail, __ATOMIC_RELEASE);
		__atomic_store_n(&m_info->head, head, __ATOMIC_RELEASE);
	}
	uint32_t free_bytes() const
	{
		return MORV_RING_BUF_SIZE - 1 - morv_ring_span(head(), tail());
	}
	// false when the ring has no room (the driver would count a drop).
	bool push(const std::vector<uint8_t> &record)
	{
		if(record.size() > free_bytes())
		{
			return false;
		}
		uint32_t h = head();
		memcpy(m_buf + h, record.data(), record.size());
		uint64_t next = h + record.size();
		__atomic_store_n(&m_info->head, static_cast<uint32_t>(next % MORV_RING_BUF_SIZE),
		                 __ATOMIC_RELEASE);
		return true;
	}
	void fill_device(morv_device *dev)
	{
		dev->fd = m_fd;
		dev->m_descriptors_fd = -1;
		dev->m_buffer = m_buf;
		dev->m_ring_info = m_info;
		dev->m_ring_status = static_cast<morv_uvex_status *>(MAP_FAILED);
	}
};

struct perf_ring
{
	size_t m_page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
	size_t m_size;
	int m_fd = -1;
	char *m_base = nullptr;
	uint64_t m_head = 0;

	explicit perf_ring(size_t data_pages = 16) : m_size(data_pages * m_page)
	{
		m_fd = memfd_create("sim_perf", MFD_CLOEXEC);
		if(m_fd < 0 || ftruncate(m_fd, static_cast<off_t>(m_page + m_size)) != 0)
		{
			throw std::runtime_error("memfd");
		}
		m_base = map_twice(m_fd, m_page, m_size);
		put_u64(MORV_PERF_DATA_OFFSET_OFFSET, m_page);
		put_u64(MORV_PERF_DATA_SIZE_OFFSET, m_size);
	}
	~perf_ring()
	{
		munmap(m_base, m_page + 2 * m_size);
		close(m_fd);
	}
	perf_ring(const perf_ring &) = delete;
	perf_ring &operator=(const perf_ring &) = delete;

	void put_u64(uint32_t at, uint64_t v) { memcpy(m_base + at, &v, 8); }
	uint64_t tail() const { return morv_perf_data_tail(m_base); }
	void set_positions(uint64_t head, uint64_t tail)
	{
		m_head = head;
		morv_perf_set_data_tail(m_base, tail);
		__atomic_store_n(reinterpret_cast<uint64_t *>(m_base + MORV_PERF_DATA_HEAD_OFFSET),
		                 head, __ATOMIC_RELEASE);
	}
	// One perf record of type with body; a sample's body is the raw length and the event.
	void push_record(uint32_t type, const std::vector<uint8_t> &body)
	{
		std::vector<uint8_t> rec(8);
		uint16_t misc = 0;
		uint16_t size = static_cast<uint16_t>(8 + body.size());
		memcpy(rec.data(), &type, 4);
		memcpy(rec.data() + 4, &misc, 2);
		memcpy(rec.data() + 6, &size, 2);
		rec.insert(rec.end(), body.begin(), body.end());
		memcpy(m_base + m_page + m_head % m_size, rec.data(), rec.size());
		m_head += rec.size();
		__atomic_store_n(reinterpret_cast<uint64_t *>(m_base + MORV_PERF_DATA_HEAD_OFFSET),
		                 m_head, __ATOMIC_RELEASE);
	}
	void push_sample(const std::vector<uint8_t> &event)
	{
		std::vector<uint8_t> body(4);
		uint32_t raw = static_cast<uint32_t>(event.size());
		memcpy(body.data(), &raw, 4);
		body.insert(body.end(), event.begin(), event.end());
		push_record(MORV_PERF_RECORD_SAMPLE, body);
	}
	void fill_device(morv_device *dev)
	{
		dev->fd = m_fd;
		dev->m_descriptors_fd = -1;
		dev->m_buffer = m_base;
		dev->m_ring_info = static_cast<morv_ring_info *>(MAP_FAILED);
		dev->m_ring_status = static_cast<morv_uvex_status *>(MAP_FAILED);
	}
};

// A live handle over n devices that the caller fills; freed with its devices.
struct live_handle
{
	morv_t *m_h;
	explicit live_handle(uint32_t ndevs, bool bpf = false)
	{
		m_h = new morv_t();
		m_h->m_mode = MORV_MODE_LIVE;
		m_h->m_bpf = bpf;
		m_h->m_ndevs = ndevs;
		m_h->m_devices = new morv_device[ndevs]();
		for(uint32_t i = 0; i < ndevs; i++)
		{
			m_h->m_devices[i].fd = -1;
			m_h->m_devices[i].m_descriptors_fd = -1;
			m_h->m_devices[i].m_buffer = static_cast<char *>(MAP_FAILED);
			m_h->m_devices[i].m_ring_info = static_cast<morv_ring_info *>(MAP_FAILED);
			m_h->m_devices[i].m_ring_status =
			    static_cast<morv_uvex_status *>(MAP_FAILED);
		}
		m_h->m_buffer_empty_wait_time_us = MORV_REFILL_WAIT_MIN_US;
		morv_scan_state_init(&m_h->m_scan, m_h->m_lasterr);
		m_h->m_scan.m_handle = m_h;
	}
	~live_handle()
	{
		morv_scan_state_free(&m_h->m_scan);
		delete[] m_h->m_devices;
		delete m_h;
	}
	live_handle(const live_handle &) = delete;
	live_handle &operator=(const live_handle &) = delete;
	morv_t *operator->() { return m_h; }
	morv_t *get() { return m_h; }
	morv_device *dev(uint32_t i) { return &m_h->m_devices[i]; }
};

} // namespace morv_sim
