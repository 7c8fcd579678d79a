// Field reads of the handle, suppression by command name and statistics.
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

#include "capture/morv_capture.h"
#include "capture/morv_driver_hooks.h"
#include "proc/morv_scan_error.h"
#include "proc/morv_suppress.h"
#include "savefile/morv_reader.h"

const char *morv_getlasterr(morv_t *handle)
{
	return handle == nullptr ? "null morv handle" : handle->m_lasterr;
}

morv_threadinfo *morv_get_proc_table(morv_t *handle)
{
	return handle->m_scan.m_proctable;
}

morv_addrlist *morv_get_ifaddr_list(morv_t *handle)
{
	return handle->m_scan.m_addrlist;
}

morv_userlist *morv_get_user_list(morv_t *handle)
{
	return handle->m_scan.m_userlist;
}

const morv_machine_info *morv_get_machine_info(morv_t *handle)
{
	const morv_machine_info *info = &handle->m_file.m_machine_info;
	return info->num_cpus == UINT32_MAX ? nullptr : info;
}

uint32_t morv_get_ndevs(morv_t *handle)
{
	return handle->m_ndevs;
}

uint32_t morv_get_os_platform(morv_t *handle)
{
	return 0;
}

uint64_t morv_get_driver_api_version(morv_t *handle)
{
	return handle->m_driver_api_version;
}

uint64_t morv_get_driver_schema_version(morv_t *handle)
{
	return handle->m_driver_schema_version;
}

uint64_t morv_event_get_num(morv_t *handle)
{
	return handle->m_evtcnt;
}

void morv_event_reset_count(morv_t *handle)
{
	handle->m_evtcnt = 0;
}

uint64_t morv_get_unexpected_block_readsize(morv_t *handle)
{
	return handle->m_file.m_unexpected_block_readsize;
}

morv_file_drops morv_get_file_drops(morv_t *handle)
{
	return handle->m_scan.m_file_drops;
}

bool morv_new_file_drops(morv_t *handle, morv_file_drops *drops)
{
	*drops = handle->m_scan.m_file_drops;
	const uint64_t sum = drops->threads + drops->fds + drops->users;
	if(sum == handle->m_scan.m_file_drops_told)
	{
		return false;
	}
	handle->m_scan.m_file_drops_told = sum;
	return true;
}

bool morv_get_bpf_enabled(morv_t *handle)
{
	return handle != nullptr && handle->m_bpf;
}

void morv_set_refresh_proc_table_when_saving(morv_t *handle, bool refresh)
{
	handle->m_file.m_refresh_proc_table_when_saving = refresh;
}

int64_t morv_get_readfile_offset(morv_t *handle)
{
	if(handle->m_mode != MORV_MODE_CAPTURE)
	{
		morv_lasterrf(&handle->m_scan, "morv_get_readfile_offset only works on captures");
		return -1;
	}
	// Bytes of the underlying file, compressed bytes counted.
	return morv_reader_offset(handle->m_file.m_reader);
}

int32_t morv_suppress_events_comm(morv_t *handle, const char *comm)
{
	for(uint32_t i = 0; i < handle->m_num_suppressed_comms; i++)
	{
		if(strcmp(handle->m_suppressed_comms[i], comm) == 0)
		{
			return MORV_SUCCESS;
		}
	}
	if(handle->m_num_suppressed_comms == MORV_MAX_SUPPRESSED_COMM_NAMES)
	{
		return MORV_FAILURE;
	}
	char *copy = strdup(comm);
	if(copy == nullptr)
	{
		return MORV_FAILURE;
	}
	handle->m_suppressed_comms[handle->m_num_suppressed_comms++] = copy;
	handle->m_scan.m_suppressed_comms_count = handle->m_num_suppressed_comms;
	return MORV_SUCCESS;
}

bool morv_check_suppressed_tid(morv_t *handle, int64_t tid)
{
	return morv_is_tid_suppressed(&handle->m_scan, static_cast<uint64_t>(tid));
}

int32_t morv_get_stats(morv_t *handle, morv_stats *stats)
{
	memset(stats, 0, sizeof(*stats));
	stats->n_suppressed = handle->m_num_suppressed_evts;
	stats->n_tids_suppressed = morv_suppressed_count(&handle->m_scan);
	if(handle->m_bpf)
	{
		const morv_bpf_ops *bpf = morv_bpf_driver();
		if(bpf != nullptr)
		{
			bpf->add_stats(handle, stats);
		}
		return MORV_SUCCESS;
	}
	for(uint32_t i = 0; i < handle->m_ndevs; i++)
	{
		const morv_ring_info *info = handle->m_devices[i].m_ring_info;
		if(info == MAP_FAILED || info == nullptr)
		{
			continue;
		}
		stats->n_evts += info->n_evts;
		stats->n_drops_buffer += info->n_drops_buffer;
		stats->n_drops_pf += info->n_drops_pf;
		stats->n_drops += info->n_drops_buffer + info->n_drops_pf;
		stats->n_preemptions += info->n_preemptions;
	}
	return MORV_SUCCESS;
}
