// The one call through which callers receive events, whatever the mode:
// the merged live rings, the capture file, a synthetic tick without a
// driver, or a plug-in's batch. Every event then passes the thread
// suppression test; a suppressed one is counted and not returned.
#pragma once

#include <cstdint>

#include "capture/morv_handle.h"
#include "events/morv_event.h"

constexpr uint64_t MORV_NODRIVER_TICK_US = 100000;
constexpr uint16_t MORV_NODRIVER_EVENT_TYPE = 197;

// MORV_SUCCESS with *event (owned by the library, valid until the next call)
// and, live, *cpu (65,535 when none); MORV_TIMEOUT, MORV_EOF, or a failure
// with the handle's text. Another mode: MORV_FAILURE without text.
int32_t morv_next(morv_t *handle, zek_evt_hdr **event, uint16_t *cpu);
