// Entry points of the live capture paths whose code lives in other parts of
// the library: the eBPF probe and the user-space shared-memory ring. Each part registers its table
// from a static initialiser; until one is registered, opening that kind of capture fails with a
// text that says so, and nothing else changes.
#pragma once

#include <cstdint>

#include "capture/morv_handle.h"

// Every function returns a library status and leaves the reason in the
// handle's last-error text unless it says otherwise.
struct morv_bpf_ops
{
	int (*load)(morv_t *handle, const char *probe_path); // maps, programs, one device per CPU
	void (*close)(morv_t *handle);
	int (*start_capture)(morv_t *handle);
	int (*stop_capture)(morv_t *handle);
	int (*start_dropping_mode)(morv_t *handle, uint32_t sampling_ratio);
	int (*stop_dropping_mode)(morv_t *handle);
	int (*set_snaplen)(morv_t *handle, uint32_t snaplen);
	int (*handle_event_mask)(morv_t *handle, uint32_t request, uint32_t event_type);
	int (*disable_dynamic_snaplen)(morv_t *handle);
	int (*enable_dynamic_snaplen)(morv_t *handle);
	int (*enable_tracers_capture)(morv_t *handle);
	int (*set_simple_mode)(morv_t *handle);
	int (*enable_page_faults)(morv_t *handle);
	int (*get_n_tracepoint_hit)(morv_t *handle, long *counts);
	int (*set_fullcapture_port_range)(morv_t *handle, uint16_t start, uint16_t end);
	int (*set_statsd_port)(morv_t *handle, uint16_t port);
	int (*add_stats)(morv_t *handle, morv_stats *stats); // adds the probe's counters
};

struct morv_uvex_ops
{
	// Into the device: ring descriptor, ring and its size; error: caller's text.
	int (*alloc_ring)(int32_t *fd, char **ring, uint32_t *size, char *error);
	// Into the device: area descriptor, ring information and status.
	int (*alloc_ring_descriptors)(int32_t *fd, morv_ring_info **ring_info,
	                              morv_uvex_status **status, char *error);
	int (*begin_capture)(morv_t *handle, char *error); // claims the ring
	void (*end_capture)(morv_t *handle);               // releases the claim
	int (*start_capture)(morv_t *handle);
	int (*stop_capture)(morv_t *handle);
	int (*start_dropping_mode)(morv_t *handle, uint32_t sampling_ratio);
	int (*stop_dropping_mode)(morv_t *handle);
	int (*set_snaplen)(morv_t *handle, uint32_t snaplen);
};

void morv_register_bpf_ops(const morv_bpf_ops *ops);
void morv_register_uvex_ops(const morv_uvex_ops *ops);

// The registered tables, null when none.
const morv_bpf_ops *morv_bpf_driver();
const morv_uvex_ops *morv_uvex_driver();
