// Steps shared by the open paths: allocating the handle, the machine and
// kernel-process steps, the copy of the suppressed command names and the
// /proc-related lists.
#pragma once

#include "capture/morv_handle.h"

// A zero-filled handle of the mode, its scan state bound to it; null with
// "error allocating the morv_t structure" in error.
morv_t *morv_alloc_handle(morv_mode_t mode, char *error);

// Copies the open arguments the /proc scan uses into the handle.
void morv_copy_scan_args(morv_t *handle, const morv_open_args &args);

// Online CPUs, memory and host name into the machine information; the
// driver thread list cleared.
void morv_fill_machine_info(morv_t *handle);

// The placeholder process of kernel events; refresh-when-saving on.
void morv_init_kernel_proc(morv_t *handle);

// Copies names until a null entry or 32 of them, skipping repeats.
void morv_copy_suppressed_comms(morv_t *handle, const char *const *comms);

// Interface list, and the user list when asked; error in error.
int morv_create_host_lists(morv_t *handle, bool import_users, char *error);

// Copies the handle's last error into the caller's buffer, closes the
// handle and sets *rc.
void morv_fail_open(morv_t *handle, char *error, int32_t *rc, int32_t code);
