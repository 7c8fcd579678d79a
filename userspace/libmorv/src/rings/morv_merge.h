// The order in which the live merge takes events: a binary min-heap of the
// devices that hold unread events, keyed by (time stamp of the device's next
// event, device index), so equal stamps go to the lower index and finding the
// next device costs the logarithm of the device count, not a pass over all
// of them. The heap needs no memory of its own: heap position p is kept in
// device p (m_merge_slot names the device at that position, m_merge_ts is a
// device's own key). The ring code decides which devices enter and when a
// key changes; this file only keeps the order.
#pragma once

#include <cstdint>

#include "capture/morv_handle.h"

// Empties the heap.
void morv_merge_clear(morv_t *handle);

// Adds device index with key ts; at most one entry per device.
void morv_merge_push(morv_t *handle, uint32_t index, uint64_t ts);

// Device index of the smallest key; the heap must not be empty.
uint32_t morv_merge_top(const morv_t *handle);

// The smallest entry's key becomes ts (its device's next event).
void morv_merge_rekey_top(morv_t *handle, uint64_t ts);

// Removes the smallest entry.
void morv_merge_pop(morv_t *handle);
