// One event of a plug-in source's batch, as the plug-in's next-batch
// function hands it out (owned by the plug-in, valid until its next call;
// elements 32 bytes apart), and the plug-in result codes. The record is
// part of the plug-in C interface, so this header also compiles as C.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct tq_plugin_event
{
	uint64_t event_number; // not used by the capture library
	const uint8_t *data;
	uint32_t data_length;
	uint64_t timestamp; // all bits set: stamp with the current time
};

#ifdef __cplusplus
static_assert(sizeof(tq_plugin_event) == 32, "plug-in interface layout");
static_assert(offsetof(tq_plugin_event, data_length) == 16, "plug-in interface layout");
static_assert(offsetof(tq_plugin_event, timestamp) == 24, "plug-in interface layout");

constexpr uint64_t MORV_PLUGIN_TS_NOW = UINT64_MAX;
constexpr uint16_t MORV_PLUGIN_EVENT_TYPE = 322;
// Header, two 32-bit lengths and the plug-in id before the data.
constexpr uint32_t MORV_PLUGIN_EVENT_OVERHEAD = 38;

// Plug-in result -> library code: -1 timeout, 0 success, 1 failure, 2 end
// of file, 3 not supported; anything else is a failure.
int32_t morv_plugin_result_to_rc(int32_t plugin_result);
#endif
