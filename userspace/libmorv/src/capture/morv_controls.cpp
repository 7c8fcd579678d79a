// Driver control: each request goes to the eBPF probe, the user-space ring
// or the kernel module, whichever the handle uses. Kernel-module requests
// go to the first device unless stated otherwise.
#include <cerrno>
#include <sys/mman.h>

#include "capture/morv_capture.h"
#include "capture/morv_driver_hooks.h"
#include "capture/morv_driver_requests.h"
#include "capture/morv_platform.h"
#include "proc/morv_proclist.h"
#include "proc/morv_scan_error.h"
#include "rings/morv_rings.h"

namespace
{

bool is_live(const morv_t *handle)
{
	return handle->m_mode == MORV_MODE_LIVE;
}

// A request on one device; false with errno on failure (or no device).
bool request(const morv_t *handle, uint32_t device, unsigned long code, unsigned long arg)
{
	if(device >= handle->m_ndevs)
	{
		errno = ENODEV;
		return false;
	}
	return morv_get_platform()->ioctl(handle->m_devices[device].fd, code, arg) >= 0;
}

bool request_first(const morv_t *handle, unsigned long code, unsigned long arg)
{
	return request(handle, 0, code, arg);
}

// A kernel-module request on every device; the first that fails ends it
// with "<what> failed for device <n>".
int request_all(morv_t *handle, unsigned long code, const char *what)
{
	for(uint32_t i = 0; i < handle->m_ndevs; i++)
	{
		if(!request(handle, i, code, 0))
		{
			morv_lasterrf(&handle->m_scan, "%s failed for device %u", what, i);
			return MORV_FAILURE;
		}
	}
	return MORV_SUCCESS;
}

int fail(morv_t *handle, const char *text)
{
	morv_lasterrf(&handle->m_scan, "%s", text);
	return MORV_FAILURE;
}

// A kernel-module request on the first device, then a flush when asked.
int simple_request(morv_t *handle, unsigned long code, unsigned long arg, const char *failure,
                   bool flush)
{
	if(!request_first(handle, code, arg))
	{
		return fail(handle, failure);
	}
	if(flush)
	{
		morv_flush_devices(handle);
	}
	return MORV_SUCCESS;
}

int dropping_request(morv_t *handle, unsigned long code, uint32_t ratio)
{
	if(!is_live(handle))
	{
		morv_lasterrf(&handle->m_scan, "%s: dropping not supported in replay mode",
		              "morv_set_dropping_mode");
		return MORV_FAILURE;
	}
	if(handle->m_ndevs == 0)
	{
		return MORV_SUCCESS;
	}
	if(!request_first(handle, code, ratio))
	{
		morv_lasterrf(&handle->m_scan, "%s, request %d for sampling ratio %u: %s",
		              "morv_set_dropping_mode", static_cast<int>(code), ratio,
		              morv_strerror(&handle->m_scan, errno));
		return MORV_FAILURE;
	}
	return MORV_SUCCESS;
}

} // namespace

int32_t morv_start_capture(morv_t *handle)
{
	if(!is_live(handle))
	{
		return fail(handle, "cannot start offline live captures");
	}
	if(handle->m_bpf)
	{
		return morv_bpf_driver()->start_capture(handle);
	}
	if(handle->m_uvex)
	{
		return morv_uvex_driver()->start_capture(handle);
	}
	return request_all(handle, ZEK_IOCTL_ENABLE_CAPTURE, "morv_start_capture");
}

int32_t morv_stop_capture(morv_t *handle)
{
	if(!is_live(handle))
	{
		return fail(handle, "cannot stop offline live captures");
	}
	if(handle->m_bpf)
	{
		return handle->m_ndevs > 0 ? morv_bpf_driver()->stop_capture(handle) : MORV_SUCCESS;
	}
	if(handle->m_uvex)
	{
		return morv_uvex_driver()->stop_capture(handle);
	}
	return request_all(handle, ZEK_IOCTL_DISABLE_CAPTURE, "morv_stop_capture");
}

int32_t morv_start_dropping_mode(morv_t *handle, uint32_t sampling_ratio)
{
	if(handle->m_bpf)
	{
		return morv_bpf_driver()->start_dropping_mode(handle, sampling_ratio);
	}
	if(handle->m_uvex)
	{
		return morv_uvex_driver()->start_dropping_mode(handle, sampling_ratio);
	}
	return dropping_request(handle, ZEK_IOCTL_ENABLE_DROPPING_MODE, sampling_ratio);
}

int32_t morv_stop_dropping_mode(morv_t *handle)
{
	if(handle->m_bpf)
	{
		return morv_bpf_driver()->stop_dropping_mode(handle);
	}
	if(handle->m_uvex)
	{
		return morv_uvex_driver()->stop_dropping_mode(handle);
	}
	return dropping_request(handle, ZEK_IOCTL_DISABLE_DROPPING_MODE, 0);
}

int32_t morv_set_snaplen(morv_t *handle, uint32_t snaplen)
{
	if(!is_live(handle))
	{
		return fail(handle, "setting snaplen not supported on this morv mode");
	}
	if(handle->m_bpf)
	{
		return morv_bpf_driver()->set_snaplen(handle, snaplen);
	}
	if(handle->m_uvex)
	{
		return morv_uvex_driver()->set_snaplen(handle, snaplen);
	}
	return simple_request(handle, ZEK_IOCTL_SET_SNAPLEN, snaplen, "morv_set_snaplen failed",
	                      true);
}

int32_t morv_handle_eventmask(morv_t *handle, uint32_t request_number, uint32_t event_type)
{
	if(handle == nullptr)
	{
		return MORV_FAILURE;
	}
	if(!is_live(handle))
	{
		return fail(handle, "manipulating eventmasks not supported on this morv mode");
	}
	if(request_number != 5 && request_number != 6 && request_number != 7)
	{
		morv_lasterrf(&handle->m_scan, "%s(%d) internal error", "morv_handle_eventmask",
		              static_cast<int>(request_number));
		return MORV_FAILURE;
	}
	if(handle->m_bpf)
	{
		return morv_bpf_driver()->handle_event_mask(handle, request_number, event_type);
	}
	if(!request_first(handle, morv_driver_request(request_number), event_type))
	{
		morv_lasterrf(&handle->m_scan, "%s(%d) failed for event type %d",
		              "morv_handle_eventmask", static_cast<int>(request_number),
		              static_cast<int>(event_type));
		return MORV_FAILURE;
	}
	morv_flush_devices(handle);
	return MORV_SUCCESS;
}

int32_t morv_clear_eventmask(morv_t *handle)
{
	return morv_handle_eventmask(handle, 5, 0);
}

int32_t morv_set_eventmask(morv_t *handle, uint32_t event_type)
{
	return morv_handle_eventmask(handle, 6, event_type);
}

int32_t morv_unset_eventmask(morv_t *handle, uint32_t event_type)
{
	return morv_handle_eventmask(handle, 7, event_type);
}

int32_t morv_disable_dynamic_snaplen(morv_t *handle)
{
	if(!is_live(handle))
	{
		return fail(handle, "setting snaplen not supported on this morv mode");
	}
	if(handle->m_bpf)
	{
		return morv_bpf_driver()->disable_dynamic_snaplen(handle);
	}
	return simple_request(handle, ZEK_IOCTL_DISABLE_DYNAMIC_SNAPLEN, 0,
	                      "morv_disable_dynamic_snaplen failed", false);
}

int32_t morv_enable_dynamic_snaplen(morv_t *handle)
{
	if(!is_live(handle))
	{
		return fail(handle, "setting snaplen not supported on this morv mode");
	}
	if(handle->m_bpf)
	{
		return morv_bpf_driver()->enable_dynamic_snaplen(handle);
	}
	if(handle->m_uvex)
	{
		return MORV_SUCCESS;
	}
	return simple_request(handle, ZEK_IOCTL_ENABLE_DYNAMIC_SNAPLEN, 0,
	                      "morv_enable_dynamic_snaplen failed", false);
}

morv_proclist_info *morv_get_threadlist(morv_t *handle)
{
	if(!is_live(handle))
	{
		fail(handle, "morv_get_threadlist not supported on this morv mode");
		return nullptr;
	}
	if(handle->m_bpf || handle->m_uvex)
	{
		return morv_procfs_get_threadlist(&handle->m_scan);
	}
	if(handle->m_scan.m_threadlist == nullptr &&
	   !morv_alloc_proclist_info(&handle->m_scan, MORV_PROCLIST_INITIAL_CAPACITY))
	{
		return nullptr;
	}
	while(!request_first(handle, ZEK_IOCTL_GET_PROCLIST,
	                     reinterpret_cast<unsigned long>(handle->m_scan.m_threadlist)))
	{
		if(errno != ENOSPC)
		{
			fail(handle, "Error calling ZEK_IOCTL_GET_PROCLIST");
			return nullptr;
		}
		// The driver wrote the count it needs.
		if(!morv_alloc_proclist_info(&handle->m_scan,
		                             handle->m_scan.m_threadlist->n_entries +
		                                 MORV_PROCLIST_GROWTH))
		{
			return nullptr;
		}
	}
	return handle->m_scan.m_threadlist;
}

int32_t morv_enable_tracers_capture(morv_t *handle)
{
	if(!is_live(handle))
	{
		return fail(handle, "morv_enable_tracers_capture not supported on this morv mode");
	}
	if(handle->m_bpf)
	{
		return morv_bpf_driver()->enable_tracers_capture(handle);
	}
	if(handle->m_uvex || handle->m_ndevs == 0)
	{
		return MORV_SUCCESS;
	}
	return simple_request(handle, ZEK_IOCTL_ENABLE_TRACERS_CAPTURE, 0,
	                      "morv_enable_tracers_capture failed", false);
}

int32_t morv_enable_simpledriver_mode(morv_t *handle)
{
	if(!is_live(handle))
	{
		return fail(handle, "setting simpledriver mode not supported on this morv mode");
	}
	if(handle->m_bpf)
	{
		return morv_bpf_driver()->set_simple_mode(handle);
	}
	return simple_request(handle, ZEK_IOCTL_SET_SIMPLE_MODE, 0,
	                      "morv_enable_simpledriver_mode failed", false);
}

int32_t morv_enable_page_faults(morv_t *handle)
{
	if(!is_live(handle))
	{
		return fail(handle, "morv_enable_page_faults not supported on this morv mode");
	}
	if(handle->m_bpf)
	{
		return morv_bpf_driver()->enable_page_faults(handle);
	}
	if(handle->m_ndevs == 0)
	{
		return MORV_SUCCESS;
	}
	return simple_request(handle, ZEK_IOCTL_ENABLE_PAGE_FAULTS, 0,
	                      "morv_enable_page_faults failed", false);
}

int32_t morv_get_n_tracepoint_hit(morv_t *handle, long *counts)
{
	if(!is_live(handle))
	{
		return fail(handle, "getting n_tracepoint_hit not supported on this morv mode");
	}
	if(handle->m_uvex)
	{
		return MORV_NOT_SUPPORTED;
	}
	if(handle->m_bpf)
	{
		return morv_bpf_driver()->get_n_tracepoint_hit(handle, counts);
	}
	if(!request_first(handle, ZEK_IOCTL_GET_N_TRACEPOINT_HIT,
	                  reinterpret_cast<unsigned long>(counts)))
	{
		if(errno == ENOTTY)
		{
			return fail(handle,
			            "morv_get_n_tracepoint_hit failed, ioctl not supported");
		}
		morv_lasterrf(&handle->m_scan, "morv_get_n_tracepoint_hit failed (%s)",
		              morv_strerror(&handle->m_scan, errno));
		return MORV_FAILURE;
	}
	return MORV_SUCCESS;
}

int32_t morv_set_fullcapture_port_range(morv_t *handle, uint16_t range_start, uint16_t range_end)
{
	if(!is_live(handle))
	{
		return fail(handle,
		            "morv_set_fullcapture_port_range not supported on this morv mode");
	}
	if(handle->m_bpf)
	{
		return morv_bpf_driver()->set_fullcapture_port_range(handle, range_start,
		                                                     range_end);
	}
	unsigned long arg = (static_cast<unsigned long>(range_end) << 16) + (range_start & 0xFFFFu);
	return simple_request(handle, ZEK_IOCTL_SET_FULLCAPTURE_PORT_RANGE, arg,
	                      "morv_set_fullcapture_port_range failed", true);
}

int32_t morv_set_statsd_port(morv_t *handle, uint16_t port)
{
	if(!is_live(handle))
	{
		return fail(handle, "morv_set_statsd_port not supported on this morv mode");
	}
	if(handle->m_bpf)
	{
		return morv_bpf_driver()->set_statsd_port(handle, port);
	}
	return simple_request(handle, ZEK_IOCTL_SET_STATSD_PORT, port,
	                      "morv_set_statsd_port: ioctl failed", true);
}
