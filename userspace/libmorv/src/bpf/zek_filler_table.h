// The filler table handed to the eBPF probe: one 58-byte record per event
// type whose bytes 8 to 11 hold the index of the probe program that fills
// the event. Derived from the event table: the filler named
// sys_<event>_e / sys_<event>_x when the probe has one, sys_generic for the
// generic system-call events, else sys_autofill (the probe's automatic
// filling). The other bytes describe that automatic filling and are the
// probe's; they are left zero here.
#pragma once

#include <cstdint>

#include "bpf/morv_bpf_layout.h"
#include "events/zek_event_info.h"

extern const uint8_t (&g_zek_events)[ZEK_EVENT_MAX][MORV_BPF_FILLER_RECORD_LEN];
uint32_t zek_filler_of_event(uint32_t event_type);
