// Shared-memory access to the rings the producers fill: the head/tail words
// of the kernel-module and user-space rings (8 MiB wrap) and the header page
// of a perf-event ring. The producer runs concurrently on other CPUs, so a
// head is read with acquire (the records before it are complete) and a tail
// is published with release after a full barrier (every read of the released
// span is done before the producer may overwrite it). Heads and tails are
// outside input: an offset outside the ring is reported, never followed.
#pragma once

#include <cstdint>

#include "capture/morv_types.h"

constexpr uint32_t MORV_RING_BUF_SIZE = 8388608;
constexpr uint32_t MORV_RING_REFILL_THRESHOLD = 20000;
constexpr uint64_t MORV_REFILL_WAIT_MIN_US = 500;
constexpr uint64_t MORV_REFILL_WAIT_MAX_US = 30000;
constexpr uint16_t MORV_NO_CPU = 65535;

// Unread bytes between tail and head, wrapping at 8 MiB. false (and
// *unread 0) when head or tail lies outside the ring.
bool morv_ring_unread(const morv_ring_info *info, uint32_t *unread);
// The same, also giving the tail the count was taken from: a producer may
// rewrite the tail word, so a second read of it would not be checked.
bool morv_ring_read_span(const morv_ring_info *info, uint32_t *unread, uint32_t *tail);
// head - tail with the 8 MiB wrap, for offsets already checked.
uint32_t morv_ring_span(uint32_t head, uint32_t tail);
// Gives consumed bytes back: tail += consumed, wrapping at 8 MiB.
void morv_ring_release(morv_ring_info *info, uint32_t consumed);

// Header page of a perf-event ring (all 64-bit).
constexpr uint32_t MORV_PERF_DATA_HEAD_OFFSET = 1024;
constexpr uint32_t MORV_PERF_DATA_TAIL_OFFSET = 1032;
constexpr uint32_t MORV_PERF_DATA_OFFSET_OFFSET = 1040;
constexpr uint32_t MORV_PERF_DATA_SIZE_OFFSET = 1048;

// Perf record header {uint32 type, uint16 misc, uint16 size}; a sample
// carries a uint32 raw length and then the event record.
constexpr uint32_t MORV_PERF_RECORD_HDR_LEN = 8;
constexpr uint32_t MORV_PERF_SAMPLE_EVENT_OFFSET = 12;
constexpr uint32_t MORV_PERF_RECORD_SAMPLE = 9;
constexpr uint32_t MORV_PERF_RECORD_LOST = 2;

uint64_t morv_perf_data_head(const char *header_page);
uint64_t morv_perf_data_tail(const char *header_page);
uint64_t morv_perf_data_offset(const char *header_page);
uint64_t morv_perf_data_size(const char *header_page);
void morv_perf_set_data_tail(char *header_page, uint64_t tail);
// (head mod size) - (tail mod size), plus size when negative; 0 for size 0.
uint64_t morv_perf_unread(const char *header_page);

uint32_t morv_perf_record_type(const char *record);
uint16_t morv_perf_record_size(const char *record);
