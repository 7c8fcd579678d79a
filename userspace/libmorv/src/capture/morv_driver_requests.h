// Control requests of the capture kernel module: ioctl numbers with magic
// letter 's' and no size, 0x7300 + n.
#pragma once

constexpr unsigned long morv_driver_request(unsigned long n)
{
	return 0x7300 + n;
}

constexpr unsigned long ZEK_IOCTL_DISABLE_CAPTURE = morv_driver_request(0);
constexpr unsigned long ZEK_IOCTL_ENABLE_CAPTURE = morv_driver_request(1);
constexpr unsigned long ZEK_IOCTL_DISABLE_DROPPING_MODE = morv_driver_request(2);
constexpr unsigned long ZEK_IOCTL_ENABLE_DROPPING_MODE = morv_driver_request(3);
constexpr unsigned long ZEK_IOCTL_SET_SNAPLEN = morv_driver_request(4);
constexpr unsigned long ZEK_IOCTL_MASK_ZERO_EVENTS = morv_driver_request(5);
constexpr unsigned long ZEK_IOCTL_MASK_SET_EVENT = morv_driver_request(6);
constexpr unsigned long ZEK_IOCTL_MASK_UNSET_EVENT = morv_driver_request(7);
constexpr unsigned long ZEK_IOCTL_DISABLE_DYNAMIC_SNAPLEN = morv_driver_request(8);
constexpr unsigned long ZEK_IOCTL_ENABLE_DYNAMIC_SNAPLEN = morv_driver_request(9);
constexpr unsigned long ZEK_IOCTL_GET_PROCLIST = morv_driver_request(16);
constexpr unsigned long ZEK_IOCTL_ENABLE_TRACERS_CAPTURE = morv_driver_request(17);
constexpr unsigned long ZEK_IOCTL_SET_SIMPLE_MODE = morv_driver_request(18);
constexpr unsigned long ZEK_IOCTL_ENABLE_PAGE_FAULTS = morv_driver_request(19);
constexpr unsigned long ZEK_IOCTL_GET_N_TRACEPOINT_HIT = morv_driver_request(20);
constexpr unsigned long ZEK_IOCTL_SET_FULLCAPTURE_PORT_RANGE = morv_driver_request(22);
constexpr unsigned long ZEK_IOCTL_SET_STATSD_PORT = morv_driver_request(23);
constexpr unsigned long ZEK_IOCTL_GET_API_VERSION = morv_driver_request(24);
constexpr unsigned long ZEK_IOCTL_GET_SCHEMA_VERSION = morv_driver_request(25);

constexpr const char *MORV_DEVICE_NAME = "velmorcloud";
constexpr const char *MORV_PROBE_MAX_CONSUMERS_PATH =
    "/sys/module/velmorcloud_probe/parameters/max_consumers";
constexpr uint64_t MORV_RING_MAPPING_SIZE = 16777216; // the 8 MiB ring mapped twice
constexpr uint64_t MORV_RING_INFO_SIZE = 48;
