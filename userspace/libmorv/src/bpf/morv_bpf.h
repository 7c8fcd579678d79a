// The eBPF probe path of a live handle: morv_bpf_load reads the probe
// object (ELF), creates its maps, patches map references into its
// programs, loads and attaches them, copies the event tables into the
// maps, opens one perf ring per online CPU and writes the settings record;
// the controls then change that record or the system-call table map.
// Every call returns a library status and leaves failures in the handle's
// last-error text; morv_bpf_close releases whatever a load created.
#pragma once

#include <cstdint>

#include "capture/morv_handle.h"

int32_t morv_bpf_load(morv_t *handle, const char *path);
void morv_bpf_close(morv_t *handle);

// The host-wide JIT sysctls are left alone unless a setting asks the loader
// to tune them (enable the JIT, no hardening, kernel symbols). Off by default.
void morv_bpf_set_tune_jit_sysctls(bool tune);

int32_t morv_bpf_start_capture(morv_t *handle);
int32_t morv_bpf_stop_capture(morv_t *handle);
int32_t morv_bpf_set_snaplen(morv_t *handle, uint32_t snaplen);
int32_t morv_bpf_start_dropping_mode(morv_t *handle, uint32_t sampling_ratio);
int32_t morv_bpf_stop_dropping_mode(morv_t *handle);
int32_t morv_bpf_enable_dynamic_snaplen(morv_t *handle);
int32_t morv_bpf_disable_dynamic_snaplen(morv_t *handle);
int32_t morv_bpf_enable_page_faults(morv_t *handle);
int32_t morv_bpf_enable_tracers_capture(morv_t *handle);
int32_t morv_bpf_set_fullcapture_port_range(morv_t *handle, uint16_t range_start,
                                            uint16_t range_end);
int32_t morv_bpf_set_statsd_port(morv_t *handle, uint16_t port);
// request 5 clear, 6 set, 7 unset, as the kernel-module requests.
int32_t morv_bpf_handle_event_mask(morv_t *handle, uint32_t request, uint32_t event_type);
int32_t morv_bpf_set_simple_mode(morv_t *handle);
// Adds the probe's per-CPU counters to stats.
int32_t morv_bpf_get_stats(morv_t *handle, morv_stats *stats);
int32_t morv_bpf_get_n_tracepoint_hit(morv_t *handle, long *counts);
// Writes the system-call table map from the handle's system calls of interest.
int32_t morv_bpf_write_syscall_table(morv_t *handle);
