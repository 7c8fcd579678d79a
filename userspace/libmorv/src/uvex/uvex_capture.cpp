#include "uvex/uvex_capture.h"

#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "capture/morv_driver_hooks.h"
#include "capture/morv_platform.h"
#include "uvex/morv_uvex_status.h"
#include "uvex/uvex_shm.h"

namespace
{

constexpr uint32_t NS_PER_S = 1000000000;

morv_uvex_status *status_of(morv_t *handle)
{
	if(handle == nullptr || handle->m_devices == nullptr || handle->m_ndevs == 0)
	{
		return nullptr;
	}
	morv_uvex_status *status = handle->m_devices[0].m_ring_status;
	return status == MAP_FAILED ? nullptr : status;
}

int32_t no_area(morv_t *handle)
{
	if(handle != nullptr)
	{
		snprintf(handle->m_lasterr, MORV_ERROR_BUF_LEN,
		         "user-space ring descriptors are not mapped");
	}
	return MORV_FAILURE;
}

template <typename T> void put(volatile T &field, T value)
{
	__atomic_store_n(&field, value, __ATOMIC_RELEASE);
}

void reset_status(morv_uvex_status *st)
{
	put<uint32_t>(st->m_stopped, 0);
	put<uint16_t>(st->m_fullcapture_port_range_start, 0);
	put<uint16_t>(st->m_fullcapture_port_range_end, 0);
	put<uint64_t>(st->m_time[0], 0);
	put<uint64_t>(st->m_time[1], 0);
	put<uint16_t>(st->m_statsd_port, MORV_UVEX_DEFAULT_STATSD_PORT);
	put<uint8_t>(st->m_dynamic_snaplen, 0);
	// The padding after the flag and after the statsd port is zeroed too, so
	// producers reading those words as wider fields see no leftovers.
	memset(st->m_reserved2, 0, sizeof(st->m_reserved2));
	st->m_reserved3 = 0;
	put<uint32_t>(st->m_sampling_interval, 0);
	put<uint32_t>(st->m_drop_notice[0], 0);
	put<uint32_t>(st->m_drop_notice[1], 0);
	put<uint32_t>(st->m_dropping_mode, 0);
	put<uint32_t>(st->m_is_dropping, 0);
	put<uint32_t>(st->m_snaplen, MORV_UVEX_DEFAULT_SNAPLEN);
	put<uint32_t>(st->m_sampling_ratio, 1);
}

void reset_ring_info(morv_ring_info *info)
{
	put<uint32_t>(info->head, 0);
	put<uint32_t>(info->tail, 0);
	put<uint64_t>(info->n_evts, 0);
	put<uint64_t>(info->n_drops_buffer, 0);
}

bool claim(morv_uvex_status *st)
{
	uint32_t expected = 0;
	return __atomic_compare_exchange_n(&st->m_owner_pid, &expected,
	                                   static_cast<uint32_t>(getpid()), false, __ATOMIC_ACQ_REL,
	                                   __ATOMIC_ACQUIRE);
}

} // namespace

bool acquire_and_init_ring_status_buffer(morv_t *handle)
{
	morv_uvex_status *st = status_of(handle);
	if(st == nullptr || !claim(st))
	{
		return false;
	}
	reset_status(st);
	return true;
}

int32_t uvex_begin_capture(morv_t *handle, char *error)
{
	morv_uvex_status *st = status_of(handle);
	morv_ring_info *info = st != nullptr ? handle->m_devices[0].m_ring_info : nullptr;
	if(st == nullptr || info == nullptr || info == MAP_FAILED)
	{
		snprintf(error, MORV_ERROR_BUF_LEN, "user-space ring descriptors are not mapped");
		return MORV_FAILURE;
	}
	uint32_t owner = __atomic_load_n(&st->m_owner_pid, __ATOMIC_ACQUIRE);
	if(owner != 0)
	{
		if(morv_get_platform()->pid_alive(owner))
		{
			snprintf(error, MORV_ERROR_BUF_LEN,
			         "another uvex capture is already active");
			return MORV_FAILURE;
		}
		// Only the dead owner's word is cleared, never a fresh claim.
		__atomic_compare_exchange_n(&st->m_owner_pid, &owner, 0, false, __ATOMIC_ACQ_REL,
		                            __ATOMIC_ACQUIRE);
	}
	if(!claim(st))
	{
		snprintf(error, MORV_ERROR_BUF_LEN, "cannot start the capture");
		return MORV_FAILURE;
	}
	reset_ring_info(info);
	reset_status(st);
	handle->m_uvex_claimed = true;
	return MORV_SUCCESS;
}

void uvex_end_capture(morv_t *handle)
{
	morv_uvex_status *st = status_of(handle);
	if(st == nullptr || !handle->m_uvex_claimed)
	{
		return;
	}
	uint32_t own = static_cast<uint32_t>(getpid());
	__atomic_compare_exchange_n(&st->m_owner_pid, &own, 0, false, __ATOMIC_ACQ_REL,
	                            __ATOMIC_ACQUIRE);
	handle->m_uvex_claimed = false;
}

int32_t uvex_start_capture(morv_t *handle)
{
	morv_uvex_status *st = status_of(handle);
	if(st == nullptr)
	{
		return no_area(handle);
	}
	put<uint32_t>(st->m_stopped, 0);
	return MORV_SUCCESS;
}

int32_t uvex_stop_capture(morv_t *handle)
{
	morv_uvex_status *st = status_of(handle);
	if(st == nullptr)
	{
		return no_area(handle);
	}
	put<uint32_t>(st->m_stopped, 1);
	return MORV_SUCCESS;
}

int32_t uvex_set_snaplen(morv_t *handle, uint32_t snaplen)
{
	morv_uvex_status *st = status_of(handle);
	if(st == nullptr)
	{
		return no_area(handle);
	}
	put<uint32_t>(st->m_snaplen, snaplen);
	return MORV_SUCCESS;
}

int32_t uvex_start_dropping_mode(morv_t *handle, uint32_t sampling_ratio)
{
	morv_uvex_status *st = status_of(handle);
	if(st == nullptr)
	{
		return no_area(handle);
	}
	put<uint32_t>(st->m_dropping_mode, 1);
	switch(sampling_ratio)
	{
	case 1:
	case 2:
	case 4:
	case 8:
	case 16:
	case 32:
	case 64:
	case 128:
		put<uint32_t>(st->m_sampling_ratio, sampling_ratio);
		put<uint32_t>(st->m_sampling_interval, NS_PER_S / sampling_ratio);
		return MORV_SUCCESS;
	default:
		snprintf(handle->m_lasterr, MORV_ERROR_BUF_LEN, "invalid sampling ratio %u\n",
		         sampling_ratio);
		return MORV_FAILURE;
	}
}

int32_t uvex_stop_dropping_mode(morv_t *handle)
{
	morv_uvex_status *st = status_of(handle);
	if(st == nullptr)
	{
		return no_area(handle);
	}
	put<uint32_t>(st->m_dropping_mode, 0);
	put<uint32_t>(st->m_sampling_interval, NS_PER_S);
	put<uint32_t>(st->m_sampling_ratio, 1);
	return MORV_SUCCESS;
}

void morv_close_uvex(morv_t *handle)
{
	if(handle == nullptr || handle->m_devices == nullptr || handle->m_ndevs == 0)
	{
		return;
	}
	morv_device *dev = &handle->m_devices[0];
	if(dev->m_buffer != nullptr && dev->m_buffer != MAP_FAILED)
	{
		uvex_free_ring(dev->m_buffer, dev->m_buffer_size);
		dev->m_buffer = static_cast<char *>(MAP_FAILED);
	}
	if(dev->m_ring_info != nullptr && dev->m_ring_info != MAP_FAILED)
	{
		uvex_free_ring_descriptors(dev->m_ring_info);
		dev->m_ring_info = static_cast<morv_ring_info *>(MAP_FAILED);
		dev->m_ring_status = static_cast<morv_uvex_status *>(MAP_FAILED);
	}
	if(dev->fd != -1)
	{
		morv_get_platform()->close(dev->fd);
		dev->fd = -1;
	}
	if(dev->m_descriptors_fd != -1)
	{
		morv_get_platform()->close(dev->m_descriptors_fd);
		dev->m_descriptors_fd = -1;
	}
}

namespace
{

const morv_uvex_ops s_uvex_ops = {
    uvex_alloc_ring,          uvex_alloc_ring_descriptors, uvex_begin_capture,
    uvex_end_capture,         uvex_start_capture,          uvex_stop_capture,
    uvex_start_dropping_mode, uvex_stop_dropping_mode,     uvex_set_snaplen,
};

const bool s_registered = (morv_register_uvex_ops(&s_uvex_ops), true);

} // namespace
