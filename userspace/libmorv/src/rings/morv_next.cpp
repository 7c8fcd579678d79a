#include "rings/morv_next.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capture/morv_platform.h"
#include "proc/morv_suppress.h"
#include "rings/morv_plugin_event.h"
#include "rings/morv_rings.h"
#include "savefile/morv_savefile_reader.h"

namespace
{

void put_u32(uint8_t *at, uint32_t v)
{
	memcpy(at, &v, sizeof(v));
}

void fill_header(uint8_t *at, uint64_t ts, uint32_t len, uint16_t type, uint32_t nparams)
{
	zek_evt_hdr hdr;
	hdr.ts = ts;
	hdr.tid = ZEK_NO_TID;
	hdr.len = len;
	hdr.type = type;
	hdr.nparams = nparams;
	memcpy(at, &hdr, sizeof(hdr));
}

uint64_t wall_clock_ns()
{
	// Microsecond resolution, as the wall clock of the tick has always had.
	return morv_get_platform()->realtime_ns() / 1000 * 1000;
}

int32_t next_nodriver(zek_evt_hdr **event)
{
	// One record per thread: a handle belongs to one thread at a time.
	static thread_local uint8_t s_tick[ZEK_EVT_HDR_LEN];
	morv_get_platform()->sleep_us(MORV_NODRIVER_TICK_US);
	fill_header(s_tick, wall_clock_ns(), 0, MORV_NODRIVER_EVENT_TYPE, 0);
	*event = reinterpret_cast<zek_evt_hdr *>(s_tick);
	return MORV_SUCCESS;
}

int32_t plugin_failure(morv_t *handle)
{
	morv_source_plugin *plugin = handle->m_input_plugin;
	const char *text = plugin->plugin_get_last_error != nullptr
	                       ? plugin->plugin_get_last_error(plugin->state)
	                       : nullptr;
	// The plug-in's text need not end within the buffer, nor at all.
	snprintf(handle->m_lasterr, MORV_ERROR_BUF_LEN, "%.*s", MORV_ERROR_BUF_LEN - 1,
	         text != nullptr ? text : "");
	return MORV_FAILURE;
}

int32_t plugin_event_from_batch(morv_t *handle, zek_evt_hdr **event)
{
	const tq_plugin_event &src = handle->m_plugin_batch_evts[handle->m_plugin_batch_idx++];
	if(src.data == nullptr && src.data_length > 0)
	{
		snprintf(handle->m_lasterr, MORV_ERROR_BUF_LEN,
		         "plugin %s returned an event with no data and length %u",
		         handle->m_input_plugin->name != nullptr ? handle->m_input_plugin->name
		                                                 : "",
		         src.data_length);
		return MORV_FAILURE;
	}
	uint64_t total = static_cast<uint64_t>(src.data_length) + MORV_PLUGIN_EVENT_OVERHEAD;
	if(total > UINT32_MAX)
	{
		snprintf(handle->m_lasterr, MORV_ERROR_BUF_LEN,
		         "failed to alloc space for plugin storage");
		return MORV_FAILURE;
	}
	if(handle->m_plugin_evt_storage_len < total)
	{
		auto *grown = static_cast<uint8_t *>(realloc(handle->m_plugin_evt_storage, total));
		if(grown == nullptr)
		{
			snprintf(handle->m_lasterr, MORV_ERROR_BUF_LEN,
			         "failed to alloc space for plugin storage");
			return MORV_FAILURE;
		}
		handle->m_plugin_evt_storage = grown;
		handle->m_plugin_evt_storage_len = static_cast<uint32_t>(total);
	}
	uint8_t *rec = handle->m_plugin_evt_storage;
	uint64_t ts = src.timestamp == MORV_PLUGIN_TS_NOW ? morv_get_platform()->realtime_ns()
	                                                  : src.timestamp;
	fill_header(rec, ts, static_cast<uint32_t>(total), MORV_PLUGIN_EVENT_TYPE, 2);
	put_u32(rec + ZEK_EVT_HDR_LEN, 4);
	put_u32(rec + ZEK_EVT_HDR_LEN + 4, src.data_length);
	put_u32(rec + ZEK_EVT_HDR_LEN + 8, handle->m_input_plugin->id);
	if(src.data_length > 0)
	{
		memcpy(rec + MORV_PLUGIN_EVENT_OVERHEAD, src.data, src.data_length);
	}
	*event = reinterpret_cast<zek_evt_hdr *>(rec);
	return MORV_SUCCESS;
}

int32_t next_plugin(morv_t *handle, zek_evt_hdr **event)
{
	if(handle->m_plugin_batch_idx < handle->m_plugin_batch_nevts)
	{
		return plugin_event_from_batch(handle, event);
	}
	int32_t stored = handle->m_plugin_last_batch_res;
	if(stored != MORV_SUCCESS)
	{
		handle->m_plugin_last_batch_res = MORV_SUCCESS;
		if(stored == MORV_TIMEOUT || stored == MORV_EOF)
		{
			return stored;
		}
		plugin_failure(handle);
		return stored;
	}
	morv_source_plugin *plugin = handle->m_input_plugin;
	uint32_t nevts = 0;
	tq_plugin_event *evts = nullptr;
	int32_t result = morv_plugin_result_to_rc(
	    plugin->plugin_next_batch(plugin->state, plugin->instance, &nevts, &evts));
	handle->m_plugin_last_batch_res = result;
	handle->m_plugin_batch_nevts = evts != nullptr ? nevts : 0;
	handle->m_plugin_batch_evts = evts;
	handle->m_plugin_batch_idx = 0;
	if(handle->m_plugin_batch_nevts > 0)
	{
		return plugin_event_from_batch(handle, event);
	}
	if(result == MORV_SUCCESS)
	{
		snprintf(handle->m_lasterr, MORV_ERROR_BUF_LEN,
		         "unexpected 0 size event returned by plugin %s",
		         plugin->name != nullptr ? plugin->name : "");
		return MORV_FAILURE;
	}
	if(result == MORV_TIMEOUT || result == MORV_EOF)
	{
		return result;
	}
	plugin_failure(handle);
	return result;
}

// The modes other than the capture file; apart, so that the per-event path
// of a file carries none of their state.
[[gnu::noinline]] int32_t next_by_mode(morv_t *handle, zek_evt_hdr **event, uint16_t *cpu)
{
	switch(handle->m_mode)
	{
	case MORV_MODE_LIVE:
		return morv_next_live(handle, event, cpu);
	case MORV_MODE_CAPTURE:
		return morv_next_offline(&handle->m_file, event, cpu);
	case MORV_MODE_NODRIVER:
		return next_nodriver(event);
	case MORV_MODE_PLUGIN:
		return next_plugin(handle, event);
	default:
		return MORV_FAILURE;
	}
}

} // namespace

int32_t morv_plugin_result_to_rc(int32_t plugin_result)
{
	switch(plugin_result)
	{
	case -1:
		return MORV_TIMEOUT;
	case 0:
		return MORV_SUCCESS;
	case 2:
		return MORV_EOF;
	case 3:
		return MORV_NOT_SUPPORTED;
	default:
		return MORV_FAILURE;
	}
}

int32_t morv_next(morv_t *handle, zek_evt_hdr **event, uint16_t *cpu)
{
	if(handle == nullptr)
	{
		return MORV_FAILURE;
	}
	int32_t rc = handle->m_mode == MORV_MODE_CAPTURE
	                 ? morv_next_offline(&handle->m_file, event, cpu)
	                 : next_by_mode(handle, event, cpu);
	if(rc != MORV_SUCCESS)
	{
		return rc;
	}
	bool suppressed = false;
	rc = morv_check_suppressed(&handle->m_scan, *event, &suppressed);
	if(rc != MORV_SUCCESS)
	{
		return rc;
	}
	if(suppressed)
	{
		handle->m_num_suppressed_evts++;
		return MORV_TIMEOUT;
	}
	handle->m_evtcnt++;
	return MORV_SUCCESS;
}
