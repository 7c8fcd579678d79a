// Mount id to device number, looked up in a process's mountinfo and cached
// in the handle for as long as it lives.
#pragma once

#include <cstdint>

#include "proc/morv_scan_state.h"

// glibc makedev(major, minor) kept to its low 32 bits.
uint32_t morv_makedev(uint32_t major, uint32_t minor);

// The device of the mount, or 0 when procdir's mountinfo does not list it.
uint32_t morv_get_device_by_mount_id(morv_scan_state *handle, const char *procdir,
                                     uint64_t mount_id);

void morv_dev_delete(morv_scan_state *handle, morv_mountinfo *dev);
void morv_free_device_table(morv_scan_state *handle);
