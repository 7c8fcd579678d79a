// The user-space capture ring's shared records: the 128-byte descriptor
// area "uvex_descs" holds the ring information (head, tail, counters) and,
// at offset 48, this status record through which the consumer claims the
// ring and steers the producers. Producers are other processes: every field
// may change at any time and is read as outside input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "capture/morv_types.h"

struct morv_uvex_status
{
	volatile uint64_t m_lock;        // the producers' lock word
	volatile uint32_t m_initialized; // 0 -> 1 by whoever maps the area first
	volatile uint32_t m_owner_pid;   // consumer, 0 = none
	volatile uint32_t m_stopped;     // 1: producers must not write
	uint32_t m_reserved1;
	volatile uint64_t m_time[2]; // the producers' time value
	volatile uint32_t m_snaplen;
	volatile uint32_t m_sampling_ratio;
	volatile uint8_t m_dynamic_snaplen;
	uint8_t m_reserved2[3];
	volatile uint32_t m_sampling_interval; // ns, 10^9 / ratio
	volatile uint32_t m_is_dropping;       // the producers'
	volatile uint32_t m_dropping_mode;
	volatile uint32_t m_drop_notice[2]; // the producers'
	volatile uint16_t m_fullcapture_port_range_start;
	volatile uint16_t m_fullcapture_port_range_end;
	volatile uint16_t m_statsd_port;
	uint16_t m_reserved3;
};
static_assert(sizeof(morv_uvex_status) == 80, "shared layout");
static_assert(offsetof(morv_uvex_status, m_owner_pid) == 12, "shared layout");
static_assert(offsetof(morv_uvex_status, m_snaplen) == 40, "shared layout");
static_assert(offsetof(morv_uvex_status, m_sampling_interval) == 52, "shared layout");
static_assert(offsetof(morv_uvex_status, m_statsd_port) == 76, "shared layout");

constexpr const char *MORV_UVEX_RING_NAME = "/uvex_buf";
constexpr const char *MORV_UVEX_DESCS_NAME = "/uvex_descs";
constexpr uint32_t MORV_UVEX_RING_SIZE = 8388608;
constexpr uint32_t MORV_UVEX_AREA_SIZE = 128;
constexpr uint32_t MORV_UVEX_STATUS_OFFSET = 48;
constexpr uint32_t MORV_UVEX_DEFAULT_SNAPLEN = 80;
constexpr uint16_t MORV_UVEX_DEFAULT_STATSD_PORT = 8125;
