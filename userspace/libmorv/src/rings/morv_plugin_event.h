// One event of a plug-in source's batch, as the plug-in's next-batch
// function hands it out (owned by the plug-in, valid until its next call;
// elements 32 bytes apart), and the plug-in result codes.
#pragma once

#include <cstdint>

struct tq_plugin_event
{
	uint64_t evtnum; // not used by the capture library
	const uint8_t *data;
	uint32_t datalen;
	uint64_t ts; // all bits set: stamp with the current time
};
static_assert(sizeof(tq_plugin_event) == 32, "plug-in interface layout");

constexpr uint64_t MORV_PLUGIN_TS_NOW = UINT64_MAX;
constexpr uint16_t MORV_PLUGIN_EVENT_TYPE = 322;
// Header, two 32-bit lengths and the plug-in id before the data.
constexpr uint32_t MORV_PLUGIN_EVENT_OVERHEAD = 38;

// Plug-in result -> library code: -1 timeout, 0 success, 1 failure, 2 end
// of file, 3 not supported; anything else is a failure.
int32_t morv_plugin_result_to_rc(int32_t plugin_result);
