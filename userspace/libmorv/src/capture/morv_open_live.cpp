// Live opens: through the kernel module's per-CPU devices, the eBPF probe,
// or the user-space shared-memory ring.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "capture/morv_capture.h"
#include "capture/morv_driver_hooks.h"
#include "capture/morv_driver_requests.h"
#include "capture/morv_open_common.h"
#include "capture/morv_open_paths.h"
#include "capture/morv_platform.h"
#include "morv_host_root.h"
#include "proc/morv_proc_scan.h"
#include "proc/morv_scan_error.h"

namespace
{

constexpr const char *k_default_probe = ".velmor/velmorcloud-probe-bpf.o";

// The eBPF probe path, or "" for the kernel module; false with the reason.
bool select_probe(const morv_open_args &args, std::string *path, char *error)
{
	const char *probe =
	    args.bpf_probe != nullptr ? args.bpf_probe : morv_get_bpf_probe_from_env();
	if(probe == nullptr)
	{
		path->clear();
		return true;
	}
	if(probe[0] != '\0')
	{
		*path = probe;
		return true;
	}
	const char *home = morv_get_platform()->getenv("HOME");
	if(home == nullptr)
	{
		morv_errorf(error, "HOME environment not set");
		return false;
	}
	*path = std::string(home) + "/" + k_default_probe;
	return true;
}

morv_device *alloc_devices(uint32_t count, bool kernel_module)
{
	morv_device *devices =
	    static_cast<morv_device *>(calloc(count == 0 ? 1 : count, sizeof(morv_device)));
	if(devices == nullptr)
	{
		return nullptr;
	}
	for(uint32_t i = 0; i < count; i++)
	{
		devices[i].fd = -1;
		devices[i].m_descriptors_fd = -1;
		devices[i].m_buffer = static_cast<char *>(MAP_FAILED);
		if(kernel_module)
		{
			devices[i].m_ring_info = static_cast<morv_ring_info *>(MAP_FAILED);
			devices[i].m_ring_status = static_cast<morv_uvex_status *>(MAP_FAILED);
		}
	}
	return devices;
}

// Entry n (by system-call number) is of interest when its internal code is,
// or when the call must never be dropped.
void fill_syscalls_of_interest(morv_t *handle, const bool *of_interest)
{
	bool all = true;
	for(uint32_t code = 0; of_interest != nullptr && code < ZEK_SYSCALL_MAX; code++)
	{
		all = all && of_interest[code];
	}
	for(uint32_t n = 0; n < MORV_SYSCALL_INTEREST_SIZE; n++)
	{
		if(all)
		{
			handle->m_syscalls_of_interest[n] = true;
			continue;
		}
		int32_t code = g_syscall_code_routing_table[n];
		handle->m_syscalls_of_interest[n] =
		    of_interest[code] || (g_syscall_table[n].flags & ZEK_UF_NEVER_DROP) != 0;
	}
}

std::string version_text(uint64_t v)
{
	char text[64];
	snprintf(text, sizeof(text), "%llu.%llu.%llu",
	         static_cast<unsigned long long>(morv_version_major(v)),
	         static_cast<unsigned long long>(morv_version_minor(v)),
	         static_cast<unsigned long long>(morv_version_patch(v)));
	return text;
}

unsigned read_max_consumers()
{
	char text[32] = {0};
	ssize_t n =
	    morv_get_platform()->read_file(MORV_PROBE_MAX_CONSUMERS_PATH, text, sizeof(text) - 1);
	if(n <= 0)
	{
		return 0;
	}
	text[n] = '\0';
	return static_cast<unsigned>(strtoul(text, nullptr, 10));
}

// Reads one version request into *version; the first device's answer is
// kept, a later device must report the same one.
int read_driver_version(morv_t *handle, const morv_device &device, const char *path,
                        unsigned long request, const char *request_name, const char *what,
                        const char *label, uint64_t *kept)
{
	uint64_t version = 0;
	if(morv_get_platform()->ioctl(device.fd, request,
	                              reinterpret_cast<unsigned long>(&version)) < 0)
	{
		morv_lasterrf(&handle->m_scan, "Kernel module does not support %s", request_name);
		return MORV_FAILURE;
	}
	if(handle->m_ndevs > 0 && version != *kept)
	{
		morv_lasterrf(&handle->m_scan,
		              "%s version mismatch: device %s reports %s version %s, expected %s",
		              what, path, label, version_text(version).c_str(),
		              version_text(*kept).c_str());
		return MORV_FAILURE;
	}
	*kept = version;
	return MORV_SUCCESS;
}

void close_device(morv_device *device)
{
	const morv_platform *platform = morv_get_platform();
	if(device->m_buffer != MAP_FAILED)
	{
		platform->munmap(device->m_buffer, MORV_RING_MAPPING_SIZE);
		device->m_buffer = static_cast<char *>(MAP_FAILED);
	}
	if(device->fd >= 0)
	{
		platform->close(device->fd);
		device->fd = -1;
	}
}

// Opens, checks and maps the device of one CPU into the next free slot.
// MORV_NOTFOUND: the CPU has no device (offline).
int open_cpu_device(morv_t *handle, uint32_t cpu)
{
	const morv_platform *platform = morv_get_platform();
	char path[MORV_ERROR_BUF_LEN];
	snprintf(path, sizeof(path), "%s/dev/%s%u", morv_get_host_root(), MORV_DEVICE_NAME, cpu);
	morv_device *device = &handle->m_devices[handle->m_ndevs];
	device->fd = platform->open(path, O_RDWR | O_SYNC);
	if(device->fd < 0)
	{
		int err = errno;
		device->fd = -1;
		if(err == ENODEV)
		{
			return MORV_NOTFOUND;
		}
		if(err == EBUSY)
		{
			morv_lasterrf(&handle->m_scan,
			              "Too many consumers attached to device %s. Current value for "
			              "%s is '%u'.",
			              path, MORV_PROBE_MAX_CONSUMERS_PATH, read_max_consumers());
			return MORV_FAILURE;
		}
		morv_lasterrf(
		    &handle->m_scan,
		    "error opening device %s. Make sure you have root credentials and that the "
		    "velmorcloud-probe module is loaded.",
		    path);
		return MORV_FAILURE;
	}
	if(platform->set_cloexec(device->fd) < 0)
	{
		morv_lasterrf(&handle->m_scan,
		              "Can not set close-on-exec flag for fd for device %s (%s)", path,
		              morv_strerror(&handle->m_scan, errno));
		close_device(device);
		return MORV_FAILURE;
	}
	if(read_driver_version(handle, *device, path, ZEK_IOCTL_GET_API_VERSION,
	                       "ZEK_IOCTL_GET_API_VERSION", "API", "API",
	                       &handle->m_driver_api_version) != MORV_SUCCESS ||
	   read_driver_version(handle, *device, path, ZEK_IOCTL_GET_SCHEMA_VERSION,
	                       "ZEK_IOCTL_GET_SCHEMA_VERSION", "Schema", "schema",
	                       &handle->m_driver_schema_version) != MORV_SUCCESS)
	{
		close_device(device);
		return MORV_FAILURE;
	}
	void *ring =
	    platform->mmap(nullptr, MORV_RING_MAPPING_SIZE, PROT_READ, MAP_SHARED, device->fd, 0);
	if(ring == MAP_FAILED)
	{
		morv_lasterrf(&handle->m_scan, "error mapping the ring buffer for device %s", path);
		close_device(device);
		return MORV_FAILURE;
	}
	device->m_buffer = static_cast<char *>(ring);
	void *info = platform->mmap(nullptr, MORV_RING_INFO_SIZE, PROT_READ | PROT_WRITE,
	                            MAP_SHARED, device->fd, 0);
	if(info == MAP_FAILED)
	{
		morv_lasterrf(&handle->m_scan, "error mapping the ring buffer info for device %s",
		              path);
		close_device(device);
		return MORV_FAILURE;
	}
	device->m_ring_info = static_cast<morv_ring_info *>(info);
	handle->m_ndevs++;
	return MORV_SUCCESS;
}

// Walks CPU numbers until every slot has a device or the configured CPUs
// are exhausted. CPUs that went offline leave slots unused: the device
// count is what was opened, so the ring code never meets an unmapped slot.
int open_kernel_devices(morv_t *handle, uint32_t slots)
{
	for(uint32_t cpu = 0; handle->m_ndevs < slots && cpu < handle->m_ncpus; cpu++)
	{
		int rc = open_cpu_device(handle, cpu);
		if(rc == MORV_FAILURE)
		{
			return rc;
		}
	}
	if(handle->m_ndevs == 0)
	{
		morv_lasterrf(&handle->m_scan, "no capture device found under %s/dev",
		              morv_get_host_root());
		return MORV_FAILURE;
	}
	// The /proc readers ask the first device for virtual ids.
	handle->m_scan.m_driver_fd = handle->m_devices[0].fd;
	return MORV_SUCCESS;
}

int unset_uninteresting_syscalls(morv_t *handle)
{
	for(uint32_t n = 0; n < MORV_SYSCALL_INTEREST_SIZE; n++)
	{
		const zek_syscall_evt_pair &entry = g_syscall_table[n];
		if(handle->m_syscalls_of_interest[n] || entry.enter_event_type == 0 ||
		   entry.exit_event_type == 0)
		{
			continue;
		}
		if(morv_unset_eventmask(handle, entry.enter_event_type) != MORV_SUCCESS ||
		   morv_unset_eventmask(handle, entry.exit_event_type) != MORV_SUCCESS)
		{
			return MORV_FAILURE;
		}
	}
	return MORV_SUCCESS;
}

int check_driver_versions(morv_t *handle)
{
	if(!morv_is_api_compatible(handle->m_driver_api_version, MORV_API_VERSION_REQUIRED))
	{
		morv_lasterrf(&handle->m_scan,
		              "Driver supports API version %s, but running version needs %s",
		              version_text(handle->m_driver_api_version).c_str(),
		              version_text(MORV_API_VERSION_REQUIRED).c_str());
		return MORV_FAILURE;
	}
	if(!morv_is_api_compatible(handle->m_driver_schema_version, MORV_SCHEMA_VERSION_REQUIRED))
	{
		// The required schema is printed as it is, whatever an older
		// message text said.
		morv_lasterrf(&handle->m_scan,
		              "Driver supports schema version %s, but running version needs %s",
		              version_text(handle->m_driver_schema_version).c_str(),
		              version_text(MORV_SCHEMA_VERSION_REQUIRED).c_str());
		return MORV_FAILURE;
	}
	return MORV_SUCCESS;
}

void reset_device_reads(morv_t *handle)
{
	for(uint32_t i = 0; i < handle->m_ndevs; i++)
	{
		handle->m_devices[i].m_last_read_size = 0;
		handle->m_devices[i].m_unread_len = 0;
	}
	// A driver left in dropping mode by an earlier consumer would sample.
	morv_stop_dropping_mode(handle);
}

int scan_proc(morv_t *handle, const char *what)
{
	int rc = morv_proc_scan_proc_table(&handle->m_scan);
	if(rc != MORV_SUCCESS)
	{
		morv_lasterrf(
		    &handle->m_scan,
		    "%s error creating the process list: %s. Make sure you have root credentials.",
		    what, handle->m_lasterr);
	}
	return rc;
}

// The live steps after the devices exist: versions, dropping mode off,
// /proc scan and start.
morv_t *finish_live_open(morv_t *handle, char *error, int32_t *rc)
{
	if(check_driver_versions(handle) != MORV_SUCCESS)
	{
		morv_fail_open(handle, error, rc, MORV_FAILURE);
		return nullptr;
	}
	reset_device_reads(handle);
	int32_t scanned = scan_proc(handle, "morv_open_live_int()");
	if(scanned != MORV_SUCCESS)
	{
		morv_fail_open(handle, error, rc, scanned);
		return nullptr;
	}
	int32_t start = morv_start_capture(handle);
	if(start != MORV_SUCCESS)
	{
		morv_fail_open(handle, error, rc, start);
		return nullptr;
	}
	*rc = MORV_SUCCESS;
	return handle;
}

// Machine step, lists, kernel process, refill wait and suppression: the
// common middle of both live opens.
bool prepare_live_handle(morv_t *handle, const morv_open_args &args, char *error)
{
	morv_fill_machine_info(handle);
	if(morv_create_host_lists(handle, args.import_users, error) != MORV_SUCCESS)
	{
		return false;
	}
	morv_init_kernel_proc(handle);
	handle->m_buffer_empty_wait_time_us = MORV_EMPTY_BUFFER_WAIT_US;
	morv_copy_suppressed_comms(handle, args.suppressed_comms);
	return true;
}

} // namespace

const char *morv_get_bpf_probe_from_env()
{
	return morv_get_platform()->getenv("VELMOR_BPF_PROBE");
}

bool morv_is_api_compatible(uint64_t driver_version, uint64_t required_version)
{
	if(morv_version_major(driver_version) != morv_version_major(required_version))
	{
		return false;
	}
	if(morv_version_minor(driver_version) != morv_version_minor(required_version))
	{
		return morv_version_minor(driver_version) > morv_version_minor(required_version);
	}
	return morv_version_patch(driver_version) >= morv_version_patch(required_version);
}

morv_t *morv_open_live_int(char *error, int32_t *rc, const morv_open_args &args)
{
	*rc = MORV_FAILURE;
	morv_t *handle = morv_alloc_handle(MORV_MODE_LIVE, error);
	if(handle == nullptr)
	{
		return nullptr;
	}
	morv_copy_scan_args(handle, args);
	std::string probe;
	if(!select_probe(args, &probe, error))
	{
		morv_close(handle);
		return nullptr;
	}
	handle->m_bpf = !probe.empty();
	handle->m_scan.m_bpf = handle->m_bpf;

	const morv_platform *platform = morv_get_platform();
	long configured = platform->sysconf(_SC_NPROCESSORS_CONF);
	if(configured < 0)
	{
		morv_errorf(error, "_SC_NPROCESSORS_CONF: %s", strerror(errno));
		morv_close(handle);
		return nullptr;
	}
	long online = platform->sysconf(_SC_NPROCESSORS_ONLN);
	if(online < 0)
	{
		morv_errorf(error, "_SC_NPROCESSORS_ONLN: %s", strerror(errno));
		morv_close(handle);
		return nullptr;
	}
	handle->m_ncpus = static_cast<uint32_t>(configured);
	uint32_t slots = static_cast<uint32_t>(online);
	handle->m_devices = alloc_devices(slots, !handle->m_bpf);
	if(handle->m_devices == nullptr)
	{
		morv_errorf(error, "error allocating the device handles");
		morv_close(handle);
		return nullptr;
	}
	if(!prepare_live_handle(handle, args, error))
	{
		morv_close(handle);
		return nullptr;
	}
	fill_syscalls_of_interest(handle, args.syscalls_of_interest);

	if(handle->m_bpf)
	{
		const morv_bpf_ops *bpf = morv_bpf_driver();
		if(bpf == nullptr)
		{
			morv_errorf(error,
			            "eBPF probe %s cannot be loaded: eBPF support not available",
			            probe.c_str());
			morv_close(handle);
			return nullptr;
		}
		int32_t loaded = bpf->load(handle, probe.c_str());
		if(loaded != MORV_SUCCESS)
		{
			morv_fail_open(handle, error, rc, loaded);
			return nullptr;
		}
	}
	else if(slots != 0 && handle->m_ncpus != 0)
	{
		if(open_kernel_devices(handle, slots) != MORV_SUCCESS ||
		   unset_uninteresting_syscalls(handle) != MORV_SUCCESS)
		{
			morv_fail_open(handle, error, rc, MORV_FAILURE);
			return nullptr;
		}
	}
	return finish_live_open(handle, error, rc);
}

morv_t *morv_open_uvex_int(char *error, int32_t *rc, const morv_open_args &args)
{
	*rc = MORV_FAILURE;
	const morv_uvex_ops *uvex = morv_uvex_driver();
	if(uvex == nullptr)
	{
		morv_errorf(error, "user-space capture ring not available");
		return nullptr;
	}
	morv_t *handle = morv_alloc_handle(MORV_MODE_LIVE, error);
	if(handle == nullptr)
	{
		return nullptr;
	}
	handle->m_uvex = true;
	handle->m_scan.m_uvex = true;
	handle->m_ncpus = 1;
	morv_copy_scan_args(handle, args);
	handle->m_devices = alloc_devices(1, false);
	if(handle->m_devices == nullptr)
	{
		morv_errorf(error, "error allocating the device handles");
		morv_close(handle);
		return nullptr;
	}
	handle->m_devices[0].m_ring_info = static_cast<morv_ring_info *>(MAP_FAILED);
	handle->m_devices[0].m_ring_status = static_cast<morv_uvex_status *>(MAP_FAILED);
	handle->m_ndevs = 1;
	if(!prepare_live_handle(handle, args, error))
	{
		morv_close(handle);
		return nullptr;
	}
	morv_device *device = &handle->m_devices[0];
	int32_t step =
	    uvex->alloc_ring(&device->fd, &device->m_buffer, &device->m_buffer_size, error);
	if(step != MORV_SUCCESS)
	{
		morv_close(handle);
		*rc = step;
		return nullptr;
	}
	if(morv_get_platform()->set_cloexec(device->fd) < 0)
	{
		morv_errorf(error, "Can not set close-on-exec flag for fd for device %s (%s)",
		            "uvex_buf", strerror(errno));
		morv_close(handle);
		return nullptr;
	}
	step = uvex->alloc_ring_descriptors(&device->m_descriptors_fd, &device->m_ring_info,
	                                    &device->m_ring_status, error);
	if(step != MORV_SUCCESS)
	{
		morv_close(handle);
		*rc = step;
		return nullptr;
	}
	reset_device_reads(handle);
	step = morv_proc_scan_proc_table(&handle->m_scan);
	if(step != MORV_SUCCESS)
	{
		morv_fail_open(handle, error, rc, step);
		return nullptr;
	}
	step = uvex->begin_capture(handle, error);
	if(step != MORV_SUCCESS)
	{
		morv_close(handle);
		*rc = step;
		return nullptr;
	}
	*rc = MORV_SUCCESS;
	return handle;
}
