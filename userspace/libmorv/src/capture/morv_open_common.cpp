#include "capture/morv_open_common.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "capture/morv_capture.h"
#include "capture/morv_platform.h"
#include "net/morv_iflist.h"
#include "proc/morv_scan_error.h"
#include "users/morv_userlist.h"

morv_t *morv_alloc_handle(morv_mode_t mode, char *error)
{
	morv_t *handle = static_cast<morv_t *>(calloc(1, sizeof(morv_t)));
	if(handle == nullptr)
	{
		morv_errorf(error, "error allocating the morv_t structure");
		return nullptr;
	}
	handle->m_mode = mode;
	handle->m_bpf_prog_array_map_idx = -1;
	morv_scan_state_init(&handle->m_scan, handle->m_lasterr);
	handle->m_scan.m_handle = handle;
	handle->m_scan.m_capture = mode == MORV_MODE_CAPTURE;
	handle->m_scan.m_nodriver = mode == MORV_MODE_NODRIVER;
	handle->m_scan.m_live = mode == MORV_MODE_LIVE;
	handle->m_scan.m_suppressed_comms = handle->m_suppressed_comms;
	morv_savefile_state_init(&handle->m_file, &handle->m_scan);
	handle->m_file.m_plugin = mode == MORV_MODE_PLUGIN;
	return handle;
}

void morv_copy_scan_args(morv_t *handle, const morv_open_args &args)
{
	handle->debug_log_fn = args.debug_log_fn;
	handle->proc_scan_timeout_ms = args.proc_scan_timeout_ms;
	handle->proc_scan_log_interval_ms = args.proc_scan_log_interval_ms;
	handle->m_scan.m_proc_callback = args.proc_callback;
	handle->m_scan.m_proc_callback_context = args.proc_callback_context;
	handle->m_scan.m_debug_log_fn = args.debug_log_fn;
	handle->m_scan.m_proc_scan_timeout_ms = args.proc_scan_timeout_ms;
	handle->m_scan.m_proc_scan_log_interval_ms = args.proc_scan_log_interval_ms;
}

void morv_fill_machine_info(morv_t *handle)
{
	const morv_platform *platform = morv_get_platform();
	morv_machine_info &info = handle->m_file.m_machine_info;
	info.num_cpus = static_cast<uint32_t>(platform->sysconf(_SC_NPROCESSORS_ONLN));
	info.memory_size_bytes = static_cast<uint64_t>(platform->sysconf(_SC_PHYS_PAGES)) *
	                         static_cast<uint64_t>(platform->sysconf(_SC_PAGESIZE));
	info.max_pid = 0;
	if(platform->gethostname(info.hostname, sizeof(info.hostname)) != 0)
	{
		info.hostname[0] = '\0';
	}
	info.hostname[sizeof(info.hostname) - 1] = '\0';
	info.reserved1 = info.reserved2 = info.reserved3 = info.reserved4 = 0;
	free(handle->m_scan.m_threadlist);
	handle->m_scan.m_threadlist = nullptr;
}

void morv_init_kernel_proc(morv_t *handle)
{
	morv_threadinfo &kernel = handle->m_kernel_proc;
	memset(&kernel, 0, sizeof(kernel));
	kernel.tid = static_cast<uint64_t>(-1);
	kernel.pid = static_cast<uint64_t>(-1);
	strcpy(kernel.comm, "kernel");
	strcpy(kernel.exe, "kernel");
	kernel.flags = 0;
	handle->m_file.m_refresh_proc_table_when_saving = true;
}

void morv_copy_suppressed_comms(morv_t *handle, const char *const *comms)
{
	if(comms == nullptr)
	{
		return;
	}
	for(uint32_t i = 0; i < MORV_MAX_SUPPRESSED_COMM_NAMES && comms[i] != nullptr; i++)
	{
		// Repeats and allocation failures leave the list as it is.
		morv_suppress_events_comm(handle, comms[i]);
	}
}

int morv_create_host_lists(morv_t *handle, bool import_users, char *error)
{
	if(morv_create_iflist(&handle->m_scan) != MORV_SUCCESS)
	{
		morv_errorf(error, "error creating the interface list");
		return MORV_FAILURE;
	}
	if(import_users && morv_create_userlist(&handle->m_scan) != MORV_SUCCESS)
	{
		morv_errorf(error, "error creating the user list");
		return MORV_FAILURE;
	}
	return MORV_SUCCESS;
}

void morv_fail_open(morv_t *handle, char *error, int32_t *rc, int32_t code)
{
	morv_errorf(error, "%s", handle->m_lasterr);
	morv_close(handle);
	*rc = code;
}
