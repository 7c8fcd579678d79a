#pragma once
// The event source's settings, shared by the loop and its capture handles.

#include "config/type_config.h"

#include <chrono>
#include <cstdint>

extern type_config<std::chrono::microseconds> c_trovi_event_source_delay;
extern type_config<uint16_t> c_increased_snaplen_port_range_start;
extern type_config<uint16_t> c_increased_snaplen_port_range_end;
extern type_config<uint32_t> c_snaplen;
extern type_config<std::chrono::nanoseconds> c_min_nodriver_switch_time;
extern type_config<std::chrono::nanoseconds> c_nodriver_proclist_refresh_interval;
extern type_config<std::chrono::seconds> c_trovi_worker_timeout;
extern type_config<std::chrono::seconds> c_trovi_worker_debug_timeout;
