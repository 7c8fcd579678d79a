// Plug-in event records as the capture library delivers them, for tests
// that hand an event to a plug-in field or renderer directly.
#pragma once

#include "events/zek_event_info.h"
#include "rings/morv_plugin_event.h"

#include <cstring>
#include <string>
#include <vector>

inline std::vector<uint8_t> plugin_record(uint32_t plugin_id, const std::string &payload,
                                          uint64_t ts = 1000)
{
	const uint32_t total = MORV_PLUGIN_EVENT_OVERHEAD + static_cast<uint32_t>(payload.size());
	std::vector<uint8_t> rec(total);
	uint8_t *p = rec.data();
	const uint64_t tid = UINT64_MAX;
	const uint16_t type = MORV_PLUGIN_EVENT_TYPE;
	const uint32_t nparams = 2, id_len = 4, data_len = static_cast<uint32_t>(payload.size());
	memcpy(p, &ts, 8);
	memcpy(p + 8, &tid, 8);
	memcpy(p + 16, &total, 4);
	memcpy(p + 20, &type, 2);
	memcpy(p + 22, &nparams, 4);
	memcpy(p + ZEK_EVT_HDR_LEN, &id_len, 4);
	memcpy(p + ZEK_EVT_HDR_LEN + 4, &data_len, 4);
	memcpy(p + ZEK_EVT_HDR_LEN + 8, &plugin_id, 4);
	memcpy(p + MORV_PLUGIN_EVENT_OVERHEAD, payload.data(), payload.size());
	return rec;
}
