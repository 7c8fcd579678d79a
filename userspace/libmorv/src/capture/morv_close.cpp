// Closing a handle, whatever its mode, and restarting a capture file's
// reader after a section boundary.
#include <cstdlib>
#include <sys/mman.h>

#include "capture/morv_capture.h"
#include "capture/morv_driver_hooks.h"
#include "capture/morv_driver_requests.h"
#include "capture/morv_platform.h"
#include "fds/morv_device_table.h"
#include "net/morv_iflist.h"
#include "proc/morv_proc_table.h"
#include "proc/morv_scan_error.h"
#include "users/morv_userlist.h"
#include "uvex/uvex_capture.h"

namespace
{

void close_kernel_devices(morv_t *handle)
{
	const morv_platform *platform = morv_get_platform();
	for(uint32_t i = 0; i < handle->m_ndevs; i++)
	{
		morv_device &device = handle->m_devices[i];
		if(device.m_buffer == MAP_FAILED)
		{
			continue;
		}
		if(device.m_ring_info != MAP_FAILED && device.m_ring_info != nullptr)
		{
			platform->munmap(device.m_ring_info, MORV_RING_INFO_SIZE);
		}
		platform->munmap(device.m_buffer, MORV_RING_MAPPING_SIZE);
		platform->close(device.fd);
	}
}

void release_mode(morv_t *handle)
{
	switch(handle->m_mode)
	{
	case MORV_MODE_LIVE:
		if(handle->m_bpf)
		{
			const morv_bpf_ops *bpf = morv_bpf_driver();
			if(bpf != nullptr)
			{
				bpf->close(handle);
			}
		}
		else if(handle->m_uvex)
		{
			uvex_end_capture(handle);
			morv_close_uvex(handle);
		}
		else if(handle->m_devices != nullptr)
		{
			close_kernel_devices(handle);
		}
		break;
	case MORV_MODE_PLUGIN:
		if(handle->m_input_plugin != nullptr)
		{
			morv_source_plugin *plugin = handle->m_input_plugin;
			if(plugin->plugin_close != nullptr)
			{
				plugin->plugin_close(plugin->state, plugin->instance);
			}
			plugin->instance = nullptr;
		}
		break;
	default:
		break;
	}
	free(handle->m_devices);
	handle->m_devices = nullptr;
}

} // namespace

void morv_close(morv_t *handle)
{
	if(handle == nullptr)
	{
		return;
	}
	release_mode(handle);
	morv_savefile_state_free(&handle->m_file);
	free(handle->m_plugin_evt_storage);
	morv_scan_state_free(&handle->m_scan);
	for(uint32_t i = 0; i < handle->m_num_suppressed_comms; i++)
	{
		free(handle->m_suppressed_comms[i]);
	}
	free(handle);
}

int32_t morv_restart_capture(morv_t *handle)
{
	if(handle->m_mode != MORV_MODE_CAPTURE)
	{
		morv_lasterrf(&handle->m_scan, "capture restart supported only in capture mode");
		return MORV_FAILURE;
	}
	morv_proc_free_table(&handle->m_scan);
	morv_free_device_table(&handle->m_scan);
	morv_free_iflist(handle->m_scan.m_addrlist);
	handle->m_scan.m_addrlist = nullptr;
	morv_free_userlist(handle->m_scan.m_userlist);
	handle->m_scan.m_userlist = nullptr;
	free(handle->m_scan.m_threadlist);
	handle->m_scan.m_threadlist = nullptr;
	if(morv_savefile_restart(&handle->m_file) != MORV_SUCCESS)
	{
		morv_lasterrf(&handle->m_scan, "could not restart capture: %s", handle->m_lasterr);
		return MORV_FAILURE;
	}
	return MORV_SUCCESS;
}
