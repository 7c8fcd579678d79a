// A capture file's reading and writing state, as the capture library's
// handle holds it, for benchmarks that drive the savefile layer directly.
#pragma once

#include "proc/morv_scan_state.h"
#include "savefile/morv_savefile_state.h"

namespace tvx_bench
{
struct savefile_handle
{
	char lasterr[MORV_LASTERR_LEN] = {};
	morv_scan_state scan;
	morv_savefile_state state;

	savefile_handle()
	{
		morv_scan_state_init(&scan, lasterr);
		morv_savefile_state_init(&state, &scan);
		state.m_refresh_proc_table_when_saving = false;
	}
	~savefile_handle()
	{
		morv_savefile_state_free(&state);
		morv_scan_state_free(&scan);
	}
	savefile_handle(const savefile_handle &) = delete;
	savefile_handle &operator=(const savefile_handle &) = delete;
};
} // namespace tvx_bench
