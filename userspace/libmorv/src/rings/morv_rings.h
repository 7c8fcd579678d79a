// The live handle's rings seen as one stream: the refill with its back-off,
// the merge by time stamp (equal stamps go to the lower device index) and
// the give-back of consumed spans. Events are handed out where they lie in
// the ring; the span of a refill stays the consumer's until every event of
// it was returned and the next call came, so an event stays valid until the
// following call. Devices without a mapped ring are never read.
#pragma once

#include <cstdint>

#include "capture/morv_handle.h"
#include "events/morv_event.h"

// Kernel-module and user-space rings: *len = head - tail (8 MiB wrap), kept
// as the device's last read size, *buf = ring + tail; nothing is consumed.
// eBPF rings: the eBPF refill of that one device.
int32_t morv_readbuf(morv_t *handle, uint32_t cpuid, char **buf, uint32_t *len);

// Waits (500 us doubling to 30,000 us while every ring holds at most 20,000
// unread bytes), then takes every device's unread span. MORV_TIMEOUT, or
// MORV_FAILURE with "morv_next buffer corruption" for a ring whose head,
// tail or records cannot be right.
int32_t refill_read_buffers(morv_t *handle);

// Largest unread byte count over all devices.
uint64_t morv_max_buf_used(morv_t *handle);

// Refills every device and drops what it read, so events captured under an
// old setting are discarded; the span goes back at the next morv_next.
int32_t morv_flush_devices(morv_t *handle);

// The merge of a live handle: MORV_SUCCESS with *event and *cpu, MORV_TIMEOUT
// after a refill, MORV_FAILURE with "morv_next buffer corruption".
int32_t morv_next_live(morv_t *handle, zek_evt_hdr **event, uint16_t *cpu);
